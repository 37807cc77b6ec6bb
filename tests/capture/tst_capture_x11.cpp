// The X11 backend on its own: connection, window list, titles, off-screen pictures.
#include "X11CaptureFixture.h"

#include <QProcess>
#include <QStandardPaths>

using namespace x11test;

// Checks the X11 capture code against live windows: a typical slot makes a TestWindow with a known
// title or pattern, opens an X11WindowSystem of its own, and compares the search result, text,
// rectangle or picture with what was put in. Qt Test runs the private slots in the order declared,
// and a slot with a _data partner once per row, where QFETCH must repeat a column's name and type.
// No window or connection outlives its slot. A failed QVERIFY or QCOMPARE returns from the
// function it stands in, so cleaning up rests on destructors.
class TestCaptureX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { X11_CAPTURE_NEEDS_DISPLAY(); }
    void connects();
    void findsWindowByPartOfTitle();
    void titleSources_data();
    void titleSources();
    void longTitleIsCut();
    void legacyTitlesAreDecoded_data();
    void legacyTitlesAreDecoded();
    void titleIsMatchedOnItsFirst254Characters_data();
    void titleIsMatchedOnItsFirst254Characters();
    void xtermTitleIsFoundByItsUmlauts_data();
    void xtermTitleIsFoundByItsUmlauts();
    void frontWindowFirst();
    void renders_data();
    void renders();
    void rendersWhileCovered();
    void rendersWindowCoveredBeforeFirstCapture();
    void rendersAfterResize();
    void shrunkSinceItsSizeWasReadIsDrawnAtOnce();
    void goneWindowFails();
    void depth32WindowLosesAlpha();
    void paintingDuringAPictureIsNotLost();
    void serverReducesTheShownRows_data();
    void serverReducesTheShownRows();
};

void TestCaptureX11::connects()
{
    X11WindowSystem system;
    QVERIFY(system.connected());
    QVERIFY(system.canRender());  // Xvfb has Composite
    // A display that cannot be reached must not throw from the constructor; the object stays
    // usable and answers false to both questions.
    X11WindowSystem nowhere(X11Options{":9999", true, 300});
    QVERIFY(!nowhere.connected());
    QVERIFY(!nowhere.canRender());
}

void TestCaptureX11::findsWindowByPartOfTitle()
{
    xwindow::TestWindow w(title("find me"), 30, 40, 160, 90);
    X11WindowSystem system;
    // The process id is part of the searched text, so a window of another test process with the
    // same words does not match.
    const std::string part = std::to_string(::getpid()) + " find";
    QCOMPARE(capture::FindTopWindow(system, part, {}), WindowHandle(w.id()));
    QCOMPARE(capture::FindTopWindow(system, part, "LumatrakTest"), WindowHandle(w.id()));
    // The class name narrows the search: the title still matches here, but the class does not, and
    // 0 stands for no window.
    QCOMPARE(capture::FindTopWindow(system, part, "Other"), WindowHandle(0));
    // The title match is case-sensitive, so FIND does not match "find".
    QCOMPARE(capture::FindTopWindow(system, std::to_string(::getpid()) + " FIND", {}), WindowHandle(0));
    char buffer[255];
    // The returned length leaves out the terminating zero: 12 for "LumatrakTest".
    QCOMPARE(system.className(w.id(), buffer, 255), int(std::strlen("LumatrakTest")));
    QCOMPARE(QByteArray(buffer), QByteArray("LumatrakTest"));
    const capture::WindowRect r = system.windowRect(w.id());
    QCOMPARE(r.left, 30);
    QCOMPARE(r.top, 40);
    // Right and bottom are exclusive edges: 30 + 160 = 190 and 40 + 90 = 130.
    QCOMPARE(r.right, 190);
    QCOMPARE(r.bottom, 130);
}

void TestCaptureX11::titleSources_data()
{
    QTest::addColumn<bool>("netWmName");
    QTest::newRow("_NET_WM_NAME") << true;
    QTest::newRow("WM_NAME only") << false;
}

