#include "serial/PortNames.h"

#include <QFile>

#include "ports/PortRules.h"
#include "ports/PortSystem.h"

namespace serial {

QString resolvePort(const QString& name)
{
    return QFile::decodeName(QByteArray::fromStdString(ports::resolvePort(name.toStdString())));
}

QStringList portsBeyondList()
{
    QStringList names;
    for (const std::string& name : ports::portsBeyondList(ports::systemPorts()))
        names << QString::fromStdString(name);
    return names;
}

}  // namespace serial
