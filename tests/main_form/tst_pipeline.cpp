// The one picture pipeline with scripted stages: which stage runs when, and the time stamps.
#include <QTest>

#include <stdexcept>

#include "main_form/PicturePipeline.h"

namespace {

// Stages that record their order and set (or keep) the flags as scripted.
struct ScriptedStages final : main_form::PictureStages {
    // By default every stage succeeds, so a test only switches off what it wants to fail.
    bool captureWorks = true, stretchWorks = true, encodeWorks = true;
    bool sendThrows = false;
    // The flags are kept apart from the switches above because a stage that does not work leaves
    // its flag as it was and never clears it. That is how a result from an earlier picture
    // survives.
    bool capturedFlag = false, stretchedFlag = false, encodedFlag = false;
    QStringList calls;

    // The call is recorded before success is decided, so a failing stage still appears in the
    // list. The pipeline learns the outcome only through the flag, since nothing is returned.
    void capture() override
    {
        calls << "capture";
        if (captureWorks)
            capturedFlag = true;
    }
    void stretch() override
    {
        calls << "stretch";
        if (stretchWorks)
            stretchedFlag = true;
    }
    void encode() override
    {
        calls << "encode";
        if (encodeWorks)
            encodedFlag = true;
    }
    void send() override
    {
        calls << "send";
        if (sendThrows)
            throw std::runtime_error("write failed");
    }
    bool captured() const override { return capturedFlag; }
    bool stretched() const override { return stretchedFlag; }
    bool encoded() const override { return encodedFlag; }
    // Recorded under its own name, so a picture that ends without sending can be told from one
    // that sent.
    void nothingToSend() override { calls << "nothing"; }
};

}  // namespace

class TstPipeline : public QObject {
    Q_OBJECT
private slots:
    void stages_data();
    void stages();
    void timeStampsPerStage();
    void noClockNoStamps();
    void failingSendEndsThePicture();
};

void TstPipeline::stages_data()
{
    QTest::addColumn<bool>("captureWorks");
    QTest::addColumn<bool>("stretchWorks");
    QTest::addColumn<bool>("encodeWorks");
    QTest::addColumn<bool>("earlierFlags");  // captured, stretched, encoded by an earlier picture
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("all_work") << true << true << true << false << QStringList{"capture", "stretch", "encode", "send"};
    // Trace: capture runs but its flag stays false, so stretch, encode and send are skipped and
    // nothingToSend is called once.
    QTest::newRow("no_capture_ever") << false << true << true << false << QStringList{"capture", "nothing"};
    QTest::newRow("stretch_refused") << true << false << true << false << QStringList{"capture", "stretch", "nothing"};
    QTest::newRow("encode_refused") << true << true << false << false << QStringList{"capture", "stretch", "encode", "nothing"};
    // Flags stay from the last good picture: a failed capture still stretches and sends.
    QTest::newRow("capture_fails_after_success") << false << true << true << true << QStringList{"capture", "stretch", "encode", "send"};
    // No stage succeeds, yet all three flags are still true from before, so the path is the same
    // as in a full success.
    QTest::newRow("all_fail_after_success") << false << false << false << true << QStringList{"capture", "stretch", "encode", "send"};
}

void TstPipeline::stages()
{
    QFETCH(bool, captureWorks);
    QFETCH(bool, stretchWorks);
    QFETCH(bool, encodeWorks);
    QFETCH(bool, earlierFlags);
    QFETCH(QStringList, calls);
    ScriptedStages s;
    s.captureWorks = captureWorks;
    s.stretchWorks = stretchWorks;
    s.encodeWorks = encodeWorks;
    // Must come before runPicture, as it stands for what an earlier picture left behind.
    s.capturedFlag = s.stretchedFlag = s.encodedFlag = earlierFlags;
    main_form::runPicture(s);
    QCOMPARE(s.calls, calls);
}

void TstPipeline::timeStampsPerStage()
{
    ScriptedStages s;
    // Each stamp reads the clock once; the stages "take" 1, 2, 4 and 8 ms.
    const std::int64_t stamps[] = {1000, 1001, 1003, 1007, 1015};
    int reads = 0;
    // The clock is read once before the first stage and once after each of the four, so five
    // values are enough. A sixth read would run past the end of the array.
    const main_form::MillisecondClock clock = [&] { return stamps[reads++]; };
    const main_form::PictureTimes t = main_form::runPicture(s, &clock);
    QCOMPARE(reads, 5);
    QCOMPARE(t.screenshot, std::int64_t(1));
    QCOMPARE(t.stretch, std::int64_t(2));
    QCOMPARE(t.convert, std::int64_t(4));
    QCOMPARE(t.send, std::int64_t(8));
    // The sum is the last stamp minus the first, 1015 - 1000 = 15, which equals 1 + 2 + 4 + 8.
    QCOMPARE(t.sum, std::int64_t(15));
}

void TstPipeline::noClockNoStamps()
{
    ScriptedStages s;
    // Without a clock the times stay zero, but the stages still run: four calls are recorded.
    const main_form::PictureTimes t = main_form::runPicture(s);
    QCOMPARE(t.sum, std::int64_t(0));
    QCOMPARE(s.calls.size(), 4);
}

void TstPipeline::failingSendEndsThePicture()
{
    ScriptedStages s;
    s.sendThrows = true;
    int reads = 0;
    const main_form::MillisecondClock clock = [&] { return std::int64_t(++reads); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, main_form::runPicture(s, &clock));
    QCOMPARE(s.calls, (QStringList{"capture", "stretch", "encode", "send"}));
    // One stamp at the start and one each after capture, stretch and encode make four. The
    // exception passes through runPicture, and no "nothing" entry follows the send.
    QCOMPARE(reads, 4);  // no stamp after the failed stage
}

QTEST_GUILESS_MAIN(TstPipeline)
#include "tst_pipeline.moc"
