// The command protocol, the reply steps and the settings block on plain values: no port, no
// window.
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "serial/Protocol.h"
#include "serial/Replies.h"

using base::Mode;
using serial::Reply;
using serial::ReplyAction;

// Feeds plain values to the serial protocol functions and compares the text or decision that comes
// back. One half covers the sending side, from a number to hex digits, to a command, to a line of
// bytes and to the whole settings block. The other half covers the answers, where a received line
// is first sorted into a Reply and then, together with the mode and send state, turned into an
// action. The enums are declared as metatypes so that they can be stored in test table columns and
// fetched again by type.
Q_DECLARE_METATYPE(serial::Reply)
Q_DECLARE_METATYPE(serial::ReplyAction)
Q_DECLARE_METATYPE(base::Mode)
Q_DECLARE_METATYPE(base::TSendState)

namespace {

// Turns the std::string results into QString, read as UTF-8, so that QCOMPARE gets the same type
// on both sides.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// Qt Test calls a slot ending in _data before its namesake and then runs the namesake once per
// row. The column names in the one must match the QFETCH names in the other, and so must the
// types.
class TstProtocol : public QObject {
    Q_OBJECT
private slots:
    void hexValue_data();
    void hexValue();
    void commands();
    void commandLine_data();
    void commandLine();
    void settingsBlock_data();
    void settingsBlock();
    void settingsBlockStopsAtAnUnreadableSize();
    void classifyReply_data();
    void classifyReply();
    void handleReply_data();
    void handleReply();
};

// Four upper-case digits are the minimum width, not a limit: 240 is 15 * 16, so F0 padded to 00F0,
// while 65536 needs five digits and keeps them all. Negative values appear as their 32-bit two's
// complement, which makes -1 eight F digits.
void TstProtocol::hexValue_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("hex");
    QTest::newRow("240_padded") << 240 << "00F0";
    QTest::newRow("320_padded") << 320 << "0140";
    QTest::newRow("1000_upper_case") << 1000 << "03E8";
    QTest::newRow("65536_five_digits") << 65536 << "10000";
    QTest::newRow("minus_1_twos_complement") << -1 << "FFFFFFFF";
    QTest::newRow("zero") << 0 << "0000";
    // The two ends of the 32-bit range show that neither the sign bit nor the largest value is
    // lost on the way to hex.
    QTest::newRow("int_min") << int(INT32_MIN) << "80000000";
    QTest::newRow("int_max") << int(INT32_MAX) << "7FFFFFFF";
}

void TstProtocol::hexValue()
{
    QFETCH(int, value);
    QFETCH(QString, hex);
    QCOMPARE(q(serial::hexValue(value)), hex);
}

// The flag is true for portrait, and true is sent as 0000, not as 0001. Sizes go out in hex, so a
// width of 240 reads 00F0 on the line.
void TstProtocol::commands()
{
    QCOMPARE(q(serial::modeCommand(true)), QStringLiteral("LM_MODE=0000"));
    QCOMPARE(q(serial::modeCommand(false)), QStringLiteral("LM_MODE=0001"));
    QCOMPARE(q(serial::widthCommand(240)), QStringLiteral("LM_WIDTH=00F0"));
    QCOMPARE(q(serial::heightCommand(320)), QStringLiteral("LM_HEIGHT=0140"));
}

// A line ends in a carriage return with no line feed after it. Empty text yields no bytes at all,
// not a lone carriage return.
void TstProtocol::commandLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("carriage_return_only") << QByteArray("LM_SEARCH") << QByteArray("LM_SEARCH\r");
    QTest::newRow("empty_is_no_line") << QByteArray() << QByteArray();
    QTest::newRow("single_character") << QByteArray("x") << QByteArray("x\r");
}

void TstProtocol::commandLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(serial::commandLine(text.toStdString())), bytes);
}

