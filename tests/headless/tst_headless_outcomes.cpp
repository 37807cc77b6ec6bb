// What a headless run ends with: one frame and its lines, the exit status and the one stderr line
// of each failure, the board's replies, Simulation-Mode, a frame larger than the board takes.
#include <QTest>

#include "HeadlessRunFixture.h"

using namespace headlesstest;

// Judges the program from outside: each test starts it as a child process and checks stdout,
// stderr and the exit status. The other end of the serial line is either a separate board process,
// started before the program so that its port exists, or a pseudo-terminal that the test answers
// itself when a reply must be missing, wrong or cut off. Files, ports and the captured window come
// from the fixture and are shared by the tests, so port numbers and file names must not clash
// between rows.
class TstHeadlessOutcomes : public HeadlessRunFixture {
    Q_OBJECT
private slots:
    // Qt Test pairs each slot with the one of the same name plus _data and runs the test once per
    // row, so renaming one half means renaming both.
    void once_data();
    void once();
    void failures_data();
    void failures();
    void boardReplies_data();
    void boardReplies();
    void simulateWritesNothing();
    void frameTooLarge();
};

void TstHeadlessOutcomes::once_data()
{
    // Column names and types must match the QFETCH lines in once() exactly; a mismatch shows up
    // only when the test runs, not when it is compiled.
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("lcdW");
    QTest::addColumn<int>("lcdH");
    QTest::newRow("portrait 100x120") << false << 100 << 120;
    QTest::newRow("landscape 160x80") << true << 160 << 80;
}

