// The single picture: the frame the board gets, its timing report, and what ends it early.
#include "TransmissionRig.h"

using namespace transmission_test;

class TstSinglePicture : public QObject {
    Q_OBJECT
private slots:
    // Fixes the default locale so that numbers such as "11.000" are compared with a decimal point
    // whatever the system's settings are.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void singlePictureSendsTheEncodedFrame_data();
    void singlePictureSendsTheEncodedFrame();
    void singlePictureInSimulationWritesNothing();
    void timingReportFromInjectedClock_data();
    void timingReportFromInjectedClock();
    void emptyFrameNeverReachesThePort_data();
    void emptyFrameNeverReachesThePort();
    void closedPortReportsAndEndsPicture();
    void failedWriteEndsSinglePicture();
    void boardStaysInStepAfterAFailedFrame_data();
    void boardStaysInStepAfterAFailedFrame();
    void cyclicClickDuringSinglePictureDoesNothing();
};

void TstSinglePicture::singlePictureSendsTheEncodedFrame_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<QSize>("size");
    QTest::newRow("portrait 240x320") << true << QSize(240, 320);
    QTest::newRow("landscape 320x240") << false << QSize(320, 240);
}

void TstSinglePicture::singlePictureSendsTheEncodedFrame()
{
    QFETCH(bool, portrait);
    QFETCH(QSize, size);
    Rig rig;
    const QImage picture = pattern(size.width(), size.height());
    // Everything after this line assumes capture mode was reached, so the test ends here if it was
    // not.
    QVERIFY(rig.enterCaptureMode(picture, portrait));
    rig.ui().BtnSendOne->click();
    QVERIFY(rig.ui().Led_TX->isChecked());
    // Two bytes per pixel: 240 x 320 x 2 = 153600. Landscape swaps the sides and gives the same
    // length, so only the content can tell the orientations apart.
    const QByteArray frame = rig.board.readExact(153600);
    QCOMPARE(frame.size(), 153600);
    const QByteArray expected = expectedFrame(picture, !portrait);
    QVERIFY(frame == expected);
    if (!portrait) {
        // Landscape starts with the bottom-left pixel.
        QCOMPARE(frame.left(2), expectedFrame(picture.copy(0, size.height() - 1, 1, 1), false));
    }
    // The frame must have nothing behind it; extra bytes would be taken as the start of the next
    // picture.
    QCOMPARE(rig.board.readAll(), QByteArray());
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(rig.ui().BtnSendOne->isEnabled());
    QVERIFY(rig.ui().BtnSendCyclic->isEnabled());
    QVERIFY(rig.dialogs.errors.isEmpty());
}

void TstSinglePicture::singlePictureInSimulationWritesNothing()
{
    Rig rig;
    QVERIFY(rig.enterCaptureMode(pattern(24, 32), true, true));
    // Clears the indicator so that the check after the click proves this picture switched it on,
    // even though simulation writes nothing.
    rig.ui().Led_TX->setChecked(false);
    // Five stamps, one before the first stage and one after each. The differences are 3, 7, 1 and
    // 0, together 11, which appears as "11.000" below.
    rig.clock = {100, 103, 110, 111, 111};
    rig.ui().BtnSendOne->click();
    QVERIFY(rig.ui().Led_TX->isChecked());
    QCOMPARE(rig.board.readAll(), QByteArray());
    QCOMPARE(rig.ui().SendTime->toolTip().split("\n\r").size(), 5);
    QCOMPARE(rig.ui().SendTime->text(), QStringLiteral("11.000"));
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(rig.ui().BtnSendOne->isEnabled());
    QVERIFY(rig.ui().BtnSendCyclic->isEnabled());
}

void TstSinglePicture::timingReportFromInjectedClock_data()
{
    QTest::addColumn<QList<qint64>>("stamps");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("unit");
    // The two rows sit on either side of the unit change. A sum of exactly 1000 is still shown in
    // ms, while 1001 is divided by 1000 and shown as 1.001 with the unit s. The hint stays in ms
    // in both.
    QTest::newRow("exactly 1000 ms")
        << QList<qint64>{0, 200, 300, 350, 1000}
        << "screenshot=200.000 ms\n\rstretch=100.000 ms\n\rconvert=50.000 ms\n\rsend=650.000 ms\n\r"
           "sum=1000.000 ms"
        << "1000.000" << "ms";
    QTest::newRow("1001 ms in seconds")
        << QList<qint64>{5000, 5001, 5002, 5003, 6001}
        << "screenshot=1.000 ms\n\rstretch=1.000 ms\n\rconvert=1.000 ms\n\rsend=998.000 ms\n\r"
           "sum=1001.000 ms"
        << "1.001" << "s";
}

