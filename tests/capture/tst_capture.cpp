// Window search and capture through the main window, on a scripted window system.
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTest>

#include <QRandomGenerator>
#include "imaging/AreaResampler.h"
#include "imaging/Rgb565.h"
#include "FakeWindowSystem.h"
#include "RecordingDialogs.h"
#include "base/Log.h"
#include "capture/FindWindow.h"
#ifdef Q_OS_LINUX
#include "capture/x11/ZPixmapConvert.h"
#endif
#include "main_form/TMain.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

using capture::WindowHandle;
using fake::Bgr;
using fake::FakeWindow;
using fake::FakeWindowSystem;

namespace {

// Leaves pixel unset, so each caller gives the window its colours. A window made without a
// rectangle is 100 x 50, which is the size the search rows expect for such windows.
FakeWindow window(WindowHandle handle, std::string title, capture::WindowRect rect = {0, 0, 100, 50},
                  std::string className = "Frame")
{
    FakeWindow w;
    w.handle = handle;
    w.title = std::move(title);
    w.className = std::move(className);
    w.rect = rect;
    return w;
}

// Pixel colours that tell every position apart.
Bgr gradient(int x, int y) { return Bgr{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)}; }

// The order counts: a search takes the first match, so "Chrome" gives 0x22 and not 0x33, and "e"
// gives 0x11 through "Terminal". Moving or adding a window can change the handles that the data
// rows expect.
std::vector<FakeWindow> desktop()
{
    std::vector<FakeWindow> list;
    list.push_back(window(0x11, "Terminal - bash", {0, 0, 80, 60}, "XTerm"));
    list.push_back(window(0x22, "Google Chrome - page one", {10, 20, 210, 170}, "Chromium"));
    list.push_back(window(0x33, "Chrome second window", {0, 0, 100, 100}, "Chromium"));
    list.push_back(window(0x44, "lower chrome only"));
    // The title is 300 bytes long and only the first 254 take part in a match, so TAIL is the last
    // text that fits.
    list.push_back(window(0x55, std::string(250, 'a') + "TAIL" + std::string(46, 'b')));  // bytes 250..253
    // EDGE takes bytes 252..255, so "ED" lies within the limit and "GE" beyond it: "cED" is found
    // and "EDGE" is not.
    list.push_back(window(0x66, std::string(252, 'c') + "EDGE" + std::string(10, 'd')));  // crosses 254
    // Left and right are both 5, so the width is 0 while the height is 50 - 5 = 45.
    list.push_back(window(0x77, "zero width window", {5, 5, 5, 50}));
    // The bottom lies above the top: the height is 0 - 10 = -10.
    list.push_back(window(0x88, "negative height window", {0, 10, 40, 0}));
    // These are the UTF-8 bytes of "été". Each hex escape ends by itself, because neither "t" nor
    // the blank after it is a hex digit.
    list.push_back(window(0x99, "\xc3\xa9t\xc3\xa9 UTF-8 title"));
    for (FakeWindow& w : list)
        w.pixel = gradient;
    return list;
}

// A main window with its own scripted desktop; every test builds a new one, so no state passes
// between tests. Members are destroyed in reverse order, so main goes before the dialogs it was
// given a pointer to; keep dialogs declared first.
struct Fixture {
    RecordingDialogs dialogs;
    FakeWindowSystem* fake = nullptr;  // owned by the window
    std::unique_ptr<main_form::TMain> main;

    explicit Fixture(std::vector<FakeWindow> windows = desktop())
    {
        auto system = std::make_unique<FakeWindowSystem>(std::move(windows));
        // Taken before the move below, which leaves system empty. Through this pointer the tests
        // set faults and read call records after the window has taken ownership.
        fake = system.get();
        main_form::TMainDeps deps;
        deps.windows = std::move(system);
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
    }
    Ui::MainForm& ui() { return main->form(); }
    base::ProgramState& state() { return main->state(); }
    // The whole picture, as the window makes it before anyone looks at it.
    QImage preview()
    {
        main->completeCapture();
        return ui().Source_Image->picture();
    }
    // Goes through the button as a user would. The click runs the whole search before it returns,
    // so the tests read the outcome on the next line.
    void search(const QString& text)
    {
        ui().HandlName->setText(text);
        ui().BtnSearchHandl->click();
    }
};

// The case a data row picks. The middle values map to the fault switches of the fake window
// system; BadEndCorner is instead a text in the end corner field that is not a number.
enum Failure { NoFailure, NotConnected, CannotRender, EnumThrows, RectThrows, RenderThrows, BadEndCorner };

