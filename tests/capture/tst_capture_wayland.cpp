// Window capture on a Wayland session through the screen-cast portal and PipeWire, with real
// parts: a PipeWire daemon and its session manager, GStreamer sources with a known pattern, and
// a stand-in for the portal on a private session bus (tests/support/portal).
#include <QDeadlineTimer>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <unistd.h>

#include "CastDesktop.h"
#include "MainWindowFixture.h"
#include "XTestWindow.h"
#include "capture/wayland/PortalWindowSystem.h"
#include "capture/wayland/RestoreTokens.h"
#include "capture/wayland/WaylandSessionWindowSystem.h"
#include "capture/x11/X11WindowSystem.h"
#include "widgets/ImageArea.h"

using capture::wayland::PortalWindowOptions;
using capture::wayland::PortalWindowSystem;
using capture::wayland::RestoreTokens;
using capture::wayland::WaylandSessionWindowSystem;

namespace {

constexpr int kWaitMs = 30000;  // generous: the first picture needs a link made by the session manager

std::unique_ptr<capture::WindowSystem> sessionWindows()
{
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    options.portal.chooserWaitMs = 120000;  // a dialog nobody clicks fails the test, not the watchdog
    return std::make_unique<WaylandSessionWindowSystem>(std::make_unique<capture::x11::X11WindowSystem>(),
                                                        std::make_unique<PortalWindowSystem>(options));
}

// A task name that no X window on the display has.
QString taskName(const char* what) { return QString("lumatrak cast %1 %2").arg(::getpid()).arg(what); }

QColor colour(xwindow::Rgb c) { return QColor(c.r, c.g, c.b); }

// The X test windows' quadrant pattern, rotated by `turn` quadrants (0: as xwindow::patternAt).
xwindow::Rgb quadrant(int x, int y, int width, int height, int turn)
{
    static const xwindow::Rgb order[] = {xwindow::kTopLeft, xwindow::kTopRight, xwindow::kBottomRight,
                                         xwindow::kBottomLeft};
    const int index = (x < width / 2 ? (y < height / 2 ? 0 : 3) : (y < height / 2 ? 1 : 2));
    return order[(index + turn) % 4];
}

// The pattern at the centre of each quadrant and just inside each corner; quiet: no report of
// the first wrong pixel (while waiting for a change).
bool showsQuadrants(const QImage& picture, int width, int height, int turn = 0, bool quiet = false)
{
    if (picture.size() != QSize(width, height))
        return false;
    const int xs[] = {1, width / 4, 3 * width / 4, width - 2};
    const int ys[] = {1, height / 4, 3 * height / 4, height - 2};
    for (int y : ys)
        for (int x : xs)
            if (picture.pixelColor(x, y) != colour(quadrant(x, y, width, height, turn))) {
                if (!quiet)
                    qWarning("pixel (%d, %d) is %s", x, y, qPrintable(picture.pixelColor(x, y).name()));
                return false;
            }
    return true;
}

void writeQuadrantsPng(const QString& path, int width, int height, int turn)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(x, y, colour(quadrant(x, y, width, height, turn)));
    // A whole new file, so the source never reads half of one.
    QVERIFY(picture.save(path + ".new.png"));
    QFile::remove(path);
    QVERIFY(QFile::rename(path + ".new.png", path));
}

struct Main : MainWindowFixture {
    Main() : MainWindowFixture(sessionWindows()) {}
    void search(const QString& text)
    {
        ui().HandlName->setText(text);
        ui().BtnSearchHandl->click();
    }
    void capture() { main->CaptureWindow(state().TargetWindow); }
    // Captures again until the pattern shows: a source's very first frames may be its empty
    // background (GStreamer mixes the pattern in a moment later).
    bool comesToShow(int width, int height, int turn = 0)
    {
        QDeadlineTimer until(kWaitMs);
        while (!showsQuadrants(preview(), width, height, turn, true)) {
            if (until.hasExpired())
                return showsQuadrants(preview(), width, height, turn);
            QTest::qWait(20);
            capture();
        }
        return true;
    }
    QString status() { return ui().HandlNr->text(); }
    QImage preview() { return ui().Source_Image->picture(); }
};

}  // namespace

class TestCaptureWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void pickedWindowIsCaptured();
    void secondSearchRestoresWithoutDialog();
    void newPictureWhenSourceChanges();
    void cancelledDialogIsNotFound();
    void endedStreamGivesError2_data();
    void endedStreamGivesError2();
    void xwaylandWindowComesFirst();
    void noPipeWireDaemon();
    void noPortal_data();
    void noPortal();
    void realGnomePortal();
    void loaderChoosesBySession();

private:
    std::unique_ptr<CastDesktop> desktop;
};

void TestCaptureWayland::initTestCase()
{
    const QString missing = CastDesktop::missingProgram();
    if (!missing.isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL(qPrintable("the screen-cast tests need " + missing + " in CI"));
        QSKIP(qPrintable(missing + " is not installed: screen-cast tests skipped"));
    }
    desktop = std::make_unique<CastDesktop>();
    QVERIFY2(desktop->problem().isEmpty(), qPrintable(desktop->problem()));
}