void TstSinglePicture::timingReportFromInjectedClock()
{
    QFETCH(QList<qint64>, stamps);
    QFETCH(QString, hint);
    QFETCH(QString, text);
    QFETCH(QString, unit);
    Rig rig;
    QVERIFY(rig.enterCaptureMode(pattern(8, 8), true, true));
    // Loaded right before the click that is to use them, so the first stamp belongs to the start
    // of this picture.
    rig.clock.assign(stamps.begin(), stamps.end());
    rig.ui().BtnSendOne->click();
    QCOMPARE(rig.ui().SendTime->toolTip(), hint);
    QCOMPARE(rig.ui().SendTime->text(), text);
    QCOMPARE(rig.ui().Label12->text(), unit);

    // Hovering shows the same five lines, each from the left edge: no CR is drawn.
    rig.main->show();
    rig.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.main.get()));
    // The first move brings the pointer onto the field and the second moves it within the field.
    // The tooltip appears after a delay, hence the waiting check that follows.
    QTest::mouseMove(rig.ui().SendTime, QPoint(2, 2));
    QTest::mouseMove(rig.ui().SendTime, QPoint(10, 5));
    QTRY_VERIFY(QToolTip::isVisible());
    // The stored hint separates its lines with LF CR, while the displayed text uses LF alone.
    // Splitting each by its own separator compares the lines themselves.
    QCOMPARE(QToolTip::text().split(QLatin1Char('\n')), hint.split(QStringLiteral("\n\r")));
    QVERIFY(!QToolTip::text().contains(QLatin1Char('\r')));
}

void TstSinglePicture::emptyFrameNeverReachesThePort_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::newRow("height 0") << "16" << "0";
    QTest::newRow("width 0") << "0" << "16";
    // A frame was encoded before; negative sides must not multiply into a length.
    QTest::newRow("both negative") << "-240" << "-320";
    // Here the product is negative, -16 x 16 = -256, unlike the row before, where -240 x -320
    // gives a plausible 76800 pixels.
    QTest::newRow("one negative") << "-16" << "16";
}

void TstSinglePicture::emptyFrameNeverReachesThePort()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    Rig rig;
    QVERIFY(rig.enterCaptureMode(pattern(16, 16), true));
    // A good picture goes first so that an encoded frame exists. Without it the second click could
    // stay silent merely because nothing had ever been encoded.
    rig.ui().BtnSendOne->click();
    // Takes the whole first frame, 16 x 16 x 2 = 512 bytes, off the line. Any byte found later
    // must then come from the picture with the bad size.
    QCOMPARE(rig.board.readExact(512).size(), 512);
    rig.ui().LCD_w->setText(width);
    rig.ui().LCD_h->setText(height);
    rig.ui().BtnSendOne->click();
    QCOMPARE(rig.board.readAll(), QByteArray());
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(rig.ui().BtnSendOne->isEnabled());
    QVERIFY(rig.dialogs.errors.isEmpty());
}

void TstSinglePicture::closedPortReportsAndEndsPicture()
{
    Rig rig;
    QVERIFY(rig.enterCaptureMode(pattern(16, 16), true));
    // The indicator is the program's record of an open port.
    rig.ui().LED_Comport->setChecked(false);
    rig.ui().BtnSendOne->click();
    QCOMPARE(rig.main->panelText(4), QStringLiteral("Error : comport closed"));
    // The board is still connected, so silence here shows that the cleared indicator alone stopped
    // the write.
    QCOMPARE(rig.board.readAll(), QByteArray());
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(rig.ui().BtnSendCyclic->isEnabled());
}

