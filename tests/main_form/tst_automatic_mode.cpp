// Automatic mode: frames until a stop, ticks that never nest, failures that hold it, and the
// window answering while a frame is written.
#include "TransmissionRig.h"
#include "main_form/ChangedFrames.h"

using namespace transmission_test;

namespace {

// What the board has been sent: at least `atLeast` frames, whole ones only, then nothing more;
// and no box. Returns the bytes it got.
qsizetype expectWholeFrames(Rig& rig, const QByteArray& frame, int atLeast)
{
    const QByteArray stream = rig.board.takeReceived() + rig.board.readAll(300);
    [&] {
        QVERIFY(stream.size() >= atLeast * frame.size());
        QVERIFY2(onlyFrames(stream, frame), qPrintable(QStringLiteral("%1 bytes, not whole frames").arg(stream.size())));
        QCOMPARE(rig.board.readAll(300), QByteArray());
        QVERIFY(rig.dialogs.errors.isEmpty());
    }();
    return stream.size();
}

}  // namespace

class TstAutomaticMode : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void automaticModeSendsFramesUntilStopped_data();
    void automaticModeSendsFramesUntilStopped();
    void automaticModeNeverNestsAndStopStaysResponsive();
    void tickHandlesWaitingStopFirst_data();
    void tickHandlesWaitingStopFirst();
    void tickFallingDueDuringPictureIsDropped();
    void ticksDuringAFrameWriteBringOnePictureAfterIt_data();
    void ticksDuringAFrameWriteBringOnePictureAfterIt();
    void changedOnlySendsChangesAndARefresh();
    void automaticModeSurvivesPulledCable();
    void failedTickHoldsAutomaticMode();
    void failedScalingKeepsTheLastPicture();
    void closingTheWindowSendsNothingMore();
    void windowAnswersDuringAFrameWrite_data();
    void windowAnswersDuringAFrameWrite();
    void repliesDuringAFrameWriteComeAfterIt();
    void closeLetsASlowFrameEndWhole_data();
    void closeLetsASlowFrameEndWhole();
    void txdLitThroughASlowWrite();
    void failedTickReportsAsASinglePictureDoes();
    void badPeriodStopsBeforeTheTimerStarts();
    void periodOutOfRangeKeepsInterval();
};

void TstAutomaticMode::automaticModeSendsFramesUntilStopped_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("button") << Stop::Button;
    QTest::newRow("board stop reply") << Stop::Reply;
    QTest::newRow("offline mode") << Stop::Offline;
    QTest::newRow("close") << Stop::Close;
}