// Compares the raw bytes with what pixel gives for each position and stops at the first
// difference. The format is checked first because the bytes are read as blue, green, red, three to
// a pixel.
bool samePixels(const QImage& picture, int width, int height, Bgr (*pixel)(int, int))
{
    if (picture.size() != QSize(width, height) || picture.format() != QImage::Format_BGR888)
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The row start comes from constScanLine, since rows may be padded: 33 pixels take 99
            // bytes, which is not a multiple of four.
            const uchar* p = picture.constScanLine(y) + 3 * x;
            const Bgr c = pixel(x, y);
            if (p[0] != c.b || p[1] != c.g || p[2] != c.r)
                return false;
        }
    return true;
}

}  // namespace

// Lets the enum be a test data column. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)

class TestCapture : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills the table, then its partner runs
    // once for each row.
    void searchStates_data();
    void searchStates();
    void searchStartsFromNothing();
    void successShowsWindowPixels();
    void failedRepeatedCaptureKeepsPicture_data();
    void failedRepeatedCaptureKeepsPicture();
    void failedSearchKeepsPreviewButClearsCaptured();
    void silentFailuresGoToTheLog_data();
    void silentFailuresGoToTheLog();
    void repeatedCaptureLeavesStatusWord();
    void repeatedCaptureReusesBuffers();
    void captureFollowsNewSize();
    void endCornerClamped_data();
    void endCornerClamped();
    void classPart_data();
    void classPart();
    void chooserWhenNoTitleMatches_data();
    void chooserWhenNoTitleMatches();
    void framesRedoneInRowsMatchWholeOnes_data();
    void framesRedoneInRowsMatchWholeOnes();
#ifdef Q_OS_LINUX
    // The X11 picture conversion exists only where X11 is captured.
    void zpixmapConversion_data();
    void zpixmapConversion();
    void zpixmapWideRows_data();
    void zpixmapWideRows();
#endif
};

// The expected columns show how far a search got. The target is 0 when no window was found, but
// stays set when capturing the found window fails. The source size stays 0 x 0 if the failure
// comes before the rectangle is known, and captured is 1 only once a picture was taken.
void TestCapture::searchStates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("word");
    QTest::addColumn<quint64>("target");
    QTest::addColumn<int>("captured");
    QTest::addColumn<QString>("sourceW");
    QTest::addColumn<QString>("sourceH");

    QTest::newRow("empty text") << "" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("no match") << "Firefox" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    // Both 0x22 and 0x33 contain the text. The size comes from the rectangle of 0x22: 210 - 10 =
    // 200 and 170 - 20 = 150.
    QTest::newRow("first of several matches")
        << "Chrome" << NoFailure << "OK" << quint64(0x22) << 1 << "200" << "150";
    QTest::newRow("case-sensitive: upper case finds nothing")
        << "CHROME" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("case-sensitive: lower case finds the lower-case title")
        << "chrome" << NoFailure << "OK" << quint64(0x44) << 1 << "100" << "50";
    // Trimmed, the text would match "Terminal - bash", where no blank comes before the word.
    QTest::newRow("text is not trimmed")
        << " Terminal" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    // The part covers bytes 249..253, the last ones that count.
    QTest::newRow("part ending at byte 254 matches")
        << "aTAIL" << NoFailure << "OK" << quint64(0x55) << 1 << "100" << "50";
    QTest::newRow("part crossing byte 254 does not match")
        << "EDGE" << NoFailure << "not found" << quint64(0) << 0 << "0" << "0";
    // The part covers bytes 251..253, just inside the limit.
    QTest::newRow("the cut title still matches up to byte 254")
        << "cED" << NoFailure << "OK" << quint64(0x66) << 1 << "100" << "50";
    QTest::newRow("non-ASCII text matches its UTF-8 bytes")
        << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << NoFailure << "OK" << quint64(0x99) << 1 << "100" << "50";
    // The size fields are filled before the size is refused, so they show the 0 and 45 that caused
    // the error.
    QTest::newRow("zero width: error5")
        << "zero width" << NoFailure << "error5" << quint64(0x77) << 0 << "0" << "45";
    QTest::newRow("negative height: error5")
        << "negative height" << NoFailure << "error5" << quint64(0x88) << 0 << "40" << "-10";
    QTest::newRow("no window-system connection: error3")
        << "Chrome" << NotConnected << "error3" << quint64(0x22) << 0 << "0" << "0";
    QTest::newRow("no off-screen rendering: error4")
        << "Chrome" << CannotRender << "error4" << quint64(0x22) << 0 << "0" << "0";
    QTest::newRow("enumeration fails: error1")
        << "Chrome" << EnumThrows << "error1" << quint64(0) << 0 << "0" << "0";
    QTest::newRow("rectangle query fails before Captured: error2")
        << "Chrome" << RectThrows << "error2" << quint64(0x22) << 0 << "0" << "0";
    // The rectangle was already read when rendering fails, so the size shows although nothing was
    // captured.
    QTest::newRow("render fails before Captured: error2")
        << "Chrome" << RenderThrows << "error2" << quint64(0x22) << 0 << "200" << "150";
    // The end corner is read only after the capture counts as done, so a bad text there changes
    // neither the word nor the flag.
    QTest::newRow("failure after Captured (bad end corner): OK")
        << "Chrome" << BadEndCorner << "OK" << quint64(0x22) << 1 << "200" << "150";
}

