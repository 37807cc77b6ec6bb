// The portal's chooser and sessions: a cancelled dialog, the window alive while the chooser is
// open, every way out closing the session, and the run without the window stopped with the
// chooser open.
#include <QScopeGuard>
#include <QTest>

#include "WaylandCastFixture.h"

using namespace waylandtest;

namespace {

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

// A settings file as "Save" writes it.
// A headless run of one picture of task, on a Wayland session without XWayland.
void startOnWaylandOnly(QProcess& run, const QString& profile, const QString& task)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAYLAND_DISPLAY", "wayland-lumatrak-test");
    env.remove("DISPLAY");
    run.setProcessEnvironment(env);
    run.start(LUMATRAK_BINARY, {"--run", profile, "--task", task, "--port", "COM9", "--once"});
}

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

class TestCaptureWaylandSessions : public WaylandCastFixture {
    Q_OBJECT
private slots:
    void sessionOfEitherType_data();
    void sessionOfEitherType();
    void cancelledDialogIsNotFound();
    void windowLivesWhileChooserIsOpen();
    void everyWayOutClosesTheSession_data();
    void everyWayOutClosesTheSession();
    void headlessRunWithChooser_data();
    void headlessRunWithChooser();
    void headlessRunWithoutPipeWire();
    void headlessRunOfTheWholeScreen();
};

void TestCaptureWaylandSessions::sessionOfEitherType_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("a string, as xdg-desktop-portal sends it") << "s";
    QTest::newRow("an object path, as its interface says") << "o";
}

// CreateSession's result names the session; the later calls go to that session.
void TestCaptureWaylandSessions::sessionOfEitherType()
{
    QFETCH(QString, type);
    QVERIFY(desktop->startSource(CastDesktop::quadrants(32, 32)));
    desktop->sendSessionHandleAs(type);
    const auto sameType = qScopeGuard([&] { desktop->sendSessionHandleAs("s"); });
    Main m;
    m.search(taskName("session"));
    QCOMPARE(m.status(), QString("OK"));
    const QString session = desktop->calls("SessionCreated").last()["session"].toString();
    QCOMPARE(desktop->calls("SelectSources").last()["session"].toString(), session);
    QCOMPARE(desktop->calls("Start").last()["session"].toString(), session);
}

void TestCaptureWaylandSessions::cancelledDialogIsNotFound()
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
void TestCaptureWaylandSessions::windowLivesWhileChooserIsOpen()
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

void TestCaptureWaylandSessions::everyWayOutClosesTheSession_data()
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

void TestCaptureWaylandSessions::everyWayOutClosesTheSession()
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

void TestCaptureWaylandSessions::headlessRunWithChooser_data()
{
    QTest::addColumn<bool>("withPipeWire");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("stop");  // the signal sent once the chooser is open; 0: none
    QTest::newRow("SIGTERM with the chooser open") << true << int(CastDesktop::kNever) << int(SIGTERM);
    QTest::newRow("SIGINT with the chooser open") << true << int(CastDesktop::kNever) << int(SIGINT);
    QTest::newRow("SIGHUP with the chooser open") << true << int(CastDesktop::kNever) << int(SIGHUP);
    QTest::newRow("the chooser closed") << true << int(CastDesktop::kCancel) << 0;
}

// The program without its window, on a Wayland session with no XWayland: a stop with the
// chooser open ends the run at once, and a closed chooser is told as such.
void TestCaptureWaylandSessions::headlessRunWithChooser()
{
    QFETCH(bool, withPipeWire);
    QFETCH(int, answer);
    QFETCH(int, stop);
    desktop.reset();
    CastDesktop cast(withPipeWire);
    QVERIFY2(cast.problem().isEmpty(), qPrintable(cast.problem()));
    cast.answerStart(CastDesktop::Answer(answer), 42);
    const QString task = taskName("headless");
    const QString profile = writeProfile(cast.folder());
    QVERIFY(!profile.isEmpty());

    QProcess run;
    startOnWaylandOnly(run, profile, task);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!cast.calls("Start").isEmpty() || run.state() == QProcess::NotRunning, kWaitMs);
    QVERIFY(!cast.calls("Start").isEmpty());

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

// PipeWire not running, and an earlier pick the portal could restore: the run does not wait for
// a portal that may wait for PipeWire itself, but ends at once with error3 and the reason.
void TestCaptureWaylandSessions::headlessRunWithoutPipeWire()
{
    desktop.reset();
    CastDesktop cast(false);
    QVERIFY2(cast.problem().isEmpty(), qPrintable(cast.problem()));
    cast.answerStart(CastDesktop::kNever, 42);  // a portal that would never answer
    const QString task = taskName("no pipewire");
    QVERIFY(RestoreTokens(RestoreTokens::defaultPath()).store(task.toStdString(), "0123456789abcdef"));
    const QString profile = writeProfile(cast.folder());
    QVERIFY(!profile.isEmpty());

    QProcess run;
    QElapsedTimer took;
    took.start();
    startOnWaylandOnly(run, profile, task);
    QVERIFY(run.waitForStarted());
    const bool ended = run.waitForFinished(15000);
    qInfo("the run ended after %lld ms", took.elapsed());
    if (!ended) {
        run.kill();
        run.waitForFinished();
        QFAIL("the run did not end");
    }
    // A second for the search; the rest is the program's start on a loaded machine.
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 3);
    const QString start = QString("lumatrak: capture running Task '%1': error3 (PipeWire is not running (no connection to ")
                              .arg(task);
    QVERIFY2(err.startsWith(start) && err.count('\n') == 1, qPrintable(err));
    QVERIFY(cast.calls("SelectSources").isEmpty());
    QVERIFY(cast.calls("Start").isEmpty());
    QTRY_COMPARE(cast.openSessions(), QStringList());
}

// A portal that casts screens only: the run's capture line says the picture is the whole screen.
void TestCaptureWaylandSessions::headlessRunOfTheWholeScreen()
{
    desktop.reset();
    CastDesktop cast;
    QVERIFY2(cast.problem().isEmpty(), qPrintable(cast.problem()));
    cast.offerSources(1);
    QVERIFY(cast.startSource(CastDesktop::quadrants(80, 60)));
    const QString task = taskName("whole screen");
    const QString profile = writeProfile(cast.folder());
    QVERIFY(!profile.isEmpty());
    QProcess run;
    startOnWaylandOnly(run, profile, task);
    QVERIFY(run.waitForStarted());
    if (!run.waitForFinished(kWaitMs)) {
        run.kill();
        run.waitForFinished();
        QFAIL("the run did not end");
    }
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString line = QString("capture running Task: OK ('%1', 80 x 60, the picture is the whole screen: the "
                                 "screen-cast portal casts no single windows)").arg(task);
    QVERIFY2(out.split('\n').contains(line), qPrintable(out + QString::fromLocal8Bit(run.readAllStandardError())));
    QCOMPARE(cast.calls("SelectSources").last()["options"].toObject()["types"].toInt(), 1);
}

QTEST_MAIN(TestCaptureWaylandSessions)
#include "tst_capture_wayland_sessions.moc"