void TstAutomaticMode::automaticModeSendsFramesUntilStopped()
{
    QFETCH(Stop, stop);
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(40, 30);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    rig.whitenOnStop();
    ui.Cyclic_Time->setText("20");
    ui.BtnSendCyclic->click();
    QVERIFY(rig.automaticRunning());
    QCOMPARE(rig.main->timerCyclic().interval(), 20);
    QCOMPARE(ui.BtnSendCyclic->text(), QStringLiteral("stop automatic-mode [running...]"));
    QCOMPARE(rig.main->panelText(4), QStringLiteral("automatic-mode running..."));
    QVERIFY(!ui.BtnSendOne->isEnabled());
    QVERIFY(!ui.Cyclic_Time->isEnabled());

    const QByteArray three = rig.board.readExact(3 * frame.size());
    QVERIFY(three == frame + frame + frame);

    switch (stop) {
    case Stop::Button:
        ui.BtnSendCyclic->click();
        break;
    case Stop::Reply:
        rig.board.write("LM_STOP_OK\r");
        QTRY_VERIFY_WITH_TIMEOUT(ui.RBOffline->isChecked(), 10000);
        break;
    case Stop::Offline:
        ui.RBOffline->click();
        break;
    case Stop::Close:
        ui.BtnClose->click();
        break;
    }
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(!ui.CBCyclic->isChecked());
    QVERIFY(!rig.main->timerCyclic().isEnabled());
    QVERIFY(ui.Cyclic_Time->isEnabled());
    QCOMPARE(ui.BtnSendCyclic->text(), QStringLiteral("start automatic-mode [waiting]"));
    // Whatever was on its way is whole frames from before the stop; nothing follows it.
    const QByteArray tail = rig.board.readAll(300);
    QVERIFY(onlyFrames(tail, frame));
    QCOMPARE(rig.board.readAll(300), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
    if (stop == Stop::Button) {
        QVERIFY(ui.BtnSendOne->isEnabled());
        QCOMPARE(rig.main->panelText(4), QString());
    } else {
        QVERIFY(ui.RBOffline->isChecked());
        QVERIFY(!ui.BtnSendOne->isEnabled());
    }
}

void TstAutomaticMode::automaticModeNeverNestsAndStopStaysResponsive()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    ui.Cyclic_Time->setText("1");  // far shorter than one picture takes
    // The board drains slowly, so every write blocks for a while.
    rig.board.setPace(8192, 2);
    rig.whitenOnStop();
    ui.BtnSendCyclic->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() >= 3 * 153600, 30000);
    // A click queued while pictures are being sent is handled between two of them.
    QMetaObject::invokeMethod(ui.BtnSendCyclic, &QAbstractButton::click, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().SendState, base::ssIdle, 30000);
    rig.board.setPace(0, 0);
    const QByteArray all = rig.board.takeReceived() + rig.board.readAll(500);
    QVERIFY(onlyFrames(all, expectedFrame(picture, false)));
    QCOMPARE(rig.board.readAll(500), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
}

void TstAutomaticMode::tickHandlesWaitingStopFirst_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("button") << Stop::Button;
    QTest::newRow("close") << Stop::Close;
}

void TstAutomaticMode::tickHandlesWaitingStopFirst()
{
    QFETCH(Stop, stop);
    QVERIFY(stop == Stop::Button || stop == Stop::Close);
    Rig rig;
    auto& ui = rig.ui();
    QVERIFY(rig.enterCaptureMode(pattern(40, 30), true));
    ui.Cyclic_Time->setText("100000");  // only the ticks this test runs itself
    ui.BtnSendCyclic->click();
    QVERIFY(rig.automaticRunning());
    rig.main->TimerCyclicTimer();
    QCOMPARE(rig.board.readExact(2400).size(), 2400);
    QTRY_VERIFY(!rig.main->frameBeingWritten());  // the tick ends once its frame is booked
    // A stop that is waiting when a tick begins is handled by the tick first: no frame follows.
    QAbstractButton* const button = stop == Stop::Button ? static_cast<QAbstractButton*>(ui.BtnSendCyclic) : ui.BtnClose;
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    rig.main->TimerCyclicTimer();
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QCOMPARE(rig.board.readAll(), QByteArray());
}