void TestCapture::searchStates()
{
    QFETCH(QString, text);
    QFETCH(Failure, failure);
    QFETCH(QString, word);
    QFETCH(quint64, target);
    QFETCH(int, captured);
    QFETCH(QString, sourceW);
    QFETCH(QString, sourceH);

    Fixture f;
    // The faults are set before the search, as the whole road from search to capture runs inside
    // that one call.
    f.fake->isConnected = failure != NotConnected;
    f.fake->canRenderAtAll = failure != CannotRender;
    f.fake->enumThrows = failure == EnumThrows;
    f.fake->rectThrows = failure == RectThrows;
    f.fake->renderThrows = failure == RenderThrows;
    // 20 lies inside every window that is captured successfully here, so the clamp of the end
    // corner has nothing to change.
    f.ui().Stretch_xe->setText(failure == BadEndCorner ? "12ab" : "20");
    f.ui().Stretch_ye->setText("20");

    f.search(text);

    QCOMPARE(f.ui().HandlNr->text(), word);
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
    // A text that cannot be read as a number is left as the user typed it.
    if (failure == BadEndCorner)
        QCOMPARE(f.ui().Stretch_xe->text(), QString("12ab"));
}

// Looks into the middle of a second search, after a first one has succeeded, to see that the old
// result is dropped before the windows are listed and not only at the end.
void TestCapture::searchStartsFromNothing()
{
    Fixture f;
    f.search("Chrome");
    QCOMPARE(f.state().Captured, 1);
    QString wordDuringSearch;
    // The probes start with values other than those expected, so the test also fails if the hook
    // is never called.
    WindowHandle targetDuringSearch = 1;
    int capturedDuringSearch = 1;
    // The hook writes to locals of this test by reference, so it may only run while they live.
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

void TestCapture::successShowsWindowPixels()
{
    Fixture f;
    f.search("Google");
    QCOMPARE(f.ui().HandlNr->text(), QString("OK"));
    QVERIFY(samePixels(f.preview(), 200, 150, gradient));
}

void TestCapture::failedRepeatedCaptureKeepsPicture_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("word");
    QTest::newRow("window gone: rectangle query fails") << RectThrows << "error2";
    QTest::newRow("render fails") << RenderThrows << "error2";
    QTest::newRow("connection lost") << NotConnected << "error3";
    QTest::newRow("rendering unavailable") << CannotRender << "error4";
    // No fault switch is set for this row; the test changes the window's rectangle instead.
    QTest::newRow("window shrunk to nothing") << NoFailure << "error5";
}

void TestCapture::failedRepeatedCaptureKeepsPicture()
{
    QFETCH(Failure, failure);
    QFETCH(QString, word);

    Fixture f;
    f.search("Google");
    QCOMPARE(f.state().Captured, 1);
    // A deep copy, so that later captures, which write into buffers used before, cannot change the
    // picture compared against.
    const QImage before = f.preview().copy();

    FakeWindow* w = f.fake->find(0x22);
    // With the old colours a picture replaced by mistake would look the same as the one kept.
    w->pixel = [](int, int) { return Bgr{1, 2, 3}; };
    f.fake->isConnected = failure != NotConnected;
    f.fake->canRenderAtAll = failure != CannotRender;
    f.fake->rectThrows = failure == RectThrows;
    f.fake->renderThrows = failure == RenderThrows;
    // The right edge moves onto the left one, 10 - 10 = 0, while the window itself still exists.
    if (failure == NoFailure)
        w->rect = {10, 20, 10, 170};

    // Captures directly instead of searching, because a search would clear Captured and the target
    // first.
    f.main->CaptureWindow(f.state().TargetWindow);

    QCOMPARE(f.ui().HandlNr->text(), word);
    QCOMPARE(f.state().Captured, 1);  // an earlier success stays recorded
    QCOMPARE(f.state().TargetWindow, WindowHandle(0x22));
    QCOMPARE(f.preview(), before);
    QVERIFY(f.dialogs.errors.isEmpty());
}