void TestCaptureX11::titleSources()
{
    QFETCH(bool, netWmName);
    xwindow::TestWindow w(title("titles"), 0, 0, 50, 50);
    const std::string text = title("\xc3\xa9t\xc3\xa9 title");  // UTF-8 bytes stay bytes
    w.setTitle(text, netWmName);
    X11WindowSystem system;
    char buffer[255];
    // The length counts bytes, not characters: each of the two accented letters adds 2. A decoding
    // step that touched valid UTF-8 would change both this number and the text.
    QCOMPARE(system.windowText(w.id(), buffer, 255), int(text.size()));
    QCOMPARE(std::string(buffer), text);
}

void TestCaptureX11::longTitleIsCut()
{
    const std::string head = title("long");
    // The x's fill the title up to exactly 254 bytes, so the T of the tail is byte 255. The head
    // must be shorter than 254, or the unsigned subtraction wraps round.
    const std::string text = head + std::string(254 - head.size(), 'x') + "TAIL-BEYOND";
    xwindow::TestWindow w(text, 0, 0, 50, 50);
    X11WindowSystem system;
    char buffer[255];
    // A buffer of 255 holds 254 bytes and the terminating zero.
    QCOMPARE(system.windowText(w.id(), buffer, 255), 254);
    QCOMPARE(std::string(buffer), text.substr(0, 254));
    // This part straddles the cut: its three x's are the last characters kept and its T is the
    // first one dropped. The next search, which lies wholly before the cut, has to succeed.
    QCOMPARE(capture::FindTopWindow(system, "xxxT", {}), WindowHandle(0));
    QCOMPARE(capture::FindTopWindow(system, head + "xx", {}), WindowHandle(w.id()));
}

void TestCaptureX11::legacyTitlesAreDecoded_data()
{
    // WM_NAME alone, of each type; the title as the search sees it (UTF-8), and a part of it
    // that only a right decoding finds.
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("part");
    // The literals are split before the "e" because a hex escape takes in every hex digit that
    // follows; written in one piece, \xdf and e would be read as a single, too large escape.
    QTest::newRow("STRING, Latin-1") << QByteArray("STRING") << QByteArray("Gr\xfc\xdf" "e aus K\xf6ln")
                                     << QByteArray("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln")
                                     << QByteArray("K\xc3\xb6ln");
    QTest::newRow("STRING holding UTF-8") << QByteArray("STRING") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e xterm")
                                          << QByteArray("Gr\xc3\xbc\xc3\x9f" "e xterm")
                                          << QByteArray("\xc3\xbc\xc3\x9f" "e x");
    // The first two bytes alone would pass as UTF-8, but the closing e9 starts a sequence that
    // never continues. The whole title therefore falls back to Latin-1, byte by byte: c3 becomes
    // c3 83, a9 becomes c2 a9, and e9 becomes c3 a9.
    QTest::newRow("STRING, Latin-1 with a UTF-8 look-alike")
        << QByteArray("STRING") << QByteArray("\xc3\xa9t\xe9")  // invalid as UTF-8: Latin-1
        << QByteArray("\xc3\x83\xc2\xa9t\xc3\xa9") << QByteArray("t\xc3\xa9");
    QTest::newRow("COMPOUND_TEXT, Latin-1") << QByteArray("COMPOUND_TEXT") << QByteArray("Gr\xfc\xdf" "e")
                                            << QByteArray("Gr\xc3\xbc\xc3\x9f" "e") << QByteArray("\xc3\xbc\xc3\x9f");
    // ESC % G switches to UTF-8 and ESC % @ switches back. The e9 before the switch is still
    // Latin-1 and turns into c3 a9, while the six bytes inside pass unchanged; the escapes
    // themselves must not show up in the title.
    QTest::newRow("COMPOUND_TEXT, UTF-8 segment")
        << QByteArray("COMPOUND_TEXT") << QByteArray("caf\xe9 \x1b%G\xe4\xb8\xad\xe6\x96\x87\x1b%@ end")
        << QByteArray("caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 end") << QByteArray("\xe6\x96\x87 e");
    // ESC $ ( B selects a two-byte character set and ESC ( B returns to ASCII. The bytes 30 21 are
    // one character, so they give one replacement character (ef bf bd), not two, and the y after
    // them must survive.
    QTest::newRow("COMPOUND_TEXT, another charset")
        << QByteArray("COMPOUND_TEXT") << QByteArray("x\x1b$(B\x30\x21\x1b(By")  // one JIS X 0208 character
        << QByteArray("x\xef\xbf\xbdy") << QByteArray("x\xef\xbf\xbdy");
    QTest::newRow("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray("\xf0\x9f\x98\x80 smile")
                                 << QByteArray("\xf0\x9f\x98\x80 smile") << QByteArray("\xf0\x9f\x98\x80 s");
}

void TestCaptureX11::legacyTitlesAreDecoded()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, part);
    xwindow::TestWindow w(title("legacy"), 0, 0, 50, 50);
    const std::string mark = title("legacy ");
    w.setWmName(mark + bytes.toStdString(), type.constData());
    X11WindowSystem system;
    // Larger than any title used here, so a wrong length points to the decoding and not to a cut.
    char buffer[1024];
    const std::string expected = mark + utf8.toStdString();
    QCOMPARE(system.windowText(w.id(), buffer, int(sizeof buffer)), int(expected.size()));
    QCOMPARE(QByteArray(buffer), QByteArray::fromStdString(expected));
    // The part carries no process id, so this relies on no other window with the same text lying
    // in front of this one.
    QCOMPARE(capture::FindTopWindow(system, part.toStdString(), {}), WindowHandle(w.id()));
}

