// The console side of the run: boxes as lines, and the statistics line.
#include <QTest>

#include "app/headless/ConsoleDialogs.h"
#include "app/headless/PrintableText.h"
#include "app/headless/RunStatistics.h"

// Checks the text a run without a window puts on the console. ConsoleDialogs turns message boxes
// into lines for a callback, prefixed with the current step, and answers file dialogs without
// asking. headless::printable escapes control characters in text, and RunStatistics turns sent
// frames and a clock value into a line of totals and rates. Times are passed in as plain
// milliseconds, so no test has to wait.
class TstConsole : public QObject {
    Q_OBJECT
private slots:
    void boxesBecomeLines();
    void fileDialogs();
    void printable_data();
    void printable();
    void statistics_data();
    void statistics();
    void statisticsCountOnAcrossReports();
};

void TstConsole::boxesBecomeLines()
{
    QStringList printed;
    // The callback holds a reference to printed, which is therefore declared first and outlives
    // the dialogs.
    headless::ConsoleDialogs dialogs([&](const QString& line) { printed << line; });
    dialogs.showError(QStringLiteral("no step yet"));
    // The step prefixes the lines that follow; the box shown before it was set appears without a
    // prefix.
    dialogs.setStep(QStringLiteral("open COM3"));
    dialogs.showMessage(QStringLiteral("Error : Port konnte nicht geöffnet werden"));
    // Carriage return and line feed each become one blank, hence the two blanks in the expected
    // text. One box stays one line.
    dialogs.showError(QStringLiteral("two\r\nlines"));
    dialogs.setMuted(true);
    dialogs.showMessage(QStringLiteral("tried again"));
    QCOMPARE(printed, QStringList({"no step yet", "open COM3: Error : Port konnte nicht geöffnet werden",
                                   "open COM3: two  lines"}));
    // Muted boxes still count.
    QCOMPARE(dialogs.shownCount(), 4);
    // Muting holds back only the output: the last text is that of the muted box.
    QCOMPARE(dialogs.lastText(), QStringLiteral("tried again"));
}

void TstConsole::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text stays") << QStringLiteral("Chrome – geöffnet") << QStringLiteral("Chrome – geöffnet");
    QTest::newRow("line breaks and tab") << QStringLiteral("a\nb\r\tc") << QStringLiteral("a\\nb\\r\\tc");
    QTest::newRow("escape sequence") << QStringLiteral("\x1b[2J\x1b]0;title\x07") << QStringLiteral("\\e[2J\\e]0;title\\x07");
    QTest::newRow("NUL, DEL, C1") << QString(QChar(0)) + QChar(0x7f) + QChar(0x9b) << QStringLiteral("\\x00\\x7f\\x9b");
    QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a\\u2028b\\u2029");
    // A backslash is kept: Windows paths read as they are, and escaping twice changes nothing.
    QTest::newRow("backslash kept") << QStringLiteral("C:\\Users\\x") << QStringLiteral("C:\\Users\\x");
}

void TstConsole::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(headless::printable(text), shown);
    // Already escaped text must come back unchanged, so a text may pass through more than one
    // place that escapes it.
    QCOMPARE(headless::printable(shown), shown);
}

void TstConsole::fileDialogs()
{
    headless::ConsoleDialogs dialogs([](const QString&) {});
    const base::FileDialogRequest request{QStringLiteral("/"), QStringLiteral("ini"), QStringLiteral("Setup-Files (*.ini)")};
    // With no answer set, the dialog behaves as if it had been cancelled.
    QCOMPARE(dialogs.openFile(request), std::nullopt);
    dialogs.setOpenAnswer(QStringLiteral("/etc/p.ini"));
    QCOMPARE(dialogs.openFile(request), std::optional<QString>(QStringLiteral("/etc/p.ini")));
    // The answer set above serves opening only; saving still yields nothing.
    QCOMPARE(dialogs.saveFile(request), std::nullopt);
    // File dialogs do not add to the count of boxes shown.
    QCOMPARE(dialogs.shownCount(), 0);
}

void TstConsole::statistics_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<qint64>("bytesEach");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("line");
    QTest::newRow("ten seconds of full frames") << 100 << qint64(153600) << qint64(10000)
                                                << "100 frames sent, 10.0 frames/s, 1536000 bytes/s";
    // 3 frames in 9 s are 0.33 per second, shown as 0.3; 72000 bytes in 9 s are 8000.
    QTest::newRow("a fraction of a frame per second") << 3 << qint64(24000) << qint64(9000)
                                                      << "3 frames sent, 0.3 frames/s, 8000 bytes/s";
    QTest::newRow("nothing sent") << 0 << qint64(0) << qint64(10000) << "0 frames sent, 0.0 frames/s, 0 bytes/s";
    // An interval of zero must give zero rates, not a division by zero. The total is still
    // reported.
    QTest::newRow("the clock did not move") << 2 << qint64(10) << qint64(0) << "2 frames sent, 0.0 frames/s, 0 bytes/s";
}

void TstConsole::statistics()
{
    QFETCH(int, frames);
    QFETCH(qint64, bytesEach);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, line);
    // The clock starts at 5000 instead of 0, so a report that used the absolute time would give
    // wrong rates.
    headless::RunStatistics stats(5000);
    for (int i = 0; i < frames; ++i)
        stats.frameSent(bytesEach);
    QCOMPARE(stats.report(5000 + elapsedMs), line);
}

void TstConsole::statisticsCountOnAcrossReports()
{
    headless::RunStatistics stats(0);
    for (int i = 0; i < 50; ++i)
        stats.frameSent(1000);
    QCOMPARE(stats.report(10000), QStringLiteral("50 frames sent, 5.0 frames/s, 5000 bytes/s"));
    // The total goes on; the rates are those of the new interval.
    for (int i = 0; i < 10; ++i)
        stats.frameSent(2000);
    // 50 + 10 frames in total, but the rates cover only the 10 s since the last report: 10 frames
    // and 20000 bytes.
    QCOMPARE(stats.report(20000), QStringLiteral("60 frames sent, 1.0 frames/s, 2000 bytes/s"));
    // Unlike a report, a restart also clears the total.
    stats.restart(30000);
    QCOMPARE(stats.frames(), 0u);
    QCOMPARE(stats.report(40000), QStringLiteral("0 frames sent, 0.0 frames/s, 0 bytes/s"));
}

QTEST_GUILESS_MAIN(TstConsole)
#include "tst_console.moc"