void TstAutomaticMode::tickFallingDueDuringPictureIsDropped()
{
    Rig rig;
    auto& ui = rig.ui();
    QVERIFY(rig.enterCaptureMode(pattern(40, 30), true));
    ui.Cyclic_Time->setText("100000");
    ui.BtnSendCyclic->click();
    // Two more ticks fall due while the first one dispatches waiting events.
    QMetaObject::invokeMethod(rig.main.get(), [&] { rig.main->TimerCyclicTimer(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(rig.main.get(), [&] { rig.main->TimerCyclicTimer(); }, Qt::QueuedConnection);
    rig.main->TimerCyclicTimer();
    QCOMPARE(rig.board.readAll().size(), 2400);
    QVERIFY(rig.automaticRunning());
}

void TstAutomaticMode::ticksDuringAFrameWriteBringOnePictureAfterIt_data()
{
    QTest::addColumn<bool>("stopMeanwhile");
    QTest::newRow("one picture as soon as the write is over") << false;
    QTest::newRow("a stop meanwhile wins") << true;
}

// Ticks that fall due while a frame is being written are owed, not dropped: however many there
// were, one picture follows as soon as the write is over (not at the next period), and it is
// taken then, after the write. A stop that came meanwhile wins.
void TstAutomaticMode::ticksDuringAFrameWriteBringOnePictureAfterIt()
{
    QFETCH(bool, stopMeanwhile);
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray first = expectedFrame(picture, false);
    ui.Cyclic_Time->setText("100000");  // only the ticks this test runs itself
    ui.BtnSendCyclic->click();
    constexpr qsizetype kTaken = 30000;  // the board stops in the middle of the first frame
    rig.board.stopReadingAfter(kTaken);
    rig.main->TimerCyclicTimer();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() == kTaken, 10000);
    QVERIFY(rig.main->frameBeingWritten());
    QSignalSpy captures(rig.main.get(), &main_form::TMain::captureWordShown);
    for (int i = 0; i < 3; ++i)
        rig.main->TimerCyclicTimer();
    QCOMPARE(captures.count(), 0);  // nothing is taken while the frame is on its way
    // What the window shows by the time the write is over is what the next frame carries.
    QImage later = picture;
    later.fill(QColor(200, 40, 90));
    ui.Source_Image->setPicture(later);
    if (stopMeanwhile)
        ui.BtnSendCyclic->click();
    rig.board.setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() >= first.size() + (stopMeanwhile ? 0 : first.size()), 10000);
    const QByteArray stream = rig.board.takeReceived() + rig.board.readAll(500);
    if (stopMeanwhile) {
        QVERIFY(stream == first);
        QCOMPARE(captures.count(), 0);
    } else {
        QVERIFY(stream == first + expectedFrame(later, false));
        QCOMPARE(captures.count(), 1);
        QVERIFY(rig.automaticRunning());
        ui.BtnSendCyclic->click();
    }
    QTRY_VERIFY(!rig.main->frameBeingWritten());
    QCOMPARE(rig.board.readAll(300), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
}

// With only changed frames wanted (a run without the window asks for it): a frame equal to the
// last one sent stays back, a change goes out at the next tick, and the same frame again once
// the refresh is due.
void TstAutomaticMode::changedOnlySendsChangesAndARefresh()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(40, 30);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    rig.main->setSendChangedOnly(true);
    QSignalSpy sent(rig.main.get(), &main_form::TMain::frameSent);
    ui.Cyclic_Time->setText("10");
    ui.BtnSendCyclic->click();
    QVERIFY(rig.board.readExact(frame.size()) == frame);
    BoardPty::pumpEvents(300);  // some thirty ticks of the same picture
    QCOMPARE(rig.board.readAll(100), QByteArray());
    QCOMPARE(sent.count(), 1);

    QImage changed = picture;
    changed.fill(QColor(10, 200, 30));
    ui.Source_Image->setPicture(changed);
    const QByteArray second = expectedFrame(changed, false);
    QVERIFY(rig.board.readExact(second.size(), 2000) == second);
    QCOMPARE(rig.board.readAll(300), QByteArray());

    rig.now = main_form::ChangedFrames::kRefreshMs;  // the window's clock: the refresh is due
    QVERIFY(rig.board.readExact(second.size(), 2000) == second);
    QCOMPARE(rig.board.readAll(300), QByteArray());
    QCOMPARE(sent.count(), 3);

    // A new start of automatic mode sends the picture at once, whatever went before.
    ui.BtnSendCyclic->click();
    QTRY_VERIFY(!rig.main->frameBeingWritten());
    ui.BtnSendCyclic->click();
    QVERIFY(rig.board.readExact(second.size(), 2000) == second);
    ui.BtnSendCyclic->click();
    QVERIFY(rig.dialogs.errors.isEmpty());
}

void TstAutomaticMode::automaticModeSurvivesPulledCable()
{
    Rig rig;
    auto& ui = rig.ui();
    QVERIFY(rig.enterCaptureMode(pattern(40, 30), true));
    ui.Cyclic_Time->setText("10");
    ui.BtnSendCyclic->click();
    QVERIFY(rig.board.readExact(2400).size() == 2400);
    rig.board.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dialogs.errors.isEmpty(), 10000);
    // Further ticks keep failing the same way without piling up boxes; the stop still works.
    QTest::qWait(200);
    QCOMPARE(rig.dialogs.errors.size(), 1);
    QVERIFY(rig.automaticRunning());
    ui.BtnSendCyclic->click();
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(!rig.main->timerCyclic().isEnabled());
    ui.BtnClose->click();
    QVERIFY(!ui.LED_Comport->isChecked());
    QVERIFY(ui.RBOffline->isChecked());
}

