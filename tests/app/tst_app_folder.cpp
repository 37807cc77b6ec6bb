/*
 * Checks that AppFolderOf() cuts a path after its last separator, so /usr/local/bin/lumatrak gives
 * /usr/local/bin/, and that a bare name with no folder part gives a single slash.
 */
#include <QTest>

#include "app/AppFolder.h"

class TstAppFolder : public QObject {
    Q_OBJECT
private slots:
    void folder_data();
    void folder();
};

void TstAppFolder::folder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("nested") << "/usr/local/bin/lumatrak" << "/usr/local/bin/";
    QTest::newRow("root folder keeps one separator") << "/lumatrak" << "/";
    QTest::newRow("no folder part") << "lumatrak" << "/";
}

void TstAppFolder::folder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(AppFolderOf(path), folder);
}

QTEST_GUILESS_MAIN(TstAppFolder)
#include "tst_app_folder.moc"
