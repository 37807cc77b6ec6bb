// The preview's pixels: each is the source pixel under its centre.
#include <QRandomGenerator>
#include <QTest>

#include <cstdint>

#include "imaging/DisplayPixels.h"

class TestDisplayPixels : public QObject {
    Q_OBJECT
private slots:
    void previewSamplesUnderEachCentre();
};

void TestDisplayPixels::previewSamplesUnderEachCentre()
{
    // Over random reductions: each display pixel takes a source pixel inside its own span,
    // left to right; where the step is exact in 16.16, the one under the span's centre.
    QRandomGenerator rng(4242u);
    for (int round = 0; round < 2000; ++round) {
        const int source = 2 + int(rng.bounded(4000));
        const int shown = 1 + int(rng.bounded(quint32(source - 1)));
        const bool exact = ((std::int64_t(source) << 16) % shown) == 0;
        int before = -1;
        for (int i = 0; i < shown; ++i) {
            const int at = imaging::nearestSample(i, source, shown);
            const std::int64_t spanStart = std::int64_t(i) * source / shown;
            const std::int64_t spanEnd = (std::int64_t(i + 1) * source + shown - 1) / shown;  // past the last
            if (at < spanStart || at >= spanEnd || at <= before)
                QFAIL(qPrintable(QString("%1 onto %2: pixel %3 takes %4").arg(source).arg(shown).arg(i).arg(at)));
            if (exact && at != int((2 * std::int64_t(i) + 1) * source / (2 * std::int64_t(shown))))
                QFAIL(qPrintable(QString("%1 onto %2: pixel %3 is off the centre").arg(source).arg(shown).arg(i)));
            before = at;
        }
    }
}

QTEST_APPLESS_MAIN(TestDisplayPixels)
#include "tst_display_pixels.moc"