// With the hold a run without the window sets, a stalled tick is reported once as a typed
// failure and no later tick writes the owed rest until the failure has been acted on; then the
// rest goes first and every frame is whole.
void TstAutomaticMode::failedTickHoldsAutomaticMode()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    rig.main->setHoldAfterFailedPicture(true);
    rig.main->comPort().SetWriteTimeout(300);
    QSignalSpy failed(rig.main.get(), &main_form::TMain::pictureFailed);
    rig.board.stopReadingAfter(frame.size() + 20000);
    ui.Cyclic_Time->setText("20");
    ui.BtnSendCyclic->click();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QCOMPARE(failed.at(0).at(0).value<main_form::PictureFailure>(), main_form::PictureFailure::Stalled);
    QVERIFY(rig.main->automaticModeHeld());
    const qint64 owed = rig.main->comPort().OwedBytes();
    QVERIFY(owed > 0);
    rig.board.setReading(true);
    QTest::qWait(300);  // ticks fall due: they send nothing
    QCOMPARE(failed.count(), 1);
    QCOMPARE(rig.main->comPort().OwedBytes(), owed);
    QCOMPARE(rig.board.receivedCount(), 2 * frame.size() - owed);
    QVERIFY(rig.automaticRunning());
    rig.main->resumeAutomaticMode();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() >= 4 * frame.size(), 20000);
    ui.BtnSendCyclic->click();
    QCOMPARE(rig.main->comPort().OwedBytes(), qint64(0));
    const QByteArray stream = rig.board.readAll(300);
    QVERIFY2(onlyFrames(stream, frame), qPrintable(QStringLiteral("%1 bytes, not whole frames").arg(stream.size())));
    QCOMPARE(rig.dialogs.errors.size(), 1);
}

