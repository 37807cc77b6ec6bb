// Window search and capture through the main window.
#include "X11CaptureFixture.h"

using namespace x11test;

class TestCaptureX11Form : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { X11_CAPTURE_NEEDS_DISPLAY(); }
    void searchCapturesWindow();
    void searchCapturesCoveredWindow();
    void repeatedCaptureFollowsResize_data();
    void repeatedCaptureFollowsResize();
    void destroyedWindowGivesError2();
    void hiddenWindowGivesError2();
    void windowOnAnotherScreenIsFound();
};

void TestCaptureX11Form::searchCapturesWindow()
{
    xwindow::TestWindow w(title("main search"), 120, 60, 300, 200);
    Main m;
    // Only the beginning of the title is given; a partial match is enough.
    m.search(std::to_string(::getpid()) + " main se");
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    QCOMPARE(m.state().TargetWindow, WindowHandle(w.id()));
    QCOMPARE(m.state().Captured, 1);
    QCOMPARE(m.ui().Source_w->text(), QString("300"));
    QCOMPARE(m.ui().Source_h->text(), QString("200"));
    QVERIFY(showsPattern(m.preview(), 300, 200));
    QVERIFY(m.dialogs.errors.isEmpty());
}

void TestCaptureX11Form::searchCapturesCoveredWindow()
{
    xwindow::TestWindow w(title("main covered"), 400, 300, 220, 140);
    // Covered before the first capture and slow to repaint, so the search itself must already
    // deliver an off-screen picture.
    w.cover();
    w.setExposeDelay(150);
    Main m;
    m.search(title("main covered"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    QVERIFY(showsPattern(m.preview(), 220, 140));
    // Still off-screen for the next pictures, while covered.
    m.main->CaptureWindow(m.state().TargetWindow);
    QVERIFY(showsPattern(m.preview(), 220, 140));
}

void TestCaptureX11Form::repeatedCaptureFollowsResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("xe");  // the region's end after the capture
    QTest::addColumn<QString>("ye");
    QTest::newRow("both") << QSize(100, 50) << "100" << "50";
    // The region ends at 150, 90 before the capture. A 100 x 100 window pulls the right end in to
    // 100 and leaves 90 alone, because 90 still fits.
    QTest::newRow("width_only") << QSize(100, 100) << "100" << "90";
    QTest::newRow("height_only") << QSize(200, 50) << "150" << "50";
}

void TestCaptureX11Form::repeatedCaptureFollowsResize()
{
    QFETCH(QSize, size);
    QFETCH(QString, xe);
    QFETCH(QString, ye);
    xwindow::TestWindow w(title("main resize"), 10, 10, 200, 100);
    Main m;
    // Set before the search: both ends fit the 200 x 100 window, so only the later resize can
    // change them.
    m.ui().Stretch_xe->setText("150");
    m.ui().Stretch_ye->setText("90");
    m.search(title("main resize"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    m.main->CaptureWindow(m.state().TargetWindow);  // a second picture: the next may be partial
    w.resize(size.width(), size.height());
    m.main->CaptureWindow(m.state().TargetWindow);
    QCOMPARE(m.ui().Source_w->text(), QString::number(size.width()));
    QCOMPARE(m.ui().Source_h->text(), QString::number(size.height()));
    QVERIFY(showsPattern(m.preview(), size.width(), size.height()));
    QCOMPARE(m.ui().Stretch_xe->text(), xe);
    QCOMPARE(m.ui().Stretch_ye->text(), ye);
}

void TestCaptureX11Form::destroyedWindowGivesError2()
{
    auto w = std::make_unique<xwindow::TestWindow>(title("main destroy"), 10, 10, 90, 70);
    Main m;
    m.search(title("main destroy"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    // A deep copy, so later changes to the preview cannot reach the picture it is compared with.
    const QImage before = m.preview().copy();
    w->destroy();
    m.main->CaptureWindow(m.state().TargetWindow);
    QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
    // A failed repeat capture keeps the last good picture, its size and the Captured flag.
    QCOMPARE(m.state().Captured, 1);
    QCOMPARE(m.preview(), before);
    QCOMPARE(m.ui().Source_w->text(), QString("90"));
    m.search(title("main destroy"));
    QCOMPARE(m.ui().HandlNr->text(), QString("not found"));
    // A search that finds nothing does clear the flag, yet the preview still keeps the old
    // picture.
    QCOMPARE(m.state().Captured, 0);
    QCOMPARE(m.preview(), before);
    QVERIFY(m.dialogs.errors.isEmpty());
}

void TestCaptureX11Form::hiddenWindowGivesError2()
{
    // A hidden window has no picture to take: found by its title, but its capture fails.
    xwindow::TestWindow w(title("main hidden"), 10, 10, 90, 70);
    Main m;
    m.search(title("main hidden"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    const QImage before = m.preview().copy();
    w.hide();
    m.search(title("main hidden"));
    QCOMPARE(m.state().TargetWindow, WindowHandle(w.id()));
    QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
    // Unlike a failed repeat capture, the failed search leaves the flag at 0, although it did
    // store the target.
    QCOMPARE(m.state().Captured, 0);
    QCOMPARE(m.preview(), before);
    w.show();
    // No new search is needed: the target stored by the failed one is used again.
    m.main->CaptureWindow(m.state().TargetWindow);
    QCOMPARE(m.state().Captured, 1);
    QVERIFY(showsPattern(m.preview(), 90, 70));
}

// A display of two screens (":N.0" and ":N.1"): a window on the screen DISPLAY does not name is
// found and captured too, its preview reduced by the server on its own screen.
void TestCaptureX11Form::windowOnAnotherScreenIsFound()
{
    const QByteArray second = qgetenv("LUMATRAK_SECOND_SCREEN");
    if (second.isEmpty())
        QSKIP("needs a display of two screens: run through on_two_screens.sh");
    xwindow::TestWindow w(title("second screen"), 40, 30, 500, 400, second.constData());
    Main m;
    m.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.main.get()));
    m.search(title("second screen"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    QCOMPARE(m.state().TargetWindow, WindowHandle(w.id()));
    QCOMPARE(m.ui().Source_w->text(), QString("500"));
    // Reduced for the preview by the server, on the window's own screen.
    QVERIFY(m.x11().lastRaw().shrunk != nullptr);
    m.main->CaptureWindow(m.state().TargetWindow);
    QVERIFY(showsPattern(m.preview(), 500, 400));
    // The preview shows it as the picture is: the middle of each quadrant.
    const QImage shown = m.ui().Source_Image->grab().toImage();
    QCOMPARE(shown.pixelColor(80, 64), colour(xwindow::patternAt(125, 100, 500, 400)));
    QCOMPARE(shown.pixelColor(240, 192), colour(xwindow::patternAt(375, 300, 500, 400)));
}

QTEST_MAIN(TestCaptureX11Form)
#include "tst_capture_x11_form.moc"
