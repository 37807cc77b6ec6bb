// The virtual-port rules on plain values, and their lookup on real folders, links and locks.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "ports/PortRules.h"
#include "ports/PortSystem.h"

using ports::FolderVerdict;

// QTest data columns keep their values by metatype, so an enum used in addColumn and QFETCH is
// declared as one. The macro specialises a Qt template and therefore stands at global scope.
Q_DECLARE_METATYPE(ports::FolderVerdict)

namespace {

// Folder owners as the rule table names them; uidOf turns them into numbers relative to kUid.
enum class Owner { Self, Root, Other };

// The user the pure rule tests pretend to be, whoever runs them. The expected "/tmp/lumatrak-1000"
// strings in runtimeFolderFrom_data spell the same number, so change both together.
constexpr unsigned kUid = 1000;

unsigned uidOf(Owner owner)
{
    switch (owner) {
    case Owner::Self:
        return kUid;
    case Owner::Root:
        return 0;
    case Owner::Other:
        return kUid + 1;
    }
    // Reached only by a value outside the enumerators; 1002 matches none of the three owners.
    return kUid + 2;
}

// Paths go to the port functions in the file system's encoding, the same bytes that symlink and
// chmod get elsewhere in these tests.
std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool setMode(const QString& path, int mode)
{
    // chmod sets exactly these bits, whereas the mode given when a folder is created is cut by the
    // umask.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// <runtime>/lumatrak/ports with every folder private, and the file <runtime>/device to link to.
bool makePortsFolder(const QString& runtime)
{
    const QString ports = runtime + "/lumatrak/ports";
    if (!QDir().mkpath(ports))
        return false;
    // mkpath leaves modes that depend on the umask, so each level is set by hand; one
    // group-writable level would make the lookup ignore the links.
    for (const QString& folder : {runtime, runtime + "/lumatrak", ports})
        if (!setMode(folder, 0700))
            return false;
    QFile device(runtime + "/device");
    // Opening for writing creates the empty file, and the destructor closes it. Links need an
    // existing target, not a real device.
    return device.open(QIODevice::WriteOnly);
}

}  // namespace

Q_DECLARE_METATYPE(Owner)

class TstPorts : public QObject {
    Q_OBJECT
private slots:
    // QTest calls a slot once for each row that the slot of the same name plus _data adds; slots
    // without such a partner run once.
    void portNumber_data();
    void portNumber();
    void portsBeyondList();
    void systemPortsIn();
    void runtimeFolderFrom_data();
    void runtimeFolderFrom();
    void runtimeFolderReadsTheEnvironment();
    void folderNames();
    void folderRules_data();
    void folderRules();
    void resolvePortIn_data();
    void resolvePortIn();
    void resolvePortSkipsLinkOfDeadBoard_data();
    void resolvePortSkipsLinkOfDeadBoard();
};

// 0 stands for "no such port". The rows sit on both sides of each limit: COM20 and COM21 for the
// list, COM256 and COM257 for all ports.
void TstPorts::portNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");      // portNumber: COM1 .. COM256
    QTest::addColumn<int>("listNumber");  // listPortNumber: COM1 .. COM20
    QTest::newRow("COM1") << "COM1" << 1 << 1;
    QTest::newRow("COM9") << "COM9" << 9 << 9;
    QTest::newRow("COM10") << "COM10" << 10 << 10;
    QTest::newRow("COM20") << "COM20" << 20 << 20;
    QTest::newRow("COM21") << "COM21" << 21 << 0;
    QTest::newRow("COM100") << "COM100" << 100 << 0;
    QTest::newRow("COM256") << "COM256" << 256 << 0;
    QTest::newRow("COM257") << "COM257" << 0 << 0;
    QTest::newRow("COM1000") << "COM1000" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("COM0") << "COM0" << 0 << 0;
    // A leading zero is refused, so that one port has just one spelling.
    QTest::newRow("COM01") << "COM01" << 0 << 0;
    QTest::newRow("COM023") << "COM023" << 0 << 0;
    QTest::newRow("lower_case") << "com1" << 0 << 0;
    QTest::newRow("trailing_blank") << "COM1 " << 0 << 0;
    QTest::newRow("COM") << "COM" << 0 << 0;
    QTest::newRow("typed_text") << "/dev/ttyS0" << 0 << 0;
    QTest::newRow("COM2x") << "COM2x" << 0 << 0;
    // Ends in a digit, so a check of the last character alone would let it through.
    QTest::newRow("COM2x1") << "COM2x1" << 0 << 0;
}

