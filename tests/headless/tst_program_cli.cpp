// The program's command line, run as the real binary with no display at all.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

// What the program wrote to a pipe: UTF-8, with the platform's line ends (CR LF on Windows).
QString text(const QByteArray& bytes)
{
    QString decoded = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    decoded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return decoded;
}

struct Result {
    int exitCode = -1;
    QString out, err;
};

Result runProgram(const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUMATRAK_BINARY), arguments);
    Result r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = text(p.readAllStandardOutput());
    r.err = text(p.readAllStandardError());
    return r;
}

}  // namespace

class TstProgramCli : public QObject {
    Q_OBJECT
private slots:
    void version();
    void help();
    void wrongLine();
    void argumentsOutsideTheCodePage();
};

void TstProgramCli::version()
{
    const Result r = runProgram({"--version"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("lumatrak " LUMATRAK_VERSION "\n"));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
}

void TstProgramCli::help()
{
    for (const char* option : {"--help", "-h"}) {
        const Result r = runProgram({QString::fromLatin1(option)});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("usage: lumatrak")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("--version")));
        // The stops a service manager or a closed terminal sends.
        QVERIFY(r.out.contains(QStringLiteral("SIGINT, SIGTERM and SIGHUP end the run")));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }
}

void TstProgramCli::wrongLine()
{
    const Result r = runProgram({"--version", "--help"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    // One line that says what is wrong and where to look.
    QCOMPARE(r.err, QStringLiteral("lumatrak: --version takes no other arguments (see lumatrak --help)\n"));
}

void TstProgramCli::argumentsOutsideTheCodePage()
{
    // Neither the ANSI code page of a Western Windows nor Latin-1 can spell these: they reach
    // the program and come back in its message unchanged.
    const QString word = QStringLiteral("geöffnet-Ωλ-€");
    const Result r = runProgram({QStringLiteral("--version"), word});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QStringLiteral("lumatrak: unknown argument '%1' (see lumatrak --help)\n").arg(word));
}

QTEST_GUILESS_MAIN(TstProgramCli)
#include "tst_program_cli.moc"
