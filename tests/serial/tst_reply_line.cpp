// Reply assembly from the board's bytes, byte by byte, and its bound.
#include <QTest>

#include "LinkFixture.h"
#include "serial/ReplyLine.h"

using namespace linktest;

namespace {

// Feeds bytes one by one; returns the lines handed over.
QStringList assemble(QString& line, const QByteArray& bytes)
{
    QStringList lines;
    for (const char byte : bytes) {
        // Plain char may be signed, so without the cast bytes such as 0x80 and 0xff could arrive
        // as negative values.
        if (const auto complete = serial::feedReplyByte(line, static_cast<unsigned char>(byte)))
            lines << *complete;
    }
    return lines;
}

}  // namespace

class TstReplyLine : public QObject {
    Q_OBJECT
private slots:
    void replyAssembly_data();
    void replyAssembly();
    void replyBound();
};

void TstReplyLine::replyAssembly_data()
{
    QTest::addColumn<QString>("before");  // RxLine at the start
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("after");
    QTest::newRow("cr_ends") << "" << QByteArray("LM_STOP_OK\r") << QStringList{"LM_STOP_OK"} << "";
    QTest::newRow("cr_lf") << "" << QByteArray("LM_STOP_OK\r\n") << QStringList{"LM_STOP_OK"} << "";
    // Only CR ends a line: LF is dropped like other control bytes, and the text stays in the
    // buffer waiting for its CR.
    QTest::newRow("lf_alone_keeps") << "" << QByteArray("LM_STOP_OK\n") << QStringList{} << "LM_STOP_OK";
    QTest::newRow("joined_to_earlier") << "LM_AK" << QByteArray("TIVE_OK\r") << QStringList{"LM_AKTIVE_OK"} << "";
    QTest::newRow("two_lines") << "" << QByteArray("A\rB\r") << QStringList{"A", "B"} << "";
    // The literal is split after \x7f because the hex escape would otherwise swallow the A. The
    // explicit length counts ten bytes, of which L, M, _ and A survive.
    QTest::newRow("controls_dropped") << "" << QByteArray("L\tM\x01_\x7f" "A\x80\xff\r", 10) << QStringList{"LM_A"} << "";
    // The length of 6 is needed because QByteArray would otherwise stop at the embedded zero.
    QTest::newRow("zero_dropped") << "" << QByteArray("LM\0_A\r", 6) << QStringList{"LM_A"} << "";
    QTest::newRow("lone_cr") << "" << QByteArray("\r") << QStringList{} << "";
    QTest::newRow("two_crs") << "" << QByteArray("\r\r") << QStringList{} << "";
    QTest::newRow("blanks_kept") << "" << QByteArray(" a b \r") << QStringList{" a b "} << "";
}

void TstReplyLine::replyAssembly()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(QString, after);
    QString line = before;
    // Must run before the next check, since assemble changes line through its reference.
    QCOMPARE(assemble(line, bytes), lines);
    QCOMPARE(line, after);
}

void TstReplyLine::replyBound()
{
    const qsizetype max = serial::kMaxReplyLength;
    // Just fits: handed over whole.
    QString line;
    // The prefix has 12 characters, so the padding brings the text to exactly max.
    const QByteArray fits = "LM_SEARCH_OK" + QByteArray(max - 12, 'x');
    QCOMPARE(assemble(line, fits + "\r"), QStringList{QString::fromLatin1(fits)});

    // One character too many: the line is dropped up to its CR, storage stays bounded, and the
    // next line is whole.
    const QByteArray tooLong = "LM_SEARCH_OK" + QByteArray(max - 11, 'x');
    // With max - 11 padding the text is max + 1 long, and no CR has come yet.
    QVERIFY(assemble(line, tooLong).isEmpty());
    QVERIFY(serial::isOverlongReply(line));
    QVERIFY(assemble(line, QByteArray(100000, 'y')).isEmpty());
    // The one character beyond the bound stays as the overlong mark; the 100000 further bytes add
    // nothing.
    QCOMPARE(line.size(), max + 1);
    QVERIFY(assemble(line, "\r").isEmpty());
    QCOMPARE(line, QString());
    QCOMPARE(assemble(line, "LM_STOP_OK\r"), QStringList{"LM_STOP_OK"});
}

QTEST_GUILESS_MAIN(TstReplyLine)
#include "tst_reply_line.moc"
