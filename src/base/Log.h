#pragma once
// Failures the program keeps silent on purpose (a port that did not open, a close that failed, a
// search or capture that shows only a status word) are logged here, off by default. To see them:
//   QT_LOGGING_RULES="lumatrak.errors.info=true" lumatrak
#include <QLoggingCategory>

namespace base {

Q_DECLARE_LOGGING_CATEGORY(lcErrors)

// Called inside a catch block: logs "<where>: <message of the error being handled>".
void logSwallowed(const char* where);

}  // namespace base
