// What the window's start does on other threads: the window system it makes for the capture,
// the image format plugins it loads before the first paint, and that it ends when the application
// object never came.
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/StartupWork.h"

namespace {

// Whether a file whose path contains `part` is mapped into this process.
bool mapped(const QByteArray& part)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(part);
}

}  // namespace

class TstStartupWork : public QObject {
    Q_OBJECT
private slots:
    void imagePluginsLoadedBeforeTheFirstPaint();
    void endsWhenTheApplicationNeverCame();
    void windowSystemConnectedToTheDisplay();
};

void TstStartupWork::imagePluginsLoadedBeforeTheFirstPaint()
{
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats"));
    if (plugins.entryList({QStringLiteral("*.so")}, QDir::Files).isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL("no image format plugins in CI");
        QSKIP("no image format plugins installed");
    }
    // Nothing in this process has read a picture yet.
    QVERIFY(!mapped("/imageformats/"));
    app::StartupWork work;
    work.applicationReady();
    work.joinHelper();
    QVERIFY(mapped("/imageformats/"));
}

void TstStartupWork::windowSystemConnectedToTheDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (qgetenv("CI") == "true")
            QFAIL("no X display in CI");
        QSKIP("no X display ($DISPLAY)");
    }
    app::StartupWork work;
    const std::unique_ptr<capture::WindowSystem> windows = work.takeWindowSystem();
    QVERIFY(windows);
    // Made on a thread of its own, used here: it talks to the display ($DISPLAY, Xvfb).
    QVERIFY(windows->connected());
    QVERIFY(windows->canRender());
}

void TstStartupWork::endsWhenTheApplicationNeverCame()
{
    // The helper waits for the application object; going without one must not wait forever.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread([ended] {
        { app::StartupWork work; }
        ended->set_value();
    }).detach();
    QVERIFY(done.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
}

QTEST_MAIN(TstStartupWork)
#include "tst_startup_work.moc"
