// A Wayland session without its parts: no PipeWire daemon, no portal; and the loader's choice of
// backend by the session.
#include <QTest>

#include "WaylandCastFixture.h"

using namespace waylandtest;

// Presses the search button with parts of the session taken away and checks the status word, the
// target and the time taken. Qt Test runs the slots in order in one process, so what a slot does
// to the environment would reach the next one. The slots that change a variable therefore put it
// back before their first check, as a failed check returns from the slot at once.
class TestCaptureWaylandFallbacks : public WaylandCastFixture {
    Q_OBJECT
private slots:
    void noPipeWireDaemon();
    void noPortal_data();
    void noPortal();
    void loaderChoosesBySession();
};

void TestCaptureWaylandFallbacks::noPipeWireDaemon()
{
    desktop.reset();
    CastDesktop bare(false);
    QVERIFY2(bare.problem().isEmpty(), qPrintable(bare.problem()));
    // A pick stands ready, so the empty SelectSources log below means that the search stopped
    // before asking.
    bare.answerStart(CastDesktop::kPick, 42);
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    auto portal = std::make_unique<PortalWindowSystem>(options);
    // Ownership moves into the main window's fixture; this pointer is good only while m lives.
    PortalWindowSystem* windows = portal.get();
    MainWindowFixture m(std::move(portal));
    m.ui().HandlName->setText(taskName("no pipewire"));
    QElapsedTimer took;
    took.start();
    m.ui().BtnSearchHandl->click();
    // At once, and without asking a portal that may wait for PipeWire itself.
    QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(m.ui().HandlNr->text(), QString("error3"));
    QCOMPARE(m.state().Captured, 0);
    QVERIFY(QString::fromStdString(windows->streamProblem()).contains("PipeWire"));
    QVERIFY2(m.main->panelText(4).startsWith("Error : PipeWire is not running"), qPrintable(m.main->panelText(4)));
    QVERIFY(bare.calls("SelectSources").isEmpty());
    // A pick without its pictures keeps nothing open.
    QTRY_COMPARE(bare.openSessions(), QStringList());
}

void TestCaptureWaylandFallbacks::noPortal_data()
{
    QTest::addColumn<bool>("xwayland");
    QTest::newRow("XWayland windows only: not found") << true;
    QTest::newRow("neither XWayland nor a portal: error1") << false;
}

void TestCaptureWaylandFallbacks::noPortal()
{
    QFETCH(bool, xwayland);
    // Skips this row only; the row without XWayland needs no display and still runs.
    if (xwayland && !xwindow::displayAvailable())
        QSKIP("no X display: no XWayland windows to look at");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumatrak-test-bus");
    MainWindowFixture m(std::make_unique<WaylandSessionWindowSystem>(
        xwayland ? std::make_unique<capture::x11::X11WindowSystem>() : nullptr, std::make_unique<PortalWindowSystem>()));
    m.ui().HandlName->setText(taskName("no portal"));
    m.ui().BtnSearchHandl->click();
    // An unset variable also reads as empty, and setting it to an empty string would not unset it
    // again.
    if (bus.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    QCOMPARE(m.ui().HandlNr->text(), QString(xwayland ? "not found" : "error1"));
    QCOMPARE(m.state().TargetWindow, capture::WindowHandle(0));
}

void TestCaptureWaylandFallbacks::loaderChoosesBySession()
{
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const bool hadWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-lumatrak-test");
    // The backend is a temporary destroyed at the end of the statement, so only the answer of the
    // cast is kept.
    const bool onWayland = dynamic_cast<WaylandSessionWindowSystem*>(capture::createWindowSystem().get()) != nullptr;
    qunsetenv("WAYLAND_DISPLAY");
    const bool onX11 = dynamic_cast<WaylandSessionWindowSystem*>(capture::createWindowSystem().get()) != nullptr;
    // If it was not set before, the unset above already left it as it was.
    if (hadWayland)
        qputenv("WAYLAND_DISPLAY", wayland);
    QVERIFY(onWayland);
    QVERIFY(!onX11);
}

QTEST_MAIN(TestCaptureWaylandFallbacks)
#include "tst_capture_wayland_fallbacks.moc"