void TestCaptureWayland::cleanupTestCase() { desktop.reset(); }

void TestCaptureWayland::cleanup()
{
    if (desktop)
        desktop->stopSource();
}

void TestCaptureWayland::pickedWindowIsCaptured()
{
    QVERIFY(desktop->startSource(CastDesktop::quadrants(64, 48)));
    Main m;
    m.search(taskName("pattern"));
    QCOMPARE(m.status(), QString("OK"));
    QCOMPARE(m.state().Captured, 1);
    QCOMPARE(m.ui().Source_w->text(), QString("64"));
    QCOMPARE(m.ui().Source_h->text(), QString("48"));
    QVERIFY(m.comesToShow(64, 48));

    // What the portal was asked: one window, kept until revoked; no token yet to restore.
    const QJsonObject select = desktop->calls("SelectSources").last()["options"].toObject();
    QCOMPARE(select["types"].toInt(), 2);
    QCOMPARE(select["multiple"].toBool(true), false);
    QCOMPARE(select["persist_mode"].toInt(), 2);
    QVERIFY(!select.contains("restore_token"));
    QVERIFY(!desktop->calls("OpenPipeWireRemote").isEmpty());

    // Repeated captures keep streaming.
    m.capture();
    QCOMPARE(m.status(), QString("OK"));
    QVERIFY(showsQuadrants(m.preview(), 64, 48));
}

void TestCaptureWayland::secondSearchRestoresWithoutDialog()
{
    QVERIFY(desktop->startSource(CastDesktop::quadrants(40, 30)));
    const QString task = taskName("restore");
    Main m;
    m.search(task);
    QCOMPARE(m.status(), QString("OK"));
    const QString first = desktop->calls("StartAnswer").last()["restore_token"].toString();
    QVERIFY(!first.isEmpty());
    QCOMPARE(QString::fromStdString(RestoreTokens(RestoreTokens::defaultPath()).find(task.toStdString())), first);

    // The next search (here by a new window, as after a restart) hands the token back.
    Main later;
    later.search(task);
    QCOMPARE(later.status(), QString("OK"));
    QVERIFY(later.comesToShow(40, 30));
    const QJsonObject select = desktop->calls("SelectSources").last()["options"].toObject();
    QCOMPARE(select["restore_token"].toString(), first);
    // The portal's new token replaces the used one; another task name has none.
    const QString second = desktop->calls("StartAnswer").last()["restore_token"].toString();
    QVERIFY(second != first);
    QCOMPARE(QString::fromStdString(RestoreTokens(RestoreTokens::defaultPath()).find(task.toStdString())), second);
    later.search(taskName("other task"));
    QVERIFY(!desktop->calls("SelectSources").last()["options"].toObject().contains("restore_token"));
}

void TestCaptureWayland::newPictureWhenSourceChanges()
{
    const QString png = desktop->folder() + "/source.png";
    writeQuadrantsPng(png, 48, 32, 0);
    QVERIFY(desktop->startSource(CastDesktop::pictureFile(png, 48, 32)));
    Main m;
    m.search(taskName("changes"));
    QCOMPARE(m.status(), QString("OK"));
    QVERIFY(m.comesToShow(48, 32, 0));

    writeQuadrantsPng(png, 48, 32, 1);
    QVERIFY(m.comesToShow(48, 32, 1));
    QCOMPARE(m.status(), QString("OK"));
}

void TestCaptureWayland::cancelledDialogIsNotFound()
{
    QVERIFY(desktop->startSource(CastDesktop::quadrants(32, 32)));
    desktop->answerStart(CastDesktop::kCancel);
    const int starts = desktop->calls("Start").size();
    Main m;
    m.search(taskName("cancel"));
    QCOMPARE(desktop->calls("Start").size(), starts + 1);  // the dialog was asked for
    QCOMPARE(m.status(), QString("not found"));
    QCOMPARE(m.state().TargetWindow, capture::WindowHandle(0));
    QCOMPARE(m.state().Captured, 0);
}

void TestCaptureWayland::endedStreamGivesError2_data()
{
    QTest::addColumn<bool>("sourceStops");
    QTest::newRow("the window's source goes away") << true;
    QTest::newRow("the compositor ends the session") << false;
}

void TestCaptureWayland::endedStreamGivesError2()
{
    QFETCH(bool, sourceStops);
    QVERIFY(desktop->startSource(CastDesktop::quadrants(50, 40)));
    Main m;
    m.search(taskName("ends"));
    QCOMPARE(m.status(), QString("OK"));
    QVERIFY(m.comesToShow(50, 40));

    if (sourceStops)
        desktop->stopSource();
    else
        desktop->closeSessions();
    QTRY_COMPARE_WITH_TIMEOUT((m.capture(), m.status()), QString("error2"), kWaitMs);
    QCOMPARE(m.state().Captured, 1);
    QVERIFY(showsQuadrants(m.preview(), 50, 40));
    QCOMPARE(m.ui().Source_w->text(), QString("50"));
}

