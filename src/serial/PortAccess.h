#pragma once
// Why a serial device refused to open, when the reason is the user's permissions: on Debian the
// USB-CDC devices (/dev/ttyACM*) belong to the group "dialout".
#include <QString>

namespace serial {

// One sentence for the user when the current user may not read and write `device` (following
// links), naming the group that would grant it; empty when access is not the problem or the
// system has no such notion.
QString accessHint(const QString& device);

}  // namespace serial