void TstPorts::portNumber()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(int, listNumber);
    QCOMPARE(ports::portNumber(name.toStdString()), number);
    QCOMPARE(ports::listPortNumber(name.toStdString()), listNumber);
}

void TstPorts::portsBeyondList()
{
    using Names = std::vector<std::string>;
    QCOMPARE(ports::portsBeyondList({}), Names{});
    // COM20 is the last port of the list, so nothing here lies beyond it.
    QCOMPARE(ports::portsBeyondList({"COM3", "COM20", "COM1"}), Names{});
    // By number, not by text; each once; what is no port name is left out.
    QCOMPARE(ports::portsBeyondList({"COM100", "COM23", "COM3", "COM21", "COM23", "COM257", "junk", "COM022", "COM9"}),
             (Names{"COM21", "COM23", "COM100"}));
}

void TstPorts::systemPortsIn()
{
    // Stands in for /dev. The scan is expected to go by file name, so plain empty files will do.
    QTemporaryDir dev;
    QTemporaryDir runtime;
    QVERIFY(dev.isValid() && runtime.isValid());
    // Device N is port N + 1: ttyACM0 gives COM1, ttyACM20 gives COM21 and ttyACM255 gives COM256.
    // ttyACM256 would be COM257 and drops out, as do the malformed suffix, the missing one and the
    // other device families.
    for (const char* name : {"ttyACM0", "ttyACM20", "ttyACM255", "ttyACM256", "ttyACM01", "ttyACM", "ttyACMx",
                             "ttyS0", "ttyUSB22"}) {
        QFile file(dev.path() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(makePortsFolder(runtime.path()));
    const QString portsDir = runtime.path() + "/lumatrak/ports";
    const QString device = runtime.path() + "/device";
    const auto link = [&](const QString& name, const QString& target) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(portsDir + "/" + name).constData()) == 0;
    };
    QVERIFY(link("COM23", device));
    QVERIFY(link("COM2", device));
    // Nothing creates "gone", so this link dangles and COM24 must not be reported.
    QVERIFY(link("COM24", runtime.path() + "/gone"));
    // The target exists, but the leading zero makes the name no port.
    QVERIFY(link("COM025", device));
    QVERIFY(link("other", device));

    // Sorted as text to make the comparison independent of the order in which the folder is read;
    // the order of the result itself is therefore not tested.
    const auto found = [&](const QString& runtimeFolder, unsigned uid) {
        std::vector<std::string> names = ports::systemPortsIn(local(dev.path()), local(runtimeFolder), uid);
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    // COM2 and COM23 come from links, the other three from device files. The real uid is passed
    // because the temporary folders belong to the user running the test.
    QCOMPARE(found(runtime.path(), unsigned(::getuid())), (Names{"COM1", "COM2", "COM21", "COM23", "COM256"}));
    // Links in folders another user could change are no ports.
    QVERIFY(setMode(portsDir, 0777));
    QCOMPARE(found(runtime.path(), unsigned(::getuid())), (Names{"COM1", "COM21", "COM256"}));
    // With no runtime folder the scan still reports the device files.
    QCOMPARE(found(QString(), unsigned(::getuid())), (Names{"COM1", "COM21", "COM256"}));
    QVERIFY(setMode(portsDir, 0700));
}

void TstPorts::runtimeFolderFrom_data()
{
    // Tells an unset variable from an empty one, which the value column alone cannot do.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute") << true << QByteArray("/run/user/4242") << "/run/user/4242";
    QTest::newRow("unset") << false << QByteArray() << "/tmp/lumatrak-1000";
    QTest::newRow("empty") << true << QByteArray("") << "/tmp/lumatrak-1000";
    QTest::newRow("relative") << true << QByteArray("relative/dir") << "/tmp/lumatrak-1000";
}

void TstPorts::runtimeFolderFrom()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    // constData() of a default-constructed QByteArray is not null, so the unset case has to pass
    // nullptr itself.
    QCOMPARE(QString::fromStdString(ports::runtimeFolderFrom(set ? value.constData() : nullptr, kUid)), expected);
}

