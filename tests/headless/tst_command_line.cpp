/*
 * Feeds argument lists to parseCommandLine and checks the command it picks, the run options it
 * reads and the exact text of its complaints. The tables hold arguments without the program name,
 * which the tests put in front before parsing. Error texts are compared word for word, so a
 * reworded message needs its row changed too. The last test takes its arguments from the example
 * systemd unit in the source tree, which ties that file to the option names.
 */
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "app/headless/CommandLine.h"

using headless::Command;

// Needed to use the enum as a table column and to fetch it back by type; it has to stand at global
// scope.
Q_DECLARE_METATYPE(headless::Command)

class TstCommandLine : public QObject {
    Q_OBJECT
private slots:
    void command_data();
    void command();
    void runOptions();
    void runErrors_data();
    void runErrors();
    void exampleUnitRuns();
};

void TstCommandLine::command_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Command>("command");
    QTest::newRow("nothing: the window") << QStringList{} << Command::Window;
    // Arguments that belong to no run are left to Qt and still open the window, so the parser must
    // not reject what it does not know here.
    QTest::newRow("Qt's own options: the window") << QStringList{"-platform", "offscreen"} << Command::Window;
    QTest::newRow("--help") << QStringList{"--help"} << Command::Help;
    QTest::newRow("-h") << QStringList{"-h"} << Command::Help;
    QTest::newRow("--version") << QStringList{"--version"} << Command::Version;
    // --version and --help are accepted only as the sole argument; the next rows cover a run
    // option beside --help and --help in second place.
    QTest::newRow("--version with more") << QStringList{"--version", "x"} << Command::Invalid;
    QTest::newRow("--help with a run") << QStringList{"--help", "--once"} << Command::Invalid;
    QTest::newRow("--help after another") << QStringList{"-platform", "--help"} << Command::Invalid;
    // Matching by prefix would turn this into --version.
    QTest::newRow("options are whole words") << QStringList{"--versions"} << Command::Window;
    QTest::newRow("a run") << QStringList{"--run", "p.ini", "--task", "Chrome", "--port", "COM1", "--once"}
                           << Command::Run;
    // Qt's one-word options are not read as letters: "-stylesheet" holds an "h".
    QTest::newRow("Qt's -stylesheet: the window") << QStringList{"-stylesheet", "a.qss", "-session", "s1"} << Command::Window;
}

void TstCommandLine::command()
{
    QFETCH(QStringList, arguments);
    QFETCH(Command, command);
    // Stands in for the program name, which comes first in an argument list and is not read as an
    // option.
    arguments.prepend(QStringLiteral("lumatrak"));
    const headless::CommandLine line = headless::parseCommandLine(arguments);
    QCOMPARE(line.command, command);
    // Ties the two results together: there is an error text exactly when the command is Invalid.
    QCOMPARE(line.error.isEmpty(), command != Command::Invalid);
}

void TstCommandLine::runOptions()
{
    // Mixes both spellings, --run=VALUE and --task VALUE, in one call, so either must work beside
    // the other.
    const headless::CommandLine line = headless::parseCommandLine(
        {"lumatrak", "--run=dir/p.ini", "--task", "-style", "--port=COM20", "--baud", "14400", "--period", "250",
         "--simulate", "--reconnect", "--quiet", "--changed-only"});
    QCOMPARE(line.command, Command::Run);
    const headless::RunOptions& o = line.run;
    QCOMPARE(o.profile, QStringLiteral("dir/p.ini"));
    QCOMPARE(o.task, QStringLiteral("-style"));  // a value, whatever it looks like
    QCOMPARE(o.port, QStringLiteral("COM20"));
    // The speed is optional: it holds a value only when --baud was given, and the second call
    // below checks that it stays empty otherwise.
    QCOMPARE(o.baud, std::optional<int>(14400));
    QCOMPARE(o.periodMs, 250);
    QVERIFY(!o.once);
    QVERIFY(o.simulate && o.reconnect && o.quiet && o.changedOnly);

    // The same options in another order, with --once first: the order of the options does not
    // matter, and flags that are not given stay off.
    const headless::CommandLine once =
        headless::parseCommandLine({"lumatrak", "--once", "--port", "COM1", "--task", "x", "--run", "p.ini"});
    QCOMPARE(once.command, Command::Run);
    QVERIFY(once.run.once);
    QVERIFY(!once.run.baud);
    QVERIFY(!once.run.simulate && !once.run.reconnect && !once.run.quiet && !once.run.changedOnly);
}

