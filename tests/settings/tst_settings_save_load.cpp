// The "save" and "load" buttons with real files: what is written and read back, oversized files,
// a cancelled dialog, a replaced file, and the dialogs' start folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ScopedEnv.h"
#include "SettingsFiles.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsFormat.h"
#include "widgets/ImageArea.h"

using namespace settingstest;

namespace {

// What the fields show once fullFile() is loaded, in the order that setFields() and fields() use:
// width, height, X start, Y start, X end, Y end, orientation.
const QStringList kFullFields = {"200", "180", "10", "20", "110", "120", "Landscape"};

}  // namespace

// The tests share one pattern: make a Window, queue the dialog's answer, click the button, then
// look at the fields, the panel texts, the recorded dialog requests and the file. The answer has
// to be queued before the click, because an empty queue counts as a cancelled dialog.
class TstSettingsSaveLoad : public QObject {
    Q_OBJECT
private slots:
    // The buttons, with real files.
    void saveStartUpSettings();
    void saveKeepsTextsUnparsed();
    void roundTrip();
    void load_data();
    void load();
    void loadOversized_data();
    void loadOversized();
    void loadDoesNotRedrawOrGuide();
    void cancel_data();
    void cancel();
    void saveReplacesFile();
    void dialogsAvoidUnwritableProgramFolder();
};

void TstSettingsSaveLoad::saveStartUpSettings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("start.ini");
    Window w;
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();

    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(readAll(path), kStartFile);
    QCOMPARE(w.main->panelText(4), QStringLiteral("File saved"));
    // Two heading lines and seven names with a value line each: 2 + 7 * 2 = 16.
    QCOMPARE(w.main->state().SettingsLines.size(), 16);
    QCOMPARE(w.dialogs.saveRequests.size(), 1);
    const base::FileDialogRequest& r = w.dialogs.saveRequests.first();
    QCOMPARE(r.folder, w.main->state().AppFolder);
    QCOMPARE(r.defaultSuffix, QStringLiteral("ini"));
    QCOMPARE(r.filter, QStringLiteral("Setup-Files (*.ini)"));
    // Nothing temporary is left beside the file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"start.ini"});
}

void TstSettingsSaveLoad::saveKeepsTextsUnparsed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.ini");
    Window w;
    // The texts include blanks, a sign, letters and nothing at all, so parsing or trimming on the
    // way to the file would show in the byte comparison. The empty Y start still gets its own
    // line; without it the next name would be read as its value.
    w.setFields({" 240", "$140", "abc", "", "-7", "100 ", "Landscape"});
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(readAll(path), QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n 240\r\n"
                                       "[LCD_Height]\r\n$140\r\n[X_Start]\r\nabc\r\n[Y_Start]\r\n\r\n"
                                       "[X_End]\r\n-7\r\n[Y_End]\r\n100 \r\n"
                                       "[Orientation]\r\nLandscape\r\n"));
}

void TstSettingsSaveLoad::roundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trip.ini");
    // Each value differs from its start-up field, so a field that the load missed could not pass
    // by chance.
    const QStringList values = {"320", "240", "12", "34", "1932", "1114", "Landscape"};
    {
        Window w;
        w.setFields(values);
        w.dialogs.saveAnswers.push_back(path);
        w.ui().BtnSave->click();
        QCOMPARE(w.main->panelText(4), QStringLiteral("File saved"));
    }
    // The window that saved is gone by now. This one starts with the default fields, so the values
    // found after loading can only have come through the file.
    Window w;
    QCOMPARE(w.fields(), kStartFields);
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.fields(), values);
    QCOMPARE(w.main->panelText(4), QStringLiteral("File loaded"));
    const base::FileDialogRequest& r = w.dialogs.openRequests.first();
    QCOMPARE(r.folder, w.main->state().AppFolder);
    QCOMPARE(r.defaultSuffix, QStringLiteral("ini"));
    QCOMPARE(r.filter, QStringLiteral("Setup-Files (*.ini)"));
}

