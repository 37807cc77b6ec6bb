/*
 * Checks which folder a program path lies in and where the settings dialogs start for a given
 * program folder. The start is the program's folder when it can be written and is not below an
 * install folder, else the documents folder, else home. Each dialogStart row describes such a
 * situation; the test lays it out in a fresh temporary home, points the environment there and only
 * then asks for the folder. The expected path is put together at run time, because the temporary
 * home has a new name in each run.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "ScopedEnv.h"
#include "base/AppFolder.h"

class TstAppFolder : public QObject {
    Q_OBJECT
private slots:
    void folder_data();
    void folder();
    void dialogStart_data();
    void dialogStart();
    void installFolders();
};

void TstAppFolder::folder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("nested") << "/usr/local/bin/lumatrak" << "/usr/local/bin/";
    QTest::newRow("root folder keeps one separator") << "/lumatrak" << "/";
    // A bare name gives the root folder, not an empty string.
    QTest::newRow("no folder part") << "lumatrak" << "/";
}

void TstAppFolder::folder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(base::AppFolderOf(path), folder);
}

namespace {
enum class Program { Writable, ReadOnly, Missing, File };  // what stands at the program's folder
// Which folder is expected; dialogStart turns it into a path once the temporary home exists.
enum class Start { AppFolder, Documents, Home };
}  // namespace
// Needed before the enums can be used as test data columns and fetched again.
Q_DECLARE_METATYPE(Program)
Q_DECLARE_METATYPE(Start)

void TstAppFolder::dialogStart_data()
{
    // Folders below a fresh temporary home.
    QTest::addColumn<Program>("program");
    QTest::addColumn<QString>("documents");  // the documents folder to make below home; empty: none
    QTest::addColumn<QString>("userDirs");   // XDG_DOCUMENTS_DIR in user-dirs.dirs; empty: no file
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("installed");  // the program's folder lies below an install folder
    QTest::newRow("writable program folder") << Program::Writable << "Documents" << "" << Start::AppFolder << false;
    // Program Files may be writable (an administrator, Wine); an installed program still starts
    // the dialogs in the documents.
    QTest::newRow("installed, writable") << Program::Writable << "Documents" << "" << Start::Documents << true;
    // Being writable does not help an installed program: without documents the start falls through
    // to home.
    QTest::newRow("installed, no documents folder") << Program::Writable << "" << "" << Start::Home << true;
    // Root may write anywhere: for root a read-only folder outside the install folders stays the start.
    QTest::newRow("read-only program folder (/usr/bin)")
        << Program::ReadOnly << "Documents" << "" << (::geteuid() == 0 ? Start::AppFolder : Start::Documents) << false;
    QTest::newRow("missing program folder") << Program::Missing << "Documents" << "" << Start::Documents << false;
    QTest::newRow("program folder is a file") << Program::File << "Documents" << "" << Start::Documents << false;
    QTest::newRow("documents folder named by user-dirs.dirs")
        << Program::Missing << "Dokumente" << "$HOME/Dokumente" << Start::Documents << false;
    QTest::newRow("no documents folder") << Program::Missing << "" << "" << Start::Home << false;
    // The entry in user-dirs.dirs alone is not enough; the folder it names must exist.
    QTest::newRow("documents named but missing") << Program::Missing << "" << "$HOME/Dokumente" << Start::Home << false;
}

void TstAppFolder::dialogStart()
{
    QFETCH(Program, program);
    QFETCH(QString, documents);
    QFETCH(QString, userDirs);
    QFETCH(Start, start);
    QFETCH(bool, installed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath("home");
    QVERIFY(QDir().mkpath(home + "/.config"));
    // Both variables lead into the temporary home, so the real user's documents folder cannot
    // decide the result.
    envtest::ScopedEnv homeVar("HOME", QFile::encodeName(home));
    envtest::ScopedEnv configVar("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    if (!userDirs.isEmpty()) {
        // The block ends the file's life, which closes it and puts the line on disk before the
        // folder is looked up.
        QFile file(home + "/.config/user-dirs.dirs");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("XDG_DOCUMENTS_DIR=\"" + userDirs.toUtf8() + "\"\n");
    }
    if (!documents.isEmpty())
        QVERIFY(QDir().mkpath(home + '/' + documents));
    // The plain file needs a path without the trailing slash, since "bin/" could not be opened as
    // a file.
    const QString appFolder = dir.filePath(program == Program::File ? "bin" : "bin/");
    switch (program) {
    case Program::Writable:
        QVERIFY(QDir().mkpath(appFolder));
        break;
    case Program::ReadOnly:
        QVERIFY(QDir().mkpath(appFolder));
        // Read and enter, but no write permission, even for the owner.
        QVERIFY(QFile::setPermissions(appFolder, QFile::ReadOwner | QFile::ExeOwner));
        break;
    case Program::Missing:
        break;
    case Program::File: {
        QFile file(appFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    }

    // Each expected folder ends in one slash, as in <home>/Documents/.
    const QString expected = start == Start::AppFolder ? appFolder
                             : start == Start::Documents ? home + '/' + documents + '/'
                                                         : home + '/';
    // Passing the temporary folder as an install folder puts bin/ below it, so one layout serves
    // both the installed and the other rows.
    QCOMPARE(base::DialogStartFolder(appFolder, installed ? QStringList{dir.path()} : QStringList{}), expected);
    // The program's folder is left as it was: the test file is gone.
    if (program == Program::Writable)
        QCOMPARE(QDir(appFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TstAppFolder::installFolders()
{
    QCOMPARE(base::InstallFolders(), (QStringList{"/usr/", "/opt/"}));
    // Below one, not beside it.
    QVERIFY(base::DialogStartFolder("/usr/bin/", {"/usr/"}) != "/usr/bin/");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("usr2")));
    // "usr2" begins with "usr" but lies beside it, so comparing the bare text would wrongly take
    // it for installed. The folder is passed without a slash and comes back with one.
    QCOMPARE(base::DialogStartFolder(dir.filePath("usr2"), {dir.filePath("usr")}), dir.filePath("usr2/"));
}

// Needs no display: a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(TstAppFolder)
#include "tst_app_folder.moc"