void TstCommandLine::runErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // Complete except for the mode, so each row built on it fails for the one reason it adds, and
    // on its own it shows the missing mode.
    const QStringList base{"--run", "p.ini", "--task", "Chrome", "--port", "COM1"};
    QTest::newRow("no mode") << base << "give either --period MS or --once";
    QTest::newRow("both modes") << base + QStringList{"--once", "--period", "100"} << "give either --period MS or --once";
    // 0 and 1000001 lie one step outside the accepted range on either side.
    QTest::newRow("period zero") << base + QStringList{"--period", "0"} << "--period wants milliseconds, 1 .. 1000000, not '0'";
    QTest::newRow("period too long") << base + QStringList{"--period", "1000001"}
                                     << "--period wants milliseconds, 1 .. 1000000, not '1000001'";
    // $64 would be 100 in hex, well within the range; it is refused for its notation, and the
    // message quotes it as typed.
    QTest::newRow("period in hex") << base + QStringList{"--period", "$64"} << "--period wants milliseconds, 1 .. 1000000, not '$64'";
    QTest::newRow("speed not in the list") << base + QStringList{"--once", "--baud", "12345"}
                                           << "--baud wants one of 4800, 9600, 14400, 19200, 38400, 57600, 115200, not '12345'";
    // Numbering starts at COM1. A device path is refused in the same way, since the option takes
    // COM names.
    QTest::newRow("port COM0") << QStringList{"--run", "p.ini", "--task", "x", "--port", "COM0", "--once"}
                               << "--port wants COM1 .. COM256, not 'COM0'";
    QTest::newRow("port as a device") << QStringList{"--run", "p.ini", "--task", "x", "--port", "/dev/ttyACM0", "--once"}
                                      << "--port wants COM1 .. COM256, not '/dev/ttyACM0'";
    QTest::newRow("no profile") << QStringList{"--task", "x", "--port", "COM1", "--once"} << "--run PROFILE.ini is missing";
    // An empty title is an error of its own, told apart from a missing option, whose message says
    // "is missing".
    QTest::newRow("empty task") << QStringList{"--run", "p.ini", "--task", "", "--port", "COM1", "--once"}
                                << "--task needs a part of the window's title";
    QTest::newRow("no port") << QStringList{"--run", "p.ini", "--task", "x", "--once"} << "--port is missing";
    // The option is the last argument, so there is nothing after it to take as a value.
    QTest::newRow("value missing at the end") << base + QStringList{"--period"} << "--period needs a value";
    QTest::newRow("twice") << base + QStringList{"--once", "--once"} << "--once is given twice";
    QTest::newRow("only changed frames of one picture") << base + QStringList{"--once", "--changed-only"}
                                                        << "--changed-only is for automatic mode (--period MS), not --once";
    QTest::newRow("unknown") << base + QStringList{"--once", "--fast"} << "unknown argument '--fast'";
    // The same -platform opens the window when it stands without run options. Here --once makes
    // the line a run, and a run accepts no Qt options.
    QTest::newRow("Qt's option named as written") << QStringList{"-platform", "xcb", "--once"} << "unknown argument '-platform'";
    // The = form is for options that take a value; with a flag the whole argument is reported,
    // including the part after the sign.
    QTest::newRow("a flag with a value") << base + QStringList{"--once=1"} << "unknown argument '--once=1'";
    QTest::newRow("end of options") << base + QStringList{"--once", "--"} << "unknown argument '--'";
}

void TstCommandLine::runErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    arguments.prepend(QStringLiteral("lumatrak"));
    const headless::CommandLine line = headless::parseCommandLine(arguments);
    QCOMPARE(line.command, Command::Invalid);
    QCOMPARE(line.error, error);
}

// The example systemd unit's command line is a valid run.
void TstCommandLine::exampleUnitRuns()
{
    // The path comes from a macro set by the build, so the test finds the unit whatever the
    // working directory is.
    QFile unit(QStringLiteral(LUMATRAK_SOURCE_DIR "/contrib/lumatrak.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    // Multiline mode lets ^ and $ match at each line of the unit instead of at the ends of the
    // text.
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^ExecStart=(.*)$"), QRegularExpression::MultilineOption).match(text);
    QVERIFY(exec.hasMatch());
    QString line = exec.captured(1);
    // systemd replaces %h with the user's home directory before it starts the program; any fixed
    // path does for the test, as long as the expected profile below uses the same one.
    line.replace(QStringLiteral("%h"), QStringLiteral("/home/someone"));
    // Splits at plain spaces and knows no quoting, so an argument with a space inside quotes would
    // fall apart here. The first word is the program, as the parser expects.
    const headless::CommandLine parsed = headless::parseCommandLine(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(parsed.command, Command::Run);
    QCOMPARE(parsed.run.profile, QStringLiteral("/home/someone/.config/lumatrak/profile.ini"));
    QVERIFY(parsed.run.reconnect);
    // Bad arguments (2) are not retried.
    QVERIFY(text.contains(QStringLiteral("\nRestartPreventExitStatus=2\n")));
}

// Parsing touches no window, so the tests run without a display.
QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_command_line.moc"
