#pragma once
// The speeds of the CB_Baud list, by item index.
#include <QtGlobal>

#include <array>
#include <optional>

namespace serial {

inline constexpr std::array<qint32, 7> kSpeedTable = {4800, 9600, 14400, 19200, 38400, 57600, 115200};

// The speed of list item `index`; nullopt when no item (or an unknown one) is selected, in which
// case the port keeps the speed it had.
constexpr std::optional<qint32> speedForIndex(int index)
{
    if (index < 0 || index >= int(kSpeedTable.size()))
        return std::nullopt;
    return kSpeedTable[std::size_t(index)];
}

}  // namespace serial
