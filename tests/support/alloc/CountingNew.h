#pragma once
// Linking this in replaces the program's operator new and delete with ones that count: every
// operator new of the process, on every thread.
#include <cstddef>

namespace support {

std::size_t operatorNewCalls();

}  // namespace support
