// The main window's commands to the board and its replies: the search, the settings, the modes
// the replies walk, Simulation-Mode, and a board that goes away in the middle.
#include <QRegularExpression>
#include <QTest>

#include "MainLinkRig.h"
#include "TerminalLine.h"
#include "base/Log.h"
#include "serial/ReplyLine.h"

using namespace mainlinktest;

namespace {

// Joins the texts into the bytes a test expects on the wire, with a CR after each one because that
// byte ends a command. lines({"LM_SETTINGS", "LM_MODE=0000"}) gives 12 + 13 = 25 bytes; an empty
// list gives an empty array.
QByteArray lines(std::initializer_list<const char*> texts)
{
    QByteArray out;
    for (const char* text : texts)
        out += QByteArray(text) + '\r';
    return out;
}

}  // namespace

// Each test builds its own Rig, so no port, mode or half-received line passes from one test to the
// next. The usual order is valid(), walkTo() the mode under test, a button click or feed() of
// reply bytes, then checks at both ends: what the board received and what the window shows. A slot
// with _data in its name fills the table for its partner, which Qt Test then runs once for each
// row.
class TstWindowCommands : public QObject {
    Q_OBJECT
private slots:
    void sendSettings_data();
    void sendSettings();
    void sendSettingsStopsAtBadField_data();
    void sendSettingsStopsAtBadField();
    void search();
    void firstCommandStartsALine_data();
    void firstCommandStartsALine();
    void replies_data();
    void replies();
    void stopReplyEndsAutomaticMode();
    void simulationWalksWithoutWriting();
    void commandsNeedAnOpenPort();
    void boardGoneMidSession();
};

void TstWindowCommands::sendSettings_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QByteArray>("wire");
    // Width and height go out as upper-case hex padded to four digits: 240 is 00F0 and 320 is
    // 0140. Portrait is mode 0000; landscape, in the next row, is 0001 and sends the sizes as
    // typed, not swapped.
    QTest::newRow("portrait_240x320")
        << true << "240" << "320"
        << lines({"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0", "LM_HEIGHT=0140", "LM_AKTIVE"});
    QTest::newRow("landscape_320x240")
        << false << "320" << "240"
        << lines({"LM_SETTINGS", "LM_MODE=0001", "LM_WIDTH=0140", "LM_HEIGHT=00F0", "LM_AKTIVE"});
    // A leading blank and the $ prefix for hex are accepted, so " $F0" is 240. Minus one passes as
    // well and is written as its 32-bit pattern FFFFFFFF: four digits are the least width, not a
    // limit that cuts.
    QTest::newRow("field_rules_hex_and_blank")
        << true << " $F0" << "-1"
        << lines({"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0", "LM_HEIGHT=FFFFFFFF", "LM_AKTIVE"});
}

void TstWindowCommands::sendSettings()
{
    QFETCH(bool, portrait);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QByteArray, wire);
    Rig rig;
    QVERIFY(rig.valid());
    // The orientation and size are settings controls: chosen in Offline-Mode.
    (portrait ? rig.ui().RBPortrait : rig.ui().RBLandscape)->setChecked(true);
    rig.ui().LCD_w->setText(width);
    rig.ui().LCD_h->setText(height);
    QVERIFY(rig.walkTo(Mode::Connection));
    rig.ui().BtnSearch->click();
    QCOMPARE(rig.board.readExact(10), QByteArray("LM_SEARCH\r"));
    // The reply is what moves the window to Setting-Mode and enables the settings button; click()
    // on a disabled button does nothing, so the click below depends on it.
    QVERIFY(rig.feed({"LM_SEARCH_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(rig.ui().BtnSendSetting->isEnabled());
    rig.ui().BtnSendSetting->click();
    QCOMPARE(rig.board.readExact(wire.size()), wire);
    QCOMPARE(rig.board.readAll(), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
    // No reply yet: the mode waits for the board.
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
}

void TstWindowCommands::sendSettingsStopsAtBadField_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("bad");
    // The fields are converted one at a time between the writes: LM_SETTINGS and the mode have
    // gone out before "24x" is rejected, and no width, height or LM_AKTIVE line follows.
    QTest::newRow("bad_width") << "24x" << "320" << lines({"LM_SETTINGS", "LM_MODE=0000"}) << "24x";
    // An empty field is an error too, not zero. The width is good and is already sent as 00F0; the
    // error text then quotes the empty string as ''.
    QTest::newRow("bad_height") << "240" << "" << lines({"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0"}) << "";
}

void TstWindowCommands::sendSettingsStopsAtBadField()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QByteArray, wire);
    QFETCH(QString, bad);
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Setting));
    QCOMPARE(rig.board.readAll(), QByteArray());
    rig.ui().LCD_w->setText(width);
    rig.ui().LCD_h->setText(height);
    rig.ui().BtnSendSetting->click();
    QCOMPARE(rig.board.readAll(), wire);
    QCOMPARE(rig.dialogs.errors, QStringList{QStringLiteral("'%1' is not a valid integer value").arg(bad)});
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(rig.ui().BtnSendSetting->isEnabled());
}

