// The settings file format, free of widgets: the start-up file, text encoding, line splitting,
// what counts as a compatible file, and a value line that looks like a name.
#include <QTest>

#include "SettingsFiles.h"
#include "settings/SettingsFormat.h"

using namespace settingstest;

class TstSettingsFormat : public QObject {
    Q_OBJECT
private slots:
    // The format, free of widgets.
    void formatStartUp();
    void encodeNonLatin1();
    void splitLines_data();
    void splitLines();
    void compatible_data();
    void compatible();
    void scanValueLineIsName();
};

// The six texts follow the order of the names in the file, width first and Y end last. The
// orientation pair closes the file, so clearing portrait shows up in the last line.
void TstSettingsFormat::formatStartUp()
{
    settings::SettingsValues v{"240", "320", "0", "0", "100", "100", true};
    QCOMPARE(settings::encodeLines(settings::formatSettings(v)), kStartFile);
    v.portrait = false;
    QCOMPARE(settings::formatSettings(v).last(), QStringLiteral("Landscape"));
}

void TstSettingsFormat::encodeNonLatin1()
{
    // One byte per character: Latin-1 stays itself, anything beyond becomes '?'.
    QCOMPARE(settings::encodeLines({QString::fromUtf8("\xc3\xbc"), QString::fromUtf8("\xe2\x82\xac")}),
             QByteArray("\xfc\r\n?\r\n"));
    // The way back is one character per byte, so 0xfc becomes U+00FC again. The euro sign, three
    // bytes in UTF-8 but one character, gave a single '?' and cannot be recovered.
    QCOMPARE(settings::splitLines("\xfc\r\n"), QStringList{QString::fromUtf8("\xc3\xbc")});
}

void TstSettingsFormat::splitLines_data()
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
    // Only a CR directly followed by LF counts as a single end. Here LF closes "a", CR closes an
    // empty line, and "b" is left.
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("CR CR LF is two ends") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx") << QStringList{"", "", "x"};
    // A line end closes a line and does not separate two, so this is one empty line, and "a\r\n"
    // above has no empty line after "a".
    QTest::newRow("lone line end") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("blanks kept") << QByteArray(" a \r\n") << QStringList{" a "};
    // The length is passed because the constructor would otherwise stop at the first NUL.
    // splitLines() stops there too but keeps what it has begun: "b" is a line although no end
    // follows.
    QTest::newRow("NUL in the middle") << QByteArray("a\r\nb\0c\r\nd", 10) << QStringList{"a", "b"};
    QTest::newRow("NUL after line end") << QByteArray("a\r\n\0b", 5) << QStringList{"a"};
    QTest::newRow("NUL between CR and LF") << QByteArray("a\r\0\nb", 5) << QStringList{"a"};
    QTest::newRow("NUL first") << QByteArray("\0a\r\n", 4) << QStringList{};
}

void TstSettingsFormat::splitLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(settings::splitLines(bytes), lines);
}

// Two things decide: at least four lines, and a second line that is exactly "Lumatrak". The first
// line may be anything, as "x" shows.
void TstSettingsFormat::compatible_data()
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

void TstSettingsFormat::compatible()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, compatible);
    QCOMPARE(settings::isCompatible(lines), compatible);
}

void TstSettingsFormat::scanValueLineIsName()
{
    // "[LCD_Height]" is the width's value and then, one step later, a name of its own.
    const auto c = settings::scanSettings({"[LCD_Width]", "[LCD_Height]", "150"});
    // The scan moves on by one line even after taking a value: "[LCD_Width]" takes the line below
    // it, then that same line is read as a name and takes "150".
    QCOMPARE(c.lcdWidth, std::optional<QString>("[LCD_Height]"));
    QCOMPARE(c.lcdHeight, std::optional<QString>("150"));
    // Names that do not turn up leave their optionals empty, which keeps them apart from names
    // whose value is an empty line.
    QVERIFY(!c.xStart && !c.yStart && !c.xEnd && !c.yEnd && !c.portrait);
}

QTEST_MAIN(TstSettingsFormat)
#include "tst_settings_format.moc"