void TstHeadlessOutcomes::once()
{
    QFETCH(bool, landscape);
    QFETCH(int, lcdW);
    QFETCH(int, lcdH);
    // A path prefix rather than a file: frameName() adds the rest. The row's tag keeps the rows
    // apart, so a picture left by the first cannot satisfy the second.
    const QString frames = files_->filePath(QStringLiteral("once-%1").arg(QTest::currentDataTag()));
    // The board leaves capture mode after the frame, ready for the next run.
    auto board = startBoard({"--port", "COM5", "--save-frames", frames, "--stop-after", "1"});
    QVERIFY(board);

    auto run = startProgram(runArguments(profile(lcdW, lcdH, landscape), "COM5", {"--once"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 0);
    const QString out = run->out();
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    // The byte count is two bytes per LCD pixel: 100 x 120 gives 24000 and 160 x 80 gives 25600.
    // The stretch source stays 20,20 - 220,180 in both rows; only the target size changes.
    const QStringList expected = {
        QStringLiteral("capture running Task: OK ('%1', %2 x %3)").arg(title_).arg(kWinW).arg(kWinH),
        QStringLiteral("stretch Image: OK (region 20,20 - 220,180 to %1 x %2)").arg(lcdW).arg(lcdH),
        QStringLiteral("open: Comport = COM5 / 115200 bd"),
        QStringLiteral("switch to Connection-Mode: Connection-Mode"),
        QStringLiteral("search STM-Device: board replied LM_SEARCH_OK, Setting-Mode"),
        QStringLiteral("send settings: board replied LM_AKTIVE_OK, Capture-Mode"),
        QStringLiteral("send single Picture: %1 bytes sent").arg(lcdW * lcdH * 2),
    };
    // Checks only that each line is present, not the order; the whole output goes into the failure
    // message so a changed wording is easy to spot.
    for (const QString& line : expected)
        QVERIFY2(lines(out).contains(line), qPrintable(line + QStringLiteral(" missing in:\n") + out));
    // The timing report: the five lines of the speed field's hint, then the total.
    for (const char* stage : {"screenshot=", "stretch=", "convert=", "send=", "sum=", "total="})
        QVERIFY2(out.contains(QLatin1Char('\n') + QLatin1String(stage)), stage);
    // Closing the port has to be the last thing reported, after the timing lines.
    QCOMPARE(lines(out).constLast(), QStringLiteral("close: Comport = closed"));

    // The board is a process of its own and may save the picture after the program has already
    // exited, hence the polling instead of a single check.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames + frameName(1)), 15000);
    QImage image;
    QVERIFY(image.load(frames + frameName(1)));
    // Returns a description of the first problem, or an empty string when the saved picture
    // matches the region of the window's pattern scaled to the LCD size.
    const QString mismatch = patterntest::compareWithPattern(image, QSize(lcdW, lcdH), kRegion, QSize(kWinW, kWinH));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(board->waitForErr(QStringLiteral("capture mode: %1 x %2 %3").arg(lcdW).arg(lcdH).arg(landscape ? "landscape" : "portrait")));
}

void TstHeadlessOutcomes::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Status by kind of failure: 2 for arguments and profile contents, 3 when the window cannot be
    // captured, 4 when the port does not open.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withoutDisplay");

    const QString good = profile(100, 120, false, QStringLiteral("good.ini"));
    const QString missing = files_->filePath(QStringLiteral("missing.ini"));
    // Differs from the accepted heading in the next file only by its lower-case first letter, so
    // this row also pins that the comparison is case-sensitive.
    const QString alien = writeFile(QStringLiteral("alien.ini"), "[FileSettings]\r\nlumatrak\r\n[LCD_Width]\r\n100\r\n");
    // The heading is right, so loading succeeds; the word is rejected only when the stretch step
    // needs the number. The status is still 2.
    const QString text = writeFile(QStringLiteral("text.ini"), "[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\nwide\r\n");
    const QStringList once{"--once"};

    QTest::newRow("port beyond the list that the system lacks")
        << runArguments(good, "COM230", once) << 2
        << QStringLiteral("lumatrak: --port COM230: this system has no such port (the list holds COM1 .. COM20 and "
                          "the ports beyond them that the system has)")
        << false;
    // One above the highest accepted number. COM230 in the row before is within the range and so
    // gets a different message, about this system's ports.
    QTest::newRow("port no system has") << runArguments(good, "COM257", once) << 2
                                        << QStringLiteral("lumatrak: --port wants COM1 .. COM256, not 'COM257' (see lumatrak --help)") << false;
    QTest::newRow("neither --once nor --period") << runArguments(good, "COM5", {}) << 2
                                                 << QStringLiteral("lumatrak: give either --period MS or --once (see lumatrak --help)") << false;
    // The expected text stops after the path because the reason that follows is left open;
    // failures() compares only the beginning.
    QTest::newRow("profile missing") << runArguments(missing, "COM5", once) << 2
                                     << QStringLiteral("lumatrak: Load %1: ").arg(missing) << false;
    QTest::newRow("profile of another program") << runArguments(alien, "COM5", once) << 2
                                                << QStringLiteral("lumatrak: Load %1: File not compatibel").arg(alien) << false;
    QTest::newRow("profile with a word for a number") << runArguments(text, "COM5", once) << 2
                                                      << QStringLiteral("lumatrak: stretch Image: 'wide' is not a valid integer value") << false;
    QStringList notFound = runArguments(good, "COM5", once);
    // Index 3 is the window title in the list runArguments() builds. A change to the order of that
    // list breaks this row and the next one.
    notFound[3] = QStringLiteral("no window has this title");
    QTest::newRow("window not found") << notFound << 3
                                      << QStringLiteral("lumatrak: capture running Task 'no window has this title': not found "
                                                        "(no window title contains 'no window has this title')") << false;
    // Outside input shown with its control characters escaped, the message one line.
    QStringList controls = runArguments(good, "COM5", once);
    // Expected forms: line feed as \n, escape as \e, tab as \t, carriage return as \r. The doubled
    // backslashes in the expected string stand for single ones in the output.
    controls[3] = QStringLiteral("two\nlines \x1b[31mred\x1b[0m\tand\r");
    QTest::newRow("task text with control characters")
        << controls << 3
        << QStringLiteral("lumatrak: capture running Task 'two\\nlines \\e[31mred\\e[0m\\tand\\r': not found "
                          "(no window title contains 'two\\nlines \\e[31mred\\e[0m\\tand\\r')")
        << false;
    // Begins with a valid port name, so the check must cover the whole argument and not stop at
    // the line break.
    QTest::newRow("port name with a line break")
        << runArguments(good, "COM5\nCOM6", once) << 2
        << QStringLiteral("lumatrak: --port wants COM1 .. COM256, not 'COM5\\nCOM6' (see lumatrak --help)") << false;
    const QString oddName = files_->filePath(QStringLiteral("odd\nname\x07.ini"));
    QTest::newRow("profile name with control characters")
        << runArguments(oddName, "COM5", once) << 2
        << QStringLiteral("lumatrak: Load %1: ").arg(files_->filePath(QStringLiteral("odd\\nname\\x07.ini"))) << false;
    // COM19 is in the fixed list COM1 .. COM20, so the name is accepted and the failure comes from
    // opening it. The device number is one lower: COM19 is ttyACM18.
    QTest::newRow("port cannot be opened") << runArguments(good, "COM19", once) << 4
                                           << QStringLiteral("lumatrak: open COM19 (/dev/ttyACM18): Error : Port konnte nicht geöffnet werden") << false;
    // Same status as a window that is not found; only the reason in brackets tells the two apart.
    QTest::newRow("no X display") << runArguments(good, "COM5", once) << 3
                                  << QStringLiteral("lumatrak: capture running Task '%1': not found (no connection to the X display; is DISPLAY set?)").arg(title_)
                                  << true;
}

void TstHeadlessOutcomes::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, withoutDisplay);
    // BoardProcess serves here as a general process wrapper around the program itself. It is built
    // by hand because DISPLAY has to be removed before launch: a process receives its environment
    // when it starts.
    auto run = std::make_unique<boardtest::BoardProcess>(kProgram, ports_->runtimeDir());
    if (withoutDisplay)
        run->unsetEnv(QStringLiteral("DISPLAY"));
    QString error;
    QVERIFY2(run->launch(arguments, &error), qPrintable(error));
    QVERIFY(run->waitForExit(60000));
    // Comes before the exit code, which means nothing if the process crashed.
    QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process().exitCode(), status);
    const QString line = onlyLine(run->err());
    QVERIFY2(line.startsWith(message), qPrintable(line));
}

