// Window search through the main window, on a scripted window system: the status words, a search
// from nothing, a failed one, the class part of the text, and the chooser when no title matches.
#include <QLineEdit>
#include <QTest>

#include "CaptureFixture.h"
#include "capture/FindWindow.h"

using namespace capturetest;

// Runs searches against a fake window system and reads back what they leave behind: the status
// word, the target handle, the Captured flag, the size boxes and the fake's own call records. Most
// tests go through the main window, while the class-part checks call `FindTopWindow` directly.
// Every test and every data row builds its own fixture or fake, so no state carries over. Switches
// on the fake have to be set before the search they should affect, because a search and its first
// capture both finish inside one `search` call.
class TestCaptureSearch : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a test with its rows by name, `searchStates` with `searchStates_data`.
    // Renaming only one of the two leaves the test without rows, and its `QFETCH` calls then fail.
    void searchStates_data();
    void searchStates();
    void searchStartsFromNothing();
    void failedSearchKeepsPreviewButClearsCaptured();
    void classPart_data();
    void classPart();
    void chooserWhenNoTitleMatches_data();
    void chooserWhenNoTitleMatches();
};

void TestCaptureSearch::searchStates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("word");
    QTest::addColumn<quint64>("target");
    QTest::addColumn<int>("captured");
    // The sizes are text because they are compared with the boxes as shown, including values such
    // as "-10" that no capture can use.
    QTest::addColumn<QString>("sourceW");
    QTest::addColumn<QString>("sourceH");

    QTest::newRow("empty text") << "" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("no match") << "Firefox" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("first of several matches")
        << "Chrome" << NoFailure << "OK" << quint64(0x22) << 1 << "200" << "150";
    QTest::newRow("case-sensitive: upper case finds nothing")
        << "CHROME" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("case-sensitive: lower case finds the lower-case title")
        << "chrome" << NoFailure << "OK" << quint64(0x44) << 1 << "100" << "50";
    QTest::newRow("text is not trimmed")
        << " Terminal" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("part ending at byte 254 matches")
        << "aTAIL" << NoFailure << "OK" << quint64(0x55) << 1 << "100" << "50";
    QTest::newRow("part crossing byte 254 does not match")
        << "EDGE" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("the cut title still matches up to byte 254")
        << "cED" << NoFailure << "OK" << quint64(0x66) << 1 << "100" << "50";
    QTest::newRow("non-ASCII text matches its UTF-8 bytes")
        << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << NoFailure << "OK" << quint64(0x99) << 1 << "100" << "50";
    // The bad size is still shown: width "0" and height "45" reach the boxes although the search
    // ends in error5 with Captured 0. The target also stays set, since the window itself was
    // found.
    QTest::newRow("zero width: error5")
        << "zero width" << NoFailure << "error5" << quint64(0x77) << 0 << "0" << "45";
    QTest::newRow("negative height: error5")
        << "negative height" << NoFailure << "error5" << quint64(0x88) << 0 << "40" << "-10";
    // The title is still matched without a connection, so the target is 0x22; the size boxes stay
    // at "0" because the search stops before a rectangle is shown.
    QTest::newRow("no window-system connection: error3")
        << "Chrome" << NotConnected << "error3" << quint64(0x22) << 0 << "0" << "0";
    QTest::newRow("no off-screen rendering: error4")
        << "Chrome" << CannotRender << "error4" << quint64(0x22) << 0 << "0" << "0";
    // Enumeration is what yields the handle, so this is the one failure row whose target is 0. In
    // the other failure rows the match has already succeeded.
    QTest::newRow("enumeration fails: error1")
        << "Chrome" << EnumThrows << "error1" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("rectangle query fails before Captured: error2")
        << "Chrome" << RectThrows << "error2" << quint64(0x22) << 0 << "0" << "0";
    // Same word as the row above, but the boxes tell the two apart: here the rectangle was read,
    // so 200 and 150 are shown before rendering fails.
    QTest::newRow("render fails before Captured: error2")
        << "Chrome" << RenderThrows << "error2" << quint64(0x22) << 0 << "200" << "150";
    QTest::newRow("failure after Captured (bad end corner): OK")
        << "Chrome" << BadEndCorner << "OK" << quint64(0x22) << 1 << "200" << "150";
}

