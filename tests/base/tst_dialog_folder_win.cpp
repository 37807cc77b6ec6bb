// Where the settings dialogs start on Windows (run under Wine): an installed program in Program
// Files, which Wine lets every program write, starts them in the documents; a folder of the
// user's starts them there.
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "base/AppFolder.h"

class TstDialogFolderWin : public QObject {
    Q_OBJECT
private slots:
    void installedProgramStartsInDocuments();
    void ownFolderStartsThere();
};

void TstDialogFolderWin::installedProgramStartsInDocuments()
{
    const QStringList folders = base::InstallFolders();
    const QString programFiles = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles")) + QLatin1Char('/');
    QVERIFY2(folders.contains(programFiles, Qt::CaseInsensitive), qPrintable(folders.join(QLatin1Char(' '))));
    const QString installed = programFiles + QStringLiteral("LumatrakDialogTest/");
    QVERIFY(QDir().mkpath(installed));
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(QDir().mkpath(documents));
    if (!documents.endsWith(QLatin1Char('/')))
        documents += QLatin1Char('/');
    QCOMPARE(base::DialogStartFolder(installed), documents);
    // Named in other letters it is the same folder.
    QCOMPARE(base::DialogStartFolder(installed.toUpper()), documents);
    QVERIFY(QDir(installed).removeRecursively());
}

void TstDialogFolderWin::ownFolderStartsThere()
{
    QTemporaryDir own;
    QVERIFY(own.isValid());
    QCOMPARE(base::DialogStartFolder(own.path()), own.path() + QLatin1Char('/'));
    QCOMPARE(QDir(own.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TstDialogFolderWin)
#include "tst_dialog_folder_win.moc"
