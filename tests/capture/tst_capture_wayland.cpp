// Window capture on a Wayland session through the screen-cast portal and PipeWire, with real
// parts: a PipeWire daemon and its session manager, GStreamer sources with a known pattern, and
// a stand-in for the portal on a private session bus (tests/support/portal).
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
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

std::unique_ptr<capture::WindowSystem> sessionWindows(int chooserWaitMs = 120000)
{
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    options.portal.chooserWaitMs = chooserWaitMs;  // a dialog nobody clicks fails the test, not the watchdog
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

// Counts the paint events of a widget.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The request object path of a logged portal call, as the portal makes it from the handle token.
bool requestClosed(const CastDesktop& desktop, const QJsonObject& call)
{
    const QString token = call["options"].toObject()["handle_token"].toString();
    for (const QJsonObject& closed : desktop.calls("Request.Close"))
        if (!token.isEmpty() && closed["request"].toString().endsWith("/" + token))
            return true;
    return false;
}

struct Main : MainWindowFixture {
    explicit Main(int chooserWaitMs = 120000) : MainWindowFixture(sessionWindows(chooserWaitMs)) {}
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
    // The whole picture, as the window makes it before anyone looks at it.
    QImage preview()
    {
        main->completeCapture();
        return ui().Source_Image->picture();
    }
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
    void windowLivesWhileChooserIsOpen();
    void everyWayOutClosesTheSession_data();
    void everyWayOutClosesTheSession();
    void endedStreamGivesError2_data();
    void endedStreamGivesError2();
    void xwaylandWindowComesFirst();
    void noPipeWireDaemon();
    void noPortal_data();
    void noPortal();
    void headlessRunWithChooser_data();
    void headlessRunWithChooser();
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
    if (desktop) {
        desktop->stopSource();
        desktop->answerSelect(CastDesktop::kPick);
    }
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

// A chooser nobody answers: the window repaints and takes input, the search cannot be started
// twice, and closing the window gives the chooser up and closes its session.
void TestCaptureWayland::windowLivesWhileChooserIsOpen()
{
    QVERIFY(desktop->startSource(CastDesktop::quadrants(32, 32)));
    desktop->answerStart(CastDesktop::kNever);
    const QStringList openBefore = desktop->openSessions();
    const int starts = desktop->calls("Start").size();
    const int sessions = desktop->calls("CreateSession").size();
    Main m(20000);  // bound of the search should the chooser block it
    m.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.main.get()));
    PaintCount paints(m.ui().HandlNr);

    // Looked at from a timer while the search runs; each look returns at once, as a handler
    // must while a dialog of the window system waits.
    bool chooserOpen = false, buttonEnabled = true, repainted = false;
    QString statusMeanwhile;
    int sessionsMeanwhile = -1, paintsBefore = 0;
    QTimer look;
    QDeadlineTimer until(kWaitMs);
    QObject::connect(&look, &QTimer::timeout, m.main.get(), [&] {
        if (!chooserOpen) {
            chooserOpen = desktop->calls("Start").size() > starts;
            if (!chooserOpen && !until.hasExpired())
                return;
            statusMeanwhile = m.status();
            buttonEnabled = m.ui().BtnSearchHandl->isEnabled();
            // A second press, by the button and by the handler itself, starts nothing.
            m.ui().BtnSearchHandl->click();
            m.main->BtnSearchHandlClick();
            // Input and painting go on.
            QTest::mouseClick(m.ui().RB1to1, Qt::LeftButton);
            paintsBefore = paints.count;
            m.ui().HandlNr->update();
            return;
        }
        repainted = paints.count > paintsBefore;
        if (!repainted && !until.hasExpired())
            return;
        sessionsMeanwhile = desktop->calls("CreateSession").size();
        look.stop();
        m.main->close();
    });
    look.start(20);
    m.search(taskName("chooser open"));

    QVERIFY(chooserOpen);
    QCOMPARE(statusMeanwhile, QString("searching..."));
    QVERIFY(!buttonEnabled);
    QVERIFY(repainted);
    QVERIFY(m.ui().RB1to1->isChecked());
    QCOMPARE(sessionsMeanwhile, sessions + 1);
    QCOMPARE(m.status(), QString("not found"));
    QCOMPARE(m.state().TargetWindow, capture::WindowHandle(0));
    // The dialog is taken down and the session closed.
    QTRY_VERIFY(requestClosed(*desktop, desktop->calls("Start").last()));
    QTRY_COMPARE(desktop->openSessions(), openBefore);
    QCOMPARE(m.main->windowSystem().choiceNote(), std::string("the window chooser was given up"));
}

void TestCaptureWayland::everyWayOutClosesTheSession_data()
{
    QTest::addColumn<int>("select");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("chooserWaitMs");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("note");
    const QString closed = "the window chooser was closed without a choice";
    QTest::newRow("SelectSources refused") << int(CastDesktop::kRefuse) << int(CastDesktop::kPick) << 20000
                                           << "error1" << "";
    QTest::newRow("SelectSources cancelled") << int(CastDesktop::kCancel) << int(CastDesktop::kPick) << 20000
                                             << "not found" << closed;
    QTest::newRow("chooser closed") << int(CastDesktop::kPick) << int(CastDesktop::kCancel) << 20000 << "not found"
                                    << closed;
    QTest::newRow("Start refused") << int(CastDesktop::kPick) << int(CastDesktop::kRefuse) << 20000 << "error1" << "";
    QTest::newRow("nobody answers the chooser in time") << int(CastDesktop::kPick) << int(CastDesktop::kNever) << 1500
                                                       << "error1" << "";
    QTest::newRow("picked, then the program ends") << int(CastDesktop::kPick) << int(CastDesktop::kPick) << 20000
                                                   << "OK" << "";
}