// Each row turns on at most one failure, so the expected word can be traced to a single cause.
void TestCaptureSearch::searchStates()
{
    QFETCH(QString, text);
    QFETCH(Failure, failure);
    QFETCH(QString, word);
    QFETCH(quint64, target);
    QFETCH(int, captured);
    QFETCH(QString, sourceW);
    QFETCH(QString, sourceH);

    Fixture f;
    f.fake->isConnected = failure != NotConnected;
    f.fake->canRenderAtAll = failure != CannotRender;
    f.fake->enumThrows = failure == EnumThrows;
    f.fake->rectThrows = failure == RectThrows;
    f.fake->renderThrows = failure == RenderThrows;
    // "12ab" is not a number, which makes the end corner unusable without touching the fake. Every
    // other row gets the valid corner 20, 20.
    f.ui().Stretch_xe->setText(failure == BadEndCorner ? "12ab" : "20");
    f.ui().Stretch_ye->setText("20");

    f.search(text);

    QCOMPARE(f.ui().HandlNr->text(), word);
    // `QCOMPARE` needs the same type on both sides, hence the cast of the handle to the column's
    // `quint64`.
    QCOMPARE(quint64(f.state().TargetWindow), target);
    QCOMPARE(f.state().Captured, captured);
    QCOMPARE(f.ui().Source_w->text(), sourceW);
    QCOMPARE(f.ui().Source_h->text(), sourceH);
    // Nothing on this road reaches the error box.
    QVERIFY2(f.dialogs.errors.isEmpty(), qPrintable(f.dialogs.errors.join('|')));
    // The guidance follows the outcome (port closed, nothing scaled).
    QCOMPARE(f.main->panelText(3), captured ? QString("please stretch Image") : QString("please capture a Task"));
    // An empty text is not searched for at all.
    QCOMPARE(f.fake->enumCalls, text.isEmpty() ? 0 : 1);
    // The found window is made ready for repeated captures.
    if (target)
        QCOMPARE(f.fake->prepared, std::vector<WindowHandle>{WindowHandle(target)});
    else
        QVERIFY(f.fake->prepared.empty());
    // The unusable text must stay in the box as typed, not be cleared or replaced by a number.
    if (failure == BadEndCorner)
        QCOMPARE(f.ui().Stretch_xe->text(), QString("12ab"));
}

// Looks at the state from inside the second search, since afterwards a stale target could no
// longer be told from one cleared late.
void TestCaptureSearch::searchStartsFromNothing()
{
    Fixture f;
    f.search("Chrome");
    QCOMPARE(f.state().Captured, 1);
    QString wordDuringSearch;
    // Starts at 1, as does the flag below, so the checks for 0 fail if the hook never runs.
    WindowHandle targetDuringSearch = 1;
    int capturedDuringSearch = 1;
    // Set only after the first search, so the values recorded come from the "Firefox" search
    // alone. The hook writes to locals by reference and must not outlive this function.
    f.fake->onEnumerate = [&] {
        wordDuringSearch = f.ui().HandlNr->text();
        targetDuringSearch = f.state().TargetWindow;
        capturedDuringSearch = f.state().Captured;
    };
    f.search("Firefox");
    QCOMPARE(wordDuringSearch, QString("searching..."));
    QCOMPARE(targetDuringSearch, WindowHandle(0));
    QCOMPARE(capturedDuringSearch, 0);
    QCOMPARE(f.ui().HandlNr->text(), QString("not found"));
}

// Searches the same text twice, so the only difference between success and error2 is the render
// switch.
void TestCaptureSearch::failedSearchKeepsPreviewButClearsCaptured()
{
    Fixture f;
    f.search("Google");
    // `copy()` gives the saved image its own pixels, so later drawing cannot change what it is
    // compared with.
    const QImage before = f.preview().copy();
    f.fake->renderThrows = true;
    f.search("Google");
    QCOMPARE(f.ui().HandlNr->text(), QString("error2"));
    QCOMPARE(f.state().Captured, 0);
    QCOMPARE(f.preview(), before);
    QCOMPARE(f.main->panelText(3), QString("please capture a Task"));
}

