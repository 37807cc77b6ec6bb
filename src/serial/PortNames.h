#pragma once
// Which device a port name of the CB_ComPort list opens: the rules of ports/PortSystem.h for
// Qt's file names.
#include <QString>

namespace serial {

// The device to open for `name` on this system; empty when the name opens nothing.
QString resolvePort(const QString& name);

}  // namespace serial