void TestCaptureX11::titleIsMatchedOnItsFirst254Characters_data()
{
    // Titles of many-byte characters, longer than 254 bytes, found by their end; what lies beyond
    // the 254th character is not.
    QTest::addColumn<bool>("netWmName");
    QTest::addColumn<QByteArray>("character");
    QTest::newRow("Chinese, _NET_WM_NAME") << true << QByteArray("\xe4\xb8\xad");
    QTest::newRow("umlaut, WM_NAME Latin-1") << false << QByteArray("\xfc");
}

void TestCaptureX11::titleIsMatchedOnItsFirst254Characters()
{
    QFETCH(bool, netWmName);
    QFETCH(QByteArray, character);
    const std::string head = title("wide");
    // With a head of 20 characters the fill is 231, and 20 + 231 = 251 puts END right behind it.
    // In UTF-8 the Chinese title then takes 20 + 693 + 3 = 716 bytes up to END, so a search that
    // cut at 254 bytes instead of characters would never reach it.
    const std::size_t fill = 254 - head.size() - 3;  // "END" as characters 252 to 254
    std::string text = head;
    for (std::size_t i = 0; i < fill; ++i)
        text += character.toStdString();
    text += "ENDbeyond";
    xwindow::TestWindow w(title("wide window"), 0, 0, 50, 50);
    if (netWmName)
        w.setTitle(text, true);
    else
        w.setWmName(text, "STRING");
    X11WindowSystem system;
    // The search text is UTF-8 whichever property held the title: the single byte fc in the
    // Latin-1 property is looked for as c3 bc.
    const std::string utf8 = netWmName ? "\xe4\xb8\xad" : "\xc3\xbc";
    QCOMPARE(capture::FindTopWindow(system, utf8 + utf8 + "END", {}), WindowHandle(w.id()));
    QCOMPARE(capture::FindTopWindow(system, head + utf8, {}), WindowHandle(w.id()));
    // The b is character 255, the first one out of the search's reach.
    QCOMPARE(capture::FindTopWindow(system, "ENDb", {}), WindowHandle(0));
}

void TestCaptureX11::xtermTitleIsFoundByItsUmlauts_data()
{
    // xterm -T writes WM_NAME only: Latin-1 STRING in a UTF-8 locale, its UTF-8 bytes as they
    // are in the C locale.
    QTest::addColumn<QByteArray>("locale");
    QTest::newRow("UTF-8 locale") << QByteArray("C.UTF-8");
    QTest::newRow("C locale") << QByteArray("C");
}