void TstHeadlessOutcomes::boardReplies_data()
{
    QTest::addColumn<QByteArray>("searchReply");
    QTest::addColumn<QByteArray>("settingsReply");
    // Continues the statuses of failures_data(): 5 for no answer in time, 6 for a refusal, 7 for a
    // board that went away.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gone");  // instead of the missing reply, the board goes away
    // An empty reply means the board stays silent at that step.
    QTest::newRow("no answer to the search") << QByteArray() << QByteArray() << 5
                                             << QStringLiteral("lumatrak: search STM-Device: no answer from the board within 5 s (the search's reply timeout)")
                                             << false;
    QTest::newRow("no answer to the settings") << QByteArray("LM_SEARCH_OK\r") << QByteArray() << 5
                                               << QStringLiteral("lumatrak: send settings: no answer from the board within 5 s (the settings' reply timeout)")
                                               << false;
    QTest::newRow("settings refused") << QByteArray("LM_SEARCH_OK\r") << QByteArray("LM_SETTINGS_ERR\r") << 6
                                      << QStringLiteral("lumatrak: send settings: error cmd from STM-Device (board replied LM_SETTINGS_ERR to LCD 100 x 120, Portrait)")
                                      << false;
    QTest::newRow("gone before the search's reply") << QByteArray() << QByteArray() << 7
                                                    << QStringLiteral("lumatrak: search STM-Device: the board went away before it answered")
                                                    << true;
}