// A scaling that fails writes nothing: the LCD image, its preview and the flag stay as they
// were, the window says so, and the frame sent meanwhile is not taken for one of the new region.
void TstAutomaticMode::failedScalingKeepsTheLastPicture()
{
    const QImage picture = pattern(64, 48);
    auto shown = std::make_shared<QImage>(picture);  // what the window shows
    fake::FakeWindow target;
    target.handle = 7;
    target.title = "scaled window";
    target.rect = {0, 0, 64, 48};
    target.pixel = [shown](int x, int y) {
        const QRgb c = shown->pixel(x, y);
        return fake::Bgr{std::uint8_t(qBlue(c)), std::uint8_t(qGreen(c)), std::uint8_t(qRed(c))};
    };
    auto windows = std::make_unique<fake::FakeWindowSystem>(std::vector<fake::FakeWindow>{target});
    fake::FakeWindowSystem& system = *windows;
    Rig rig(std::move(windows));
    auto& u = rig.ui();
    const QString failed = QStringLiteral("Error : region could not be scaled");
    u.HandlName->setText("scaled window");
    u.BtnSearchHandl->click();
    QCOMPARE(u.HandlNr->text(), QStringLiteral("OK"));

    // Before any good scaling: nothing counts as scaled, the next step is still the stretch.
    rig.scaleFails = true;
    u.LCD_w->setText("100");
    u.LCD_h->setText("80");
    u.BtnStretch->click();
    QCOMPARE(rig.state().Stretched, 0);
    QCOMPARE(rig.main->panelText(4), failed);
    QCOMPARE(rig.state().LcdBitmap.size(), QSize(10, 10));
    QCOMPARE(u.LCD_Image->size(), QSize(320, 320));
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please stretch Image"));

    rig.scaleFails = false;
    QVERIFY(rig.enterCaptureMode(picture, true));
    u.BtnSendOne->click();
    const QByteArray whole = expectedFrame(picture, false);
    QCOMPARE(rig.board.readExact(whole.size()), whole);
    system.change = capture::RenderChange{false, 0, 0, 0, 0};  // from now on the window stays as it is

    // The left half, stretched twice as wide: refused, so the last picture goes out again.
    const QImage lcd = rig.state().LcdBitmap;
    u.Stretch_xe->setText("32");
    rig.scaleFails = true;
    u.BtnSendOne->click();
    QCOMPARE(rig.main->panelText(4), failed);
    QCOMPARE(rig.state().Stretched, 1);
    QCOMPARE(rig.state().LcdBitmap, lcd);
    QCOMPARE(u.LCD_Image->picture(), lcd);
    QCOMPARE(rig.board.readExact(whole.size()), whole);

    // Scaling works again: the next picture shows the left half, not the frame of before.
    rig.scaleFails = false;
    u.BtnSendOne->click();
    QImage doubled(64, 48, QImage::Format_BGR888);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            doubled.setPixel(x, y, picture.pixel(x / 2, y));
    const QByteArray left = expectedFrame(doubled, false);
    QCOMPARE(rig.board.readExact(whole.size()), left);
    QCOMPARE(rig.main->panelText(4), QString());
    // That frame is current now: sent again as it is, without scaling.
    rig.scaleFails = true;
    u.BtnSendOne->click();
    QCOMPARE(rig.board.readExact(whole.size()), left);
    QCOMPARE(rig.main->panelText(4), QString());

    // The window's top rows change once; scaling only their LCD rows fails, then works again
    // while the window stays as it is: the next picture still brings the change.
    shown->invertPixels();
    system.change = capture::RenderChange{false, 0, 0, 64, 12};
    u.BtnSendOne->click();
    QCOMPARE(rig.main->panelText(4), failed);
    QCOMPARE(rig.board.readExact(whole.size()), left);
    system.change = capture::RenderChange{false, 0, 0, 0, 0};
    rig.scaleFails = false;
    u.BtnSendOne->click();
    QImage inverted = doubled;
    inverted.invertPixels();
    QCOMPARE(rig.board.readExact(whole.size()), expectedFrame(inverted, false));
    QCOMPARE(rig.board.readAll(), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
}

void TstAutomaticMode::closingTheWindowSendsNothingMore()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(40, 30);
    QVERIFY(rig.enterCaptureMode(picture, true));
    ui.Cyclic_Time->setText("10");
    ui.BtnSendCyclic->click();
    QCOMPARE(rig.board.readExact(2 * 2400).size(), 2 * 2400);
    rig.main->close();
    // Whatever was on its way is whole frames; then the line stays silent, and no box appears.
    QVERIFY(onlyFrames(rig.board.readAll(300), expectedFrame(picture, false)));
    QCOMPARE(rig.board.readAll(300), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
    QVERIFY(rig.dialogs.messages.isEmpty());
    QVERIFY(!rig.main->comPort().Connected());
}

void TstAutomaticMode::badPeriodStopsBeforeTheTimerStarts()
{
    Rig rig;
    auto& ui = rig.ui();
    QVERIFY(rig.enterCaptureMode(pattern(8, 8), true));
    ui.Cyclic_Time->setText("fast");
    ui.BtnSendCyclic->click();
    QCOMPARE(rig.dialogs.errors, QStringList{"'fast' is not a valid integer value"});
    QCOMPARE(rig.state().SendState, base::ssAutomatic);
    QVERIFY(ui.CBCyclic->isChecked());
    QVERIFY(!ui.Cyclic_Time->isEnabled());
    QVERIFY(!rig.main->timerCyclic().isEnabled());
    ui.BtnSendCyclic->click();
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(ui.Cyclic_Time->isEnabled());
    QCOMPARE(rig.board.readAll(), QByteArray());
}

void TstAutomaticMode::periodOutOfRangeKeepsInterval()
{
    Rig rig;
    auto& ui = rig.ui();
    QVERIFY(rig.enterCaptureMode(pattern(8, 8), true, true));
    ui.Cyclic_Time->setText("0");
    ui.BtnSendCyclic->click();
    QVERIFY(rig.automaticRunning());
    QCOMPARE(rig.main->timerCyclic().interval(), 1000);
    QVERIFY(rig.dialogs.errors.isEmpty());
    ui.BtnSendCyclic->click();
}


// What a test does while a tick's frame is on its way.
enum class During { Timer, Key, Offline, Close };
Q_DECLARE_METATYPE(During)

void TstAutomaticMode::windowAnswersDuringAFrameWrite_data()
{
    QTest::addColumn<During>("during");
    QTest::newRow("a timer") << During::Timer;
    QTest::newRow("a key into a field") << During::Key;
    QTest::newRow("Offline-Mode") << During::Offline;
    QTest::newRow("close") << During::Close;
}

// The board stops reading in the middle of a frame, so the tick's write cannot end until the
// test lets it read again (from this, the window's thread). Events reach the window meanwhile,
// no tick starts, and the frame still arrives whole with nothing after a stop.
void TstAutomaticMode::windowAnswersDuringAFrameWrite()
{
    QFETCH(During, during);
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    // The old window sat in the write that long. A close must not wait for the stall at all: far
    // longer then, so that a close that waits for it shows.
    rig.main->comPort().SetWriteTimeout(during == During::Close ? 60000 : 3000);
    const qsizetype taken = frame.size() + 30000;  // far more than a pty holds is left to write
    rig.board.stopReadingAfter(taken);
    QSignalSpy ticks(rig.main.get(), &main_form::TMain::captureWordShown);  // one capture a tick
    ui.Cyclic_Time->setText("20");
    ui.BtnSendCyclic->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() == taken, 10000);
    QVERIFY(rig.main->frameBeingWritten());
    const int ticksBefore = ticks.count();

    // Runs from the event loop: answered while the board still takes nothing.
    bool answered = false;
    QElapsedTimer closing;
    const auto whileWriting = [&] { return rig.main->frameBeingWritten() && rig.board.receivedCount() == taken; };
    switch (during) {
    case During::Timer:
        QTimer::singleShot(0, rig.main.get(), [&] { answered = whileWriting(); });
        break;
    case During::Key:
        QCoreApplication::postEvent(ui.HandlName, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z"));
        QObject::connect(ui.HandlName, &QLineEdit::textChanged, [&] { answered = whileWriting(); });
        break;
    case During::Offline:
        QObject::connect(ui.RBOffline, &QRadioButton::toggled, [&](bool on) { answered = on && whileWriting(); });
        QMetaObject::invokeMethod(ui.RBOffline, &QAbstractButton::click, Qt::QueuedConnection);
        break;
    case During::Close:
        // After the window's own handler: the port is closed while the board still took nothing,
        // long before the write's stall time.
        QObject::connect(ui.BtnClose, &QAbstractButton::pressed, [&] { closing.start(); });
        QObject::connect(ui.BtnClose, &QAbstractButton::clicked, [&] {
            // The write stood still before the click: cut after kFrameStillMs, far from the stall.
            answered = !ui.LED_Comport->isChecked() && rig.board.receivedCount() == taken
                       && closing.elapsed() < main_form::TMain::kFrameStillMs + 2000;
        });
        QMetaObject::invokeMethod(ui.BtnClose, &QAbstractButton::click, Qt::QueuedConnection);
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(answered, 2000);
    if (during == During::Key)
        QVERIFY(ui.HandlName->text().endsWith('z'));
    if (during == During::Offline) {
        QCOMPARE(rig.state().SendState, base::ssIdle);
        QVERIFY(!rig.main->timerCyclic().isEnabled());
    }
    if (during == During::Close) {
        // Soon: the write that stands still is cut short, the port closed, no box.
        QVERIFY(!rig.main->frameBeingWritten());
        QVERIFY(!rig.main->comPort().Connected());
        QVERIFY(ui.RBOffline->isChecked());
        rig.board.setReading(true);
        const QByteArray stream = rig.board.takeReceived() + rig.board.readAll(300);
        QVERIFY(stream.size() < 2 * frame.size());
        QVERIFY(stream.startsWith(frame + frame.left(int(stream.size() - frame.size()))));
        QVERIFY(rig.dialogs.errors.isEmpty());
        return;
    }
    BoardPty::pumpEvents(200);  // ten periods
    QCOMPARE(ticks.count(), ticksBefore);
    QVERIFY(rig.main->frameBeingWritten());

    rig.board.setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.main->frameBeingWritten(), 10000);
    if (during != During::Offline)
        ui.BtnSendCyclic->click();
    const qsizetype got = expectWholeFrames(rig, frame, 2);
    if (during == During::Offline)
        QCOMPARE(got, 2 * frame.size());
}

// A reply that arrives while a frame is being written is handled after the write: the board's
// stop ends automatic mode once the frame in progress is whole, and nothing follows it.
void TstAutomaticMode::repliesDuringAFrameWriteComeAfterIt()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    rig.main->comPort().SetWriteTimeout(3000);
    const qsizetype taken = 30000;
    rig.board.stopReadingAfter(taken);
    QStringList order;
    QObject::connect(rig.main.get(), &main_form::TMain::frameSent, [&] { order << "frame"; });
    QObject::connect(rig.main.get(), &main_form::TMain::replyReceived, [&](const QString& line) { order << line; });
    ui.Cyclic_Time->setText("20");
    ui.BtnSendCyclic->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() == taken, 10000);
    QVERIFY(rig.board.write("LM_STOP_OK\r"));
    BoardPty::pumpEvents(300);
    QVERIFY(order.isEmpty());
    QVERIFY(rig.automaticRunning());
    QVERIFY(rig.main->frameBeingWritten());

    rig.board.setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(ui.RBOffline->isChecked(), 10000);
    QCOMPARE(order, (QStringList{"frame", "LM_STOP_OK"}));
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QCOMPARE(rig.board.takeReceived() + rig.board.readAll(300), frame);
    QVERIFY(rig.dialogs.errors.isEmpty());
}

