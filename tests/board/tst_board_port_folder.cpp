// The board's virtual port: its link goes when the board leaves; unsafe folders on the way are
// refused, a live port is not taken over, a stale link is replaced, a plain file is not.
#include <QTest>

#include "BoardProcessFixture.h"

using namespace boardproctest;

namespace {

// Which folder on the way to the port is unsafe.
enum class Layout { Runtime0777, Ports0770, LumatrakLink, PortsOtherUser };

}  // namespace

// Makes Layout usable as a QTest column; the macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Layout)

class TestBoardPortFolder : public BoardProcessFixture {
    Q_OBJECT
private slots:
    void leavingRemovesTheLink_data();
    void leavingRemovesTheLink();
    void unsafeFolderRefused_data();
    void unsafeFolderRefused();
    void stickyRuntimeFolderAccepted();
    void livePortRefused();
    void staleLinkReplaced();
    void plainFileNotReplaced();
    void makesPrivateFolders();
};

void TestBoardPortFolder::leavingRemovesTheLink_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("flooded");  // a host writes thousands of searches and reads nothing
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, host reads nothing") << int(SIGTERM) << true;
    QTest::newRow("SIGINT, host reads nothing") << int(SIGINT) << true;
}

// Ends a running board with the row's signal and checks that it left by itself, took its link
// along and still printed its summary.
void TestBoardPortFolder::leavingRemovesTheLink()
{
    QFETCH(int, signal);
    QFETCH(bool, flooded);
    QTemporaryDir dir;
    BoardProcess board(kBinary, makeRuntime(dir));
    QString error;
    QVERIFY2(board.start({"--headless", "--quiet", "--port", "COM20"}, &error), qPrintable(error));
    // Shows that the link was there, so that its absence at the end means the board removed it.
    QVERIFY(QFileInfo(board.linkPath()).isSymLink());
    TtyHost host;
    if (flooded) {
        // The host's side of the line fills with replies; the board must not wait on it.
        QVERIFY(host.open(board.linkPath()));
        // 20000 searches of 10 bytes each make 200000 bytes to offer.
        QByteArray searches;
        for (int i = 0; i < 20000; ++i)
            searches += "LM_SEARCH\r";
        qsizetype sent = 0;
        // Each round writes what the line takes without waiting, then gives the board 20 ms to
        // read some of it. The number of rounds is limited because a full line may stop taking
        // bytes for good.
        for (int round = 0; round < 50 && sent < searches.size(); ++round) {
            sent += host.writeWhatFits(searches.mid(sent));
            QTest::qWait(20);
        }
        // At 10 bytes a search, this means at least 1000 searches went out; with fewer the row
        // would not show a flooded line.
        QVERIFY(sent > 10000);
    }
    QVERIFY(board.signal(signal));
    QVERIFY(board.waitForExit());
    // A process ended by a signal it does not handle is reported as CrashExit, so this shows that
    // the board caught the signal.
    QCOMPARE(board.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process().exitCode(), 0);
    // Asks for the link itself: exists() follows links and would also be false for a link left
    // behind whose device has gone.
    QVERIFY(!QFileInfo(board.linkPath()).isSymLink());
    // Nothing of the board is left in the ports folder.
    QCOMPARE(QDir(QFileInfo(board.linkPath()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                  | QDir::NoDotAndDotDot),
             QStringList{});
    // How many bytes the board read before the signal varies when flooded, so only the frame count
    // is compared then.
    QVERIFY2(board.out().contains(flooded ? QStringLiteral("summary: frames=0 ")
                                          : QStringLiteral("summary: frames=0 bytes=0 incomplete=0")),
             qPrintable(board.out()));
}

void TestBoardPortFolder::stickyRuntimeFolderAccepted()
{
    // A runtime folder like /tmp: writable by all but sticky, so nobody else can move our folders.
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    // The leading 1 is the sticky bit. The same mode without it, 0777, is refused in
    // unsafeFolderRefused().
    QCOMPARE(chmod(runtime.toLocal8Bit().constData(), 01777), 0);
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--port", "COM2"}, &error), qPrintable(error));
    QCOMPARE(QFileInfo(board.linkPath()).symLinkTarget(), board.devicePath());
    struct stat st {};
    QCOMPARE(stat((runtime + "/lumatrak/ports").toLocal8Bit().constData(), &st), 0);
    // A runtime folder open to all must not make the folders below it any less private.
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

void TestBoardPortFolder::unsafeFolderRefused_data()
{
    QTest::addColumn<Layout>("layout");
    // Part of the board's error text that names the reason, so that a refusal for some other
    // reason fails the row.
    QTest::addColumn<QString>("message");
    QTest::newRow("runtime folder writable by all") << Layout::Runtime0777 << "group or others can write it";
    QTest::newRow("ports folder writable by the group") << Layout::Ports0770 << "group or others can write it";
    QTest::newRow("lumatrak folder is a link") << Layout::LumatrakLink << "not a plain folder";
    QTest::newRow("ports folder of another user") << Layout::PortsOtherUser << "belongs to another user";
}

void TestBoardPortFolder::unsafeFolderRefused()
{
    QFETCH(Layout, layout);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString runtime = makeRuntime(dir);
    const QByteArray lumatrak = (runtime + "/lumatrak").toLocal8Bit();
    const QByteArray ports = (runtime + "/lumatrak/ports").toLocal8Bit();
    switch (layout) {
    case Layout::Runtime0777:
        QCOMPARE(chmod(runtime.toLocal8Bit().constData(), 0777), 0);
        break;
    case Layout::Ports0770:
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(ports)));
        // mkpath() leaves the mode to the umask. Making this folder private leaves the ports
        // folder as the only one to object to.
        QCOMPARE(chmod(lumatrak.constData(), 0700), 0);
        QCOMPARE(chmod(ports.constData(), 0770), 0);
        break;
    case Layout::LumatrakLink: {
        const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // The link leads to a real folder, so the board can only notice it by looking at the link
        // and not at its target.
        QCOMPARE(symlink(elsewhere.toLocal8Bit().constData(), lumatrak.constData()), 0);
        break;
    }
    case Layout::PortsOtherUser:
        // Only root may give a folder to another user, so the row needs a different layout for
        // everybody else.
        if (geteuid() == 0) {
            QVERIFY(QDir().mkpath(QString::fromLocal8Bit(ports)));
            QCOMPARE(chmod(lumatrak.constData(), 0700), 0);
            QCOMPARE(chmod(ports.constData(), 0700), 0);
            QCOMPARE(chown(ports.constData(), 65534, 65534), 0);
        } else {
            // Without the right to give a folder away, take one that is root's.
            runtime = QStringLiteral("/");
        }
        break;
    }
    // Made after the switch, because one of the layouts changes the runtime folder.
    BoardProcess board(kBinary, runtime);
    const int rc = board.runToExit({"--headless"});
    // runToExit() gives -1 for a board that hangs or crashes, which does not count as a refusal.
    QVERIFY2(rc != 0 && rc != -1, qPrintable(QString::number(rc)));
    QVERIFY2(board.err().contains(message), qPrintable(board.err()));
    QVERIFY(board.err().contains(QStringLiteral("refusing")));
    QVERIFY(!QFileInfo(QString::fromLocal8Bit(ports) + "/COM1").isSymLink());
    // The arrow is part of the line that announces a port, so none may have been offered.
    QVERIFY(!board.out().contains(QStringLiteral("->")));
}