// The order of the lines is part of the expectation: the opening line, mode, width, height, then
// LM_AKTIVE last. Width and height are passed on as given, so landscape needs the caller to supply
// 320 and 240 already swapped. The last row shows that odd sizes are formatted like any other, -1
// as FFFFFFFF and 65536 as 10000.
void TstProtocol::settingsBlock_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("portrait_240x320") << true << 240 << 320
                                      << QStringList{"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0", "LM_HEIGHT=0140", "LM_AKTIVE"};
    QTest::newRow("landscape_320x240") << false << 320 << 240
                                       << QStringList{"LM_SETTINGS", "LM_MODE=0001", "LM_WIDTH=0140", "LM_HEIGHT=00F0", "LM_AKTIVE"};
    QTest::newRow("no_range_check") << true << -1 << 65536
                                    << QStringList{"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=FFFFFFFF", "LM_HEIGHT=10000", "LM_AKTIVE"};
}

void TstProtocol::settingsBlock()
{
    QFETCH(bool, portrait);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QStringList, lines);
    QStringList sent;
    // The sizes are handed over as functions rather than numbers, so the block can read each one
    // when it needs it. The sender copies each line into a QString with its explicit length,
    // because a string_view need not end in a zero byte and need not outlive the call.
    serial::sendSettingsBlock(
        portrait, [&] { return width; }, [&] { return height; },
        [&](std::string_view line) { sent << QString::fromLatin1(line.data(), qsizetype(line.size())); });
    QCOMPARE(sent, lines);
}

// Relies on the sizes being read between the lines, not before the first one. An exception from a
// size reader must also pass through sendSettingsBlock to the caller.
void TstProtocol::settingsBlockStopsAtAnUnreadableSize()
{
    QStringList sent;
    int heightReads = 0;
    const auto send = [&](std::string_view line) { sent << QString::fromLatin1(line.data(), qsizetype(line.size())); };
    try {
        // The return type has to be written out, since a lambda that only throws would otherwise
        // be deduced to return void and not fit as a size reader.
        serial::sendSettingsBlock(
            true, []() -> std::int32_t { throw std::runtime_error("not a number"); },
            [&] { ++heightReads; return 320; }, send);
        QFAIL("the unreadable width did not stop the block");
    } catch (const std::runtime_error&) {
    }
    // The lines before the width went out; the height was never read.
    QCOMPARE(sent, (QStringList{"LM_SETTINGS", "LM_MODE=0000"}));
    QCOMPARE(heightReads, 0);
}

// A reply is recognised by the start of the line, with exact case. Text after it is allowed, as in
// LM_SEARCH_OK V2.1, but a blank before it or a missing last letter gives None.
void TstProtocol::classifyReply_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Reply>("reply");
    QTest::newRow("search_ok") << QByteArray("LM_SEARCH_OK") << Reply::SearchOk;
    QTest::newRow("search_ok_with_version") << QByteArray("LM_SEARCH_OK V2.1") << Reply::SearchOk;
    QTest::newRow("aktive_ok") << QByteArray("LM_AKTIVE_OK") << Reply::AktiveOk;
    QTest::newRow("stop_ok") << QByteArray("LM_STOP_OK") << Reply::StopOk;
    QTest::newRow("settings_err") << QByteArray("LM_SETTINGS_ERR") << Reply::SettingsErr;
    QTest::newRow("leading_blank") << QByteArray(" LM_SEARCH_OK") << Reply::None;
    QTest::newRow("lower_case") << QByteArray("lm_search_ok") << Reply::None;
    QTest::newRow("truncated") << QByteArray("LM_SEARCH_O") << Reply::None;
    QTest::newRow("first_match_decides") << QByteArray("LM_SEARCH_OKLM_AKTIVE_OK") << Reply::SearchOk;
    // LM_SETTINGS is the start of LM_SETTINGS_ERR but also a command in its own right, so it must
    // not count as the error reply.
    QTest::newRow("other") << QByteArray("LM_SETTINGS") << Reply::None;
    QTest::newRow("empty") << QByteArray() << Reply::None;
}

void TstProtocol::classifyReply()
{
    QFETCH(QByteArray, line);
    QFETCH(Reply, reply);
    QCOMPARE(serial::classifyReply(line.toStdString()), reply);
}