// A tick's frame that the board stops taking fails with the message a single picture's gets,
// owes its rest, and the rest goes first once the board reads again.
void TstAutomaticMode::failedTickReportsAsASinglePictureDoes()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    rig.main->comPort().SetWriteTimeout(300);
    QSignalSpy failed(rig.main.get(), &main_form::TMain::pictureFailed);
    rig.board.stopReadingAfter(20000);
    ui.BtnSendOne->click();  // written on the window's thread
    QCOMPARE(rig.dialogs.errors.size(), 1);
    QVERIFY(rig.main->comPort().OwedBytes() > 0);

    // The first tick pays that rest first and then stalls in its own frame.
    rig.board.stopReadingAfter(20000);
    ui.Cyclic_Time->setText("20");
    ui.BtnSendCyclic->click();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 20000);
    QCOMPARE(failed.at(1).at(0).value<main_form::PictureFailure>(), main_form::PictureFailure::Stalled);
    QCOMPARE(rig.dialogs.errors.size(), 2);
    QCOMPARE(rig.dialogs.errors.at(1), rig.dialogs.errors.at(0));
    QVERIFY(rig.main->comPort().OwedBytes() > 0);
    ui.BtnSendCyclic->click();
}

void TstAutomaticMode::closeLetsASlowFrameEndWhole_data()
{
    QTest::addColumn<bool>("window");  // closing the window instead of "close"
    QTest::newRow("close") << false;
    QTest::newRow("closing the window") << true;
}