// The counterpart of a failed repeated capture: a search clears Captured at its start, so a
// failure leaves it 0, yet the picture from before stays on show.
void TestCapture::failedSearchKeepsPreviewButClearsCaptured()
{
    Fixture f;
    f.search("Google");
    const QImage before = f.preview().copy();
    f.fake->renderThrows = true;
    f.search("Google");
    QCOMPARE(f.ui().HandlNr->text(), QString("error2"));
    QCOMPARE(f.state().Captured, 0);
    QCOMPARE(f.preview(), before);
    QCOMPARE(f.main->panelText(3), QString("please capture a Task"));
}

// The logged texts begin with the stage that failed: "window search" while listing windows,
// "capture" for what follows once a window is found.
void TestCapture::silentFailuresGoToTheLog_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("logged");
    QTest::newRow("enumeration fails: error1") << EnumThrows << "error1" << "window search: fake: enumeration failed";
    QTest::newRow("window gone: error2") << RectThrows << "error2" << "capture: fake: no such window";
    QTest::newRow("render fails: error2") << RenderThrows << "error2" << "capture: fake: cannot render";
    QTest::newRow("end corner not a number: error2") << BadEndCorner << "OK" << "capture: 'x' is not a valid integer value";
}

void TestCapture::silentFailuresGoToTheLog()
{
    QFETCH(Failure, failure);
    QFETCH(QString, word);
    QFETCH(QString, logged);
    // Off unless the user turns it on.
    QVERIFY(!base::lcErrors().isInfoEnabled());
    // Turns the category on for this one search only; the line that turns it off again must stay
    // paired with it.
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=true"));
    Fixture f;
    f.fake->enumThrows = failure == EnumThrows;
    f.fake->rectThrows = failure == RectThrows;
    f.fake->renderThrows = failure == RenderThrows;
    if (failure == BadEndCorner)
        f.ui().Stretch_xe->setText(QStringLiteral("x"));
    // Has to come before the search. It matches the exact text, and the test fails if the message
    // never arrives.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(logged));
    f.search("Google");
    // Comes before the comparisons, because a failing QCOMPARE leaves the function at once and the
    // category would stay on for the next row, whose first check wants it off.
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=false"));
    QCOMPARE(f.ui().HandlNr->text(), word);
    QVERIFY(f.dialogs.errors.isEmpty());
}

void TestCapture::repeatedCaptureLeavesStatusWord()
{
    Fixture f;
    f.search("Google");
    f.fake->renderThrows = true;
    f.main->CaptureWindow(f.state().TargetWindow);
    QCOMPARE(f.ui().HandlNr->text(), QString("error2"));
    f.fake->renderThrows = false;
    // New colours prove that the later capture really replaced the picture although the status
    // word did not change.
    f.fake->find(0x22)->pixel = [](int x, int) { return Bgr{9, 8, std::uint8_t(x)}; };
    f.main->CaptureWindow(f.state().TargetWindow);
    QCOMPARE(f.ui().HandlNr->text(), QString("error2"));  // only a search writes "OK"
    // The fake gives blue 9, green 8 and red x, so at x = 7 the colour is red 7, green 8, blue 9.
    QCOMPARE(f.preview().pixelColor(7, 3), QColor(7, 8, 9));
}

void TestCapture::repeatedCaptureReusesBuffers()
{
    Fixture f;
    f.search("Google");
    std::uint8_t shade = 0;
    // Holds shade by reference, so each new value in the loop colours the next capture without
    // setting the function again.
    f.fake->find(0x22)->pixel = [&shade](int, int) { return Bgr{shade, shade, shade}; };
    // Two buffers take turns between the capture bitmap and the preview.
    const uchar* shown = nullptr;
    // These are addresses from the pass before, only compared and never read through. constBits is
    // used because bits() could detach a shared image and so change the address.
    const uchar* spare = nullptr;
    for (int i = 0; i < 4; ++i) {
        // The shades run 10, 20, 30, 40, so a picture left over from an earlier pass would be
        // noticed.
        shade = std::uint8_t(10 * (i + 1));
        f.main->CaptureWindow(f.state().TargetWindow);
        QCOMPARE(f.preview().pixelColor(100, 75), QColor(shade, shade, shade));
        // The first two passes may still allocate. From the third on, the preview must hold what
        // was the capture bitmap a pass ago, and the bitmap what was the preview.
        if (i >= 2) {
            QCOMPARE(f.preview().constBits(), spare);
            QCOMPARE(f.state().CaptureBitmap.constBits(), shown);
        }
        shown = f.preview().constBits();
        spare = f.state().CaptureBitmap.constBits();
    }
    QCOMPARE(f.state().CaptureBitmap.format(), QImage::Format_BGR888);
}