void TstSettingsSaveLoad::load_data()
{
    QTest::addColumn<QStringList>("before");  // fields before loading
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("panel");
    const QString loaded = QStringLiteral("File loaded");
    const QString refused = QStringLiteral("File not compatibel");
    const QStringList s = kStartFields;
    // Takes the list by value and returns the changed copy, so s stays as it is and calls can be
    // nested to change two fields.
    auto with = [](QStringList f, int i, const QString& v) {
        f[i] = v;
        return f;
    };

    QTest::newRow("CR LF") << s << fullFile("\r\n") << kFullFields << loaded;
    QTest::newRow("LF only") << s << fullFile("\n") << kFullFields << loaded;
    QTest::newRow("CR only") << s << fullFile("\r") << kFullFields << loaded;
    // Chopping the last CR LF leaves "Landscape" without a line end; it still counts as the value
    // of the orientation.
    QTest::newRow("no final line end") << s << fullFile("\r\n").chopped(2) << kFullFields << loaded;
    {
        QByteArray f = fullFile("\r\n");
        // The char overload inserts one NUL byte, where a string literal "\0" would insert
        // nothing. Width and height stand before it and are loaded; the other five fields keep
        // their start-up values.
        f.insert(f.indexOf("[X_Start]"), '\0');  // everything from the X start on is ignored
        QTest::newRow("NUL in the middle") << s << f << QStringList{"200", "180", "0", "0", "100", "100", "Portrait"}
                                           << loaded;
    }
    // Right lines, but too few: "Lumatrak" would otherwise become the width.
    QTest::newRow("3 lines") << s << QByteArray("[LCD_Width]\r\nLumatrak\r\n[FileSettings]\r\n") << s << refused;
    QTest::newRow("line 1 not checked") << s << QByteArray("[LCD_Width]\r\nLumatrak\r\n[FileSettings]\r\nx\r\n")
                                        << with(s, 0, "Lumatrak") << loaded;
    {
        QByteArray f = fullFile("\r\n");
        // replace() changes the array in place, so it works on a copy and f is still whole for the
        // next row.
        QTest::newRow("identity lower case") << s << QByteArray(f).replace("Lumatrak", "lumatrak") << s << refused;
        QTest::newRow("identity trailing blank") << s << QByteArray(f).replace("Lumatrak", "Lumatrak ") << s
                                                 << refused;
    }
    QTest::newRow("empty file") << s << QByteArray() << s << refused;
    // Four lines is the smallest count accepted, and the last of them needs no line end.
    QTest::newRow("width only, 4 lines") << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200")
                                         << with(s, 0, "200") << loaded;
    // Anything other than the exact text "Portrait" selects Landscape, whether it is the wrong
    // case, as here, or an empty line, as in the next row.
    QTest::newRow("orientation lower case")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[Orientation]\r\nportrait\r\n") << with(s, 6, "Landscape")
        << loaded;
    QTest::newRow("orientation empty") << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[Orientation]\r\n\r\n")
                                       << with(s, 6, "Landscape") << loaded;
    // Starts from Landscape, because with the default fields a load that ignored the orientation
    // would pass as well.
    QTest::newRow("orientation Portrait") << with(s, 6, "Landscape")
                                          << QByteArray("x\r\nLumatrak\r\n[Orientation]\r\nPortrait\r\n") << s
                                          << loaded;
    // "[Y_End]" has a line end but no line after it, so it has no value and the field keeps its
    // 100.
    QTest::newRow("name on the last line")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[X_End]\r\n50\r\n[Y_End]\r\n") << with(s, 4, "50")
        << loaded;
    // A missing value is not an empty one: the row with an empty orientation line switches to
    // Landscape, while here no line follows and Portrait stays.
    QTest::newRow("orientation on the last line")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[X_End]\r\n50\r\n[Orientation]") << with(s, 4, "50")
        << loaded;
    // Both pairs are scanned from top to bottom, so 180 overwrites 200.
    QTest::newRow("repeated name, last wins")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200\r\n[LCD_Width]\r\n180\r\n")
        << with(s, 0, "180") << loaded;
    QTest::newRow("value line is a name")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n[LCD_Height]\r\n150\r\n")
        << with(with(s, 0, "[LCD_Height]"), 1, "150") << loaded;
    // None of the starting values is a default, so a load that reset the fields it found no name
    // for would be caught. Y start alone goes from 4 to 77.
    QTest::newRow("missing names") << QStringList{"1", "2", "3", "4", "5", "6", "Landscape"}
                                   << QByteArray("[FileSettings]\r\nLumatrak\r\n[Y_Start]\r\n77\r\n")
                                   << QStringList{"1", "2", "3", "77", "5", "6", "Landscape"} << loaded;
    // A trailing blank, lower case, a leading blank and missing brackets each stop a line from
    // being a name. The file is still compatible, so the panel reports it as loaded although no
    // field changes.
    QTest::newRow("names must be exact")
        << s
        << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width] \r\n1\r\n[lcd_height]\r\n2\r\n [X_Start]\r\n3\r\n"
                      "X_End\r\n4\r\n")
        << s << loaded;
    // An empty value line clears the width instead of leaving 240, and the blanks around "abc"
    // survive.
    QTest::newRow("values taken as they stand")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n\r\n[X_Start]\r\n abc \r\n")
        << with(with(s, 0, ""), 2, " abc ") << loaded;
    // Line 2 is scanned too: a name on line 1 takes the identity line as its value.
    QTest::newRow("name on line 1") << s << QByteArray("[Y_End]\r\nLumatrak\r\nx\r\ny\r\n")
                                    << with(s, 5, "Lumatrak") << loaded;
}

