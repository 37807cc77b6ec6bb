/*
 * Checks how the settings fields are written to and read from a text file, first on the bare
 * format functions and then through the Save and Load buttons with files on disk. Each button test
 * queues a path in the recording dialogs, clicks, and then compares the fields, the panel text,
 * the collected lines and the file itself. Tests with many cases take their rows from a matching
 * data method. The expected lists share one order, width, height, start x and y, end x and y,
 * orientation, so a bare index into them has a fixed meaning. Windows and temporary folders are
 * local to each test, and changes to the environment or to process limits are undone within it.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "MainWindowFixture.h"
#include "RecordingDialogs.h"
#include "ScopedEnv.h"
#include "capture/NullWindowSystem.h"
#include "main_form/TMain.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsFormat.h"
#include "ui_MainForm.h"
#include "widgets/ImageArea.h"

namespace {

// Gives the tests the form as one list of seven texts. Indexes 0 to 5 are the edit fields and 6 is
// the orientation, so replacing entry 4 in an expected list means a changed end x.
struct Window : MainWindowFixture {
    // The six texts and the orientation, in file order.
    QStringList fields()
    {
        // The orientation is read from one button alone: Portrait when it is checked, otherwise
        // Landscape, even if neither were checked. load() therefore compares the two buttons
        // separately.
        return {ui().LCD_w->text(),      ui().LCD_h->text(),      ui().Stretch_xs->text(),
                ui().Stretch_ys->text(), ui().Stretch_xe->text(), ui().Stretch_ye->text(),
                ui().RBPortrait->isChecked() ? QStringLiteral("Portrait") : QStringLiteral("Landscape")};
    }
    // Needs all seven entries, as the list is indexed without a check. Any last text other than
    // exactly "Portrait" selects landscape.
    void setFields(const QStringList& f)
    {
        ui().LCD_w->setText(f[0]);
        ui().LCD_h->setText(f[1]);
        ui().Stretch_xs->setText(f[2]);
        ui().Stretch_ys->setText(f[3]);
        ui().Stretch_xe->setText(f[4]);
        ui().Stretch_ye->setText(f[5]);
        (f[6] == QLatin1String("Portrait") ? ui().RBPortrait : ui().RBLandscape)->setChecked(true);
    }
};

// What a freshly built window shows; roundTrip() checks this before it loads. Rows that expect a
// refused or failed load compare against it too.
const QStringList kStartFields = {"240", "320", "0", "0", "100", "100", "Portrait"};

// The same values as kStartFields in file form: two heading lines and seven pairs of name and
// value, 16 lines in all. The two constants have to be changed together.
const QByteArray kStartFile = "[FileSettings]\r\nLumatrak\r\n"
                              "[LCD_Width]\r\n240\r\n[LCD_Height]\r\n320\r\n"
                              "[X_Start]\r\n0\r\n[Y_Start]\r\n0\r\n"
                              "[X_End]\r\n100\r\n[Y_End]\r\n100\r\n"
                              "[Orientation]\r\nPortrait\r\n";

// A complete file with every value changed from the start-up ones, line ends as given.
QByteArray fullFile(const char* eol)
{
    // No value equals its start-up one, so a field that a load skipped shows up in the comparison.
    QByteArray b = "[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200\r\n[LCD_Height]\r\n180\r\n"
                   "[X_Start]\r\n10\r\n[Y_Start]\r\n20\r\n[X_End]\r\n110\r\n[Y_End]\r\n120\r\n"
                   "[Orientation]\r\nLandscape\r\n";
    // Runs over the finished text, so the one template serves for CR LF, lone LF and lone CR.
    // Passing "\r\n" leaves it as it is.
    b.replace("\r\n", eol);
    return b;
}
// The field texts that fullFile() must produce once loaded; keep both in step.
const QStringList kFullFields = {"200", "180", "10", "20", "110", "120", "Landscape"};

// A file that cannot be opened yields a marker text instead of an empty array, so a comparison
// tells a missing file from an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return f.readAll();
}

// Opening with WriteOnly truncates, so earlier content does not survive. The result is false when
// the open fails or fewer bytes are accepted than were given.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Permission bits do not stop root, so rows that rely on them would see the operation succeed. The
// effective user is asked because that is the one file access is judged by.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// What makes a save fail, and a load.
enum class SaveFault { ReadOnlyFolder, ReadOnlyFile, ParentIsFile, TargetIsFolder, WriteFails, Fifo, LinkToFifo, Device };
// loadFails() turns each value into a path of that kind; a new value needs a case there and a row
// in loadFails_data().
enum class LoadFault { Missing, Folder, Unreadable, Fifo, LinkToPtmx, DevNull };

}  // namespace

// Lets the test tables carry the enums as column values. The macro specialises a Qt template, so
// it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(SaveFault)
Q_DECLARE_METATYPE(LoadFault)

class TstSettings : public QObject {
    Q_OBJECT
private slots:
    // The format, free of widgets.
    void formatStartUp();
    void encodeNonLatin1();
    // Qt Test pairs slots by name: it calls the one ending in _data first and then runs the other
    // once for each row, so a renamed test needs both names changed.
    void splitLines_data();
    void splitLines();
    void compatible_data();
    void compatible();
    void scanValueLineIsName();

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
    void saveFails_data();
    void saveFails();
    void loadFails_data();
    void loadFails();
    void saveReplacesFile();
    void dialogsAvoidUnwritableProgramFolder();
};

// Compares whole bytes, which fixes the order of the names, the CR LF ends and the end after the
// last line. Clearing the portrait flag must then turn the last line into "Landscape".
void TstSettings::formatStartUp()
{
    settings::SettingsValues v{"240", "320", "0", "0", "100", "100", true};
    QCOMPARE(settings::encodeLines(settings::formatSettings(v)), kStartFile);
    v.portrait = false;
    QCOMPARE(settings::formatSettings(v).last(), QStringLiteral("Landscape"));
}

void TstSettings::encodeNonLatin1()
{
    // One byte per character: Latin-1 stays itself, anything beyond becomes '?'.
    QCOMPARE(settings::encodeLines({QString::fromUtf8("\xc3\xbc"), QString::fromUtf8("\xe2\x82\xac")}),
             QByteArray("\xfc\r\n?\r\n"));
    // The way back: the single byte 0xFC is read as the character it stands for in Latin-1.
    // Decoded as UTF-8 it would be an invalid sequence.
    QCOMPARE(settings::splitLines("\xfc\r\n"), QStringList{QString::fromUtf8("\xc3\xbc")});
}

// The rows fix three rules. CR LF, lone CR and lone LF each end one line; an end at the very end
// of the bytes opens no further empty line; and the first NUL cuts off everything after it.
void TstSettings::splitLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("one line, no end") << QByteArray("a") << QStringList{"a"};
    QTest::newRow("one line, CR LF") << QByteArray("a\r\n") << QStringList{"a"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("no final end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    // Only CR followed by LF is a pair. Here LF ends "a", CR ends an empty line, and "b" is left.
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // The first CR ends "a"; the second one pairs with the LF and ends an empty line.
    QTest::newRow("CR CR LF is two ends") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx") << QStringList{"", "", "x"};
    // One end gives one empty line, whereas the empty input of the first row gives no line at all.
    QTest::newRow("lone line end") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("blanks kept") << QByteArray(" a \r\n") << QStringList{" a "};
    // The length is passed because a QByteArray built from the bare literal would stop at the NUL
    // and the row would not test it.
    QTest::newRow("NUL in the middle") << QByteArray("a\r\nb\0c\r\nd", 10) << QStringList{"a", "b"};
    QTest::newRow("NUL after line end") << QByteArray("a\r\n\0b", 5) << QStringList{"a"};
    // CR has already ended "a" when the NUL stops the reading, so the LF behind it neither joins
    // the pair nor adds a line.
    QTest::newRow("NUL between CR and LF") << QByteArray("a\r\0\nb", 5) << QStringList{"a"};
    QTest::newRow("NUL first") << QByteArray("\0a\r\n", 4) << QStringList{};
}

void TstSettings::splitLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(settings::splitLines(bytes), lines);
}

void TstSettings::compatible_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("compatible");
    QTest::newRow("4 lines") << QStringList{"x", "Lumatrak", "y", "z"} << true;
    QTest::newRow("3 lines") << QStringList{"[FileSettings]", "Lumatrak", "[LCD_Width]"} << false;
    QTest::newRow("lower case") << QStringList{"[FileSettings]", "lumatrak", "a", "b"} << false;
    QTest::newRow("trailing blank") << QStringList{"[FileSettings]", "Lumatrak ", "a", "b"} << false;
    QTest::newRow("leading blank") << QStringList{"[FileSettings]", " Lumatrak", "a", "b"} << false;
    QTest::newRow("identity on line 1") << QStringList{"Lumatrak", "[FileSettings]", "a", "b"} << false;
    QTest::newRow("empty") << QStringList{} << false;
}

void TstSettings::compatible()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, compatible);
    QCOMPARE(settings::isCompatible(lines), compatible);
}

void TstSettings::scanValueLineIsName()
{
    // "[LCD_Height]" is the width's value and then, one step later, a name of its own.
    const auto c = settings::scanSettings({"[LCD_Width]", "[LCD_Height]", "150"});
    QCOMPARE(c.lcdWidth, std::optional<QString>("[LCD_Height]"));
    QCOMPARE(c.lcdHeight, std::optional<QString>("150"));
    // Names that do not occur stay without a value, which differs from an empty value. The
    // "missing names" row of load_data() shows the effect: those fields keep their texts.
    QVERIFY(!c.xStart && !c.yStart && !c.xEnd && !c.yEnd && !c.portrait);
}

void TstSettings::saveStartUpSettings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("start.ini");
    Window w;
    // The answer has to be queued before the click, because the dialog is asked while the click is
    // being handled.
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();

    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(readAll(path), kStartFile);
    QCOMPARE(w.main->panelText(4), QStringLiteral("File saved"));
    // Two heading lines plus seven pairs of name and value make 16.
    QCOMPARE(w.main->state().SettingsLines.size(), 16);
    QCOMPARE(w.dialogs.saveRequests.size(), 1);
    const base::FileDialogRequest& r = w.dialogs.saveRequests.first();
    QCOMPARE(r.folder, w.main->state().AppFolder);
    QCOMPARE(r.defaultSuffix, QStringLiteral("ini"));
    QCOMPARE(r.filter, QStringLiteral("Setup-Files (*.ini)"));
    // Nothing temporary is left beside the file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"start.ini"});
}

// Saving copies the texts as typed, with no check for numbers. Blanks at either end stay, and the
// empty start y still gets its own empty line, without which the next name would become its value.
void TstSettings::saveKeepsTextsUnparsed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.ini");
    Window w;
    w.setFields({" 240", "$140", "abc", "", "-7", "100 ", "Landscape"});
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(readAll(path), QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n 240\r\n"
                                       "[LCD_Height]\r\n$140\r\n[X_Start]\r\nabc\r\n[Y_Start]\r\n\r\n"
                                       "[X_End]\r\n-7\r\n[Y_End]\r\n100 \r\n"
                                       "[Orientation]\r\nLandscape\r\n"));
}

void TstSettings::roundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trip.ini");
    const QStringList values = {"320", "240", "12", "34", "1932", "1114", "Landscape"};
    {
        // The first window is gone before the second is built, so the values can reach the second
        // one through the file alone.
        Window w;
        w.setFields(values);
        w.dialogs.saveAnswers.push_back(path);
        w.ui().BtnSave->click();
        QCOMPARE(w.main->panelText(4), QStringLiteral("File saved"));
    }
    Window w;
    // None of the saved values equals its start-up one, so this shows that the later match comes
    // from the load.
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

// Each row gives the fields before, the file, the fields after and the panel text. A refused file
// leaves the fields as they were; an accepted one changes just those whose name is followed by a
// value line.
void TstSettings::load_data()
{
    QTest::addColumn<QStringList>("before");  // fields before loading
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("panel");
    const QString loaded = QStringLiteral("File loaded");
    const QString refused = QStringLiteral("File not compatibel");
    const QStringList s = kStartFields;
    // Takes the list by value and returns the changed copy, so s stays intact for the other rows.
    // with(s, 0, "200") is the start-up list with a width of 200.
    auto with = [](QStringList f, int i, const QString& v) {
        f[i] = v;
        return f;
    };

    QTest::newRow("CR LF") << s << fullFile("\r\n") << kFullFields << loaded;
    QTest::newRow("LF only") << s << fullFile("\n") << kFullFields << loaded;
    QTest::newRow("CR only") << s << fullFile("\r") << kFullFields << loaded;
    // Dropping the last two bytes removes the final CR LF; the orientation on the last line must
    // still count.
    QTest::newRow("no final line end") << s << fullFile("\r\n").chopped(2) << kFullFields << loaded;
    {
        QByteArray f = fullFile("\r\n");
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
        // replace() changes the array it is called on, so each row works on its own copy of f.
        QTest::newRow("identity lower case") << s << QByteArray(f).replace("Lumatrak", "lumatrak") << s << refused;
        QTest::newRow("identity trailing blank") << s << QByteArray(f).replace("Lumatrak", "Lumatrak ") << s
                                                 << refused;
    }
    QTest::newRow("empty file") << s << QByteArray() << s << refused;
    // The smallest accepted file: four lines, the last without a line end.
    QTest::newRow("width only, 4 lines") << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200")
                                         << with(s, 0, "200") << loaded;
    // Any value but the exact "Portrait" selects landscape. The start is portrait, so the switch
    // is visible.
    QTest::newRow("orientation lower case")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[Orientation]\r\nportrait\r\n") << with(s, 6, "Landscape")
        << loaded;
    // The empty value line counts twice over: it is the fourth line the check asks for, and it is
    // a value, so the orientation becomes landscape.
    QTest::newRow("orientation empty") << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[Orientation]\r\n\r\n")
                                       << with(s, 6, "Landscape") << loaded;
    // Starts from landscape, since otherwise a load that ignored the line would pass as well.
    QTest::newRow("orientation Portrait") << with(s, 6, "Landscape")
                                          << QByteArray("x\r\nLumatrak\r\n[Orientation]\r\nPortrait\r\n") << s
                                          << loaded;
    // "[Y_End]" has no line after it and so no value; the end y stays at 100 while the end x
    // becomes 50.
    QTest::newRow("name on the last line")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[X_End]\r\n50\r\n[Y_End]\r\n") << with(s, 4, "50")
        << loaded;
    // Without a value line the orientation stays portrait, unlike the row where that line exists
    // but is empty.
    QTest::newRow("orientation on the last line")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[X_End]\r\n50\r\n[Orientation]") << with(s, 4, "50")
        << loaded;
    QTest::newRow("repeated name, last wins")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200\r\n[LCD_Width]\r\n180\r\n")
        << with(s, 0, "180") << loaded;
    // Each line is tried as a name, even one just used as a value. The width becomes
    // "[LCD_Height]", and that same line then gives the height 150.
    QTest::newRow("value line is a name")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n[LCD_Height]\r\n150\r\n")
        << with(with(s, 0, "[LCD_Height]"), 1, "150") << loaded;
    QTest::newRow("missing names") << QStringList{"1", "2", "3", "4", "5", "6", "Landscape"}
                                   << QByteArray("[FileSettings]\r\nLumatrak\r\n[Y_Start]\r\n77\r\n")
                                   << QStringList{"1", "2", "3", "77", "5", "6", "Landscape"} << loaded;
    // A trailing blank, lower case, a leading blank and missing brackets each prevent a match. The
    // file is still compatible, so the panel reports it as loaded although no field changes.
    QTest::newRow("names must be exact")
        << s
        << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width] \r\n1\r\n[lcd_height]\r\n2\r\n [X_Start]\r\n3\r\n"
                      "X_End\r\n4\r\n")
        << s << loaded;
    QTest::newRow("values taken as they stand")
        << s << QByteArray("[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n\r\n[X_Start]\r\n abc \r\n")
        << with(with(s, 0, ""), 2, " abc ") << loaded;
    // Line 2 is scanned too: a name on line 1 takes the identity line as its value.
    QTest::newRow("name on line 1") << s << QByteArray("[Y_End]\r\nLumatrak\r\nx\r\ny\r\n")
                                    << with(s, 5, "Lumatrak") << loaded;
}

// Expects no error dialog in any row: a file that can be read but is not compatible is reported in
// the panel alone.
void TstSettings::load()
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
    // A text that neither outcome produces, so the later comparison proves that the load wrote the
    // panel.
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.fields(), after);
    QCOMPARE(w.main->panelText(4), panel);
    QCOMPARE(w.ui().RBPortrait->isChecked(), !w.ui().RBLandscape->isChecked());
    // The lines are kept for refused files too, which is why this is compared in every row.
    QCOMPARE(w.main->state().SettingsLines, settings::splitLines(file));
}

// The limit is inclusive: a file of exactly kMaxFileSize is loaded and one byte more is refused.
void TstSettings::loadOversized_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exactly 1 MiB") << settings::kMaxFileSize << true;
    QTest::newRow("1 MiB and a byte") << settings::kMaxFileSize + 1 << false;
    QTest::newRow("5 MiB") << 5 * settings::kMaxFileSize << false;
}

void TstSettings::loadOversized()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    // A valid file padded with blank lines up to the size.
    QByteArray file = "[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200\r\n";
    // The four heading lines take 44 bytes and line feeds fill the rest. They add empty lines
    // without names, so size alone decides the outcome.
    file.append(size - file.size(), '\n');
    QTemporaryDir dir;
    const QString path = dir.filePath("big.ini");
    QVERIFY(writeBytes(path, file));
    Window w;
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(w.ui().LCD_w->text(), accepted ? QStringLiteral("200") : QStringLiteral("240"));
    QCOMPARE(w.main->panelText(4), accepted ? QStringLiteral("File loaded") : QStringLiteral("File not compatibel"));
    // A file over the limit leaves no lines behind, unlike a small incompatible one, whose lines
    // load() expects to find.
    if (!accepted)
        QVERIFY(w.main->state().SettingsLines.isEmpty());
}

// The file changes width, height and orientation, yet the picture, the size of its widget, the
// stretch state and panel 3 must stay as they were: loading fills in the fields and does no more.
void TstSettings::loadDoesNotRedrawOrGuide()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("in.ini");
    QVERIFY(writeBytes(path, fullFile("\r\n")));
    Window w;
    // Small and of an unusual size and colour, so a picture drawn anew from the settings could
    // hardly equal it.
    QImage shown(7, 5, QImage::Format_BGR888);
    shown.fill(QColor(1, 2, 3));
    w.ui().LCD_Image->setPicture(shown);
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

void TstSettings::cancel_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("save dialog") << true;
    QTest::newRow("open dialog") << false;
}

void TstSettings::cancel()
{
    QFETCH(bool, save);
    QTemporaryDir dir;
    Window w;
    // Points the program's folder at the empty temporary one, so that a file written there despite
    // the cancel appears in the listing below.
    w.main->state().AppFolder = dir.path() + '/';
    const QStringList values = {"1", "2", "3", "4", "5", "6", "Landscape"};
    w.setFields(values);
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    w.main->state().SettingsLines = QStringList{"kept"};
    (save ? w.ui().BtnSave : w.ui().BtnLoad)->click();  // the empty script answers "cancelled"

    // Without this a button that did nothing would pass the checks for unchanged state.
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

void TstSettings::saveFails_data()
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

// Starts with a good file in sub, sets up one fault and clicks Save. Whatever the fault, there
// must be exactly one error naming the chosen path, an unchanged panel and no extra file in sub.
void TstSettings::saveFails()
{
    QFETCH(SaveFault, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray oldContent = "old settings\r\n";
    QString path = dir.filePath("sub/settings.ini");
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QVERIFY(writeBytes(path, oldContent));
    // Decides whether the old content is compared at the end. The two rows that aim at a path
    // below the file or at its folder turn it off.
    bool hasOld = true;

    if (how == SaveFault::ReadOnlyFolder || how == SaveFault::ReadOnlyFile) {
        if (runningAsRoot())
            QSKIP("root ignores permissions; the other rows make the save fail");
        const QString target = how == SaveFault::ReadOnlyFolder ? dir.filePath("sub") : path;
        // The folder keeps its execute bit so that it can still be entered, but without the write
        // bit no entry can be made in it. In the file row the folder stays writable, so the save
        // has to respect the file's own permission and not simply put a new file in its place.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
    } else if (how == SaveFault::ParentIsFile) {
        // Uses the regular file as if it were a folder, which fails for root as well.
        path = dir.filePath("sub/settings.ini/inner.ini");
        hasOld = false;
    } else if (how == SaveFault::TargetIsFolder) {
        path = dir.filePath("sub");
        hasOld = false;
    }
    // Special files sit beside the old settings file and must stay what they are.
    const QByteArray special = QFile::encodeName(dir.filePath("sub/special.ini"));
    // Zero means that the row has no special file; otherwise this is the file type expected to be
    // there after the save.
    mode_t specialType = 0;
    if (how == SaveFault::Fifo || how == SaveFault::LinkToFifo) {
        QCOMPARE(::mkfifo(special.constData(), 0600), 0);
        specialType = S_IFIFO;
        // The link lies outside sub, so it does not disturb the listing at the end. The special
        // file itself does not show there either, because QDir::Files without QDir::System leaves
        // out FIFOs and devices.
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
        // The first two lines alone take 26 bytes, so a limit of 20 is reached before the settings
        // are written.
        small.rlim_cur = 20;
        // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write return an error that the save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        w.ui().BtnSave->click();
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The handler comes back after the limit, so the default action is never in force while
        // the small limit still holds. Both are restored before the checks, since a failing
        // QCOMPARE leaves the function at once.
        std::signal(SIGXFSZ, oldHandler);
    } else {
        w.ui().BtnSave->click();
    }
    // Done ahead of the checks for the same reason: a failed check returns early, and the
    // temporary folder cannot be emptied while sub is read-only.
    QFile::setPermissions(dir.filePath("sub"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(dir.filePath("sub/settings.ini"), QFile::ReadOwner | QFile::WriteOwner);

    QCOMPARE(w.dialogs.errors.size(), 1);
    // In the row with the link this asks for the path the user chose, not the FIFO it leads to.
    QVERIFY2(w.dialogs.errors.first().contains(QDir::toNativeSeparators(path)), qPrintable(w.dialogs.errors.first()));
    QVERIFY2(w.dialogs.errors.first().startsWith("Cannot "), qPrintable(w.dialogs.errors.first()));
    QCOMPARE(w.main->panelText(4), QStringLiteral("earlier message"));
    if (hasOld)
        QCOMPARE(readAll(dir.filePath("sub/settings.ini")), oldContent);
    if (specialType != 0) {
        struct stat info {};
        // lstat looks at the entry itself, so a regular file or a link put in place of the FIFO or
        // device would be noticed. The mask then drops the permission bits and leaves the type.
        QCOMPARE(::lstat(special.constData(), &info), 0);
        QCOMPARE(info.st_mode & S_IFMT, specialType);
        QVERIFY2(w.dialogs.errors.first().contains("not a regular file"), qPrintable(w.dialogs.errors.first()));
    }
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"settings.ini"});
}

void TstSettings::loadFails_data()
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

// Each kind of unusable path must give one error naming it and leave fields and panel alone.
void TstSettings::loadFails()
{
    QFETCH(LoadFault, how);
    QTemporaryDir dir;
    // Nothing creates this file in the first row, which makes it the missing one; the unreadable
    // row writes it and then takes the read permission away.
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
        QVERIFY(writeBytes(path, fullFile("\r\n")));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        break;
    }
    Window w;
    w.main->setPanelText(4, QStringLiteral("earlier message"));
    w.main->state().SettingsLines = QStringList{"stale"};
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.dialogs.errors.size(), 1);
    QVERIFY2(w.dialogs.errors.first().contains(QDir::toNativeSeparators(path)), qPrintable(w.dialogs.errors.first()));
    QCOMPARE(w.fields(), kStartFields);
    QCOMPARE(w.main->panelText(4), QStringLiteral("earlier message"));
    // A failed load empties the lines left from before, whereas cancelling the dialog keeps them.
    QCOMPARE(w.main->state().SettingsLines, QStringList{});
}

void TstSettings::saveReplacesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.ini");
    // A save that overwrote from the start without truncating would leave a tail of x after the
    // new text, and the comparison with kStartFile would fail.
    QVERIFY(writeBytes(path, QByteArray(5000, 'x')));  // longer than the new content
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    Window w;
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();
    QCOMPARE(w.dialogs.errors, QStringList{});
    QCOMPARE(readAll(path), kStartFile);
    // The mask drops the flags Qt adds for the current user. ReadOther is in the mask but not in
    // the expected value, so a save that made the file readable to others would fail here.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

void TstSettings::dialogsAvoidUnwritableProgramFolder()
{
    // An installed program's folder the user cannot write: both dialogs start in the documents.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString documents = dir.filePath("home/Documents");
    QVERIFY(QDir().mkpath(documents));
    // Set before the window exists, so both dialogs see them. The config folder under this home
    // holds no user-dirs file, so the documents folder resolves to Documents in the temporary home
    // and not to the tester's own.
    envtest::ScopedEnv home("HOME", QFile::encodeName(dir.filePath("home")));
    envtest::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("home/.config")));
    Window w;
    // A folder that does not exist is unwritable for root too, so this test needs no skip.
    w.main->state().AppFolder = dir.filePath("no-such-bin") + '/';
    const QString path = dir.filePath("home/Documents/mine.ini");
    w.dialogs.saveAnswers.push_back(path);
    w.ui().BtnSave->click();
    w.dialogs.openAnswers.push_back(path);
    w.ui().BtnLoad->click();

    QCOMPARE(w.dialogs.saveRequests.size(), 1);
    QCOMPARE(w.dialogs.saveRequests.first().folder, documents + '/');
    QCOMPARE(w.dialogs.openRequests.size(), 1);
    QCOMPARE(w.dialogs.openRequests.first().folder, documents + '/');
    QCOMPARE(w.main->panelText(4), QStringLiteral("File loaded"));
    QCOMPARE(w.main->state().AppFolder, dir.filePath("no-such-bin") + '/');  // still the program's own
}

// The tests build real widgets and click them, so they need the full application object that this
// macro creates.
QTEST_MAIN(TstSettings)
#include "tst_settings.moc"