// A board that reads slowly (about 100 kB/s, 1.5 s a frame) but keeps reading: "close" and
// closing the window in the middle of a frame wait for it, the window going on meanwhile, and
// the port closes right after it, so the board has only whole frames.
void TstAutomaticMode::closeLetsASlowFrameEndWhole()
{
    QFETCH(bool, window);
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    rig.board.setPace(4096, 40);
    ui.Cyclic_Time->setText("1");  // a tick is always due: none may start while the close waits
    ui.BtnSendCyclic->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() > frame.size() + 20000, 20000);
    QVERIFY(rig.main->frameBeingWritten());

    int answered = 0;  // timer events handled while the close waits
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { answered += rig.main->frameBeingWritten() ? 1 : 0; });
    beat.start(20);
    const qsizetype atTheClick = rig.board.receivedCount();
    QElapsedTimer waited;
    waited.start();
    if (window)
        rig.main->close();
    else
        ui.BtnClose->click();
    const qint64 took = waited.elapsed();
    beat.stop();
    QVERIFY(!rig.main->frameBeingWritten());
    QVERIFY(!rig.main->comPort().Connected());
    QCOMPARE(ui.LED_Comport->isChecked(), window);  // shut-down leaves the indicator alone
    QVERIFY2(answered >= 5, qPrintable(QStringLiteral("%1 ticks during a %2 ms close").arg(answered).arg(took)));
    // The rest of a frame at the board's pace, with room for a loaded machine.
    QVERIFY2(took < 10000, qPrintable(QStringLiteral("the close took %1 ms").arg(took)));
    rig.board.setPace(0, 0);
    // The frame in progress, and no other after it.
    const qsizetype got = expectWholeFrames(rig, frame, 2);
    QCOMPARE(got / frame.size(), atTheClick / frame.size() + 1);
}

