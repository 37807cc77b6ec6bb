#pragma once
// Which device a port name of the CB_ComPort list opens, and the ports beyond the fixed list:
// the rules of ports/PortSystem.h for Qt's file names.
#include <QStringList>

namespace serial {

// The device to open for `name` on this system; empty when the name opens nothing.
QString resolvePort(const QString& name);

// The ports beyond "COM20" that the system has now ("COM21" and up), in ascending order.
QStringList portsBeyondList();

}  // namespace serial
