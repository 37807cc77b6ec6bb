// Reply lines from the board's raw bytes, against a small reference of the assembly rules:
// 32..126 kept, CR ends a non-empty line, every other byte dropped; a line longer than the bound
// is dropped up to its CR.
#include "FuzzCheck.h"
#include "serial/Protocol.h"
#include "serial/ReplyLine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> referenceLines(const std::uint8_t* data, std::size_t size, std::string& pending)
{
    std::vector<std::string> lines;
    bool overlong = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte == 13) {
            if (!pending.empty() && !overlong)
                lines.push_back(pending);
            pending.clear();
            overlong = false;
        } else if (byte >= 32 && byte <= 126 && !overlong) {
            pending.push_back(char(byte));
            if (pending.size() > std::size_t(serial::kMaxReplyLength))
                overlong = true;
        }
    }
    if (overlong)
        pending.resize(std::size_t(serial::kMaxReplyLength) + 1);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString line;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < size; ++i) {
        if (const auto complete = serial::feedReplyByte(line, data[i])) {
            FUZZ_CHECK(!complete->isEmpty());
            FUZZ_CHECK(complete->size() <= serial::kMaxReplyLength);
            got.push_back(complete->toStdString());
            (void)serial::classifyReply(got.back());
        }
        FUZZ_CHECK(line.size() <= serial::kMaxReplyLength + 1);
    }
    std::string pending;
    FUZZ_CHECK(got == referenceLines(data, size, pending));
    FUZZ_CHECK(line.toStdString() == pending);
    return 0;
}
