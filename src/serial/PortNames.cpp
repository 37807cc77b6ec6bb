/*
 * Hands the name over as UTF-8 and decodes the resolved path as a file name.
 */
#include "serial/PortNames.h"

#include <QFile>

#include "ports/PortSystem.h"

namespace serial {

QString resolvePort(const QString& name)
{
    return QFile::decodeName(QByteArray::fromStdString(ports::resolvePort(name.toStdString())));
}

}  // namespace serial