void TestCaptureX11::xtermTitleIsFoundByItsUmlauts()
{
    QFETCH(QByteArray, locale);
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty()) {
        // Under CI a missing xterm is a failure, so the test cannot quietly drop out there;
        // elsewhere it is only skipped.
        if (qgetenv("CI") == "true")
            QFAIL("xterm is not installed");
        QSKIP("xterm is not installed");
    }
    // The umlauts at the start, where no other part of the title can help the search.
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e xterm " + title(locale.toStdString());
    QProcess term;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so the row alone decides the locale xterm
    // starts in.
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    term.setProcessEnvironment(env);
    term.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The -e option has to come last, since xterm takes all that follows as the command. The sleep
    // keeps the window open well beyond the 10 second search below, and prints nothing that could
    // replace the title.
    term.start(xterm, {QStringLiteral("-T"), QString::fromStdString(text), QStringLiteral("-geometry"),
                       QStringLiteral("30x4+0+0"), QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("60")});
    QVERIFY(term.waitForStarted(5000));
    X11WindowSystem system;
    WindowHandle found = 0;
    // A started process has no window yet, so the search is repeated. It uses only the ASCII end
    // of the title: a wrongly decoded umlaut still finds the window and then shows up as a clear
    // difference in the comparison below.
    QTRY_VERIFY_WITH_TIMEOUT((found = capture::FindTopWindow(system, "e xterm " + title(locale.toStdString()), {})) != 0,
                             10000);
    char buffer[1024];
    system.windowText(found, buffer, int(sizeof buffer));
    QCOMPARE(QByteArray(buffer), QByteArray::fromStdString(text));
    // The newest xterm is in front, so the parts alone find it.
    for (const char* part : {"Gr\xc3\xbc\xc3\x9f" "e", "\xc3\xbc\xc3\x9f" "e x", "Gr\xc3\xbc\xc3\x9f" "e xterm"})
        QCOMPARE(capture::FindTopWindow(system, part, {}), found);
    // kill() only sends the signal; waiting lets the process end before the next row searches for
    // the same umlauts. If a check above returns early, the QProcess destructor ends xterm.
    term.kill();
    term.waitForFinished(5000);
}

void TestCaptureX11::frontWindowFirst()
{
    xwindow::TestWindow back(title("twin back"), 0, 0, 60, 60);
    xwindow::TestWindow front(title("twin front"), 10, 10, 60, 60);  // mapped later: on top
    X11WindowSystem system;
    // Both titles contain "twin", so only the stacking order decides. With one more letter the
    // front window no longer matches, and the search must go on to the one behind it.
    QCOMPARE(capture::FindTopWindow(system, title("twin"), {}), WindowHandle(front.id()));
    QCOMPARE(capture::FindTopWindow(system, title("twin b"), {}), WindowHandle(back.id()));
}

void TestCaptureX11::renders_data()
{
    QTest::addColumn<bool>("shm");
    QTest::newRow("MIT-SHM") << true;
    QTest::newRow("plain get-image") << false;
}

void TestCaptureX11::renders()
{
    QFETCH(bool, shm);
    xwindow::TestWindow w(title("render"), 100, 80, 240, 130);
    X11WindowSystem system(X11Options{nullptr, shm, 300});
    QCOMPARE(system.usingShm(), shm);  // Xvfb offers MIT-SHM
    QVERIFY(showsPattern(render(system, w.id()), 240, 130));
    QVERIFY(showsPattern(render(system, w.id()), 240, 130));
    // Checked again after two pictures, because a fall back to plain get-image during a capture
    // would still give a correct picture and go unnoticed.
    QCOMPARE(system.usingShm(), shm);
}

void TestCaptureX11::rendersWhileCovered()
{
    xwindow::TestWindow w(title("covered later"), 200, 200, 180, 120);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 180, 120));
    w.cover();
    // The cover hides the window on the screen, so the pattern can only come from its own
    // off-screen contents.
    QVERIFY(showsPattern(render(system, w.id()), 180, 120));
    w.uncover();
    QVERIFY(showsPattern(render(system, w.id()), 180, 120));
}

