// Window managers: the frame a manager puts around the window, a client moved into another frame, a manager that died.
#include "X11CaptureFixture.h"

#include <QTimer>

using namespace x11test;

using xwindow::Passing;
// QTest carries column values in a QVariant, so the enum needs a metatype, declared at global
// scope under its qualified name.
Q_DECLARE_METATYPE(xwindow::Passing)

class TestCaptureX11Manager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { X11_CAPTURE_NEEDS_DISPLAY(); }
    void windowManagerFrameIsIncluded();
    void followsClientIntoAnotherFrame_data();
    void followsClientIntoAnotherFrame();
    void clientListOfDeadManagerIsIgnored();
    void windowManagerCheck_data();
    void windowManagerCheck();
    void passingStateKeepsTheRegion_data();
    void passingStateKeepsTheRegion();
};

// The client is found by its own title, but its rectangle and picture must be those of the frame
// around it, border included.
void TestCaptureX11Manager::windowManagerFrameIsIncluded()
{
    xwindow::TestWindow w(title("framed"), 0, 0, 160, 100);
    FakeWindowManager wm(w.id(), 500, 400, 160, 100);
    X11WindowSystem system;
    // Found through the client list (the frame has no title), rectangle and picture of the frame.
    QCOMPARE(capture::FindTopWindow(system, title("framed"), {}), WindowHandle(w.id()));
    QCOMPARE(system.frameOf(w.id()), WindowHandle(wm.frame));
    // The frame adds kClientX left, right and below the client but kClientY above it. The X border
    // lies outside that and counts once per side, so twice in each direction.
    const int outerW = 160 + 2 * FakeWindowManager::kClientX + 2 * FakeWindowManager::kBorder;
    const int outerH = 100 + FakeWindowManager::kClientY + FakeWindowManager::kClientX + 2 * FakeWindowManager::kBorder;
    const capture::WindowRect r = system.windowRect(w.id());
    // The rectangle starts at the border's outer corner, where the manager put the frame, not at
    // the client. Right and bottom are exclusive, so plain differences give the size.
    QCOMPARE(r.left, 500);
    QCOMPARE(r.top, 400);
    QCOMPARE(r.right - r.left, outerW);
    QCOMPARE(r.bottom - r.top, outerH);
    const QImage picture = render(system, w.id());
    QCOMPARE(picture.size(), QSize(outerW, outerH));
    QCOMPARE(picture.pixelColor(1, 1), QColor(Qt::white));  // the border
    QCOMPARE(picture.pixelColor(FakeWindowManager::kBorder + 2, FakeWindowManager::kBorder + 2), QColor(Qt::black));
    // Picture coordinates start at the border's outer corner, so the border is added to the
    // client's place inside the frame.
    const int cx = FakeWindowManager::kBorder + FakeWindowManager::kClientX;
    const int cy = FakeWindowManager::kBorder + FakeWindowManager::kClientY;
    const QImage client = picture.copy(cx, cy, 160, 100);
    QVERIFY(showsPattern(client, 160, 100));
}

void TestCaptureX11Manager::followsClientIntoAnotherFrame_data()
{
    QTest::addColumn<bool>("newManager");  // else the client goes back to the root
    QTest::newRow("a new manager frames it") << true;
    QTest::newRow("back to the root") << false;
}