// The frame's write is the handler that lit TxD: lit all through it, dark by the first LED tick
// after it has ended.
void TstAutomaticMode::txdLitThroughASlowWrite()
{
    Rig rig;
    auto& ui = rig.ui();
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    rig.board.setPace(4096, 40);  // about 1.5 s for the frame: fifteen LED ticks
    ui.Cyclic_Time->setText("100000");  // only the tick this test runs itself
    ui.BtnSendCyclic->click();
    const std::int64_t before = rig.main->comPort().WriteProgress();
    rig.main->TimerCyclicTimer();
    QVERIFY(rig.main->frameBeingWritten());
    int lit = 0, dark = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        BoardPty::pumpEvents(20);
        // The lamp first: a write still short of the frame afterwards was so when it was read.
        const bool litNow = ui.Led_TX->isChecked();
        if (rig.main->comPort().WriteProgress() - before >= frame.size())
            break;
        (litNow ? lit : dark) += 1;
    }
    const qint64 writing = clock.elapsed();
    QVERIFY2(writing > 500, qPrintable(QStringLiteral("the write took %1 ms: nothing was tested").arg(writing)));
    QCOMPARE(dark, 0);
    QVERIFY(lit > 10);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.main->frameBeingWritten(), 10000);
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!ui.Led_TX->isChecked(), 2000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("dark %1 ms after the write").arg(clock.elapsed())));
    rig.board.setPace(0, 0);
    QCOMPARE(rig.board.takeReceived() + rig.board.readAll(300), frame);
    ui.BtnSendCyclic->click();
}

QTEST_MAIN(TstAutomaticMode)
#include "tst_automatic_mode.moc"