void TestCaptureSearch::classPart_data()
{
    QTest::addColumn<QString>("titlePart");
    QTest::addColumn<QString>("classPart");
    QTest::addColumn<quint64>("found");
    // Read with the next row: "e" alone gives 0x11, and adding "Chrom" moves the result on to
    // 0x22. The class part therefore skips earlier title matches instead of rejecting the search
    // at the first one.
    QTest::newRow("empty class part: any class") << "e" << "" << quint64(0x11);
    QTest::newRow("class narrows the title matches") << "e" << "Chrom" << quint64(0x22);
    // Both parts must hold for the same window; a title match on one and a class match on another
    // give 0.
    QTest::newRow("class alone does not match a title") << "Terminal" << "Chrom" << quint64(0);
    QTest::newRow("class is case-sensitive") << "e" << "xterm" << quint64(0);
}

void TestCaptureSearch::classPart()
{
    QFETCH(QString, titlePart);
    QFETCH(QString, classPart);
    QFETCH(quint64, found);
    FakeWindowSystem system(desktop());
    const QByteArray t = titlePart.toUtf8(), c = classPart.toUtf8();
    QCOMPARE(quint64(capture::FindTopWindow(system, t.toStdString(), c.toStdString())), found);
}

void TestCaptureSearch::chooserWhenNoTitleMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("pick");
    QTest::addColumn<bool>("chooserFails");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("word");
    QTest::addColumn<quint64>("target");

    // The pick 0x11 differs from the expected 0x22 on purpose: if the chooser were used, the
    // target would show it.
    QTest::newRow("a title matches: no chooser") << "Chrome" << quint64(0x11) << false << false << "OK" << quint64(0x22);
    QTest::newRow("empty text: no chooser") << "" << quint64(0x11) << false << false << "not found" << quint64(0);
    QTest::newRow("no title matches: the picked window") << "Firefox" << quint64(0x33) << false << true << "OK"
                                                         << quint64(0x33);
    // A pick of 0 stands for a cancelled chooser. It was still asked, which sets this row apart
    // from the empty text.
    QTest::newRow("chooser cancelled: not found") << "Firefox" << quint64(0) << false << true << "not found"
                                                  << quint64(0);
    // A valid pick is set as well, so a target of 0 shows that the failure wins over it.
    QTest::newRow("chooser fails: error1") << "Firefox" << quint64(0x33) << true << true << "error1" << quint64(0);
}

void TestCaptureSearch::chooserWhenNoTitleMatches()
{
    QFETCH(QString, text);
    QFETCH(quint64, pick);
    QFETCH(bool, chooserFails);
    QFETCH(bool, asked);
    QFETCH(QString, word);
    QFETCH(quint64, target);

    Fixture f;
    f.fake->chooserPick = pick;
    f.fake->chooserThrows = chooserFails;
    f.search(text);
    QCOMPARE(f.ui().HandlNr->text(), word);
    QCOMPARE(quint64(f.state().TargetWindow), target);
    QCOMPARE(f.state().Captured, target ? 1 : 0);
    // Comparing the whole list checks that the chooser was asked exactly once and was given the
    // search text unchanged.
    QCOMPARE(f.fake->chooserAsked, asked ? std::vector<std::string>{text.toStdString()} : std::vector<std::string>{});
    if (target)
        QCOMPARE(f.fake->prepared, std::vector<WindowHandle>{WindowHandle(target)});

    // A search that also names a class never opens the chooser: its pick has no class to check.
    FakeWindowSystem system(desktop());
    // A pick is ready here, so a result of 0 means it was not used. This part does not depend on
    // the row and repeats for each one.
    system.chooserPick = 0x33;
    QCOMPARE(capture::FindTopWindow(system, "Firefox", "Chromium"), WindowHandle(0));
    QVERIFY(system.chooserAsked.empty());
}

// The main window needs a `QApplication`, which this macro creates before running the slots. The
// `.moc` include has to follow because the `Q_OBJECT` class is declared in a source file, not a
// header.
QTEST_MAIN(TestCaptureSearch)
#include "tst_capture_search.moc"
