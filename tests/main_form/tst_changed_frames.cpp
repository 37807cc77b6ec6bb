// Which frames go out when only changed ones should: a repeat is held back until the refresh is
// due; anything new, a new length, or a frame after forget() goes out.
#include <QTest>

#include <vector>

#include "main_form/ChangedFrames.h"

using main_form::ChangedFrames;

namespace {
constexpr std::size_t kCapacity = 64;

std::vector<std::uint8_t> frame(std::uint8_t fill, std::size_t length = 48)
{
    return std::vector<std::uint8_t>(length, fill);
}
}  // namespace

// One step: a frame offered at a time, and whether it must go out.
struct Offer {
    std::vector<std::uint8_t> bytes;
    std::int64_t atMs;
    bool sent;
    bool forgetFirst = false;
};
Q_DECLARE_METATYPE(std::vector<Offer>)

class TstChangedFrames : public QObject {
    Q_OBJECT
private slots:
    void admitsOnlyChangesAndRefreshes_data();
    void admitsOnlyChangesAndRefreshes();
    void aLastByteChangeCounts();
};

void TstChangedFrames::admitsOnlyChangesAndRefreshes_data()
{
    QTest::addColumn<std::vector<Offer>>("offers");
    QTest::newRow("the first frame goes out") << std::vector<Offer>{{frame(1), 0, true}};
    QTest::newRow("a repeat is held back") << std::vector<Offer>{{frame(1), 0, true}, {frame(1), 10, false},
                                                                 {frame(1), 1999, false}};
    QTest::newRow("a change goes out at once")
        << std::vector<Offer>{{frame(1), 0, true}, {frame(2), 1, true}, {frame(2), 2, false}, {frame(1), 3, true}};
    // Counted from the last frame that went out, a change included.
    QTest::newRow("the refresh is due 2 s after the last one sent")
        << std::vector<Offer>{{frame(1), 0, true},    {frame(1), 2000, true},  {frame(1), 3999, false},
                              {frame(2), 4000, true}, {frame(2), 5999, false}, {frame(2), 6000, true}};
    QTest::newRow("the same bytes at another length go out")
        << std::vector<Offer>{{frame(1, 48), 0, true}, {frame(1, 40), 1, true}, {frame(1, 40), 2, false}};
    QTest::newRow("after forget() a repeat goes out")
        << std::vector<Offer>{{frame(1), 0, true}, {frame(1), 5, true, true}, {frame(1), 6, false}};
    QTest::newRow("a frame larger than the copy is never held back")
        << std::vector<Offer>{{frame(1, kCapacity + 1), 0, true}, {frame(1, kCapacity + 1), 1, true}};
    QTest::newRow("an empty frame is never held back")
        << std::vector<Offer>{{frame(1, 0), 0, true}, {frame(1, 0), 1, true}};
}

void TstChangedFrames::admitsOnlyChangesAndRefreshes()
{
    QFETCH(std::vector<Offer>, offers);
    ChangedFrames frames(kCapacity);
    for (std::size_t i = 0; i < offers.size(); ++i) {
        const Offer& o = offers[i];
        if (o.forgetFirst)
            frames.forget();
        QVERIFY2(frames.admit(o.bytes.data(), std::int64_t(o.bytes.size()), o.atMs) == o.sent,
                 qPrintable(QStringLiteral("offer %1").arg(i)));
    }
}

void TstChangedFrames::aLastByteChangeCounts()
{
    ChangedFrames frames(kCapacity);
    std::vector<std::uint8_t> bytes = frame(7);
    QVERIFY(frames.admit(bytes.data(), std::int64_t(bytes.size()), 0));
    bytes.back() = 8;
    QVERIFY(frames.admit(bytes.data(), std::int64_t(bytes.size()), 1));
    // What went out was copied: changing the caller's buffer back is a change again.
    bytes.back() = 7;
    QVERIFY(frames.admit(bytes.data(), std::int64_t(bytes.size()), 2));
    QVERIFY(!frames.admit(bytes.data(), std::int64_t(bytes.size()), 3));
}

QTEST_APPLESS_MAIN(TstChangedFrames)
#include "tst_changed_frames.moc"
