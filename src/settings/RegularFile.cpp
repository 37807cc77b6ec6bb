/*
 * Holds the one refusal wording that reading and saving share.
 */
#include "settings/RegularFile.h"

namespace settings {

QString notRegularReason()
{
    return QStringLiteral("It is not a regular file (a device, a pipe or a folder).");
}

}  // namespace settings
