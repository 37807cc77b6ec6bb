/*
 * Parses and checks the values of a settings block. Each function returns an empty optional for
 * bad input, and the session turns that into its error reply.
 */
#include "BoardSettings.h"

namespace board {

std::optional<Orientation> parseModeLine(std::string_view line)
{
    if (line == "LM_MODE=0000")
        return Orientation::Portrait;
    if (line == "LM_MODE=0001")
        return Orientation::Landscape;
    return std::nullopt;
}

std::optional<std::uint32_t> parseHexLine(std::string_view line, std::string_view key)
{
    if (!line.starts_with(key))
        return std::nullopt;
    const std::string_view digits = line.substr(key.size());
    // Eight hex digits fill 32 bits exactly, so the shifts below lose nothing.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: "F0" gives 15, then 240.
        value = (value << 4) | d;
    }
    return value;
}

std::optional<FrameGeometry> checkGeometry(Orientation orientation, std::uint32_t width,
                                           std::uint32_t height)
{
    // Zero would make a frame of no bytes, which receive() could never fill step by step.
    if (width < 1 || height < 1)
        return std::nullopt;
    // 64-bit product: the host sends negative sizes as FFFFFFFF.
    if (std::uint64_t(width) * std::uint64_t(height) * 2u > kMaxFrameBytes)
        return std::nullopt;
    // Only the byte count is limited, not the shape or its match with the orientation: 240 x 320
    // gives exactly 153600 and passes, as does 320 x 240, while 241 x 320 gives 154240 and is
    // refused.
    return FrameGeometry{orientation, static_cast<int>(width), static_cast<int>(height)};
}

const char* orientationName(Orientation orientation)
{
    return orientation == Orientation::Portrait ? "portrait" : "landscape";
}

}  // namespace board