void TstSettingsSaveLoad::load()
{
    QFETCH(QStringList, before);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, after);
    QFETCH(QString, panel);

    QTemporaryDir dir;
    const QString path = dir.filePath("in.ini");
    QVERIFY(writeBytes(path, file));
    Window w;
    w.setFields(before);
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.fields(), after);
    QCOMPARE(w.main->panelText(4), panel);
    // Exactly one of the two orientation buttons may be checked, whichever way the load went.
    QCOMPARE(w.ui().RBPortrait->isChecked(), !w.ui().RBLandscape->isChecked());
    // The split lines are kept even when the content is refused, as in the row with 3 lines. A
    // file over the size limit leaves them empty instead, see loadOversized().
    QCOMPARE(w.main->state().SettingsLines, settings::splitLines(file));
}

void TstSettingsSaveLoad::loadOversized_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    // The limit is inclusive: a file of exactly kMaxFileSize bytes loads, and one byte more is
    // refused.
    QTest::newRow("exactly 1 MiB") << settings::kMaxFileSize << true;
    QTest::newRow("1 MiB and a byte") << settings::kMaxFileSize + 1 << false;
    QTest::newRow("5 MiB") << 5 * settings::kMaxFileSize << false;
}

void TstSettingsSaveLoad::loadOversized()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    // A valid file padded with blank lines up to the size.
    QByteArray file = "[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200\r\n";
    // The text so far is 44 bytes, and the padding brings the total to exactly the requested size.
    // The blank lines hold no names, so size is the one thing that can cause a refusal; reading
    // just the first part of a larger file would wrongly set the width to 200.
    file.append(size - file.size(), '\n');
    QTemporaryDir dir;
    const QString path = dir.filePath("big.ini");
    QVERIFY(writeBytes(path, file));
    Window w;
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();
    // Being too large is reported in the panel like any incompatible file, without an error
    // dialog.
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.ui().LCD_w->text(), accepted ? QStringLiteral("200") : QStringLiteral("240"));
    QCOMPARE(w.main->panelText(4), accepted ? QStringLiteral("File loaded") : QStringLiteral("File not compatibel"));
    if (!accepted)
        QVERIFY(w.main->state().SettingsLines.isEmpty());
}