void TstSinglePicture::failedWriteEndsSinglePicture()
{
    Rig rig;
    QVERIFY(rig.enterCaptureMode(pattern(240, 320), true));
    // The line is cut only after capture mode was entered, so it is the write of the picture that
    // fails and not the preparation.
    rig.board.hangUp();
    rig.ui().BtnSendOne->click();
    QCOMPARE(rig.dialogs.errors.size(), 1);
    QVERIFY(rig.dialogs.errors.first().contains("error code"));
    // The picture ended as a normal end would: the buttons stay usable.
    QCOMPARE(rig.state().SendState, base::ssIdle);
    QVERIFY(rig.ui().BtnSendOne->isEnabled());
    QVERIFY(rig.ui().BtnSendCyclic->isEnabled());
    // A failed write does not count as a closed port: the indicator stays on, and the user can try
    // again at once.
    QVERIFY(rig.ui().LED_Comport->isChecked());
}

void TstSinglePicture::boardStaysInStepAfterAFailedFrame_data()
{
    QTest::addColumn<bool>("automatic");  // the later pictures come from automatic mode
    QTest::newRow("single pictures") << false;
    QTest::newRow("automatic mode") << true;
}

// The board stops reading in the middle of a frame until the write times out, then reads again:
// every frame it assembles from then on is a whole picture, none shifted by the failed one.
void TstSinglePicture::boardStaysInStepAfterAFailedFrame()
{
    QFETCH(bool, automatic);
    Rig rig;
    const QImage picture = pattern(240, 320);
    QVERIFY(rig.enterCaptureMode(picture, true));
    const QByteArray frame = expectedFrame(picture, false);
    // Keeps the wait short. The board accepts 20000 of the 153600 bytes and then stops, so the
    // write cannot finish and must time out in the middle of the frame.
    rig.main->comPort().SetWriteTimeout(300);
    rig.board.stopReadingAfter(20000);
    rig.ui().BtnSendOne->click();
    QCOMPARE(rig.dialogs.errors.size(), 1);
    rig.board.setReading(true);
    // Counts the pictures sent after the failed one. With the failed frame itself that makes three
    // frames, 460800 bytes, which is the length read below.
    int pictures = 2;
    if (automatic) {
        rig.ui().Cyclic_Time->setText("50");
        rig.ui().BtnSendCyclic->click();
        // Waits until at least four frames' worth of bytes has arrived before stopping automatic
        // mode, so that several pictures follow the failed one whatever the speed of the machine.
        QTRY_VERIFY_WITH_TIMEOUT(rig.board.receivedCount() >= 4 * frame.size(), 20000);
        rig.ui().BtnSendCyclic->click();
        pictures = 0;  // as many as the ticks sent
    } else {
        rig.ui().BtnSendOne->click();
        rig.ui().BtnSendOne->click();
    }
    QCOMPARE(rig.dialogs.errors.size(), 1);
    // Single pictures have a known total, so exactly that much is read. In automatic mode the
    // number of ticks is open, so the test reads whatever arrives and then only requires at least
    // three frames.
    const QByteArray stream = pictures ? rig.board.readExact(3 * frame.size()) : rig.board.readAll(300);
    QVERIFY(stream.size() >= 3 * frame.size());
    QVERIFY2(onlyFrames(stream, frame), qPrintable(QStringLiteral("%1 bytes, not whole frames").arg(stream.size())));
    // A remainder here would mean that the stream did not end on a frame boundary.
    QCOMPARE(rig.board.readAll(), QByteArray());
}

void TstSinglePicture::cyclicClickDuringSinglePictureDoesNothing()
{
    Rig rig;
    QVERIFY(rig.enterCaptureMode(pattern(8, 8), true));
    // Set by hand to hold the program in the middle of a single picture; after a real click the
    // state is already idle again once the picture has ended.
    rig.state().SendState = base::ssSingle;
    rig.ui().BtnSendCyclic->click();
    QCOMPARE(rig.state().SendState, base::ssSingle);
    QVERIFY(!rig.ui().CBCyclic->isChecked());
    // The caption still has its start-up line break, so the click neither started automatic mode
    // nor rewrote the text.
    QCOMPARE(rig.ui().BtnSendCyclic->text(), QStringLiteral("start automatic-mode\n[waiting]"));
}

QTEST_MAIN(TstSinglePicture)
#include "tst_single_picture.moc"
