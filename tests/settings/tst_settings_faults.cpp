// Saves and loads that fail: unwritable folders and files, FIFOs, devices, links to them, a file
// size limit; the fields and the file on disk stay as they were.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "SettingsFiles.h"

using namespace settingstest;

namespace {

// Permission checks go by the effective user ID, so that is the one asked for. The rows that rely
// on missing permissions skip under root, where the open would succeed.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// What makes a save fail, and a load.
enum class SaveFault { ReadOnlyFolder, ReadOnlyFile, ParentIsFile, TargetIsFolder, WriteFails, Fifo, LinkToFifo, Device };

enum class LoadFault { Missing, Folder, Unreadable, Fifo, LinkToPtmx, DevNull };

}  // namespace

// addColumn and QFETCH carry the enums inside a QVariant, which needs them known to the meta type
// system. The macro has to stand at global scope, hence after the namespace is closed.
Q_DECLARE_METATYPE(SaveFault)
Q_DECLARE_METATYPE(LoadFault)

class TstSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    // The buttons, with real files.
    void saveFails_data();
    void saveFails();
    void loadFails_data();
    void loadFails();
};

void TstSettingsFaults::saveFails_data()
{
    QTest::addColumn<SaveFault>("how");
    QTest::newRow("read-only folder") << SaveFault::ReadOnlyFolder;
    QTest::newRow("read-only file") << SaveFault::ReadOnlyFile;
    QTest::newRow("parent is a regular file") << SaveFault::ParentIsFile;
    QTest::newRow("target is a folder") << SaveFault::TargetIsFolder;
    QTest::newRow("disk full while writing") << SaveFault::WriteFails;
    QTest::newRow("target is a FIFO") << SaveFault::Fifo;
    QTest::newRow("target links to a FIFO") << SaveFault::LinkToFifo;
    QTest::newRow("target is a device node") << SaveFault::Device;
}

