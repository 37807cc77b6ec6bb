// Titles as the search compares them: cut by characters, decoded whole characters at a time.
#include <QTest>

#include "capture/TitleText.h"

class TestTitleText : public QObject {
    Q_OBJECT
private slots:
    void prefixCountsCharacters_data();
    void prefixCountsCharacters();
    void decodersWriteWholeCharacters_data();
    void decodersWriteWholeCharacters();
};

void TestTitleText::prefixCountsCharacters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("bytes");
    QTest::newRow("ASCII") << QByteArray("abcdef") << 4 << 4;
    QTest::newRow("shorter than asked") << QByteArray("ab") << 4 << 2;
    // Two characters of two bytes each make 4 bytes; the x after them is the third character and
    // stays out.
    QTest::newRow("two-byte") << QByteArray("\xc3\xbc\xc3\xbcx") << 2 << 4;
    QTest::newRow("four-byte") << QByteArray("\xf0\x9f\x98\x80z") << 1 << 4;
    // The literal is split because \x80b would be read as one longer hex escape. The two stray
    // bytes start no character, so the prefix is a plus both, 3 bytes.
    QTest::newRow("stray continuation bytes stay with theirs") << QByteArray("a\x80\x80" "b") << 1 << 3;
}

void TestTitleText::prefixCountsCharacters()
{
    QFETCH(QByteArray, text);
    QFETCH(int, characters);
    QFETCH(int, bytes);
    QCOMPARE(capture::utf8PrefixBytes({text.constData(), std::size_t(text.size())}, std::size_t(characters)),
             std::size_t(bytes));
}

void TestTitleText::decodersWriteWholeCharacters_data()
{
    QTest::addColumn<int>("decoder");  // 0 Latin-1, 1 COMPOUND_TEXT, 2 UTF-8
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<int>("room");
    QTest::addColumn<QByteArray>("out");
    // \xfc becomes two bytes in UTF-8. After the a one byte of room is left, so the character is
    // dropped whole instead of being halved.
    QTest::newRow("Latin-1 cut before a two-byte character") << 0 << QByteArray("a\xfc") << 2 << QByteArray("a");
    QTest::newRow("Latin-1 whole") << 0 << QByteArray("a\xfc") << 3 << QByteArray("a\xc3\xbc");
    QTest::newRow("UTF-8 cut before a three-byte character") << 2 << QByteArray("ab\xe4\xb8\xad") << 4
                                                            << QByteArray("ab");
    // ESC - B selects another right half, whose \xe9 comes out as the replacement character
    // U+FFFD; ESC - A brings Latin-1 back.
    QTest::newRow("compound Latin-1 right half switched off and on")
        << 1 << QByteArray("\xe9\x1b-B\xe9\x1b-A\xe9") << 16 << QByteArray("\xc3\xa9\xef\xbf\xbd\xc3\xa9");
    // ESC % G starts a UTF-8 segment. The first character takes 3 of the 5 bytes, the second would
    // need 6.
    QTest::newRow("compound UTF-8 segment cut") << 1 << QByteArray("\x1b%G\xe4\xb8\xad\xe4\xb8\xad") << 5
                                               << QByteArray("\xe4\xb8\xad");
}

void TestTitleText::decodersWriteWholeCharacters()
{
    QFETCH(int, decoder);
    QFETCH(QByteArray, in);
    QFETCH(int, room);
    QFETCH(QByteArray, out);
    // Must hold the largest room in the table, now 16.
    char buffer[64];
    const std::string_view bytes(in.constData(), std::size_t(in.size()));
    const std::size_t n = decoder == 0   ? capture::latin1ToUtf8(bytes, buffer, std::size_t(room))
                          : decoder == 1 ? capture::compoundTextToUtf8(bytes, buffer, std::size_t(room))
                                         : capture::copyUtf8(bytes, buffer, std::size_t(room));
    // The returned count alone bounds the result; no terminator is relied on.
    QCOMPARE(QByteArray(buffer, qsizetype(n)), out);
}

QTEST_APPLESS_MAIN(TestTitleText)
#include "tst_title_text.moc"