// Same rules as runtimeFolderFrom, but through the process environment; the fallback name
// therefore carries the real uid instead of kUid.
void TstPorts::runtimeFolderReadsTheEnvironment()
{
    envtest::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    QCOMPARE(ports::runtimeFolder(), std::string("/run/user/4242"));
    runtime.set("relative/dir");
    QCOMPARE(ports::runtimeFolder(), "/tmp/lumatrak-" + std::to_string(::getuid()));
    runtime.unset();
    QCOMPARE(ports::runtimeFolder(), "/tmp/lumatrak-" + std::to_string(::getuid()));
}

void TstPorts::folderNames()
{
    QCOMPARE(ports::lumatrakFolder("/run/user/7"), std::string("/run/user/7/lumatrak"));
    QCOMPARE(ports::portsFolder("/run/user/7"), std::string("/run/user/7/lumatrak/ports"));
    // resolvePortSkipsLinkOfDeadBoard spells ".COM2.lock" by hand, so a change to this pattern has
    // to be made there too.
    QCOMPARE(ports::lockFileName("COM12"), std::string(".COM12.lock"));
}

// The expected verdicts fix an order of checks: not a folder first, then the owner, then write
// access by others. A root-owned 01777 folder is thus OtherOwner as a private folder, not
// OthersCanWrite.
void TstPorts::folderRules_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<FolderVerdict>("asPrivate");  // lumatrak/ and ports/
    QTest::addColumn<FolderVerdict>("asRuntime");
    const auto safe = FolderVerdict::Safe, other = FolderVerdict::OtherOwner, write = FolderVerdict::OthersCanWrite,
               none = FolderVerdict::NotFolder;
    QTest::newRow("own_0700") << true << Owner::Self << 0700 << safe << safe;
    QTest::newRow("own_readable_by_all") << true << Owner::Self << 0755 << safe << safe;
    QTest::newRow("own_group_writable") << true << Owner::Self << 0770 << write << write;
    // 0703 gives others write and search but no read, so the write bit has to be tested by itself.
    QTest::newRow("own_world_writable") << true << Owner::Self << 0703 << write << write;
    // In a sticky folder other users cannot rename or delete entries they do not own, so the
    // runtime folder may be writable by all. The private folders get no such exception.
    QTest::newRow("own_sticky_like_tmp") << true << Owner::Self << 01777 << write << safe;
    QTest::newRow("root_sticky_like_tmp") << true << Owner::Root << 01777 << other << safe;
    QTest::newRow("other_sticky") << true << Owner::Other << 01777 << other << other;
    QTest::newRow("other_0700") << true << Owner::Other << 0700 << other << other;
    // Root is accepted as owner only together with the sticky bit.
    QTest::newRow("root_0755_not_sticky") << true << Owner::Root << 0755 << other << other;
    QTest::newRow("other_writable_sticky_bit_only") << true << Owner::Other << 01700 << other << other;
    QTest::newRow("not_a_folder") << false << Owner::Self << 0700 << none << none;
    QTest::newRow("sticky_not_a_folder") << false << Owner::Self << 01777 << none << none;
}

