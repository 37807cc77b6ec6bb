#include "base/Log.h"

#include <exception>

namespace base {

// Only warnings and worse by default; the program logs its silent failures as info.
Q_LOGGING_CATEGORY(lcErrors, "lumatrak.errors", QtWarningMsg)

void logSwallowed(const char* where)
{
    if (!lcErrors().isInfoEnabled())
        return;
    try {
        throw;
    } catch (const std::exception& e) {
        qCInfo(lcErrors, "%s: %s", where, e.what());
    } catch (...) {
        qCInfo(lcErrors, "%s: unknown error", where);
    }
}

}  // namespace base