void TestCapture::captureFollowsNewSize()
{
    Fixture f;
    f.search("Google");
    // The width of 33 gives rows of 99 bytes, so the pixel check would also notice a mistake in
    // the row padding.
    f.fake->find(0x22)->rect = {0, 0, 33, 17};
    f.main->CaptureWindow(f.state().TargetWindow);
    QCOMPARE(f.ui().Source_w->text(), QString("33"));
    QCOMPARE(f.ui().Source_h->text(), QString("17"));
    QVERIFY(samePixels(f.preview(), 33, 17, gradient));
}

void TestCapture::endCornerClamped_data()
{
    QTest::addColumn<QString>("xs");
    QTest::addColumn<QString>("ys");
    QTest::addColumn<QString>("xe");
    QTest::addColumn<QString>("ye");
    QTest::addColumn<QString>("wantXe");
    QTest::addColumn<QString>("wantYe");
    // The window is 200 x 150.
    QTest::newRow("end beyond both sides, start beyond too")
        << "500" << "400" << "600" << "700" << "200" << "150";
    // Only the 201 is cut, to 200; the 150 equals the height and stays.
    QTest::newRow("end beyond the width only") << "0" << "0" << "201" << "150" << "200" << "150";
    QTest::newRow("end beyond the height only") << "0" << "0" << "10" << "151" << "10" << "150";
    QTest::newRow("end exactly at the size is kept") << "0" << "0" << "200" << "150" << "200" << "150";
    // Both values lie inside the window. Had the fields been written back as numbers, the leading
    // blank and the dollar sign would be lost.
    QTest::newRow("unchanged fields keep their text") << "0" << "0" << " 100" << "$10" << " 100" << "$10";
    // The clamp works only against the window's size, so negative ends pass through.
    QTest::newRow("no lower bound") << "0" << "0" << "-5" << "-7" << "-5" << "-7";
}

void TestCapture::endCornerClamped()
{
    QFETCH(QString, xs);
    QFETCH(QString, ys);
    QFETCH(QString, xe);
    QFETCH(QString, ye);
    QFETCH(QString, wantXe);
    QFETCH(QString, wantYe);

    Fixture f;
    // The corners must be in place before the search, since it is the capture inside it that cuts
    // them.
    f.ui().Stretch_xs->setText(xs);
    f.ui().Stretch_ys->setText(ys);
    f.ui().Stretch_xe->setText(xe);
    f.ui().Stretch_ye->setText(ye);
    // Kept to show that cutting the end corner leaves the LCD size alone; the start corner is
    // checked in the same way, even where it lies beyond the window.
    const QString lcdW = f.ui().LCD_w->text(), lcdH = f.ui().LCD_h->text();
    f.search("Google");
    QCOMPARE(f.ui().HandlNr->text(), QString("OK"));
    QCOMPARE(f.ui().Stretch_xe->text(), wantXe);
    QCOMPARE(f.ui().Stretch_ye->text(), wantYe);
    QCOMPARE(f.ui().Stretch_xs->text(), xs);
    QCOMPARE(f.ui().Stretch_ys->text(), ys);
    QCOMPARE(f.ui().LCD_w->text(), lcdW);
    QCOMPARE(f.ui().LCD_h->text(), lcdH);
}

void TestCapture::classPart_data()
{
    QTest::addColumn<QString>("titlePart");
    QTest::addColumn<QString>("classPart");
    QTest::addColumn<quint64>("found");
    QTest::newRow("empty class part: any class") << "e" << "" << quint64(0x11);
    // "Terminal - bash" also contains "e", but its class is XTerm, so the search goes on to 0x22.
    QTest::newRow("class narrows the title matches") << "e" << "Chrom" << quint64(0x22);
    // The only title with this text belongs to a window of class XTerm: both parts have to match
    // the same window.
    QTest::newRow("class alone does not match a title") << "Terminal" << "Chrom" << quint64(0);
    QTest::newRow("class is case-sensitive") << "e" << "xterm" << quint64(0);
}