void TestCaptureX11::rendersWindowCoveredBeforeFirstCapture()
{
    xwindow::TestWindow w(title("covered first"), 300, 100, 200, 100);
    w.cover();
    // A slow program: it repaints well after it was exposed by the redirect.
    w.setExposeDelay(150);
    X11WindowSystem system;
    // Unlike in the test above, no picture was taken while the window was visible. The render that
    // follows at once must still show the finished pattern, though the window answers its exposure
    // only after 150 ms.
    system.prepare(w.id());
    QVERIFY(showsPattern(render(system, w.id()), 200, 100));
}

void TestCaptureX11::rendersAfterResize()
{
    xwindow::TestWindow w(title("resize"), 50, 50, 120, 80);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 120, 80));
    // One connection takes all four pictures, so whatever it keeps for the old size has to be
    // replaced, both when the picture grows (9600 to 23400 pixels) and when it shrinks (to 5760).
    w.resize(260, 90);
    QVERIFY(showsPattern(render(system, w.id()), 260, 90));
    w.resize(64, 90);  // the width alone
    QVERIFY(showsPattern(render(system, w.id()), 64, 90));
    w.resize(64, 200);  // the height alone
    QVERIFY(showsPattern(render(system, w.id()), 64, 200));
}

void TestCaptureX11::shrunkSinceItsSizeWasReadIsDrawnAtOnce()
{
    // A window that shrinks between the size query and the render: what the caller wants at
    // once is drawn into its target (no raw picture of another size is left for it to read).
    xwindow::TestWindow w(title("shrinks"), 50, 50, 200, 150);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 200, 150));
    w.resize(160, 120);
    // A second connection waits until the window has repainted at its new size. Doing this through
    // the first one would let it learn of the new size before the render under test.
    X11WindowSystem probe;
    QTRY_VERIFY(showsPattern(render(probe, w.id()), 160, 120));
    QImage picture(200, 150, QImage::Format_BGR888);
    // Grey tells pixels the render never touched from the black it should leave outside the
    // window.
    picture.fill(QColor(0x55, 0x55, 0x55));
    std::vector<std::uint8_t> rows(150, 1);
    capture::PixelTarget target{picture.bits(), 200, 150, picture.bytesPerLine()};
    target.wanted.rows = rows.data();
    target.wanted.right = 200;
    target.wanted.bottom = 150;
    // Raw rows and a raw region are both allowed here, although every row is marked as wanted; the
    // mismatch in size has to override that permission.
    target.wanted.rawRows = target.wanted.rawRegion = true;
    system.render(w.id(), target);
    const capture::RawPixels raw = system.lastRaw();
    // The caller reads raw pixels by its own 200 x 150, so a raw picture of 160 x 120 would be
    // read past its end. None at all is fine, since the target itself was drawn.
    QVERIFY(!raw.bits || (raw.width == 200 && raw.height == 150));
    QVERIFY(showsPattern(picture.copy(0, 0, 160, 120), 160, 120));
    // This point lies outside 160 x 120 but inside the target, which must be cleared there and not
    // left grey.
    QCOMPARE(picture.pixelColor(180, 140), QColor(Qt::black));  // no longer the window's
}

void TestCaptureX11::goneWindowFails()
{
    xwindow::TestWindow w(title("gone"), 0, 0, 80, 40);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 80, 40));
    w.destroy();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, system.windowRect(w.id()));
    QImage picture(80, 40, QImage::Format_BGR888);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             system.render(w.id(), {picture.bits(), 80, 40, picture.bytesPerLine()}));
    char buffer[255];
    // Reading the title of a gone window gives an empty text and does not throw, unlike the two
    // calls above.
    QCOMPARE(system.windowText(w.id(), buffer, 255), 0);
    QCOMPARE(capture::FindTopWindow(system, title("gone"), {}), WindowHandle(0));
    // The connection survives the errors.
    QVERIFY(system.connected());
    xwindow::TestWindow next(title("after gone"), 0, 0, 30, 30);
    QVERIFY(showsPattern(render(system, next.id()), 30, 30));
}

void TestCaptureX11::depth32WindowLosesAlpha()
{
    xwindow::TestWindow w(title("argb"), 600, 50, 120, 80, nullptr, /*argb=*/true);
    X11WindowSystem system;
    QVERIFY(showsPattern(render(system, w.id()), 120, 80));
    // The same window once more with shared memory turned off, so both ways of fetching the pixels
    // meet a depth 32 window.
    X11WindowSystem plain(X11Options{nullptr, false, 300});
    QVERIFY(showsPattern(render(plain, w.id()), 120, 80));
}