// Each reply has an effect in one mode here: search in Connection, aktive and the settings error
// in Setting, stop in Capture. The same line in another mode must yield None, so a late or
// repeated answer does not switch the mode again.
void TstProtocol::handleReply_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<base::TSendState>("sendState");
    QTest::addColumn<ReplyAction>("action");
    QTest::addColumn<bool>("endAutomatic");
    const auto none = ReplyAction::None;
    QTest::newRow("search_ok_in_connection") << QByteArray("LM_SEARCH_OK") << Mode::Connection << base::ssIdle << ReplyAction::EnterSettingMode << false;
    QTest::newRow("search_ok_in_offline") << QByteArray("LM_SEARCH_OK") << Mode::Offline << base::ssIdle << none << false;
    QTest::newRow("search_ok_in_setting") << QByteArray("LM_SEARCH_OK") << Mode::Setting << base::ssIdle << none << false;
    QTest::newRow("aktive_ok_in_setting") << QByteArray("LM_AKTIVE_OK") << Mode::Setting << base::ssIdle << ReplyAction::EnterCaptureMode << false;
    QTest::newRow("aktive_ok_in_connection") << QByteArray("LM_AKTIVE_OK") << Mode::Connection << base::ssIdle << none << false;
    QTest::newRow("aktive_ok_in_capture") << QByteArray("LM_AKTIVE_OK") << Mode::Capture << base::ssIdle << none << false;
    QTest::newRow("stop_ok_in_capture_idle") << QByteArray("LM_STOP_OK") << Mode::Capture << base::ssIdle << ReplyAction::ReturnToOffline << false;
    QTest::newRow("stop_ok_in_capture_single") << QByteArray("LM_STOP_OK") << Mode::Capture << base::ssSingle << ReplyAction::ReturnToOffline << false;
    // The three stop rows in Capture share the action and differ only in the send state. The flag
    // is true for ssAutomatic alone, not for ssIdle or ssSingle.
    QTest::newRow("stop_ok_in_capture_automatic") << QByteArray("LM_STOP_OK") << Mode::Capture << base::ssAutomatic << ReplyAction::ReturnToOffline << true;
    // The mode decides before the send state: outside Capture, a stop reply does not end automatic
    // sending either.
    QTest::newRow("stop_ok_in_setting_automatic") << QByteArray("LM_STOP_OK") << Mode::Setting << base::ssAutomatic << none << false;
    QTest::newRow("stop_ok_in_offline") << QByteArray("LM_STOP_OK") << Mode::Offline << base::ssIdle << none << false;
    QTest::newRow("settings_err_in_setting") << QByteArray("LM_SETTINGS_ERR") << Mode::Setting << base::ssIdle << ReplyAction::ShowSettingsError << false;
    QTest::newRow("settings_err_in_capture") << QByteArray("LM_SETTINGS_ERR") << Mode::Capture << base::ssIdle << none << false;
    QTest::newRow("text_after_reply_ignored") << QByteArray("LM_AKTIVE_OK 240x320") << Mode::Setting << base::ssIdle << ReplyAction::EnterCaptureMode << false;
    // Mode and send state are those in which a proper stop reply would act, so the None can only
    // come from the leading blank.
    QTest::newRow("blank_before_reply") << QByteArray(" LM_STOP_OK") << Mode::Capture << base::ssAutomatic << none << false;
    QTest::newRow("unknown_line") << QByteArray("HELLO") << Mode::Capture << base::ssAutomatic << none << false;
}

void TstProtocol::handleReply()
{
    QFETCH(QByteArray, line);
    QFETCH(Mode, mode);
    QFETCH(base::TSendState, sendState);
    QFETCH(ReplyAction, action);
    QFETCH(bool, endAutomatic);
    // Both parts of the outcome are compared, because the action alone would not tell a stop
    // during automatic sending from one while idle.
    const serial::ReplyOutcome outcome = serial::handleReply(line.toStdString(), mode, sendState);
    QCOMPARE(outcome.action, action);
    QCOMPARE(outcome.endAutomaticMode, endAutomatic);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstProtocol)
#include "tst_protocol.moc"