void TstWindowCommands::search()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    QCOMPARE(rig.board.readAll(), QByteArray());  // nothing on open or on the mode change
    rig.ui().BtnSearch->click();
    QVERIFY(rig.ui().Led_TX->isChecked());
    QCOMPARE(rig.board.readExact(10), QByteArray("LM_SEARCH\r"));
    QCOMPARE(rig.board.readAll(), QByteArray());
    QCOMPARE(modeOf(rig.ui()), Mode::Connection);  // until the board answers
    QVERIFY(rig.ui().BtnSearch->isEnabled());
}

void TstWindowCommands::firstCommandStartsALine_data()
{
    QTest::addColumn<bool>("cooked");  // the line had echo on until the open (a fresh system's)
    QTest::newRow("line left raw") << false;
    QTest::newRow("line with echo on") << true;
}

// The first command after an open starts a line of its own at both ends. What the board sent
// after the open but before it (a banner's end, without CR) does not join the answer; and where
// the device echoed until the open made it raw, a lone CR goes first, so that whatever the echo
// left at the board is ended; the command itself is sent as always, and only the first.
void TstWindowCommands::firstCommandStartsALine()
{
    QFETCH(bool, cooked);
    Rig rig;
    QVERIFY(rig.valid());
    // The echo has to be on before the walk opens the port, since the open is what makes the line
    // raw.
    if (cooked)
        QVERIFY(ptytest::makeCooked(rig.board.slavePath()));
    QVERIFY(rig.walkTo(Mode::Connection));
    QVERIFY(rig.feed({"BOOT"}));
    QCOMPARE(rig.main->state().RxLine, QStringLiteral("BOOT"));
    rig.ui().BtnSearch->click();
    // Had BOOT stayed, the answer would be read as "BOOTLM_SEARCH_OK", which does not start with
    // the reply and so would not change the mode.
    QCOMPARE(rig.main->state().RxLine, QString());
    const QByteArray first = cooked ? QByteArray("\rLM_SEARCH\r") : QByteArray("LM_SEARCH\r");
    QCOMPARE(rig.board.readExact(first.size()), first);
    rig.ui().BtnSearch->click();
    QCOMPARE(rig.board.readExact(10), QByteArray("LM_SEARCH\r"));
    QCOMPARE(rig.board.readAll(), QByteArray());
    QVERIFY(rig.feed({"LM_SEARCH_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
}

void TstWindowCommands::replies_data()
{
    QTest::addColumn<Mode>("from");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<Mode>("to");
    QTest::addColumn<QString>("panel4");
    QTest::addColumn<QString>("rxLine");  // the line left being assembled
    using L = QList<QByteArray>;
    const QByteArray overlong(serial::kMaxReplyLength + 900, 'A');

    QTest::newRow("cr_lf") << Mode::Connection << L{"LM_SEARCH_OK\r\n"} << Mode::Setting << "" << "";
    // A reply is recognised by how the line starts; what follows it, such as a version, is
    // ignored.
    QTest::newRow("version_after_reply") << Mode::Connection << L{"LM_SEARCH_OK V1.0\r"} << Mode::Setting << "" << "";
    QTest::newRow("split_over_two_events") << Mode::Setting << L{"LM_AK", "TIVE_OK\r"} << Mode::Capture << "" << "";
    QTest::newRow("two_replies_one_event_walk_two_modes")
        << Mode::Connection << L{"LM_SEARCH_OK\rLM_AKTIVE_OK\r"} << Mode::Capture << "" << "";
    // The tab is dropped when the line is put together, so LM_AKTIVE_OK remains; the next two rows
    // show the same for a zero and for the bytes 0x80 and 0xFF.
    QTest::newRow("tab_inside") << Mode::Setting << L{"LM_AK\tTIVE_OK\r"} << Mode::Capture << "" << "";
    // The length is given because a plain string literal would end at the zero: 5 + 1 + 7
    // characters and the CR make 14.
    QTest::newRow("zero_inside") << Mode::Setting << L{QByteArray("LM_AK\0TIVE_OK\r", 14)} << Mode::Capture << "" << "";
    QTest::newRow("high_bytes_inside") << Mode::Setting << L{"LM_AK\x80\xffTIVE_OK\r"} << Mode::Capture << "" << "";
    // LF neither ends a line nor is stored: the text waits in RxLine without it until a CR comes.
    QTest::newRow("lf_alone_waits") << Mode::Connection << L{"LM_SEARCH_OK\n"} << Mode::Connection << ""
                                    << "LM_SEARCH_OK";
    // Without a CR between them the two replies form one line, LM_SEARCH_OKLM_AKTIVE_OK. It
    // matches once, by its start, so the window goes one mode on and not two.
    QTest::newRow("lf_alone_joins_next_line")
        << Mode::Connection << L{"LM_SEARCH_OK\nLM_AKTIVE_OK\r"} << Mode::Setting << "" << "";
    QTest::newRow("leading_blank") << Mode::Connection << L{" LM_SEARCH_OK\r"} << Mode::Connection << "" << "";
    QTest::newRow("lower_case") << Mode::Connection << L{"lm_search_ok\r"} << Mode::Connection << "" << "";
    QTest::newRow("stop_in_setting_mode") << Mode::Setting << L{"LM_STOP_OK\r"} << Mode::Setting << "" << "";
    // A reply counts in the mode that waits for it: a late LM_SEARCH_OK must not throw a capturing
    // window back to Setting-Mode.
    QTest::newRow("search_ok_in_capture_mode") << Mode::Capture << L{"LM_SEARCH_OK\r"} << Mode::Capture << "" << "";
    QTest::newRow("aktive_ok_in_connection_mode")
        << Mode::Connection << L{"LM_AKTIVE_OK\r"} << Mode::Connection << "" << "";
    QTest::newRow("stop_in_capture_mode") << Mode::Capture << L{"LM_STOP_OK\r"} << Mode::Offline << "" << "";
    QTest::newRow("settings_err_in_setting_mode")
        << Mode::Setting << L{"LM_SETTINGS_ERR\r"} << Mode::Setting << "error cmd from STM-Device" << "";
    QTest::newRow("settings_err_in_capture_mode") << Mode::Capture << L{"LM_SETTINGS_ERR\r"} << Mode::Capture << ""
                                                  << "";
    QTest::newRow("lone_cr") << Mode::Connection << L{"\r"} << Mode::Connection << "" << "";
    QTest::newRow("two_crs") << Mode::Connection << L{"\r\r"} << Mode::Connection << "" << "";
    QTest::newRow("unfinished_line_kept") << Mode::Connection << L{"LM_SEA"} << Mode::Connection << "" << "LM_SEA";
    QTest::newRow("past_the_bound_then_good_reply")
        << Mode::Connection << L{overlong, "\r", "LM_SEARCH_OK\r"} << Mode::Setting << "" << "";
    // This line does start with a valid reply, so matching the start alone would accept it;
    // passing the bound rejects the whole line.
    QTest::newRow("past_the_bound_is_no_reply")
        << Mode::Connection << L{"LM_SEARCH_OK" + overlong + "\r"} << Mode::Connection << "" << "";
}

void TstWindowCommands::replies()
{
    QFETCH(Mode, from);
    QFETCH(QList<QByteArray>, events);
    QFETCH(Mode, to);
    QFETCH(QString, panel4);
    QFETCH(QString, rxLine);
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(from));
    QVERIFY(rig.feed(events));
    QCOMPARE(modeOf(rig.ui()), to);
    QCOMPARE(rig.main->panelText(4), panel4);
    QCOMPARE(rig.main->state().RxLine, rxLine);
    QVERIFY(rig.ui().Led_RX->isChecked() || rig.rx->count() > 0);
    QVERIFY(rig.dialogs.errors.isEmpty());
    // The buttons follow the mode the replies reached.
    QCOMPARE(rig.ui().BtnSearch->isEnabled(), to == Mode::Connection);
    QCOMPARE(rig.ui().BtnSendSetting->isEnabled(), to == Mode::Setting);
    QCOMPARE(rig.ui().BtnSendOne->isEnabled(), to == Mode::Capture);
    // isVisibleTo() asks whether the label would show with its window, so the check holds even if
    // the window itself is not shown.
    QCOMPARE(rig.ui().LWarning->isVisibleTo(rig.main.get()), to == Mode::Capture);
    // Replies are never answered.
    QCOMPARE(rig.board.readAll(0), QByteArray());
}

void TstWindowCommands::stopReplyEndsAutomaticMode()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Capture));
    // Automatic mode as its start leaves it, without running its timer.
    {
        // Setting the box must not run the handler connected to it. The block ends with this
        // scope, so signals work again when the stop reply clears the box.
        const QSignalBlocker block(rig.ui().CBCyclic);
        rig.ui().CBCyclic->setChecked(true);
    }
    rig.main->state().SendState = base::ssAutomatic;
    rig.ui().BtnSendCyclic->setText(QStringLiteral("stop automatic-mode [running...]"));
    QVERIFY(rig.feed({"LM_STOP_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
    QCOMPARE(rig.ui().BtnSendCyclic->text(), QStringLiteral("start automatic-mode [waiting]"));
    QCOMPARE(rig.main->state().SendState, base::ssIdle);
    QVERIFY(!rig.ui().CBCyclic->isChecked());
    QVERIFY(rig.ui().LED_Comport->isChecked());  // the port stays open
}

void TstWindowCommands::simulationWalksWithoutWriting()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CBSimulation->setChecked(true);
    QVERIFY(rig.walkTo(Mode::Connection));
    rig.ui().BtnSearch->click();
    QVERIFY(rig.ui().Led_TX->isChecked());
    // In Simulation-Mode the click itself moves the window on, as no board will answer; the send
    // below does the same from Setting-Mode to Capture-Mode.
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(rig.ui().BtnSendSetting->isEnabled());
    QVERIFY(!rig.ui().BtnSearch->isEnabled());
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please send settings"));
    // Puts the lamp out by hand. It is still lit from the search, so without this the next Led_TX
    // check would pass even if the send lit nothing.
    rig.main->TimerLedOffTimer();
    rig.ui().BtnSendSetting->click();
    QVERIFY(rig.ui().Led_TX->isChecked());
    QCOMPARE(modeOf(rig.ui()), Mode::Capture);
    QVERIFY(!rig.ui().BtnSendSetting->isEnabled());
    QVERIFY(rig.ui().BtnSendOne->isEnabled());
    QVERIFY(rig.ui().BtnSendCyclic->isEnabled());
    QVERIFY(rig.ui().LWarning->isVisibleTo(rig.main.get()));
    QCOMPARE(rig.main->panelText(3), QStringLiteral("send single Picture or start automatic-mode"));
    QCOMPARE(rig.board.readAll(), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
}

void TstWindowCommands::commandsNeedAnOpenPort()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CBSimulation->setChecked(true);
    rig.main->SendCommand(QStringLiteral("LM_SEARCH"));
    QVERIFY(!rig.ui().Led_TX->isChecked());
    // Even in Simulation-Mode the buttons do nothing with the port closed.
    rig.ui().RBConnect->setChecked(true);
    // The handler is called and not clicked, so its own check of the port is tested and not just
    // the enabled state of the button. With the port open, simulation would go on to Setting-Mode
    // here.
    rig.main->BtnSearchClick();
    QCOMPARE(modeOf(rig.ui()), Mode::Connection);
    rig.ui().RBSetting->setChecked(true);
    rig.main->BtnSendSettingClick();
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(!rig.ui().Led_TX->isChecked());
    QVERIFY(rig.dialogs.errors.isEmpty());

    // An empty command writes nothing and lights nothing.
    rig.ui().RBOffline->setChecked(true);
    rig.ui().CBSimulation->setChecked(false);
    rig.open();
    QVERIFY(rig.ui().LED_Comport->isChecked());
    rig.main->SendCommand(QString());
    QVERIFY(!rig.ui().Led_TX->isChecked());
    QCOMPARE(rig.board.readAll(), QByteArray());
}

void TstWindowCommands::boardGoneMidSession()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    rig.board.hangUp();
    // Gives the window time to handle events of the lost line, so that the checks below are not
    // passed merely because nothing had run yet.
    ptytest::BoardPty::pumpEvents(100);
    // Nothing in the window notices until it writes.
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = COM3 / 115200 bd"));
    rig.ui().BtnSearch->click();
    QCOMPARE(rig.dialogs.errors.size(), 1);
    // The wording before the code is left open; just the ending, such as " (error code: 5)", is
    // matched.
    static const QRegularExpression code(QStringLiteral(" \\(error code: \\d+\\)$"));
    QVERIFY2(code.match(rig.dialogs.errors.at(0)).hasMatch(), qPrintable(rig.dialogs.errors.at(0)));
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QCOMPARE(modeOf(rig.ui()), Mode::Connection);
    // Again: the same error, no crash.
    rig.ui().BtnSearch->click();
    QCOMPARE(rig.dialogs.errors.size(), 2);
    rig.ui().BtnClose->click();
    QCOMPARE(rig.dialogs.errors.size(), 2);
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = closed"));
    QVERIFY(!rig.ui().LED_Comport->isChecked());
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
    QVERIFY(rig.ui().BtnOpen->isEnabled());
    QCOMPARE(rig.rx->count(), 0);
    // The board comes back on a new line: the port opens and talks again.
    ptytest::BoardPty again;
    // The new pseudo-terminal takes over number 3, so the port still selected in the list leads to
    // it.
    QVERIFY(rig.ports.registerPort(3, again));
    rig.ui().BtnOpen->click();
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QVERIFY(rig.dialogs.messages.isEmpty());
    rig.ui().BtnConnect->click();
    rig.ui().BtnSearch->click();
    QCOMPARE(again.readExact(10), QByteArray("LM_SEARCH\r"));
    QCOMPARE(rig.dialogs.errors.size(), 2);
}

QTEST_MAIN(TstWindowCommands)
#include "tst_window_commands.moc"
