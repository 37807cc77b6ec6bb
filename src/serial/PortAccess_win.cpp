#include "serial/PortAccess.h"

namespace serial {

// Windows lets every user open a COM port: a refusal there means another program holds it.
QString accessHint(const QString&)
{
    return QString();
}

}  // namespace serial