void TestCaptureWayland::everyWayOutClosesTheSession()
{
    QFETCH(int, select);
    QFETCH(int, start);
    QFETCH(int, chooserWaitMs);
    QFETCH(QString, status);
    QFETCH(QString, note);
    QVERIFY(desktop->startSource(CastDesktop::quadrants(32, 32)));
    desktop->answerSelect(CastDesktop::Answer(select));
    desktop->answerStart(CastDesktop::Answer(start));
    const QStringList openBefore = desktop->openSessions();
    const int sessions = desktop->calls("SessionCreated").size();
    {
        Main m(chooserWaitMs);
        m.search(taskName("way out"));
        QCOMPARE(m.status(), status);
        QCOMPARE(desktop->calls("SessionCreated").size(), sessions + 1);
        QCOMPARE(QString::fromStdString(m.main->windowSystem().choiceNote()), note);
        if (status == "OK")
            QCOMPARE(desktop->openSessions().size(), openBefore.size() + 1);  // in use
        else
            QTRY_COMPARE(desktop->openSessions(), openBefore);
    }
    QTRY_COMPARE(desktop->openSessions(), openBefore);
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
    // A pick without its pictures keeps nothing open.
    QTRY_COMPARE(bare.openSessions(), QStringList());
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

namespace {
// A settings file as "Save" writes it.
QString writeProfile(const QString& folder)
{
    const QString path = folder + "/chooser.ini";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n20\r\n[LCD_Height]\r\n20\r\n[X_Start]\r\n0\r\n"
               "[Y_Start]\r\n0\r\n[X_End]\r\n20\r\n[Y_End]\r\n20\r\n[Orientation]\r\nPortrait\r\n");
    return path;
}
}  // namespace

void TestCaptureWayland::headlessRunWithChooser_data()
{
    QTest::addColumn<bool>("withPipeWire");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("stop");  // the signal sent once the chooser is open; 0: none
    QTest::newRow("SIGTERM with the chooser open") << true << int(CastDesktop::kNever) << int(SIGTERM);
    QTest::newRow("SIGINT with the chooser open") << true << int(CastDesktop::kNever) << int(SIGINT);
    QTest::newRow("SIGHUP with the chooser open") << true << int(CastDesktop::kNever) << int(SIGHUP);
    QTest::newRow("SIGTERM, no PipeWire: the dialog instead of the restore")
        << false << int(CastDesktop::kNever) << int(SIGTERM);
    QTest::newRow("the chooser closed") << true << int(CastDesktop::kCancel) << 0;
}

// The program without its window, on a Wayland session with no XWayland: a stop with the
// chooser open ends the run at once, and a closed chooser is told as such.
void TestCaptureWayland::headlessRunWithChooser()
{
    QFETCH(bool, withPipeWire);
    QFETCH(int, answer);
    QFETCH(int, stop);
    desktop.reset();
    CastDesktop cast(withPipeWire);
    QVERIFY2(cast.problem().isEmpty(), qPrintable(cast.problem()));
    cast.answerStart(CastDesktop::Answer(answer), 42);
    const QString task = taskName("headless");
    // An earlier pick to restore: without PipeWire the portal shows its dialog instead.
    if (!withPipeWire)
        QVERIFY(RestoreTokens(RestoreTokens::defaultPath()).store(task.toStdString(), "0123456789abcdef"));
    const QString profile = writeProfile(cast.folder());
    QVERIFY(!profile.isEmpty());

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAYLAND_DISPLAY", "wayland-lumatrak-test");
    env.remove("DISPLAY");
    run.setProcessEnvironment(env);
    run.start(LUMATRAK_BINARY, {"--run", profile, "--task", task, "--port", "COM9", "--once"});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!cast.calls("Start").isEmpty() || run.state() == QProcess::NotRunning, kWaitMs);
    QVERIFY(!cast.calls("Start").isEmpty());
    if (!withPipeWire)
        QCOMPARE(cast.calls("SelectSources").last()["options"].toObject()["restore_token"].toString(),
                 QString("0123456789abcdef"));

    QElapsedTimer sinceStop;
    if (stop) {
        QTest::qWait(200);  // the chooser stays open a moment
        QCOMPARE(run.state(), QProcess::Running);
        sinceStop.start();
        ::kill(pid_t(run.processId()), stop);
    }
    // A stop is acted on within a second; generous here.
    const bool ended = run.state() == QProcess::NotRunning || run.waitForFinished(10000);
    const qint64 stopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    if (!ended) {
        run.kill();
        run.waitForFinished();
        QFAIL("the run did not end");
    }
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    if (stop) {
        qInfo("the run ended %lld ms after the stop signal", stopMs);
        QCOMPARE(run.exitCode(), 0);
        const QString name = stop == SIGTERM ? "SIGTERM" : stop == SIGINT ? "SIGINT" : "SIGHUP";
        QVERIFY2(out.split('\n', Qt::SkipEmptyParts).contains("stopped by " + name), qPrintable(out));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QTRY_VERIFY(requestClosed(cast, cast.calls("Start").last()));
    } else {
        QCOMPARE(run.exitCode(), 3);
        QCOMPARE(err, QString("lumatrak: capture running Task '%1': not found (the window chooser was closed "
                              "without a choice)\n").arg(task));
    }
    QTRY_COMPARE(cast.openSessions(), QStringList());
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