void TestCapture::classPart()
{
    QFETCH(QString, titlePart);
    QFETCH(QString, classPart);
    QFETCH(quint64, found);
    // Calls the search function directly, with no main window, because the tests' search through
    // the window gives only a title.
    FakeWindowSystem system(desktop());
    const QByteArray t = titlePart.toUtf8(), c = classPart.toUtf8();
    QCOMPARE(quint64(capture::FindTopWindow(system, t.toStdString(), c.toStdString())), found);
}

void TestCapture::chooserWhenNoTitleMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("pick");
    QTest::addColumn<bool>("chooserFails");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("word");
    QTest::addColumn<quint64>("target");

    // The pick differs from the title match, so a chooser opened by mistake would show up as
    // target 0x11.
    QTest::newRow("a title matches: no chooser") << "Chrome" << quint64(0x11) << false << false << "OK" << quint64(0x22);
    QTest::newRow("empty text: no chooser") << "" << quint64(0x11) << false << false << "not found" << quint64(0);
    // The title of 0x33 does not contain "Firefox": the picked window is taken without being held
    // against the text.
    QTest::newRow("no title matches: the picked window") << "Firefox" << quint64(0x33) << false << true << "OK"
                                                         << quint64(0x33);
    QTest::newRow("chooser cancelled: not found") << "Firefox" << quint64(0) << false << true << "not found"
                                                  << quint64(0);
    QTest::newRow("chooser fails: error1") << "Firefox" << quint64(0x33) << true << true << "error1" << quint64(0);
}

void TestCapture::chooserWhenNoTitleMatches()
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
    // The chooser is asked exactly once and is handed the search text.
    QCOMPARE(f.fake->chooserAsked, asked ? std::vector<std::string>{text.toStdString()} : std::vector<std::string>{});
    if (target)
        QCOMPARE(f.fake->prepared, std::vector<WindowHandle>{WindowHandle(target)});

    // A search that also names a class never opens the chooser: its pick has no class to check.
    FakeWindowSystem system(desktop());
    // A pick is ready, and its class would even fit, so a result of 0 shows that it was not used.
    system.chooserPick = 0x33;
    QCOMPARE(capture::FindTopWindow(system, "Firefox", "Chromium"), WindowHandle(0));
    QVERIFY(system.chooserAsked.empty());
}

// The row counts set how source rows fall on LCD rows. 90 onto 40 repeats after 9 source and 4 LCD
// rows, 60 onto 40 after 3 and 2, and 80 onto 40 with every LCD row.
void TestCapture::framesRedoneInRowsMatchWholeOnes_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<bool>("mirrored");  // the region's end corner above its start
    QTest::addColumn<int>("regionRows");
    QTest::newRow("portrait, 90 rows onto 40") << false << false << 90;
    QTest::newRow("landscape, 90 rows onto 40") << true << false << 90;
    QTest::newRow("portrait, mirrored, 60 rows onto 40") << false << true << 60;
    QTest::newRow("landscape, mirrored, 80 rows onto 40") << true << true << 80;
    // 97 and 40 have no common divisor, so the pattern does not repeat within the picture.
    QTest::newRow("97 rows onto 40: no shorter period") << false << false << 97;
}

