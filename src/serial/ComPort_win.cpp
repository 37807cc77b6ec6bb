// Writing on Windows: through the port's own buffer, which Qt writes with overlapped I/O.
#include "serial/ComPort.h"

namespace serial {

ComPort::Sent ComPort::SendToDevice(const char* data, qint64 count)
{
    return SendQueued(*ownQueue_, data, count);
}

// Qt's port object writes only from its own thread.
bool ComPort::DirectToDevice() const
{
    return false;
}

}  // namespace serial
