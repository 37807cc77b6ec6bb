/*
 * Open() and Write() end in a ComPortError, while Close() does nothing and the query methods
 * report a port that is closed and has no input.
 */
#include "link/ComPort.h"

// Placeholder until the serial implementation lands.
namespace serial {
ComPort::ComPort(QObject* parent) : QObject(parent) {}
ComPort::~ComPort() = default;
void ComPort::Open() { throw ComPortError("not implemented (error code: 0)"); }
void ComPort::Close() {}
bool ComPort::Connected() const { return false; }
qint64 ComPort::Write(const void*, qint64) { throw ComPortError("not implemented (error code: 0)"); }
qint64 ComPort::InputCount() { return 0; }
qint64 ComPort::Read(void*, qint64) { return 0; }
}  // namespace serial
