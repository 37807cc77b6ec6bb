/*
 * Checks which texts StrToInt() turns into an int and which it refuses with a ConversionError. One
 * table pairs texts with their values, the other lists texts that must throw. Leading blanks, one
 * sign, leading zeros and the hex prefixes $, x and 0x are taken; trailing blanks, a leading tab
 * and values beyond 32 bits are not.
 */
#include <QTest>

#include "base/IntConversion.h"

class TstIntConversion : public QObject {
    Q_OBJECT
private slots:
    void accepts_data();
    void accepts();
    void rejects_data();
    void rejects();
};

void TstIntConversion::accepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "240" << 240;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading blanks") << "   240" << 240;
    QTest::newRow("minus") << "-5" << -5;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("blank then sign") << "  -12" << -12;
    QTest::newRow("leading zeros") << "000320" << 320;
    QTest::newRow("dollar hex") << "$F0" << 0xF0;
    QTest::newRow("x hex lower") << "xff" << 255;
    QTest::newRow("X hex upper") << "XfF" << 255;
    QTest::newRow("0x hex") << "0x140" << 0x140;
    QTest::newRow("0X hex") << "0X1a" << 26;
    // The sign stands before the prefix: $10 is 16, so the result is -16.
    QTest::newRow("negative hex") << "-$10" << -16;
    QTest::newRow("int32 max") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int.
    QTest::newRow("int32 min") << "-2147483648" << int(-2147483647 - 1);
    // The largest hex value taken; $80000000, one more, must be refused and not wrap to a negative
    // number.
    QTest::newRow("hex max") << "$7FFFFFFF" << 2147483647;
}

void TstIntConversion::accepts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(base::StrToInt(text), value);
}

void TstIntConversion::rejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("trailing blank") << "240 ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("two signs") << "--5";
    QTest::newRow("blank after sign") << "- 5";
    QTest::newRow("letters") << "abc";
    QTest::newRow("decimal point") << "1.5";
    QTest::newRow("hex digits without prefix") << "F0";
    QTest::newRow("prefix only") << "$";
    QTest::newRow("0x only") << "0x";
    QTest::newRow("bad hex digit") << "$FG";
    QTest::newRow("over int32 max") << "2147483648";
    QTest::newRow("under int32 min") << "-2147483649";
    QTest::newRow("hex over max") << "$80000000";
    QTest::newRow("huge") << "99999999999999999999";
    QTest::newRow("tab before") << "\t5";
}

void TstIntConversion::rejects()
{
    QFETCH(QString, text);
    try {
        base::StrToInt(text);
        QFAIL("no error");
    } catch (const base::ConversionError& e) {
        // The message quotes the text unchanged, blanks included, as in '240 ' with its trailing
        // blank.
        QCOMPARE(QString::fromUtf8(e.what()), "'" + text + "' is not a valid integer value");
    }
}

QTEST_GUILESS_MAIN(TstIntConversion)
#include "tst_int_conversion.moc"