// Builds the fault first, then queues the path as the save dialog's answer and clicks the button.
// The checks afterwards want one error naming that path and a disk that looks as before.
void TstSettingsFaults::saveFails()
{
    QFETCH(SaveFault, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray oldContent = "old settings\r\n";
    QString path = dir.filePath("sub/settings.ini");
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QVERIFY(writeBytes(path, oldContent));
    bool hasOld = true;

    if (how == SaveFault::ReadOnlyFolder || how == SaveFault::ReadOnlyFile) {
        if (runningAsRoot())
            QSKIP("root ignores permissions; the other rows make the save fail");
        // Mode 0500 lets the folder be entered and listed but not changed. For the file, note that
        // renaming a new one over it would need no write permission on it, so this row passes only
        // if the save heeds the file's own mode.
        const QString target = how == SaveFault::ReadOnlyFolder ? dir.filePath("sub") : path;
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
    } else if (how == SaveFault::ParentIsFile) {
        // The old settings file now stands where a folder is needed. hasOld skips the content
        // comparison, but the listing at the end still expects settings.ini.
        path = dir.filePath("sub/settings.ini/inner.ini");
        hasOld = false;
    } else if (how == SaveFault::TargetIsFolder) {
        path = dir.filePath("sub");
        hasOld = false;
    }
    // Special files sit beside the old settings file and must stay what they are.
    const QByteArray special = QFile::encodeName(dir.filePath("sub/special.ini"));
    // Zero means no special file was made and switches off the node checks below. The final
    // listing needs no exception for special.ini: QDir::Files leaves out FIFOs and device nodes
    // unless QDir::System is given.
    mode_t specialType = 0;
    if (how == SaveFault::Fifo || how == SaveFault::LinkToFifo) {
        QCOMPARE(::mkfifo(special.constData(), 0600), 0);
        specialType = S_IFIFO;
        path = how == SaveFault::Fifo ? dir.filePath("sub/special.ini") : dir.filePath("link.ini");
        if (how == SaveFault::LinkToFifo)
            QCOMPARE(::symlink(special.constData(), QFile::encodeName(path).constData()), 0);
    } else if (how == SaveFault::Device) {
        // A node of its own, like /dev/null, in the test's folder.
        if (::mknod(special.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root; the FIFO rows cover the same check");
        specialType = S_IFCHR;
        path = dir.filePath("sub/special.ini");
    }

    Window w;
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    w.dialogs.saveAnswers.push_back(path);
    if (how == SaveFault::WriteFails) {
        // A file size limit makes the write itself fail, as a full disk would; works as root too.
        struct rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // The first two lines to be saved, "[FileSettings]" and "Lumatrak" with their line ends,
        // take 16 + 10 = 26 bytes, so 20 is passed early. The hard limit stays, since an
        // unprivileged process could not raise it again.
        small.rlim_cur = 20;
        // By default SIGXFSZ ends the process; ignored, it lets the write return an error. The
        // handler is restored after the limit is back, so a late write cannot kill the test.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        w.ui().BtnSave->click();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        w.ui().BtnSave->click();
    }
    // Access comes back before the first check, since a failing check returns at once and
    // QTemporaryDir could not then empty a read-only folder.
    QFile::setPermissions(dir.filePath("sub"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(dir.filePath("sub/settings.ini"), QFile::ReadOwner | QFile::WriteOwner);

    QCOMPARE(w.dialogs.errors.size(), 1);
    QVERIFY2(w.dialogs.errors.first().contains(QDir::toNativeSeparators(path)), qPrintable(w.dialogs.errors.first()));
    QVERIFY2(w.dialogs.errors.first().startsWith("Cannot "), qPrintable(w.dialogs.errors.first()));
    QCOMPARE(w.main->panelText(4), QStringLiteral("earlier message"));
    if (hasOld)
        QCOMPARE(readAll(dir.filePath("sub/settings.ini")), oldContent);
    if (specialType != 0) {
        struct stat info {};
        // lstat does not follow links, so a link put in the node's place would be noticed. S_IFMT
        // then strips the permission bits and leaves the type.
        QCOMPARE(::lstat(special.constData(), &info), 0);
        QCOMPARE(info.st_mode & S_IFMT, specialType);
        QVERIFY2(w.dialogs.errors.first().contains("not a regular file"), qPrintable(w.dialogs.errors.first()));
    }
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"settings.ini"});
}

void TstSettingsFaults::loadFails_data()
{
    QTest::addColumn<LoadFault>("how");
    QTest::newRow("file does not exist") << LoadFault::Missing;
    QTest::newRow("name is a folder") << LoadFault::Folder;
    QTest::newRow("unreadable file") << LoadFault::Unreadable;
    // Opening these would block the window for good.
    QTest::newRow("FIFO") << LoadFault::Fifo;
    QTest::newRow("link to a terminal device") << LoadFault::LinkToPtmx;
    QTest::newRow("character device") << LoadFault::DevNull;
}

void TstSettingsFaults::loadFails()
{
    QFETCH(LoadFault, how);
    QTemporaryDir dir;
    QString path = dir.filePath("none.ini");
    switch (how) {
    case LoadFault::Missing:
        break;
    case LoadFault::Folder:
        path = dir.filePath("folder.ini");
        QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
        break;
    case LoadFault::Fifo:
        path = dir.filePath("pipe.ini");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case LoadFault::LinkToPtmx:
        path = dir.filePath("terminal.ini");
        QCOMPARE(::symlink("/dev/ptmx", QFile::encodeName(path).constData()), 0);
        break;
    case LoadFault::DevNull:
        path = QStringLiteral("/dev/null");
        break;
    case LoadFault::Unreadable:
        if (runningAsRoot())
            QSKIP("root ignores permissions; the other rows make the open fail");
        // The content is valid and would change the fields if it were read, so the mode set next,
        // write without read, is the one reason for this load to fail.
        QVERIFY(writeBytes(path, fullFile("\r\n")));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        break;
    }
    Window w;
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    // A failed load has to empty these lines, not merely leave them alone; the old entry makes the
    // difference visible. A cancelled dialog, in contrast, keeps them.
    w.main->state().SettingsLines = QStringList{"stale"};
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.dialogs.errors.size(), 1);
    QVERIFY2(w.dialogs.errors.first().contains(QDir::toNativeSeparators(path)), qPrintable(w.dialogs.errors.first()));
    QCOMPARE(w.fields(), kStartFields);
    QCOMPARE(w.main->panelText(4), QStringLiteral("earlier message"));
    QCOMPARE(w.main->state().SettingsLines, QStringList{});
}

QTEST_MAIN(TstSettingsFaults)
#include "tst_settings_faults.moc"