void TestBoardPortFolder::livePortRefused()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess first(kBinary, runtime);
    QString error;
    QVERIFY2(first.start({"--headless", "--port", "COM4"}, &error), qPrintable(error));
    // Both boards share the runtime folder and so want the same link, while the first is still
    // running.
    BoardProcess second(kBinary, runtime);
    QCOMPARE(second.runToExit({"--headless", "--port", "COM4"}), 1);
    QVERIFY2(second.err().contains(QStringLiteral("COM4 is in use by another board (pid %1)")
                                       .arg(first.process().processId())),
             qPrintable(second.err()));
    // The refused board must have left the first one's link as it was.
    QCOMPARE(QFileInfo(first.linkPath()).symLinkTarget(), first.devicePath());
    // Another port is free.
    BoardProcess third(kBinary, runtime);
    QVERIFY2(third.start({"--headless", "--port", "COM5"}, &error), qPrintable(error));
    // Boards side by side in one runtime folder each need a device of their own.
    QVERIFY(third.devicePath() != first.devicePath());
}

void TestBoardPortFolder::staleLinkReplaced()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    const QString ports = makePorts(runtime);
    QVERIFY(!ports.isEmpty());
    // symlink() does not check its target. A link to a device that is not there looks like one
    // left by a board that died without cleaning up.
    QCOMPARE(symlink("/dev/pts/999999", (ports + "/COM5").toLocal8Bit().constData()), 0);
    BoardProcess board(kBinary, runtime);
    QString error;
    QVERIFY2(board.start({"--headless", "--port", "COM5"}, &error), qPrintable(error));
    QCOMPARE(QFileInfo(board.linkPath()).symLinkTarget(), board.devicePath());
    // start() returns on a line from standard output, so this message on standard error may be
    // collected only later.
    QVERIFY(board.waitForErr(QStringLiteral("replaced the stale link")));
    TtyHost host;
    QVERIFY(host.open(board.linkPath()));
    // An answer through the link proves that it now leads to the running board.
    QVERIFY(host.write("LM_SEARCH\r"));
    QCOMPARE(host.readReply(), QByteArray("LM_SEARCH_OK\r\n"));
}

void TestBoardPortFolder::plainFileNotReplaced()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    const QString ports = makePorts(runtime);
    QVERIFY(!ports.isEmpty());
    QFile file(ports + "/COM6");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mine");
    // Closing writes the text out before the board starts, and lets the same object be opened for
    // reading below.
    file.close();
    BoardProcess board(kBinary, runtime);
    QCOMPARE(board.runToExit({"--headless", "--port", "COM6"}), 1);
    QVERIFY2(board.err().contains(QStringLiteral("exists and is not a link")), qPrintable(board.err()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The same four bytes show that the board neither replaced nor emptied the file.
    QCOMPARE(file.readAll(), QByteArray("mine"));
}

void TestBoardPortFolder::makesPrivateFolders()
{
    QTemporaryDir dir;
    const QString runtime = makeRuntime(dir);
    BoardProcess board(kBinary, runtime);
    QString error;
    // Only the runtime folder exists so far, so the board has to make both folders below it.
    QVERIFY2(board.start({"--headless"}, &error), qPrintable(error));
    for (const QString& folder : {runtime + "/lumatrak", runtime + "/lumatrak/ports"}) {
        struct stat st {};
        // lstat() does not follow links, so a link to a folder would fail the S_ISDIR check.
        QCOMPARE(lstat(folder.toLocal8Bit().constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QCOMPARE(st.st_uid, getuid());
    }
}

// No display is needed: a core application is enough for QProcess and the timed waits.
QTEST_GUILESS_MAIN(TestBoardPortFolder)
#include "tst_board_port_folder.moc"
