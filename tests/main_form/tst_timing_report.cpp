/*
 * Checks how a sum of milliseconds becomes a text and a unit, and how five stage times become one
 * hint string. The rows of total_data() feed total() one at a time, each with its own locale; the
 * hint is compared as a whole string.
 */
#include <QTest>

#include "main_form/TimingReport.h"

class TstTimingReport : public QObject {
    Q_OBJECT
private slots:
    void total_data();
    void total();
    void hintHasFiveLinesSeparatedByLfCr();
};

void TstTimingReport::total_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("sum");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("unit");
    QTest::newRow("zero") << "C" << qint64(0) << "0.000" << "ms";
    QTest::newRow("16 ms") << "C" << qint64(16) << "16.000" << "ms";
    // The unit changes above 1000, not at it: 1000 stays "1000.000" ms, while 1001 is shown as
    // "1.001" s.
    QTest::newRow("exactly 1000 stays ms") << "C" << qint64(1000) << "1000.000" << "ms";
    QTest::newRow("1001 switches to s") << "C" << qint64(1001) << "1.001" << "s";
    QTest::newRow("long") << "C" << qint64(123456) << "123.456" << "s";
    QTest::newRow("comma locale ms") << "de_DE" << qint64(16) << "16,000" << "ms";
    QTest::newRow("comma locale s") << "de_DE" << qint64(1001) << "1,001" << "s";
    QTest::newRow("no group separator") << "en_US" << qint64(1000) << "1000.000" << "ms";
}

void TstTimingReport::total()
{
    QFETCH(QString, locale);
    QFETCH(qint64, sum);
    QFETCH(QString, text);
    QFETCH(QString, unit);
    const main_form::TimingTotal t = main_form::timingTotal(sum, QLocale(locale));
    QCOMPARE(t.text, text);
    QCOMPARE(t.unit, unit);
}

void TstTimingReport::hintHasFiveLinesSeparatedByLfCr()
{
    // The last value is the sum of the others, 5 + 12 + 1 + 1234 = 1252. Both values above 1000
    // stay in ms here, unlike in timingTotal.
    const QString hint = main_form::timingHint({5, 12, 1, 1234, 1252}, QLocale::c());
    QCOMPARE(hint, QStringLiteral("screenshot=5.000 ms\n\rstretch=12.000 ms\n\rconvert=1.000 ms\n\r"
                                  "send=1234.000 ms\n\rsum=1252.000 ms"));
}

QTEST_GUILESS_MAIN(TstTimingReport)
#include "tst_timing_report.moc"