void TstHeadlessOutcomes::boardReplies()
{
    QFETCH(QByteArray, searchReply);
    QFETCH(QByteArray, settingsReply);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, gone);
    ptytest::BoardPty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    // Port 6 is COM6. It must be registered before the program starts, which would otherwise find
    // no such port.
    QVERIFY(ports_->registerPort(6, pty));
    auto run = startProgram(runArguments(profile(100, 120, false), "COM6", {"--once"}));
    QVERIFY(run);

    // Ten bytes: the nine characters of LM_SEARCH and the carriage return.
    QCOMPARE(pty.readExact(10, 30000), QByteArray("LM_SEARCH\r"));
    if (!searchReply.isEmpty()) {
        QVERIFY(pty.write(searchReply));
        // Width and height are four hexadecimal digits: 0064 is 100 and 0078 is 120, matching the
        // profile. The block goes out only after the search is answered, so a row with no search
        // reply skips it.
        const QByteArray block = "LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=0064\rLM_HEIGHT=0078\rLM_AKTIVE\r";
        QCOMPARE(pty.readExact(block.size(), 30000), block);
        if (!settingsReply.isEmpty())
            QVERIFY(pty.write(settingsReply));
    }
    // Hanging up only after the request has been read places the loss between request and reply,
    // which is the case the message describes.
    if (gone)
        pty.hangUp();
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), status);
    QCOMPARE(onlyLine(run->err()), message);
    // Nothing is sent after the failed step.
    QCOMPARE(pty.readAll(), QByteArray());
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
    // The next row registers port 6 again with a new pseudo-terminal.
    QVERIFY(ports_->unregisterPort(6));
}

void TstHeadlessOutcomes::simulateWritesNothing()
{
    auto board = startBoard({"--port", "COM5"});
    QVERIFY(board);
    auto run = startProgram(runArguments(profile(100, 120, false), "COM5", {"--once", "--simulate"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 0);
    QVERIFY2(run->err().isEmpty(), qPrintable(run->err()));
    const QStringList out = lines(run->out());
    QVERIFY(out.contains(QStringLiteral("search STM-Device: Simulation-Mode, no reply needed, Setting-Mode")));
    QVERIFY(out.contains(QStringLiteral("send single Picture: 24000 bytes, nothing written (Simulation-Mode)")));
    // Wait for the close before stopping the board, so that its summary covers the whole session.
    QVERIFY(board->waitForErr(QStringLiteral("host closed the port")));
    QVERIFY(board->signal(SIGTERM));
    QVERIFY(board->waitForExit());
    // The board's byte count includes commands as well as pictures, so zero shows that not even
    // the search was written.
    QVERIFY2(board->out().contains(QStringLiteral("summary: frames=0 bytes=0 ")), qPrintable(board->out()));
}

// The profile's LCD size makes a frame larger than any board takes: nothing is sent, and the
// status names the profile, not the board.
void TstHeadlessOutcomes::frameTooLarge()
{
    auto board = startBoard({"--port", "COM5"});
    QVERIFY(board);
    // 320 x 320 at two bytes per pixel is 204800 bytes. The size limit applies in Simulation-Mode
    // too, although nothing would be written.
    auto run = startProgram(runArguments(profile(320, 320, false, QStringLiteral("large.ini")), "COM5", {"--once", "--simulate"}));
    QVERIFY(run);
    QVERIFY(run->waitForExit(60000));
    QCOMPARE(run->process().exitCode(), 2);
    QCOMPARE(onlyLine(run->err()), QStringLiteral("lumatrak: send single Picture: Error : size to large"));
    QCOMPARE(lines(run->out()).constLast(), QStringLiteral("close: Comport = closed"));
}

QTEST_GUILESS_MAIN(TstHeadlessOutcomes)
#include "tst_headless_outcomes.moc"