void TestCaptureX11Manager::followsClientIntoAnotherFrame()
{
    // A manager that restarts moves its clients into new frames: pictures after that show the
    // new frame (or the bare window), never fail and never show the old frame's size.
    QFETCH(bool, newManager);
    xwindow::TestWindow w(title("reframed"), 0, 0, 160, 100);
    auto first = std::make_unique<FakeWindowManager>(w.id(), 500, 400, 160, 100);
    X11WindowSystem system;
    // The same system object is used before and after the move, so whatever it keeps about the
    // first frame is put to the test.
    system.prepare(w.id());
    const int outerW = 160 + 2 * FakeWindowManager::kClientX + 2 * FakeWindowManager::kBorder;
    QCOMPARE(render(system, w.id()).width(), outerW);
    QCOMPARE(render(system, w.id()).width(), outerW);
    std::unique_ptr<FakeWindowManager> second;
    if (newManager) {
        // The second frame takes the client while the first still exists: destroying an X window
        // destroys its children too, so the client has to be out before the first frame goes.
        second = std::make_unique<FakeWindowManager>(w.id(), 300, 200, 160, 100);
    } else {
        // Without a new manager the client becomes a child of the root at (40, 30), which is the
        // left edge expected below.
        xcb_reparent_window(first->c, w.id(), first->root, 40, 30);
        // A round trip: the reply arrives only after the server has handled the reparenting sent
        // before it on this connection. The caller owns the reply and frees it.
        std::free(xcb_get_input_focus_reply(first->c, xcb_get_input_focus(first->c), nullptr));
    }
    first.reset();  // its frame goes
    const capture::WindowRect r = system.windowRect(w.id());
    QCOMPARE(r.left, newManager ? 300 : 40);
    QCOMPARE(r.right - r.left, newManager ? outerW : 160);
    QImage picture;
    // Each try takes a new picture through the comma expression, because the client may not have
    // repainted yet. A framed picture is cropped to the client first; a bare one is compared
    // whole.
    QTRY_VERIFY_WITH_TIMEOUT((picture = render(system, w.id()),
                              showsPattern(newManager ? picture.copy(FakeWindowManager::kBorder + FakeWindowManager::kClientX,
                                                                     FakeWindowManager::kBorder + FakeWindowManager::kClientY,
                                                                     160, 100)
                                                      : picture,
                                           160, 100)),
                             5000);
    // A window without a frame is reported as its own frame.
    QCOMPARE(system.frameOf(w.id()), WindowHandle(newManager ? second->frame : w.id()));
}

// The list names only a dead window, so the search has to find the live one by other means than
// that list.
void TestCaptureX11Manager::clientListOfDeadManagerIsIgnored()
{
    xwindow::TestWindow w(title("after the manager"), 0, 0, 80, 60);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QVERIFY(c && !xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("_NET_CLIENT_LIST_STACKING"), "_NET_CLIENT_LIST_STACKING"), nullptr);
    const xcb_atom_t stacking = a->atom;
    std::free(a);
    // What a crashed manager leaves: a client list naming a window that is long gone, no check window.
    const xcb_window_t gone = 0x1fffff;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, stacking, XCB_ATOM_WINDOW, 32, 1, &gone);
    // The property must be on the root before the system under test, with a connection of its own,
    // looks for it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    X11WindowSystem system;
    // The result is kept and compared last: a failing QCOMPARE returns at once and would leave the
    // stale property on the root for the tests that follow.
    const WindowHandle found = capture::FindTopWindow(system, title("after the manager"), {});
    xcb_delete_property(c, root, stacking);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    QCOMPARE(found, WindowHandle(w.id()));
}

// Only a check window that exists and carries the same property naming itself counts as a running
// manager.
void TestCaptureX11Manager::windowManagerCheck_data()
{
    QTest::addColumn<WmCheck>("check");  // what the root's check property names
    QTest::addColumn<bool>("running");
    QTest::newRow("no check property") << WmCheck::None << false;
    QTest::newRow("check window is gone") << WmCheck::Gone << false;
    QTest::newRow("check window names nothing") << WmCheck::Silent << false;
    QTest::newRow("check window names another") << WmCheck::Other << false;
    QTest::newRow("check window names itself") << WmCheck::Self << true;
}

void TestCaptureX11Manager::windowManagerCheck()
{
    QFETCH(WmCheck, check);
    QFETCH(bool, running);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QVERIFY(c && !xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("_NET_SUPPORTING_WM_CHECK"), "_NET_SUPPORTING_WM_CHECK"), nullptr);
    const xcb_atom_t supporting = a->atom;
    std::free(a);
    // These windows are never mapped; they serve as ids and property holders. They live until the
    // connection closes, so it has to stay open during the check.
    auto makeWindow = [&] {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        return w;
    };
    const xcb_window_t window = makeWindow(), other = makeWindow();
    // Silent changes nothing further here: the root names a real window that has no check property
    // of its own.
    xcb_window_t named = window;
    if (check == WmCheck::Gone)
        named = 0x1ffffe;
    if (check == WmCheck::Self)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, supporting, XCB_ATOM_WINDOW, 32, 1, &window);
    if (check == WmCheck::Other)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, supporting, XCB_ATOM_WINDOW, 32, 1, &other);
    if (check != WmCheck::None)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, supporting, XCB_ATOM_WINDOW, 32, 1, &named);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    X11WindowSystem system;
    // Read while the property and both windows still exist, compared only after the root is
    // cleaned up, so that a failure leaves nothing behind.
    const bool seen = system.windowManagerRunning();
    xcb_delete_property(c, screen->root, supporting);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    QCOMPARE(seen, running);
}