void TestCapture::framesRedoneInRowsMatchWholeOnes()
{
    // Pictures that change in a few rows only: every frame is byte for byte the frame a whole
    // stretch and encoding of the same picture gives.
    QFETCH(bool, landscape);
    QFETCH(bool, mirrored);
    QFETCH(int, regionRows);
    // The pixel function below reads these by reference; the loop changes them to repaint the
    // window between captures.
    int version = 0, band0 = 0, band1 = 0;
    FakeWindow w = window(0x22, "rows change", {0, 0, 200, 150});
    // Rows from band0 up to but not including band1 take colours that depend on version; the
    // others keep the gradient.
    w.pixel = [&](int x, int y) {
        if (y >= band0 && y < band1)
            return Bgr{std::uint8_t(x * 7 + version * 31), std::uint8_t(y * 3 + version), std::uint8_t(x ^ y ^ version)};
        return gradient(x, y);
    };
    Fixture f({w});
    // Mirrored with 60 rows the region runs from row 80 to row 20. The largest region ends at row
    // 20 + 97 = 117, inside the window's 150, so the clamp leaves the corners as set here.
    const imaging::Region region{10, mirrored ? 20 + regionRows : 20, 130, mirrored ? 20 : 20 + regionRows};
    f.ui().Stretch_xs->setText(QString::number(region.xs));
    f.ui().Stretch_ys->setText(QString::number(region.ys));
    f.ui().Stretch_xe->setText(QString::number(region.xe));
    f.ui().Stretch_ye->setText(QString::number(region.ye));
    f.ui().LCD_w->setText("60");
    f.ui().LCD_h->setText("40");
    (landscape ? f.ui().RBLandscape : f.ui().RBPortrait)->setChecked(true);
    f.search("rows change");
    QCOMPARE(f.ui().HandlNr->text(), QString("OK"));
    // A fixed seed gives the same bands in every run, so a failing picture can be repeated.
    QRandomGenerator rng(7);
    for (int step = 0; step < 12; ++step) {
        // The rows of the last band go back to the gradient: they change too.
        const int last0 = band0, last1 = band1;
        // Raised for each picture, so a band that falls on the same rows again still gets other
        // colours.
        ++version;
        band0 = 20 + int(rng.bounded(regionRows));
        // A band has 1 to 12 rows and is cut at the region's end. With 60 region rows, a band from
        // 79 meant to be 6 rows high ends at 80 and has one.
        band1 = std::min(20 + regionRows, band0 + 1 + int(rng.bounded(12)));
        // Spans the old and the new band. After 30..35, a band of 70..78 gives top 30 and bottom
        // 78, so 48 rows are reported. Reporting only the new band would hide the rows that went
        // back to the gradient.
        const int top = std::min(band0, last0), bottom = std::max(band1, last1);
        // The first picture has no band before it to compare with and passes a default change;
        // later ones name the full width of 200 and the rows worked out above.
        f.fake->change = step == 0 ? capture::RenderChange{} : capture::RenderChange{false, 0, top, 200, bottom - top};
        f.main->BtnSendOneClick();
        const QImage& picture = f.preview();
        QImage lcd(60, 40, QImage::Format_BGR888);
        // A new resampler for each picture, so the expected frame cannot depend on earlier ones.
        imaging::AreaResampler resampler;
        resampler.resample({picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine()}, region,
                           {lcd.bits(), lcd.width(), lcd.height(), lcd.bytesPerLine()});
        // Two bytes for each of the 60 x 40 pixels, 4800 in all.
        QByteArray want(60 * 40 * 2, '\0');
        imaging::encodeRgb565({lcd.constBits(), lcd.width(), lcd.height(), lcd.bytesPerLine()}, 60, 40,
                              landscape ? imaging::RowOrder::BottomFirst : imaging::RowOrder::TopFirst,
                              reinterpret_cast<std::uint8_t*>(want.data()), std::size_t(want.size()));
        QVERIFY2(QByteArray(reinterpret_cast<const char*>(f.state().FrameBuffer.data()), want.size()) == want,
                 qPrintable(QString("picture %1, rows %2..%3").arg(step).arg(band0).arg(band1)));
        // The frame and the preview are checked separately, as either could keep old rows while
        // the other is right.
        QVERIFY2(f.ui().LCD_Image->picture() == lcd, qPrintable(QString("LCD preview, picture %1").arg(step)));
    }
}

#ifdef Q_OS_LINUX
void TestCapture::zpixmapConversion_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<bool>("msbFirst");
    // The rows give the byte count explicitly, since a literal with a zero byte in it would
    // otherwise end there.
    QTest::addColumn<QByteArray>("pixel");  // one source pixel
    QTest::addColumn<QColor>("colour");
    QTest::newRow("32 bpp, alpha dropped")
        << 32 << false << QByteArray("\x30\x20\x10\x80", 4) << QColor(0x10, 0x20, 0x30);
    QTest::newRow("32 bpp, most significant byte first")
        << 32 << true << QByteArray("\x00\x10\x20\x30", 4) << QColor(0x10, 0x20, 0x30);
    QTest::newRow("24 bpp") << 24 << false << QByteArray("\x30\x20\x10", 3) << QColor(0x10, 0x20, 0x30);
    // All bits set must give 255 in each channel; merely shifting 5 or 6 bits up would give 248 or
    // 252.
    QTest::newRow("16 bpp, full scale") << 16 << false << QByteArray("\xff\xff", 2) << QColor(255, 255, 255);
    // The low byte comes first, so the two bytes read as 0xf800, which is the red mask and nothing
    // else.
    QTest::newRow("16 bpp, pure red") << 16 << false << QByteArray("\x00\xf8", 2) << QColor(255, 0, 0);
}

