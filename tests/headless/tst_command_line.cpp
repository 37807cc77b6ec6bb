#include <QTest>

#include "app/headless/CommandLine.h"

using headless::Command;

Q_DECLARE_METATYPE(headless::Command)

class TstCommandLine : public QObject {
    Q_OBJECT
private slots:
    void command_data();
    void command();
};

void TstCommandLine::command_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Command>("command");
    QTest::newRow("nothing: the window") << QStringList{} << Command::Window;
    QTest::newRow("Qt's own options: the window") << QStringList{"-platform", "offscreen"} << Command::Window;
    QTest::newRow("--help") << QStringList{"--help"} << Command::Help;
    QTest::newRow("-h") << QStringList{"-h"} << Command::Help;
    QTest::newRow("--version") << QStringList{"--version"} << Command::Version;
    QTest::newRow("--version with more") << QStringList{"--version", "x"} << Command::Invalid;
    QTest::newRow("--help after another") << QStringList{"-platform", "--help"} << Command::Invalid;
    QTest::newRow("options are whole words") << QStringList{"--versions"} << Command::Window;
}

void TstCommandLine::command()
{
    QFETCH(QStringList, arguments);
    QFETCH(Command, command);
    arguments.prepend(QStringLiteral("lumatrak"));
    const headless::CommandLine line = headless::parseCommandLine(arguments);
    QCOMPARE(line.command, command);
    QCOMPARE(line.error.isEmpty(), command != Command::Invalid);
}

QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_command_line.moc"
