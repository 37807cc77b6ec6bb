// The wait for the driver's output queue after a frame's write, on a scripted queue: how long it
// waits for queues that drain smoothly or in whole transfers, and that it never waits for a queue
// it cannot read, an empty one, one that stands still, or past a stop.
#include <QTest>

#include <algorithm>

#include "serial/OutputDrain.h"

using serial::OutputDrain;

namespace {

// A driver queue on a clock of its own: `drained` bytes per millisecond leave it, in whole
// transfers of `step` bytes (1: byte by byte); the time moves only while the wait pauses.
class ScriptedQueue final : public serial::OutputQueueProbe {
public:
    ScriptedQueue(std::int64_t queued, double perMs, std::int64_t step) : start_(queued), perMs_(perMs), step_(step) {}

    std::int64_t queued() override
    {
        if (unreadable)
            return -1;
        const std::int64_t gone = std::int64_t(perMs_ * double(nowNs_) / 1e6);
        const std::int64_t left = std::max<std::int64_t>(0, start_ + added_ - gone);
        return (left + step_ - 1) / step_ * step_;  // a transfer counts until it is all out
    }
    std::int64_t nowNs() override { return nowNs_; }
    bool pause(std::int64_t ns) override
    {
        ++pauses;
        if (stopAfterPauses >= 0 && pauses > stopAfterPauses)
            return false;
        nowNs_ += ns;
        return true;
    }
    // The write: `bytes` join the queue after `tookNs`.
    void write(std::int64_t bytes, std::int64_t tookNs)
    {
        nowNs_ += tookNs;
        added_ += bytes;
    }

    bool unreadable = false;
    int pauses = 0;
    int stopAfterPauses = -1;
    std::int64_t nowNs_ = 0;

private:
    std::int64_t start_;
    std::int64_t added_ = 0;
    double perMs_;
    std::int64_t step_;
};

constexpr std::int64_t kMs = 1000000;

}  // namespace

class TstOutputDrain : public QObject {
    Q_OBJECT
private slots:
    void waitsUntilAboutAMillisecondIsLeft_data();
    void waitsUntilAboutAMillisecondIsLeft();
    void waitsForNothingItCannotSee_data();
    void waitsForNothingItCannotSee();
    void aQueueThatStandsStillIsLeftToTheNextWrite();
    void aStopEndsTheWaitAtOnce();
};

void TstOutputDrain::waitsUntilAboutAMillisecondIsLeft_data()
{
    QTest::addColumn<std::int64_t>("step");
    QTest::addColumn<double>("perMs");
    QTest::addColumn<std::int64_t>("queuedAfterWrite");
    QTest::addColumn<double>("lowestMs");   // the least time the wait may take
    QTest::addColumn<double>("highestMs");  // the most
    // 1 MB/s, 19 200 bytes left in the driver when write() returns (a full-speed cdc_acm port):
    // about 17 ms of the line must pass before the next picture, leaving 2 ms; not 19 (the line
    // would idle).
    QTest::newRow("byte by byte, 1 MB/s") << std::int64_t(1) << 1000.0 << std::int64_t(19200) << 16.8 << 17.6;
    // Whole 1280-byte transfers count until done: the last one counted means 1.3 ms left at most.
    QTest::newRow("1280-byte transfers, 1 MB/s") << std::int64_t(1280) << 1000.0 << std::int64_t(19200) << 17.0 << 18.5;
    // A slow line: 11.5 bytes a millisecond (115 200 baud), 4 KiB left.
    QTest::newRow("byte by byte, 115200 baud") << std::int64_t(1) << 11.52 << std::int64_t(4096) << 353.0 << 355.5;
}

void TstOutputDrain::waitsUntilAboutAMillisecondIsLeft()
{
    QFETCH(std::int64_t, step);
    QFETCH(double, perMs);
    QFETCH(std::int64_t, queuedAfterWrite);
    QFETCH(double, lowestMs);
    QFETCH(double, highestMs);
    // A frame of 153 600 bytes written into an empty queue: write() returns once all but
    // `queuedAfterWrite` have gone.
    constexpr std::int64_t kFrame = 153600;
    ScriptedQueue queue(0, perMs, step);
    OutputDrain drain(queue);
    const auto tookNs = std::int64_t(double(kFrame - queuedAfterWrite) / perMs * 1e6);
    queue.write(kFrame, tookNs);
    const std::int64_t before = queue.nowNs();
    QCOMPARE(drain.wait(kFrame), OutputDrain::End::Reached);
    const double waitedMs = double(queue.nowNs() - before) / 1e6;
    QVERIFY2(waitedMs >= lowestMs && waitedMs <= highestMs, qPrintable(QString::number(waitedMs)));
    // Without napping in tiny steps all the while.
    QVERIFY2(queue.pauses <= 40, qPrintable(QString::number(queue.pauses)));
}

void TstOutputDrain::waitsForNothingItCannotSee_data()
{
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("a queue that cannot be read") << true;
    QTest::newRow("an empty queue (a pseudo-terminal's always is)") << false;
}

void TstOutputDrain::waitsForNothingItCannotSee()
{
    QFETCH(bool, unreadable);
    ScriptedQueue queue(0, 1000.0, 1);
    queue.unreadable = unreadable;
    OutputDrain drain(queue);
    queue.write(153600, 153 * kMs + 600000);
    QCOMPARE(drain.wait(153600), OutputDrain::End::Unknown);
    QCOMPARE(queue.pauses, 0);
}

void TstOutputDrain::aQueueThatStandsStillIsLeftToTheNextWrite()
{
    // The board stopped reading: nothing leaves the queue after the write.
    ScriptedQueue queue(0, 0.0, 1);
    OutputDrain drain(queue);
    queue.write(20000, 5 * kMs);
    QCOMPARE(drain.wait(20000, OutputDrain::kLeadNs, 300 * kMs), OutputDrain::End::Stalled);
    const double waitedMs = double(queue.nowNs() - 5 * kMs) / 1e6;
    QVERIFY2(waitedMs >= 300 && waitedMs <= 330, qPrintable(QString::number(waitedMs)));
}

void TstOutputDrain::aStopEndsTheWaitAtOnce()
{
    ScriptedQueue queue(0, 1000.0, 1);
    OutputDrain drain(queue);
    queue.write(153600, 134 * kMs);
    queue.stopAfterPauses = 0;  // the stop comes during the first nap
    QCOMPARE(drain.wait(153600), OutputDrain::End::Cancelled);
    QCOMPARE(queue.pauses, 1);
}

QTEST_APPLESS_MAIN(TstOutputDrain)
#include "tst_output_drain.moc"