void TestCapture::zpixmapConversion()
{
    QFETCH(int, bitsPerPixel);
    QFETCH(bool, msbFirst);
    QFETCH(QByteArray, pixel);
    QFETCH(QColor, colour);

    capture::x11::ZPixmapLayout layout;
    layout.bitsPerPixel = bitsPerPixel;
    layout.msbFirst = msbFirst;
    // Only the 16-bit rows set masks; the others run with the layout's defaults.
    if (bitsPerPixel == 16) {
        layout.redMask = 0xf800;
        layout.greenMask = 0x07e0;
        layout.blueMask = 0x001f;
    }
    // A 2 x 2 source with padded rows, drawn into a 3 x 3 target: the rest turns black.
    const int bytes = bitsPerPixel / 8;
    // Four spare bytes end each row, so 32 bpp gives 2 * 4 + 4 = 12. They keep the 0x55 filler,
    // which would show as a wrong colour if the stride were ignored.
    layout.stride = 2 * bytes + 4;
    QByteArray src(int(layout.stride) * 2, '\x55');
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            src.replace(int(y * layout.stride + x * bytes), bytes, pixel);
    QImage target(3, 3, QImage::Format_BGR888);
    // White beforehand, so the black outside the source must have been written by the conversion.
    target.fill(Qt::white);
    capture::PixelTarget t{target.bits(), 3, 3, target.bytesPerLine()};
    capture::x11::convertZPixmap(reinterpret_cast<const std::uint8_t*>(src.constData()), 2, 2, layout, t);
    QCOMPARE(target.pixelColor(0, 0), colour);
    QCOMPARE(target.pixelColor(1, 1), colour);
    QCOMPARE(target.pixelColor(2, 0), QColor(Qt::black));
    QCOMPARE(target.pixelColor(0, 2), QColor(Qt::black));
}

void TestCapture::zpixmapWideRows_data()
{
    // The widths lie around runs of 16 pixels: below one, exactly one, and 37 = 2 * 16 + 5 with a
    // rest.
    QTest::addColumn<int>("width");
    QTest::newRow("one pixel") << 1;
    QTest::newRow("fifteen pixels") << 15;
    QTest::newRow("sixteen pixels") << 16;
    QTest::newRow("two blocks and a rest") << 37;
    QTest::newRow("full HD row") << 1920;
}

void TestCapture::zpixmapWideRows()
{
    QFETCH(int, width);
    // Every pixel distinct, alpha set; the rows padded, the target rows longer than the picture.
    const int height = 3;
    capture::x11::ZPixmapLayout layout;
    // Eight bytes of 0x77 follow each row, room for two pixels that must not be taken into the
    // picture.
    layout.stride = 4 * width + 8;
    QByteArray src(int(layout.stride) * height, '\x77');
    // Each channel steps differently with x and y, so a pixel taken from a neighbouring place
    // comes out in another colour.
    auto colourAt = [](int x, int y) { return QColor((x * 7 + y) & 0xff, (x * 13) & 0xff, (x + 5 * y) & 0xff); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QColor c = colourAt(x, y);
            char* p = src.data() + y * layout.stride + 4 * x;
            p[0] = char(c.blue());
            p[1] = char(c.green());
            p[2] = char(c.red());
            // The fourth byte is not zero, so it would be noticed if it slipped into the
            // three-byte target.
            p[3] = char(0xee);
        }
    // Two columns wider than the source. They start white and must end black in every row, which
    // also shows that no row writes picture pixels past its width.
    QImage target(width + 2, height, QImage::Format_BGR888);
    target.fill(Qt::white);
    capture::PixelTarget t{target.bits(), target.width(), height, target.bytesPerLine()};
    capture::x11::convertZPixmap(reinterpret_cast<const std::uint8_t*>(src.constData()), width, height, layout, t);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            if (target.pixelColor(x, y) != colourAt(x, y))
                QFAIL(qPrintable(QString("pixel (%1, %2) is %3").arg(x).arg(y).arg(target.pixelColor(x, y).name())));
        QCOMPARE(target.pixelColor(width, y), QColor(Qt::black));
        QCOMPARE(target.pixelColor(width + 1, y), QColor(Qt::black));
    }
}
#endif  // Q_OS_LINUX

// Creates the application object before the tests run, which the widgets of each Fixture need.
QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