void TstPorts::folderRules()
{
    QFETCH(bool, folder);
    QFETCH(Owner, owner);
    QFETCH(int, mode);
    QFETCH(FolderVerdict, asPrivate);
    QFETCH(FolderVerdict, asRuntime);
    // The mode holds permission bits only; whether it is a folder travels in the separate flag.
    const ports::FolderStatus status {folder, uidOf(owner), unsigned(mode)};
    QCOMPARE(ports::checkPrivateFolder(status, kUid), asPrivate);
    QCOMPARE(ports::checkRuntimeFolder(status, kUid), asRuntime);
}

// Two outcomes besides the link: a valid name without a usable link falls back to /dev/ttyACM(N -
// 1), so COM3 gives ttyACM2, and a name that is no port gives an empty string.
void TstPorts::resolvePortIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<int>("lumatrakMode");
    QTest::addColumn<int>("portsMode");
    QTest::addColumn<QString>("link");    // link created in ports, "" for none
    QTest::addColumn<bool>("dangling");   // link to a target that does not exist
    QTest::addColumn<bool>("otherUser");  // the folders belong to someone else
    QTest::addColumn<QString>("expected");  // "<virtual>" for the link
    QTest::newRow("link_in_safe_folder") << "COM1" << 0700 << 0700 << 0700 << "COM1" << false << false << "<virtual>";
    QTest::newRow("readable_by_others_is_fine") << "COM2" << 0755 << 0755 << 0755 << "COM2" << false << false << "<virtual>";
    QTest::newRow("COM20_link") << "COM20" << 0700 << 0700 << 0700 << "COM20" << false << false << "<virtual>";
    QTest::newRow("ports_group_writable") << "COM1" << 0700 << 0700 << 0770 << "COM1" << false << false << "/dev/ttyACM0";
    QTest::newRow("ports_world_writable") << "COM1" << 0700 << 0700 << 0703 << "COM1" << false << false << "/dev/ttyACM0";
    // 0720 lets the group write one level above ports, where it could replace the whole ports
    // folder.
    QTest::newRow("lumatrak_group_writable") << "COM1" << 0700 << 0720 << 0700 << "COM1" << false << false << "/dev/ttyACM0";
    QTest::newRow("runtime_world_writable") << "COM1" << 0777 << 0700 << 0700 << "COM1" << false << false << "/dev/ttyACM0";
    // Differs from the row before only in the sticky bit, which turns the refusal into acceptance.
    QTest::newRow("runtime_sticky_like_tmp") << "COM1" << 01777 << 0700 << 0700 << "COM1" << false << false << "<virtual>";
    QTest::newRow("folders_of_another_user") << "COM1" << 0700 << 0700 << 0700 << "COM1" << false << true << "/dev/ttyACM0";
    QTest::newRow("link_missing") << "COM3" << 0700 << 0700 << 0700 << "" << false << false << "/dev/ttyACM2";
    QTest::newRow("other_port_linked") << "COM4" << 0700 << 0700 << 0700 << "COM1" << false << false << "/dev/ttyACM3";
    QTest::newRow("dangling_link") << "COM1" << 0700 << 0700 << 0700 << "COM1" << true << false << "/dev/ttyACM0";
    QTest::newRow("COM20_device") << "COM20" << 0700 << 0700 << 0700 << "" << false << false << "/dev/ttyACM19";
    QTest::newRow("empty_name") << "" << 0700 << 0700 << 0700 << "" << false << false << "";
    QTest::newRow("COM0") << "COM0" << 0700 << 0700 << 0700 << "" << false << false << "";
    QTest::newRow("COM21_device") << "COM21" << 0700 << 0700 << 0700 << "" << false << false << "/dev/ttyACM20";
    QTest::newRow("COM23_link") << "COM23" << 0700 << 0700 << 0700 << "COM23" << false << false << "<virtual>";
    QTest::newRow("COM257") << "COM257" << 0700 << 0700 << 0700 << "" << false << false << "";
    // The link exists and its folders pass, so the name alone must cause the refusal.
    QTest::newRow("typed_text_even_if_linked") << "ttyUSB0" << 0700 << 0700 << 0700 << "ttyUSB0" << false << false << "";
}