void TstSettingsSaveLoad::loadDoesNotRedrawOrGuide()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("in.ini");
    QVERIFY(writeBytes(path, fullFile("\r\n")));
    Window w;
    // A picture set by hand, so that a redraw during the load would replace it and fail the
    // comparison below.
    QImage shown(7, 5, QImage::Format_BGR888);
    shown.fill(QColor(1, 2, 3));
    w.ui().LCD_Image->setPicture(shown);
    // The file sets the LCD to 200 by 180. The size is noted before the load to show that the new
    // numbers reach the fields but do not resize the image area.
    const QSize lcdSize = w.ui().LCD_Image->size();
    w.main->setPanelText(3, QStringLiteral("guidance before"));
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.fields(), kFullFields);
    QCOMPARE(w.ui().LCD_Image->picture(), shown);
    QCOMPARE(w.ui().LCD_Image->size(), lcdSize);
    QCOMPARE(w.main->state().Stretched, 0);
    QCOMPARE(w.main->panelText(3), QStringLiteral("guidance before"));
}

void TstSettingsSaveLoad::cancel_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("save dialog") << true;
    QTest::newRow("open dialog") << false;
}

void TstSettingsSaveLoad::cancel()
{
    QFETCH(bool, save);
    QTemporaryDir dir;
    Window w;
    // The save dialog would start here, so a file written in spite of the cancel would show up in
    // the listing of this folder at the end.
    w.main->state().AppFolder = dir.path() + '/';
    const QStringList values = {"1", "2", "3", "4", "5", "6", "Landscape"};
    w.setFields(values);
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    w.main->state().SettingsLines = QStringList{"kept"};
    (save ? w.ui().BtnSave : w.ui().BtnLoad)->click();  // the empty script answers "cancelled"

    QCOMPARE((save ? w.dialogs.saveRequests : w.dialogs.openRequests).size(), 1);
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.dialogs.messages, QStringList{});
    QCOMPARE(w.fields(), values);
    QCOMPARE(w.main->panelText(4), QStringLiteral("earlier message"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    if (save)  // the lines were built before the dialog; nothing else uses them
        QCOMPARE(w.main->state().SettingsLines.size(), 16);
    else
        QCOMPARE(w.main->state().SettingsLines, QStringList{"kept"});
}

void TstSettingsSaveLoad::saveReplacesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.ini");
    QVERIFY(writeBytes(path, QByteArray(5000, 'x')));  // longer than the new content
    // Mode 0640 has a group bit that a newly created private file would lack, so the check at the
    // end shows that the replacement took over the old file's permissions.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    Window w;
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(readAll(path), kStartFile);
    // The mask is needed because QFile::permissions() also reports the current user's own rights
    // as separate flags. ReadOther is in it so that a file that became readable for everyone
    // fails.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

void TstSettingsSaveLoad::dialogsAvoidUnwritableProgramFolder()
{
    // An installed program's folder the user cannot write: both dialogs start in the documents.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString documents = dir.filePath("home/Documents");
    QVERIFY(QDir().mkpath(documents));
    // On Linux the documents folder is derived from HOME, unless a user-dirs.dirs file in the
    // configuration folder names another. Both variables point into the temporary folder, so the
    // settings of whoever runs the test have no influence.
    envtest::ScopedEnv home("HOME", QFile::encodeName(dir.filePath("home")));
    envtest::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("home/.config")));
    Window w;
    // This folder is never created, so it cannot be written to, even by root. It is set after the
    // window was built, so the start folder has to be worked out at the click.
    w.main->state().AppFolder = dir.filePath("no-such-bin") + '/';
    const QString path = dir.filePath("home/Documents/mine.ini");
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.dialogs.saveRequests.size(), 1);
    // The folder is handed to the dialogs with a closing slash, in the same form as AppFolder.
    QCOMPARE(w.dialogs.saveRequests.first().folder, documents + '/');
    QCOMPARE(w.dialogs.openRequests.size(), 1);
    QCOMPARE(w.dialogs.openRequests.first().folder, documents + '/');
    QCOMPARE(w.main->panelText(4), QStringLiteral("File loaded"));
    QCOMPARE(w.main->state().AppFolder, dir.filePath("no-such-bin") + '/');  // still the program's own
}

// Supplies main() with an application object, which the widgets need. The .moc file below has to
// be included because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(TstSettingsSaveLoad)
#include "tst_settings_save_load.moc"