void TestCaptureX11::paintingDuringAPictureIsNotLost()
{
    // A program that keeps repainting the same place while pictures are taken, then stops:
    // the next picture shows its last paint, whenever during a picture that came.
    X11WindowSystem system;
    // The reference: its picture, taken once painting has stopped, is what the busy connection's
    // picture is compared with.
    X11WindowSystem fresh;
    const bool managed = qEnvironmentVariableIsSet("LUMATRAK_EXPECT_WM");
    if (managed)
        QVERIFY(managerReady(fresh));
    xwindow::TestWindow w(title("busy"), 30, 30, 200, 120);
    if (managed) {
        // Framed, and the frame drawn: two captures in a row agree.
        QTRY_VERIFY_WITH_TIMEOUT(fresh.windowManagerRunning() && fresh.frameOf(w.id()) != w.id(), 10000);
        QImage before;
        // Waits at most 100 times 30 ms, about 3 seconds, and then goes on even if no two pictures
        // agreed.
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(30);
            const QImage now = render(fresh, w.id());
            if (!before.isNull() && sameBytes(before, now, true))
                break;
            before = now;
        }
    }
    // A manager's frame, if any, is part of the picture.
    const QImage first = render(system, w.id());
    QImage picture(first.size(), QImage::Format_BGR888);
    capture::PixelTarget t{picture.bits(), picture.width(), picture.height(), picture.bytesPerLine()};
    // The same target is used for every picture. From the second one on, keepsPrevious says that
    // it still holds the last picture, so it must not be altered between calls. A failed QCOMPARE
    // leaves only this lambda: it is recorded, the render is skipped and the test runs on.
    auto take = [&] {
        const capture::WindowRect r = system.windowRect(w.id());
        QCOMPARE(QSize(r.right - r.left, r.bottom - r.top), picture.size());
        system.render(w.id(), t);
        t.keepsPrevious = true;
    };
    for (int round = 0; round < 30; ++round) {
        std::atomic<bool> stop{false};
        // Nothing between here and join() may return from the test method, because destroying a
        // std::thread that was not joined ends the process.
        std::thread program([&] {
            Painter painter(w.id());
            // The factor is odd, so modulo 2^24 the colour does not repeat until 2^24 paints
            // later: 3f1d27, then 7e3a4e, and so on in round 0. A stale rectangle therefore shows
            // as a different colour.
            for (std::uint32_t i = 1; !stop; ++i)
                painter.fill(w.id(), 20, 20, 60, 40, (i * 0x3f1d27u + std::uint32_t(round)) & 0xffffff);
        });
        for (int i = 0; i < 20; ++i)
            take();
        stop = true;
        // Only after the join is it certain that no paint follows, so the picture taken next must
        // hold the last one. A change lost during the 20 pictures before would leave an older
        // colour in it.
        program.join();
        take();
        if (!sameBytes(picture, render(fresh, w.id())))
            QFAIL(qPrintable(QString("round %1: the last paint is missing").arg(round)));
    }
}

void TestCaptureX11::serverReducesTheShownRows_data()
{
    QTest::addColumn<QSize>("size");
    // The longer side becomes 320 and the other keeps the ratio, rounded down: 683 x 384 gives 384
    // * 320 / 683 = 179.9, so 179.
    QTest::addColumn<QSize>("shrunk");
    QTest::addColumn<bool>("argb");
    QTest::addColumn<bool>("shared");  // drawn into a pixmap in shared memory, else copied out
    // Halving puts every display pixel's centre on the border of two window pixels.
    QTest::newRow("halved") << QSize(640, 360) << QSize(320, 180) << false << true;
    // 683 / 320 is 2.134375, or 139878.4 steps of 1/65536. The step has to be rounded, and the
    // error adds up across the 320 columns.
    QTest::newRow("a step no 16.16 number holds") << QSize(683, 384) << QSize(320, 179) << false << true;
    QTest::newRow("tall") << QSize(300, 900) << QSize(106, 320) << false << true;
    QTest::newRow("depth 32") << QSize(500, 260) << QSize(320, 166) << true << true;
    QTest::newRow("halved, copied out") << QSize(640, 360) << QSize(320, 180) << false << false;
    QTest::newRow("depth 32, copied out") << QSize(500, 260) << QSize(320, 166) << true << false;
}