void TestCaptureX11Manager::passingStateKeepsTheRegion_data()
{
    QTest::addColumn<Passing>("how");
    QTest::newRow("shade") << Passing::Shade;
    QTest::newRow("minimise, animated") << Passing::Minimise;
}

// Under a real manager (openbox): pictures taken as automatic mode takes them, while the target
// is shaded or minimised and back. No picture of the title bar or of a shrinking frame is taken,
// the region stays, and once back the pictures are the window again.
void TestCaptureX11Manager::passingStateKeepsTheRegion()
{
    if (qEnvironmentVariableIsEmpty("LUMATRAK_EXPECT_WM"))
        QSKIP("needs a real window manager: run through under_openbox.sh");
    QFETCH(Passing, how);
    X11WindowSystem probe;
    QVERIFY(managerReady(probe));
    xwindow::TestWindow w(title("passing"), 100, 100, 320, 240);
    Main m;
    // The manager frames the window in its own time; until then frameOf gives the client itself.
    QTRY_VERIFY_WITH_TIMEOUT(probe.frameOf(w.id()) != WindowHandle(w.id()), 10000);  // framed
    QTest::qWait(300);
    m.search(title("passing"));
    QCOMPARE(m.ui().HandlNr->text(), QString("OK"));
    const QString width = m.ui().Source_w->text(), height = m.ui().Source_h->text();
    // The client is 240 high, so anything more shows that the frame is part of the measured size.
    QVERIFY(height.toInt() > 240);
    // The region spans the whole frame, so a capture of a smaller one that clamped it would show
    // in the end fields.
    m.setRegion({0, 0, width.toInt(), height.toInt()});
    // A deep copy, so that later captures cannot alter the reference.
    const QImage good = m.preview().copy();

    // Pictures every 5 ms, as the cyclic timer's ticks take them.
    QStringList words;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        m.main->CaptureWindow(m.state().TargetWindow);
        // Only changes of the status are noted, so a short "error2" between two ticks is still
        // found afterwards.
        if (words.isEmpty() || words.last() != m.ui().HandlNr->text())
            words << m.ui().HandlNr->text();
        // A failure here leaves only the lambda, not the test; the currentTestFailed() check after
        // the timer stops ends the test.
        QVERIFY2(m.ui().Source_h->text() == height, qPrintable(m.ui().Source_h->text()));
        QVERIFY2(m.ui().Stretch_ye->text() == height, qPrintable(m.ui().Stretch_ye->text()));
    });
    tick.start();
    xwindow::enterPassing(w.id(), how);
    // Waiting runs the event loop, which is what lets the timer tick and take pictures.
    QTRY_VERIFY_WITH_TIMEOUT(words.contains("error2"), 5000);
    QTest::qWait(800);  // past any animation
    QCOMPARE(m.ui().HandlNr->text(), QString("error2"));
    // Failed captures leave the last good picture in the preview.
    QVERIFY(sameBytes(m.preview(), good));
    xwindow::leavePassing(w.id(), how);
    const int before = w.paintCount();
    QTest::qWait(800);
    // No tick may come between the last capture and the comparisons.
    tick.stop();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(m.ui().Source_w->text(), width);
    QCOMPARE(m.ui().Source_h->text(), height);
    QCOMPARE(m.ui().Stretch_xe->text(), width);
    QCOMPARE(m.ui().Stretch_ye->text(), height);
    // Back: the picture is the whole window again (what its client shows, not the title bar).
    m.main->CaptureWindow(m.state().TargetWindow);
    QVERIFY2(w.paintCount() >= before, "");
    const QImage back = m.preview();
    QCOMPARE(back.size(), good.size());
    // Middle of the width, 40 rows above the bottom: a point in the client, far from the title bar
    // at the top.
    const int cx = back.width() / 2, cy = back.height() - 40;
    QCOMPARE(back.pixelColor(cx, cy), good.pixelColor(cx, cy));
}

QTEST_MAIN(TestCaptureX11Manager)
#include "tst_capture_x11_manager.moc"
