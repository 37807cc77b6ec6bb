#include "app/headless/StopSignals.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace headless {

namespace {
// The console calls its handler on a thread of its own; the stop is handed to the main thread.
QMutex guard;
StopSignals* receiver = nullptr;

BOOL WINAPI onConsoleControl(DWORD event)
{
    // Ctrl+C and Ctrl+Break stop the run like SIGINT. Closing the console window, logging off
    // and shutting down end the process once the handler returns, so they are left to the system.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    QMutexLocker lock(&guard);
    if (!receiver)
        return FALSE;
    StopSignals* to = receiver;
    QMetaObject::invokeMethod(to, [to] { emit to->stopRequested(QStringLiteral("SIGINT")); }, Qt::QueuedConnection);
    return TRUE;
}
}  // namespace

// Console events are not signals: nothing to hold back from other threads.
bool StopSignals::block() { return true; }

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    QMutexLocker lock(&guard);
    if (receiver || !SetConsoleCtrlHandler(&onConsoleControl, TRUE))
        return;
    receiver = this;
    fd_ = 0;
}

StopSignals::~StopSignals()
{
    if (!ok())
        return;
    SetConsoleCtrlHandler(&onConsoleControl, FALSE);
    QMutexLocker lock(&guard);
    receiver = nullptr;
}

int StopSignals::descriptor() const { return -1; }

void StopSignals::readSignals() {}

}  // namespace headless
