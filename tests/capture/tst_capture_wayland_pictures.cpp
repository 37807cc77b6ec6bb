// The picked window's pictures on a Wayland session: the first pick, a restore without the dialog,
// a new picture when the source changes, an ended stream, XWayland windows first, and the real
// GNOME portal.
#include <QTest>

#include "WaylandCastFixture.h"

using namespace waylandtest;

namespace {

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

}  // namespace

class TestCaptureWaylandPictures : public WaylandCastFixture {
    Q_OBJECT
private slots:
    void pickedWindowIsCaptured();
    void secondSearchRestoresWithoutDialog();
    void newPictureWhenSourceChanges();
    void endedStreamGivesError2_data();
    void endedStreamGivesError2();
    void xwaylandWindowComesFirst();
    void wholeScreenPortal_data();
    void wholeScreenPortal();
    void stallAfterResize_data();
    void stallAfterResize();
    void realGnomePortal();
};

void TestCaptureWaylandPictures::pickedWindowIsCaptured()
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

void TestCaptureWaylandPictures::secondSearchRestoresWithoutDialog()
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

void TestCaptureWaylandPictures::newPictureWhenSourceChanges()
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

void TestCaptureWaylandPictures::endedStreamGivesError2_data()
{
    QTest::addColumn<bool>("sourceStops");
    QTest::newRow("the window's source goes away") << true;
    QTest::newRow("the compositor ends the session") << false;
}

void TestCaptureWaylandPictures::endedStreamGivesError2()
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

void TestCaptureWaylandPictures::wholeScreenPortal_data()
{
    QTest::addColumn<int>("offered");       // AvailableSourceTypes
    QTest::addColumn<int>("streamType");    // the stream's source_type; 0: what was asked
    QTest::addColumn<int>("asked");         // the types SelectSources asks for; 0: not asked
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("panel");     // status panel 4 after the search
    QTest::newRow("monitors only: a monitor asked for") << 1 << 0 << 1 << "OK"
        << "the picture is the whole screen: the screen-cast portal casts no single windows";
    QTest::newRow("a monitor given for a window") << 3 << 1 << 2 << "OK"
        << "the picture is the whole screen: the screen-cast portal gave a screen";
    QTest::newRow("windows: no word of the screen") << 2 << 0 << 2 << "OK" << "";
    QTest::newRow("neither offered") << 0 << 0 << 0 << "error1"
        << "Error : the screen-cast portal casts neither windows nor screens";
}

// A portal that casts whole screens (xdg-desktop-portal-wlr): the search asks for a monitor,
// captures it, and says that the picture is the whole screen. No XWayland here.
void TestCaptureWaylandPictures::wholeScreenPortal()
{
    QFETCH(int, offered);
    QFETCH(int, streamType);
    QFETCH(int, asked);
    QFETCH(QString, word);
    QFETCH(QString, panel);
    desktop->offerSources(offered, streamType);
    QVERIFY(desktop->startSource(CastDesktop::quadrants(80, 60)));
    const int selectsBefore = int(desktop->calls("SelectSources").size());
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    MainWindowFixture m(std::make_unique<WaylandSessionWindowSystem>(nullptr, std::make_unique<PortalWindowSystem>(options)));
    m.ui().HandlName->setText(taskName("screen"));
    m.ui().BtnSearchHandl->click();
    QCOMPARE(m.ui().HandlNr->text(), word);
    QCOMPARE(m.main->panelText(4), panel);
    const QList<QJsonObject> selects = desktop->calls("SelectSources");
    if (asked == 0) {
        QCOMPARE(int(selects.size()), selectsBefore);
        return;
    }
    QCOMPARE(selects.last()["options"].toObject()["types"].toInt(), asked);
    QCOMPARE(m.ui().Source_w->text(), QString("80"));
    QCOMPARE(m.ui().Source_h->text(), QString("60"));
    QDeadlineTimer until(kWaitMs);
    while (!showsQuadrants((m.main->completeCapture(), m.ui().Source_Image->picture()), 80, 60, 0, true)
           && !until.hasExpired()) {
        QTest::qWait(20);
        m.main->CaptureWindow(m.state().TargetWindow);
    }
    QVERIFY(showsQuadrants(m.ui().Source_Image->picture(), 80, 60));
}