void TestCaptureX11::serverReducesTheShownRows()
{
    // A whole picture left raw comes with its reduction made by the server; each of its pixels
    // is the one the preview's own sampling would take from the picture.
    QFETCH(QSize, size);
    QFETCH(QSize, shrunk);
    QFETCH(bool, argb);
    QFETCH(bool, shared);
    xwindow::TestWindow w(title("reduced"), 20, 20, size.width(), size.height(), nullptr, argb);
    Painter painter(w.id());
    // In noise, neighbouring pixels hardly ever agree, so a sample that is off by one is found; a
    // flat pattern would hide it. The depth must match that of the window.
    painter.noise(w.id(), size.width(), size.height(), argb ? 32 : 24, 77u + std::uint32_t(size.width()));
    X11WindowSystem system(X11Options{nullptr, true, 300, true, shared});
    // With a manager's frame around it the picture is a little larger.
    const capture::WindowRect r = system.windowRect(w.id());
    size = QSize(r.right - r.left, r.bottom - r.top);
    QImage picture(size, QImage::Format_BGR888);
    // Zero marks a row as not wanted at once. Together with rawRows this lets the whole picture
    // stay raw, which the checks of lastRaw() depend on.
    std::vector<std::uint8_t> rows(std::size_t(size.height()), 0);
    capture::PixelTarget t{picture.bits(), size.width(), size.height(), picture.bytesPerLine()};
    t.wanted.rows = rows.data();
    t.wanted.rawRows = true;
    t.wanted.shrunkWidth = shrunk.width();
    t.wanted.shrunkHeight = shrunk.height();
    // Twice, the window repainted in between: the second reduction is of the second picture.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // By now the size may include a manager's frame; what is painted beyond the window is
            // clipped by the server.
            painter.noise(w.id(), size.width(), size.height(), argb ? 32 : 24, 91u);
            t.keepsPrevious = false;
        }
        system.render(w.id(), t);
        const capture::RawPixels raw = system.lastRaw();
        QVERIFY(raw.bits);
        QVERIFY(raw.shrunk);
        // Makes sure the row's own way was taken, since both ways give the same pixels.
        QCOMPARE(system.reducedInSharedPixmap(), shared);
        QCOMPARE(QSize(raw.shrunkWidth, raw.shrunkHeight), shrunk);
        for (int y = 0; y < shrunk.height(); ++y)
            for (int x = 0; x < shrunk.width(); ++x) {
                const int sx = imaging::nearestSample(x, size.width(), shrunk.width());
                const int sy = imaging::nearestSample(y, size.height(), shrunk.height());
                const std::uint8_t* got = raw.shrunk + y * raw.shrunkStride + 4 * x;
                const std::uint8_t* want = raw.bits + sy * raw.stride + 4 * sx;
                // Pixels are four bytes apart, but only the three colour bytes count; the fourth
                // is alpha or padding.
                if (std::memcmp(got, want, 3) != 0)
                    QFAIL(qPrintable(QString("round %5: reduced pixel %1,%2 is not the picture's %3,%4")
                                         .arg(x).arg(y).arg(sx).arg(sy).arg(round)));
            }
    }
    // Without a reduced size asked for, or one that would not reduce, there is none.
    t.wanted.shrunkWidth = size.width() + 1;
    // Only the width fails to reduce, for instance 641 asked of 640, while the height still would.
    // That must be enough to give no reduction, and the one from the last round must not be handed
    // out again.
    system.render(w.id(), t);
    QVERIFY(system.lastRaw().bits);
    QVERIFY(!system.lastRaw().shrunk);
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it; without that the meta-object that lists the slots would not link.
QTEST_MAIN(TestCaptureX11)
#include "tst_capture_x11.moc"