void TstPorts::resolvePortIn()
{
    QFETCH(QString, name);
    QFETCH(int, runtimeMode);
    QFETCH(int, lumatrakMode);
    QFETCH(int, portsMode);
    QFETCH(QString, link);
    QFETCH(bool, dangling);
    QFETCH(bool, otherUser);
    QFETCH(QString, expected);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString lumatrak = runtime.path() + "/lumatrak";
    const QString portsDir = lumatrak + "/ports";
    QVERIFY(QDir().mkpath(portsDir));
    const QString target = runtime.path() + (dangling ? "/gone" : "/device");
    if (!dangling) {
        QFile device(target);
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    if (!link.isEmpty())
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(portsDir + "/" + link).constData()) == 0);
    // Modes go on once the folders and the link exist, from the innermost folder outwards, so that
    // no outer mode can get in the way of reaching an inner one.
    QVERIFY(setMode(portsDir, portsMode));
    QVERIFY(setMode(lumatrak, lumatrakMode));
    QVERIFY(setMode(runtime.path(), runtimeMode));

    // Giving the folders to someone else would need root, so the lookup is told a different uid
    // instead.
    const unsigned uid = otherUser ? unsigned(::getuid()) + 1 : unsigned(::getuid());
    if (expected == "<virtual>")
        expected = portsDir + "/" + name;
    const std::string device = ports::resolvePortIn(name.toStdString(), local(runtime.path()), uid);
    // Restored before the comparison, because a failing QCOMPARE returns from the function at
    // once.
    setMode(runtime.path(), 0700);
    QCOMPARE(QFile::decodeName(QByteArray::fromStdString(device)), expected);
}

void TstPorts::resolvePortSkipsLinkOfDeadBoard_data()
{
    QTest::addColumn<bool>("lockFile");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("virtualPort");
    // The three states of the lock: held means a live board, present but free means the board died
    // and its link is stale, and absent leaves the link valid.
    QTest::newRow("board running") << true << true << true;
    QTest::newRow("board died") << true << false << false;
    QTest::newRow("no lock file") << false << false << true;
}

void TstPorts::resolvePortSkipsLinkOfDeadBoard()
{
    QFETCH(bool, lockFile);
    QFETCH(bool, held);
    QFETCH(bool, virtualPort);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(makePortsFolder(runtime.path()));
    const QString portsDir = runtime.path() + "/lumatrak/ports";
    QVERIFY(::symlink(QFile::encodeName(runtime.path() + "/device").constData(),
                      QFile::encodeName(portsDir + "/COM2").constData()) == 0);
    int fd = -1;
    if (lockFile) {
        fd = ::open(QFile::encodeName(portsDir + "/.COM2.lock").constData(), O_CREAT | O_RDWR, 0600);
        QVERIFY(fd >= 0);
        // The kernel drops a flock when its last descriptor closes, so a file left unlocked is
        // just what a dead process leaves behind.
        if (held)
            QCOMPARE(::flock(fd, LOCK_EX), 0);
    }
    const std::string expected = virtualPort ? local(portsDir) + "/COM2" : std::string("/dev/ttyACM1");
    // The lock is tested through a descriptor of its own, as another process would.
    const std::string found = ports::resolvePortIn("COM2", local(runtime.path()), unsigned(::getuid()));
    // Closing releases the lock, so it must follow the lookup, or "board running" would look like
    // "board died". It precedes QCOMPARE, whose early return would leak the descriptor.
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(found, expected);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TstPorts)
#include "tst_ports.moc"