void TestCaptureWayland::xwaylandWindowComesFirst()
{
    if (!xwindow::displayAvailable())
        QSKIP("no X display: no XWayland windows to look at");
    QVERIFY(desktop->startSource(CastDesktop::quadrants(32, 32)));
    const QString task = taskName("xwayland");
    xwindow::TestWindow window(task.toStdString() + " window", 20, 20, 90, 70);
    const int sessions = desktop->calls("CreateSession").size();
    Main m;
    m.search(task);
    QCOMPARE(m.status(), QString("OK"));
    QCOMPARE(m.state().TargetWindow, capture::WindowHandle(window.id()));
    QCOMPARE(m.ui().Source_w->text(), QString("90"));
    QCOMPARE(desktop->calls("CreateSession").size(), sessions);  // no dialog
}

void TestCaptureWayland::noPipeWireDaemon()
{
    desktop.reset();
    CastDesktop bare(false);
    QVERIFY2(bare.problem().isEmpty(), qPrintable(bare.problem()));
    bare.answerStart(CastDesktop::kPick, 42);
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    auto portal = std::make_unique<PortalWindowSystem>(options);
    PortalWindowSystem* windows = portal.get();
    MainWindowFixture m(std::move(portal));
    m.ui().HandlName->setText(taskName("no pipewire"));
    m.ui().BtnSearchHandl->click();
    QCOMPARE(m.ui().HandlNr->text(), QString("error3"));
    QCOMPARE(m.state().Captured, 0);
    QVERIFY(QString::fromStdString(windows->streamProblem()).contains("PipeWire"));
}

void TestCaptureWayland::noPortal_data()
{
    QTest::addColumn<bool>("xwayland");
    QTest::newRow("XWayland windows only: not found") << true;
    QTest::newRow("neither XWayland nor a portal: error1") << false;
}

void TestCaptureWayland::noPortal()
{
    QFETCH(bool, xwayland);
    if (xwayland && !xwindow::displayAvailable())
        QSKIP("no X display: no XWayland windows to look at");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumatrak-test-bus");
    MainWindowFixture m(std::make_unique<WaylandSessionWindowSystem>(
        xwayland ? std::make_unique<capture::x11::X11WindowSystem>() : nullptr, std::make_unique<PortalWindowSystem>()));
    m.ui().HandlName->setText(taskName("no portal"));
    m.ui().BtnSearchHandl->click();
    if (bus.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    QCOMPARE(m.ui().HandlNr->text(), QString(xwayland ? "not found" : "error1"));
    QCOMPARE(m.state().TargetWindow, capture::WindowHandle(0));
}

// The real portal on a real compositor, asked for with LUMATRAK_GNOME_TESTS=1 (the scripts then
// install GNOME): a headless gnome-shell, xdg-desktop-portal-gnome's own dialog clicked through as
// a user would, a GTK 4 window. Not by default: whether GNOME happens to be installed on a machine
// must not change what a test run checks.
void TestCaptureWayland::realGnomePortal()
{
    if (qgetenv("LUMATRAK_GNOME_TESTS") != "1")
        QSKIP("the test on a real GNOME portal runs with LUMATRAK_GNOME_TESTS=1");
    const QString missing = CastDesktop::missingGnome();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed: the test on a real GNOME portal is skipped"));
    desktop.reset();
    CastDesktop gnome(true, CastDesktop::kGnome);
    QVERIFY2(gnome.problem().isEmpty(), qPrintable(gnome.problem()));
    const QString task = taskName("gnome");
    QVERIFY(gnome.startProbeWindow(task + " window", 320, 200));

    gnome.startChooserClicks();
    {
        Main m;
        m.search(task);
        QVERIFY(gnome.chooserClicked());
        QCOMPARE(m.status(), QString("OK"));
        QCOMPARE(m.ui().Source_w->text(), QString("320"));
        QCOMPARE(m.ui().Source_h->text(), QString("200"));
        QVERIFY(m.comesToShow(320, 200));
    }
    QVERIFY(!RestoreTokens(RestoreTokens::defaultPath()).find(task.toStdString()).empty());

    // GNOME honours the token: the same window again, with no dialog to click.
    Main later;
    later.search(task);
    QCOMPARE(later.status(), QString("OK"));
    QVERIFY(later.comesToShow(320, 200));

    // The window closes: its stream ends.
    gnome.stopProbeWindow();
    QTRY_COMPARE_WITH_TIMEOUT((later.capture(), later.status()), QString("error2"), kWaitMs);
    QVERIFY(showsQuadrants(later.preview(), 320, 200));
}

void TestCaptureWayland::loaderChoosesBySession()
{
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const bool hadWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-lumatrak-test");
    const bool onWayland = dynamic_cast<WaylandSessionWindowSystem*>(capture::createWindowSystem().get()) != nullptr;
    qunsetenv("WAYLAND_DISPLAY");
    const bool onX11 = dynamic_cast<WaylandSessionWindowSystem*>(capture::createWindowSystem().get()) != nullptr;
    if (hadWayland)
        qputenv("WAYLAND_DISPLAY", wayland);
    QVERIFY(onWayland);
    QVERIFY(!onX11);
}

QTEST_MAIN(TestCaptureWayland)
#include "tst_capture_wayland.moc"