void TestCaptureWaylandPictures::stallAfterResize_data()
{
    QTest::addColumn<bool>("restores");  // the portal restores the pick from its token
    QTest::newRow("reopened from the restore token") << true;
    QTest::newRow("the restore refused: error2 with a message") << false;
}

// A stream renegotiated to a new size that then sends nothing (KWin 5.27 after a maximise): the
// capture reopens the session from the pick's restore token once, or says error2 and why; it
// never goes on silently with the picture from before.
void TestCaptureWaylandPictures::stallAfterResize()
{
    QFETCH(bool, restores);
    QVERIFY(desktop->startResizingSource(64, 48, 96, 72));
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    options.stallMs = 1000;
    auto portal = std::make_unique<PortalWindowSystem>(options);
    PortalWindowSystem* windows = portal.get();
    MainWindowFixture m(std::make_unique<WaylandSessionWindowSystem>(nullptr, std::move(portal)));
    m.ui().HandlName->setText(taskName("stall"));
    m.ui().BtnSearchHandl->click();
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    QCOMPARE(m.ui().Source_w->text(), QString("64"));
    const QString token = desktop->calls("StartAnswer").last()["restore_token"].toString();
    QVERIFY(!token.isEmpty());

    // What the portal gives when asked again: a working stream, or a refusal.
    if (restores)
        QVERIFY(desktop->startSource(CastDesktop::quadrants(80, 60)));
    else
        desktop->answerStart(CastDesktop::kRefuse);
    QVERIFY(desktop->stallResizingSource());
    const int startsBefore = int(desktop->calls("Start").size());

    // Pictures as automatic mode takes them, for a while past the stall's bound.
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 4000 && m.ui().Source_w->text() != "80" && m.ui().HandlNr->text() != "error2") {
        m.main->CaptureWindow(m.state().TargetWindow);
        QTest::qWait(30);
    }
    if (restores) {
        QCOMPARE(m.ui().Source_w->text(), QString("80"));
        QCOMPARE(m.ui().Source_h->text(), QString("60"));
        QVERIFY(showsQuadrants((m.main->completeCapture(), m.ui().Source_Image->picture()), 80, 60, 0, true)
                || (QTest::qWait(200), m.main->CaptureWindow(m.state().TargetWindow),
                    showsQuadrants((m.main->completeCapture(), m.ui().Source_Image->picture()), 80, 60)));
    } else {
        QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
        QCOMPARE(QString::fromStdString(windows->failureNote()),
                 QString("the window's stream stopped after its size changed; search again"));
        QCOMPARE(m.ui().Source_w->text(), QString("64"));  // the last good picture stays
        // Reopened once only: the next captures fail without asking the portal again.
        m.main->CaptureWindow(m.state().TargetWindow);
        QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
    }
    const QList<QJsonObject> starts = desktop->calls("Start");
    QCOMPARE(int(starts.size()), startsBefore + 1);
    QCOMPARE(desktop->calls("SelectSources").last()["options"].toObject()["restore_token"].toString(), token);
}

void TestCaptureWaylandPictures::xwaylandWindowComesFirst()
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

// The real portal on a real compositor, asked for with LUMATRAK_GNOME_TESTS=1 (the scripts then
// install GNOME): a headless gnome-shell, xdg-desktop-portal-gnome's own dialog clicked through as
// a user would, a GTK 4 window. Not by default: whether GNOME happens to be installed on a machine
// must not change what a test run checks.
void TestCaptureWaylandPictures::realGnomePortal()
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

QTEST_MAIN(TestCaptureWaylandPictures)
#include "tst_capture_wayland_pictures.moc"
