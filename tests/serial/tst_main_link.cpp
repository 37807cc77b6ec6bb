// The main window's serial port handlers and command protocol, with the board's side of a real
// pseudo-terminal registered as a virtual port.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "BoardPty.h"
#include "ListInput.h"
#include "RecordingDialogs.h"
#include "base/Log.h"
#include "VirtualPorts.h"
#include "capture/NullWindowSystem.h"
#include "serial/ComPort.h"
#include "widgets/FieldColour.h"
#include "serial/ReplyLine.h"
#include "main_form/TMain.h"
#include "ui_MainForm.h"

namespace {

// Declared in the order a session passes through them, because walkTo compares modes with >=.
// Broken stands for a radio group that does not have exactly one button checked, so a comparison
// with one of the four real modes fails instead of matching by luck.
enum class Mode { Offline, Connection, Setting, Capture, Broken };

// Reads the mode from the four radio buttons, not from a variable of the window, so the tests
// judge what a user would see.
Mode modeOf(Ui::MainForm& ui)
{
    const int checked = int(ui.RBOffline->isChecked()) + int(ui.RBConnect->isChecked()) +
                        int(ui.RBSetting->isChecked()) + int(ui.RBAktiv->isChecked());
    // The count comes before the single checks. With RBConnect and RBSetting both on the sum is 2
    // and the result Broken, where the checks below would have answered Connection.
    if (checked != 1)
        return Mode::Broken;
    if (ui.RBOffline->isChecked())
        return Mode::Offline;
    if (ui.RBConnect->isChecked())
        return Mode::Connection;
    return ui.RBSetting->isChecked() ? Mode::Setting : Mode::Capture;
}

// Holds a non-ASCII letter, so the tests turn it into a QString with fromUtf8. A refusal for lack
// of permission appends a line break and a hint to this text; the other failures show it alone.
const char* const kOpenFailed = "Error : Port konnte nicht geöffnet werden";

// The window, a board on virtual port COM3 and the recorder for boxes.
struct Rig {
    // The order of these members matters, since they are destroyed from the last to the first. The
    // spy goes before the window whose port it watches, and the window goes before the dialogs it
    // holds a bare pointer to and before the board and its registration.
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    RecordingDialogs dialogs;
    std::unique_ptr<main_form::TMain> main;
    std::unique_ptr<QSignalSpy> rx;
    qint64 delivered = 0;  // bytes announced to the window so far

    // Registers the board as COM3 before the window exists, and attaches the spy before a port can
    // be opened, so the spy's sum starts with the first byte received.
    Rig()
    {
        ports.registerPort(3, board);
        main_form::TMainDeps deps;
        deps.windows = std::make_unique<capture::NullWindowSystem>();
        deps.dialogs = &dialogs;
        main = std::make_unique<main_form::TMain>(std::move(deps));
        rx = std::make_unique<QSignalSpy>(&main->comPort(), &serial::ComPort::RxChar);
    }
    // Each test asks this first, because a constructor cannot end a test the way QVERIFY does.
    bool valid() const { return ports.isValid() && board.isOpen(); }
    Ui::MainForm& ui() { return main->form(); }

    // Opens list item `port` (2 = COM3) at speed item `speed`.
    void open(int port = 2, int speed = 6)
    {
        // Goes through the same widgets as a user. click() does nothing on a disabled button, and
        // BtnOpen is disabled while a port is open, so this cannot be used to open over an open
        // port.
        ui().CB_ComPort->setCurrentIndex(port);
        ui().CB_Baud->setCurrentIndex(speed);
        ui().BtnOpen->click();
    }

    // Sums the counts of the received-bytes events handled so far.
    qint64 announced() const
    {
        // Adds byte counts rather than counting events, because one write of the board may reach
        // the window in several pieces.
        qint64 sum = 0;
        for (const QList<QVariant>& event : *rx)
            sum += event.at(0).toInt();
        return sum;
    }

    // Writes each chunk as its own event and waits until the window has handled it.
    bool feed(const QList<QByteArray>& chunks)
    {
        // The next chunk is written only when the window has been told of all earlier bytes, so
        // two chunks cannot merge into one event. On a fresh rig, "LM_AK" and "TIVE_OK\r" first
        // wait for a total of 5, then for 13. The total runs on over several calls, as the spy's
        // list does.
        for (const QByteArray& chunk : chunks) {
            if (!board.write(chunk))
                return false;
            delivered += chunk.size();
            // The window runs in this same thread, so the wait has to pump events for the bytes to
            // arrive. The deadline turns a lost byte into a failed test instead of a hang.
            QDeadlineTimer deadline(10000);
            while (announced() < delivered && !deadline.hasExpired())
                ptytest::BoardPty::pumpEvents(5);
            // Tests for inequality, so too many announced bytes fail as well as too few.
            if (announced() != delivered)
                return false;
        }
        return true;
    }

    // Ready (captured and stretched), port open, then walked to `mode` by the board's replies.
    bool walkTo(Mode mode)
    {
        // Set directly in place of a real capture and stretch. They stay set when the port is
        // closed, which is why tests that came through here later see the hint "please open
        // Comport" and not "please capture a Task".
        main->state().Captured = 1;
        main->state().Stretched = 1;
        // An open port is kept, so a test may open it its own way first or call this again after
        // closing. The second check catches an open that failed.
        if (!ui().LED_Comport->isChecked())
            open();
        if (!ui().LED_Comport->isChecked())
            return false;
        if (mode == Mode::Offline)
            return modeOf(ui()) == Mode::Offline;
        ui().BtnConnect->click();
        // The comparison is by rank: Setting needs the first reply, Capture needs both. The
        // replies are fed without clicking BtnSearch or BtnSendSetting, so nothing goes to the
        // board and a test can compare the wire from its first byte.
        if (mode >= Mode::Setting && !feed({"LM_SEARCH_OK\r"}))
            return false;
        if (mode >= Mode::Capture && !feed({"LM_AKTIVE_OK\r"}))
            return false;
        return modeOf(ui()) == mode;
    }
};

// Root passes every permission check. For its life this object takes from the calling thread the
// capabilities that allow that, so a device mode refuses root as it refuses any user.
class NoFileOverride {
public:
    // Only the effective set is reduced. The permitted set keeps both capabilities, and that is
    // what lets the destructor raise them again. For a user who lacks them the reduced set equals
    // the saved one.
    NoFileOverride()
    {
        // Leaving here keeps valid_ false, so the destructor does not write back a set that was
        // not read.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32, so they lie in the first of the two words.
        // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so bits 1 and 2 are cleared.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        valid_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Capabilities belong to a thread, so the object has to end on the thread that made it. Ending
    // by scope also covers a test that returns early from a failed check.
    ~NoFileOverride()
    {
        if (valid_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the capabilities when it ends, while the first object still counts on
    // their being gone.
    NoFileOverride(const NoFileOverride&) = delete;
    NoFileOverride& operator=(const NoFileOverride&) = delete;
    bool isValid() const { return valid_; }

private:
    // Version 3 of the interface passes two data words for each call, hence the arrays of 2. The 0
    // is the process id and means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool valid_ = false;
};

// Ends each text with a carriage return, the last one too: {"LM_SETTINGS", "LM_MODE=0000"} becomes
// "LM_SETTINGS\rLM_MODE=0000\r".
QByteArray lines(std::initializer_list<const char*> texts)
{
    QByteArray out;
    for (const char* text : texts)
        out += QByteArray(text) + '\r';
    return out;
}

}  // namespace

// Lets addColumn and QFETCH carry a Mode through Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the namespace above.
Q_DECLARE_METATYPE(Mode)

class TstMainLink : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills a table, and its partner then
    // runs once for each row. Both names must change together, or the partner runs without its
    // data.
    void sendSettings_data();
    void sendSettings();
    void sendSettingsStopsAtBadField_data();
    void sendSettingsStopsAtBadField();
    void search();
    void replies_data();
    void replies();
    void stopReplyEndsAutomaticMode();
    void openVirtualPort_data();
    void openVirtualPort();
    void openMissingPort_data();
    void openMissingPort();
    void openFailureGoesToTheLog();
    void openRefusedForPermission_data();
    void openRefusedForPermission();
    void typedListText_data();
    void typedListText();
    void openWhileOpenClosesFirst_data();
    void openWhileOpenClosesFirst();
    void partialLineSurvivesReopen();
    void closeWhileClosed();
    void closeInCaptureMode();
    void ledTick_data();
    void ledTick();
    void ledTimerRuns();
    void simulationWalksWithoutWriting();
    void commandsNeedAnOpenPort();
    void boardGoneMidSession();
};

void TstMainLink::sendSettings_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QByteArray>("wire");
    // Sizes go out in hexadecimal with at least four digits: 240 is 00F0 and 320 is 0140. The mode
    // line is 0000 for portrait and 0001 for landscape.
    QTest::newRow("portrait_240x320")
        << true << "240" << "320"
        << lines({"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0", "LM_HEIGHT=0140", "LM_AKTIVE"});
    QTest::newRow("landscape_320x240")
        << false << "320" << "240"
        << lines({"LM_SETTINGS", "LM_MODE=0001", "LM_WIDTH=0140", "LM_HEIGHT=00F0", "LM_AKTIVE"});
    // A leading blank is accepted and $ marks hexadecimal, so " $F0" is 240. Four digits are a
    // minimum and not a cut: -1 goes out with all eight digits of its 32 bits.
    QTest::newRow("field_rules_hex_and_blank")
        << true << " $F0" << "-1"
        << lines({"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0", "LM_HEIGHT=FFFFFFFF", "LM_AKTIVE"});
}

// Follows one session from the search to the settings and compares the exact bytes on the wire.
// The search command is read off first, so the second comparison holds the settings block alone.
void TstMainLink::sendSettings()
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
    QVERIFY(rig.feed({"LM_SEARCH_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(rig.ui().BtnSendSetting->isEnabled());
    rig.ui().BtnSendSetting->click();
    QCOMPARE(rig.board.readExact(wire.size()), wire);
    // readExact stops at the expected length, so this shows that nothing follows the last command.
    QCOMPARE(rig.board.readAll(), QByteArray());
    QVERIFY(rig.dialogs.errors.isEmpty());
    // No reply yet: the mode waits for the board.
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
}

// The fields are converted one by one while sending, so what stands before the bad field has
// already gone out. A bad width leaves two lines on the wire, a bad height leaves three. An empty
// field counts as bad too.
void TstMainLink::sendSettingsStopsAtBadField_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("bad");
    QTest::newRow("bad_width") << "24x" << "320" << lines({"LM_SETTINGS", "LM_MODE=0000"}) << "24x";
    QTest::newRow("bad_height") << "240" << "" << lines({"LM_SETTINGS", "LM_MODE=0000", "LM_WIDTH=00F0"}) << "";
}

void TstMainLink::sendSettingsStopsAtBadField()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QByteArray, wire);
    QFETCH(QString, bad);
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Setting));
    // Shows that the walk wrote nothing, so the later read holds only what the settings button
    // sent.
    QCOMPARE(rig.board.readAll(), QByteArray());
    rig.ui().LCD_w->setText(width);
    rig.ui().LCD_h->setText(height);
    rig.ui().BtnSendSetting->click();
    QCOMPARE(rig.board.readAll(), wire);
    // Exactly one box, quoting the text as typed; for the empty height it begins with two quotes
    // side by side. The mode and the button stay as they were, so the user can correct the field
    // and send again.
    QCOMPARE(rig.dialogs.errors, QStringList{QStringLiteral("'%1' is not a valid integer value").arg(bad)});
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(rig.ui().BtnSendSetting->isEnabled());
}

void TstMainLink::search()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    QCOMPARE(rig.board.readAll(), QByteArray());  // nothing on open or on the mode change
    rig.ui().BtnSearch->click();
    // Looked at directly after the click, before events run, because the window's LED timer would
    // switch the indicator off again.
    QVERIFY(rig.ui().Led_TX->isChecked());
    QCOMPARE(rig.board.readExact(10), QByteArray("LM_SEARCH\r"));
    QCOMPARE(rig.board.readAll(), QByteArray());
    QCOMPARE(modeOf(rig.ui()), Mode::Connection);  // until the board answers
    QVERIFY(rig.ui().BtnSearch->isEnabled());
}

// Each row starts in a mode, feeds one or more events and names the mode reached, the text of
// panel 4 and the characters left in the unfinished line. Together the rows fix the rules: a
// carriage return ends a line, control and high bytes are dropped, a reply is matched by its
// beginning, and it counts only in the mode that waits for it.
void TstMainLink::replies_data()
{
    QTest::addColumn<Mode>("from");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<Mode>("to");
    QTest::addColumn<QString>("panel4");
    QTest::addColumn<QString>("rxLine");  // the line left being assembled
    using L = QList<QByteArray>;
    // Longer than the bound on a reply line, to show that such a line is given up and that the
    // line after it is read normally.
    const QByteArray overlong(serial::kMaxReplyLength + 900, 'A');

    // The line feed arrives after the line has ended and is dropped, so it does not become the
    // start of the next line.
    QTest::newRow("cr_lf") << Mode::Connection << L{"LM_SEARCH_OK\r\n"} << Mode::Setting << "" << "";
    QTest::newRow("version_after_reply") << Mode::Connection << L{"LM_SEARCH_OK V1.0\r"} << Mode::Setting << "" << "";
    QTest::newRow("split_over_two_events") << Mode::Setting << L{"LM_AK", "TIVE_OK\r"} << Mode::Capture << "" << "";
    // Each line is judged in the mode the line before it left behind, so a single event can move
    // the window on by two modes.
    QTest::newRow("two_replies_one_event_walk_two_modes")
        << Mode::Connection << L{"LM_SEARCH_OK\rLM_AKTIVE_OK\r"} << Mode::Capture << "" << "";
    QTest::newRow("tab_inside") << Mode::Setting << L{"LM_AK\tTIVE_OK\r"} << Mode::Capture << "" << "";
    // The length is given because the one-argument constructor would stop at the zero byte: 5
    // characters, the zero, then 8 more make 14.
    QTest::newRow("zero_inside") << Mode::Setting << L{QByteArray("LM_AK\0TIVE_OK\r", 14)} << Mode::Capture << "" << "";
    // The escape \xff ends at the T because T is not a hexadecimal digit. A letter from A to F in
    // that place would be taken into the escape.
    QTest::newRow("high_bytes_inside") << Mode::Setting << L{"LM_AK\x80\xffTIVE_OK\r"} << Mode::Capture << "" << "";
    QTest::newRow("lf_alone_waits") << Mode::Connection << L{"LM_SEARCH_OK\n"} << Mode::Connection << ""
                                    << "LM_SEARCH_OK";
    // Without a carriage return between them the two replies join to "LM_SEARCH_OKLM_AKTIVE_OK".
    // That begins with the search reply, so the window moves one mode and not two.
    QTest::newRow("lf_alone_joins_next_line")
        << Mode::Connection << L{"LM_SEARCH_OK\nLM_AKTIVE_OK\r"} << Mode::Setting << "" << "";
    // Matching starts at the very first character and respects case: a leading blank is not
    // trimmed, and in the next row small letters are not accepted.
    QTest::newRow("leading_blank") << Mode::Connection << L{" LM_SEARCH_OK\r"} << Mode::Connection << "" << "";
    QTest::newRow("lower_case") << Mode::Connection << L{"lm_search_ok\r"} << Mode::Connection << "" << "";
    // This row and the ones after it send a known reply in a mode that does not wait for it, and
    // the mode stays. The stop reply works only in capture mode, where it leads to Offline.
    QTest::newRow("stop_in_setting_mode") << Mode::Setting << L{"LM_STOP_OK\r"} << Mode::Setting << "" << "";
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
    // The overlong text and its carriage return come as separate events, so the window has to
    // remember across events that this line is lost. The reply after it must work again.
    QTest::newRow("past_the_bound_then_good_reply")
        << Mode::Connection << L{overlong, "\r", "LM_SEARCH_OK\r"} << Mode::Setting << "" << "";
    // This line begins like a good reply, but its length passes the bound, so its beginning no
    // longer counts.
    QTest::newRow("past_the_bound_is_no_reply")
        << Mode::Connection << L{"LM_SEARCH_OK" + overlong + "\r"} << Mode::Connection << "" << "";
}

void TstMainLink::replies()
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
    // The LED timer may have darkened the indicator while feed was pumping events, so a counted
    // receive event is accepted in its place.
    QVERIFY(rig.ui().Led_RX->isChecked() || rig.rx->count() > 0);
    QVERIFY(rig.dialogs.errors.isEmpty());
    // The buttons follow the mode the replies reached.
    QCOMPARE(rig.ui().BtnSearch->isEnabled(), to == Mode::Connection);
    QCOMPARE(rig.ui().BtnSendSetting->isEnabled(), to == Mode::Setting);
    QCOMPARE(rig.ui().BtnSendOne->isEnabled(), to == Mode::Capture);
    // The window is not shown in this test, so isVisible would be false in every mode. isVisibleTo
    // tells whether the label would appear if the window did.
    QCOMPARE(rig.ui().LWarning->isVisibleTo(rig.main.get()), to == Mode::Capture);
    // Replies are never answered.
    QCOMPARE(rig.board.readAll(0), QByteArray());
}

void TstMainLink::stopReplyEndsAutomaticMode()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Capture));
    // Automatic mode as its start leaves it, without running its timer.
    {
        const QSignalBlocker block(rig.ui().CBCyclic);
        rig.ui().CBCyclic->setChecked(true);
    }
    // Check box, state and button text are the three marks of automatic mode. The stop reply has
    // to reset all of them, not only change the mode.
    rig.main->state().SendState = base::ssAutomatic;
    rig.ui().BtnSendCyclic->setText(QStringLiteral("stop automatic-mode [running...]"));
    QVERIFY(rig.feed({"LM_STOP_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
    QCOMPARE(rig.ui().BtnSendCyclic->text(), QStringLiteral("start automatic-mode [waiting]"));
    QCOMPARE(rig.main->state().SendState, base::ssIdle);
    QVERIFY(!rig.ui().CBCyclic->isChecked());
    QVERIFY(rig.ui().LED_Comport->isChecked());  // the port stays open
}

void TstMainLink::openVirtualPort_data()
{
    QTest::addColumn<int>("speedIndex");  // -1: a speed typed into the field
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<int>("lineSpeed");
    QTest::newRow("115200") << 6 << "115200 bd" << 115200;
    // Linux termios has no speed constant for 14400, so this row needs the port to set a free
    // rate.
    QTest::newRow("14400_custom_rate") << 2 << "14400 bd" << 14400;
    QTest::newRow("4800") << 0 << "4800 bd" << 4800;
    // A typed speed has no list index. The panel shows the text as typed, but the line runs at
    // 9600.
    QTest::newRow("typed_speed_before_first_open") << -1 << "250000" << 9600;
}

void TstMainLink::openVirtualPort()
{
    QFETCH(int, speedIndex);
    QFETCH(QString, speedText);
    QFETCH(int, lineSpeed);
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CB_ComPort->setCurrentIndex(2);
    // The index is set before the text, because changing the index of an editable list also
    // rewrites its text.
    rig.ui().CB_Baud->setCurrentIndex(speedIndex);
    if (speedIndex < 0)
        rig.ui().CB_Baud->setEditText(speedText);
    rig.ui().BtnOpen->click();
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = COM3 / ") + speedText);
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QVERIFY(!rig.ui().BtnOpen->isEnabled());
    QVERIFY(!rig.ui().CB_ComPort->isEnabled());
    QVERIFY(!rig.ui().CB_Baud->isEnabled());
    QVERIFY(rig.ui().BtnClose->isEnabled());
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
    QCOMPARE(rig.board.lineSpeed(), lineSpeed);
    QVERIFY(rig.dialogs.messages.isEmpty());
    // This test does not use walkTo, so no picture counts as captured and the hint still asks for
    // one.
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please capture a Task"));
    QCOMPARE(rig.board.readAll(), QByteArray());  // nothing is sent on opening
}

void TstMainLink::openMissingPort_data()
{
    QTest::addColumn<int>("portIndex");  // -1: a name typed into the field
    QTest::addColumn<bool>("simulation");
    QTest::newRow("no_device_behind_COM5") << 4 << false;
    // The typed text equals the name of a list item, yet the open fails: the port follows the list
    // index, and that is -1.
    QTest::newRow("typed_name_not_used") << -1 << false;
    // Simulation spares the writing, not the port: without a device the open fails just the same.
    QTest::newRow("simulation_needs_a_real_port") << 4 << true;
}

void TstMainLink::openMissingPort()
{
    QFETCH(int, portIndex);
    QFETCH(bool, simulation);

    // Notes what the window shows at the moment the box comes up.
    struct Snooping : base::Dialogs {
        // Passes the calls on to an ordinary recorder and adds a snapshot of the window. A check
        // after the click could not tell whether the window was reset before or after the box came
        // up.
        RecordingDialogs record;
        main_form::TMain* main = nullptr;
        QString panel0;
        // Both flags start at the opposite of what is expected, so the test also fails if no box
        // appears.
        bool led = true;
        bool offline = false;
        void showError(const QString& m) override { record.showError(m); }
        void showMessage(const QString& t) override
        {
            panel0 = main->panelText(0);
            led = main->form().LED_Comport->isChecked();
            offline = main->form().RBOffline->isChecked();
            record.showMessage(t);
        }
        std::optional<QString> openFile(const base::FileDialogRequest& r) override { return record.openFile(r); }
        std::optional<QString> saveFile(const base::FileDialogRequest& r) override { return record.saveFile(r); }
    } dialogs;
    // No board is registered here, so COM3 has no device behind it either.
    ptytest::VirtualPorts ports;
    QVERIFY(ports.isValid());
    main_form::TMainDeps deps;
    deps.windows = std::make_unique<capture::NullWindowSystem>();
    deps.dialogs = &dialogs;
    main_form::TMain w(std::move(deps));
    // The window needs the dialogs when it is built and the dialogs need the window, so this
    // pointer can only be filled afterwards. It must be set before the first box.
    dialogs.main = &w;
    Ui::MainForm& ui = w.form();
    ui.CBSimulation->setChecked(simulation);
    ui.CB_ComPort->setCurrentIndex(portIndex);
    if (portIndex < 0)
        ui.CB_ComPort->setEditText(QStringLiteral("COM3"));
    ui.BtnOpen->click();

    QCOMPARE(dialogs.record.messages, QStringList{QString::fromUtf8(kOpenFailed)});
    QCOMPARE(dialogs.panel0, QStringLiteral("Comport = closed"));
    QVERIFY(!dialogs.led);
    QVERIFY(dialogs.offline);
    QVERIFY(dialogs.record.errors.isEmpty());  // the port's own error is not shown
    QCOMPARE(w.panelText(0), QStringLiteral("Comport = closed"));
    QVERIFY(!ui.LED_Comport->isChecked());
    QCOMPARE(modeOf(ui), Mode::Offline);
    QVERIFY(ui.BtnOpen->isEnabled());
    QVERIFY(ui.CB_ComPort->isEnabled());
    QVERIFY(ui.CB_Baud->isEnabled());
    QCOMPARE(w.panelText(3), QStringLiteral("please capture a Task"));
}

void TstMainLink::openFailureGoesToTheLog()
{
    // The box says only that the port did not open; the log, when turned on, says why.
    QVERIFY(!base::lcErrors().isInfoEnabled());
    // Filter rules hold for the whole process, so they are turned back below, ahead of the final
    // checks, since a failing check would leave the function at once.
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=true"));
    ptytest::VirtualPorts ports;
    QVERIFY(ports.isValid());
    RecordingDialogs dialogs;
    main_form::TMainDeps deps;
    deps.windows = std::make_unique<capture::NullWindowSystem>();
    deps.dialogs = &dialogs;
    main_form::TMain w(std::move(deps));
    w.form().CB_ComPort->setCurrentIndex(4);  // COM5: no device behind it
    // Must stand before the click. Qt Test then swallows the matching message and fails the test
    // if it does not come, so this line is the actual check of the log.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^opening the port: .+ \\(error code: -?\\d+\\)$")));
    w.form().BtnOpen->click();
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=false"));
    QCOMPARE(dialogs.messages, QStringList{QString::fromUtf8(kOpenFailed)});
    QVERIFY(dialogs.errors.isEmpty());
}

void TstMainLink::openRefusedForPermission_data()
{
    QTest::addColumn<bool>("groupMayUse");  // the device's group may read and write it
    QTest::newRow("device_of_the_dialout_group") << true;
    QTest::newRow("device_of_its_owner_only") << false;
}

void TstMainLink::openRefusedForPermission()
{
    QFETCH(bool, groupMayUse);
    Rig rig;
    QVERIFY(rig.valid());
    // The board's pseudo-terminal made like /dev/ttyACM0 of a user not in its group. Root gives
    // it away to another owner and the group "dialout"; another user takes the owner's rights.
    const QByteArray slave = QFile::encodeName(rig.board.slavePath());
    if (::geteuid() == 0) {
        const group* dialout = ::getgrnam("dialout");
        QVERIFY2(dialout != nullptr, "no group dialout on this system");
        // With the owner changed, root is left with the rights of group 0 or of others, and
        // neither mode gives those any. That alone would not refuse root; the capabilities have to
        // go as well.
        QCOMPARE(::chown(slave.constData(), 65534, groupMayUse ? dialout->gr_gid : 0), 0);
        QCOMPARE(::chmod(slave.constData(), groupMayUse ? 0660 : 0600), 0);
    } else {
        // Linux applies only the owner's bits to the owner, even if the owner is also in the
        // group. Mode 0060 therefore refuses this user although the group may read and write.
        QCOMPARE(::chmod(slave.constData(), groupMayUse ? 0060 : 0000), 0);
    }
    // Read back from the device rather than assumed: for a user other than root it is whatever
    // group the pseudo-terminal was given.
    const QString group = QFileInfo(rig.board.slavePath()).group();
    if (::geteuid() == 0 && groupMayUse)
        QCOMPARE(group, QStringLiteral("dialout"));
    {
        // The scope keeps the loss of capabilities to the open itself. The error text is built
        // inside it too, since the box comes up during the click.
        NoFileOverride refused;
        QVERIFY(refused.isValid());
        rig.open();
    }
    const QString device = rig.ports.linkPath(3);
    // The hint names the link the port was opened through, not the pseudo-terminal behind it. It
    // advises joining the group only if the group's bits would help; otherwise it just states the
    // refusal.
    const QString hint = groupMayUse
        ? QStringLiteral("Your user may not use %1: add your user to the group \"%2\" (sudo adduser $USER %2), "
                         "then log in again.").arg(device, group)
        : QStringLiteral("Your user may not read and write %1.").arg(device);
    QCOMPARE(rig.dialogs.messages, QStringList{QString::fromUtf8(kOpenFailed) + '\n' + hint});
    QVERIFY(rig.dialogs.errors.isEmpty());
    QVERIFY(!rig.ui().LED_Comport->isChecked());
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = closed"));
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
}

// Typing takes the list off its item, even if the text equals an item's name and Return is
// pressed; only picking from the drop-down selects again. Without an item a port does not open,
// while a speed falls back to 9600 and is still shown as typed. Rows that fail to open carry a
// line speed of 0 that is not looked at.
void TstMainLink::typedListText_data()
{
    QTest::addColumn<bool>("portList");  // else the speed list
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("returnKey");  // Return pressed after typing
    QTest::addColumn<int>("picked");      // item picked from the drop-down afterwards, -1: none
    QTest::addColumn<QString>("panel0");  // empty: the open fails
    QTest::addColumn<int>("lineSpeed");
    QTest::newRow("port_name_typed_over_COM3") << true << "COM7" << false << -1 << "" << 0;
    QTest::newRow("device_path_typed") << true << "/dev/ttyUSB0" << false << -1 << "" << 0;
    QTest::newRow("item_name_typed_is_not_used") << true << "COM3" << false << -1 << "" << 0;
    QTest::newRow("item_name_typed_then_return") << true << "COM3" << true << -1 << "" << 0;
    QTest::newRow("port_picked_after_typing")
        << true << "COM7" << false << 2 << "Comport = COM3 / 115200 bd" << 115200;
    QTest::newRow("speed_typed_opens_at_9600") << false << "2400" << false << -1 << "Comport = COM3 / 2400" << 9600;
    QTest::newRow("item_speed_typed_is_not_used")
        << false << "19200 bd" << true << -1 << "Comport = COM3 / 19200 bd" << 9600;
    QTest::newRow("speed_picked_after_typing")
        << false << "2400" << false << 3 << "Comport = COM3 / 19200 bd" << 19200;
}

void TstMainLink::typedListText()
{
    QFETCH(bool, portList);
    QFETCH(QString, typed);
    QFETCH(bool, returnKey);
    QFETCH(int, picked);
    QFETCH(QString, panel0);
    QFETCH(int, lineSpeed);
    Rig rig;
    QVERIFY(rig.valid());
    // In the speed rows this is the port that gets opened. In the port rows it is the item that
    // typing has to displace.
    rig.ui().CB_ComPort->setCurrentIndex(2);  // the board's port, COM3
    rig.main->show();
    rig.main->activateWindow();
    // Keys reach a field reliably only in an active window, so this is one of the few places where
    // the window must really be shown.
    QVERIFY(QTest::qWaitForWindowActive(rig.main.get()));
    QComboBox* list = portList ? rig.ui().CB_ComPort : rig.ui().CB_Baud;

    typeOver(list, typed);
    if (returnKey)
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->currentText(), typed);
    if (picked >= 0) {
        QVERIFY(pickItem(list, picked));
        QCOMPARE(list->currentIndex(), picked);
    }
    // A real mouse click, unlike click(), goes through Qt's focus handling, so the list field can
    // lose the focus as it would for a user.
    QTest::mouseClick(rig.ui().BtnOpen, Qt::LeftButton);

    if (panel0.isEmpty()) {
        QCOMPARE(rig.dialogs.messages, QStringList{QString::fromUtf8(kOpenFailed)});
        QVERIFY(!rig.ui().LED_Comport->isChecked());
        QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = closed"));
        QCOMPARE(list->currentText(), typed);  // leaving the field kept the typed text
        QCOMPARE(list->currentIndex(), -1);
    } else {
        QVERIFY(rig.dialogs.messages.isEmpty());
        QVERIFY(rig.ui().LED_Comport->isChecked());
        QCOMPARE(rig.main->panelText(0), panel0);
        QCOMPARE(rig.board.lineSpeed(), lineSpeed);
    }
}

void TstMainLink::openWhileOpenClosesFirst_data()
{
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<bool>("opens");
    QTest::newRow("same_port_again_keeps_the_mode") << 2 << true;
    QTest::newRow("missing_port_back_to_offline") << 4 << false;
}

// The result of the second open decides the mode. If it succeeds the mode stays, and if it fails
// the window goes back to Offline, although the first port had worked.
void TstMainLink::openWhileOpenClosesFirst()
{
    QFETCH(int, portIndex);
    QFETCH(bool, opens);
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    // A marker: entering Offline-Mode clears panel 4. If the text is still there afterwards, the
    // window did not pass through Offline on its way.
    rig.main->setPanelText(4, QStringLiteral("left by an earlier action"));
    // The open button is disabled while open, but the handler still closes first.
    rig.ui().CB_ComPort->setCurrentIndex(portIndex);
    rig.ui().CB_Baud->setCurrentIndex(3);
    // Calls the handler itself, since click() on the disabled button would do nothing.
    rig.main->BtnOpenClick();
    QCOMPARE(rig.ui().LED_Comport->isChecked(), opens);
    QCOMPARE(rig.main->comPort().Connected(), opens);
    if (opens) {
        QVERIFY(rig.dialogs.messages.isEmpty());
        QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = COM3 / 19200 bd"));
        QCOMPARE(rig.board.lineSpeed(), 19200);
        QCOMPARE(modeOf(rig.ui()), Mode::Connection);
        QCOMPARE(rig.main->panelText(4), QStringLiteral("left by an earlier action"));
        QCOMPARE(rig.main->panelText(3), QStringLiteral("please search STM-Device"));
        // The LED and the panel could be right with a dead connection; a command that reaches the
        // board shows that the new one carries data.
        rig.ui().BtnSearch->click();
        QCOMPARE(rig.board.readExact(10), QByteArray("LM_SEARCH\r"));
    } else {
        QCOMPARE(rig.dialogs.messages, QStringList{QString::fromUtf8(kOpenFailed)});
        QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = closed"));
        QCOMPARE(modeOf(rig.ui()), Mode::Offline);
        QCOMPARE(rig.main->panelText(4), QString());  // Offline-Mode's entry ran
        QVERIFY(rig.ui().BtnSearchHandl->isEnabled());
        QCOMPARE(rig.main->panelText(3), QStringLiteral("please open Comport"));
    }
    QVERIFY(rig.dialogs.errors.isEmpty());
}

// The unfinished line lives in the window's state and outlasts the connection. "LM_SEA" from
// before the close and "RCH_OK" from after the reopen make one valid reply. The close has led back
// to Offline, so walkTo opens and connects anew.
void TstMainLink::partialLineSurvivesReopen()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    QVERIFY(rig.feed({"LM_SEA"}));
    rig.ui().BtnClose->click();
    QCOMPARE(rig.main->state().RxLine, QStringLiteral("LM_SEA"));
    QVERIFY(rig.walkTo(Mode::Connection));
    QVERIFY(rig.feed({"RCH_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
}

// Closing without an open port must be harmless: no box, and the same controls and hints as after
// a normal close.
void TstMainLink::closeWhileClosed()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().BtnClose->click();
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = closed"));
    QVERIFY(!rig.ui().LED_Comport->isChecked());
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
    QVERIFY(rig.ui().BtnOpen->isEnabled());
    QVERIFY(rig.ui().CB_ComPort->isEnabled());
    QVERIFY(rig.ui().CB_Baud->isEnabled());
    QVERIFY(rig.dialogs.errors.isEmpty());
    QVERIFY(rig.dialogs.messages.isEmpty());
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please capture a Task"));
}

void TstMainLink::closeInCaptureMode()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Capture));
    rig.board.takeReceived();
    rig.ui().BtnClose->click();
    QCOMPARE(modeOf(rig.ui()), Mode::Offline);
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = closed"));
    QVERIFY(!rig.ui().LED_Comport->isChecked());
    QVERIFY(!rig.main->comPort().Connected());
    QVERIFY(rig.ui().BtnOpen->isEnabled());
    QVERIFY(!rig.ui().LWarning->isVisibleTo(rig.main.get()));
    QVERIFY(!rig.ui().BtnSendOne->isEnabled());
    QVERIFY(!rig.ui().BtnSendCyclic->isEnabled());
    QVERIFY(rig.ui().CBSimulation->isEnabled());
    QVERIFY(rig.ui().LCD_w->isEnabled());
    // The picture is still captured and stretched after the close, so the hint goes on to the next
    // thing needed, the port.
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please open Comport"));
    QCOMPARE(rig.board.readAll(), QByteArray());  // nothing sent on closing
    // Opening again works and keeps Offline-Mode.
    rig.ui().BtnOpen->click();
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please switch to Connenction-Mode"));
}

void TstMainLink::ledTick_data()
{
    QTest::addColumn<bool>("xsLime");
    QTest::addColumn<bool>("xeLime");
    QTest::addColumn<bool>("ysLime");  // the second fields' own colour is not looked at
    QTest::addColumn<bool>("yeLime");
    QTest::addColumn<bool>("startWhite");  // Stretch_xs and Stretch_ys whitened
    QTest::addColumn<bool>("endWhite");
    // Only the colours of Stretch_xs and Stretch_xe are asked, and each decides for its pair. Lime
    // in xs whitens xs and ys, lime in xe whitens xe and ye. A lime ys or ye beside a plain first
    // field stays lime.
    QTest::newRow("start_pair_only") << true << false << true << false << true << false;
    QTest::newRow("end_pair_only") << false << true << false << true << false << true;
    QTest::newRow("both_pairs") << true << true << true << true << true << true;
    QTest::newRow("second_fields_not_looked_at") << false << false << true << true << false << false;
    QTest::newRow("first_field_decides_for_pair") << true << true << false << false << true << true;
}

void TstMainLink::ledTick()
{
    QFETCH(bool, xsLime);
    QFETCH(bool, xeLime);
    QFETCH(bool, ysLime);
    QFETCH(bool, yeLime);
    QFETCH(bool, startWhite);
    QFETCH(bool, endWhite);
    Rig rig;
    QVERIFY(rig.valid());
    Ui::MainForm& ui = rig.ui();
    const QColor initial = widgets::fieldColour(ui.Stretch_ys);
    // If fields were lime from the start, the rows that leave a field unpainted would test
    // something else.
    QVERIFY(initial != widgets::kFieldLime);
    auto paint = [&](QLineEdit* field, bool lime) {
        if (lime)
            widgets::setFieldColour(field, widgets::kFieldLime);
    };
    paint(ui.Stretch_xs, xsLime);
    paint(ui.Stretch_ys, ysLime);
    paint(ui.Stretch_xe, xeLime);
    paint(ui.Stretch_ye, yeLime);
    ui.Led_TX->setChecked(true);
    ui.Led_RX->setChecked(true);
    // Taken after painting and before the tick: these are the colours expected wherever a pair is
    // left alone.
    const QColor ys = widgets::fieldColour(ui.Stretch_ys);
    const QColor ye = widgets::fieldColour(ui.Stretch_ye);
    const QColor xs = widgets::fieldColour(ui.Stretch_xs);
    const QColor xe = widgets::fieldColour(ui.Stretch_xe);

    // Called directly and with no events pumped since the painting, so exactly one tick lies
    // between the colours noted and the colours compared.
    rig.main->TimerLedOffTimer();

    QVERIFY(!ui.Led_TX->isChecked());
    QVERIFY(!ui.Led_RX->isChecked());
    QCOMPARE(widgets::fieldColour(ui.Stretch_xs), startWhite ? widgets::kFieldWhite : xs);
    QCOMPARE(widgets::fieldColour(ui.Stretch_ys), startWhite ? widgets::kFieldWhite : ys);
    QCOMPARE(widgets::fieldColour(ui.Stretch_xe), endWhite ? widgets::kFieldWhite : xe);
    QCOMPARE(widgets::fieldColour(ui.Stretch_ye), endWhite ? widgets::kFieldWhite : ye);
    QVERIFY(!widgets::isFieldLime(ui.Stretch_xs));

    // A second tick changes nothing more; dark indicators stay dark.
    rig.main->TimerLedOffTimer();
    QVERIFY(!ui.Led_TX->isChecked());
    QCOMPARE(widgets::fieldColour(ui.Stretch_ys), startWhite ? widgets::kFieldWhite : ys);
}

// Here the tick is not called by hand, so the test fails unless the window starts its own timer
// and connects it. The limits of 10 seconds are upper bounds; each wait ends as soon as its
// condition holds.
void TstMainLink::ledTimerRuns()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().Led_TX->setChecked(true);
    widgets::setFieldColour(rig.ui().Stretch_xe, widgets::kFieldLime);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.ui().Led_TX->isChecked(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(widgets::fieldColour(rig.ui().Stretch_ye), widgets::kFieldWhite, 10000);
}

void TstMainLink::simulationWalksWithoutWriting()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CBSimulation->setChecked(true);
    QVERIFY(rig.walkTo(Mode::Connection));
    // In simulation the click itself moves the mode on, without a reply and without events being
    // pumped. The same click with a real board leaves the window in Connection until the answer
    // comes.
    rig.ui().BtnSearch->click();
    QVERIFY(rig.ui().Led_TX->isChecked());
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(rig.ui().BtnSendSetting->isEnabled());
    QVERIFY(!rig.ui().BtnSearch->isEnabled());
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please send settings"));
    // Darkens the indicator left on by the search, so that finding it lit again below proves the
    // second command lit it.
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

// First tries the commands with the port closed, where neither the indicator nor the mode may
// change. Simulation is on, because there the mode would otherwise move on without a board.
void TstMainLink::commandsNeedAnOpenPort()
{
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CBSimulation->setChecked(true);
    rig.main->SendCommand(QStringLiteral("LM_SEARCH"));
    QVERIFY(!rig.ui().Led_TX->isChecked());
    // Even in Simulation-Mode the buttons do nothing with the port closed.
    rig.ui().RBConnect->setChecked(true);
    // The handlers are called directly, so the check holds even where the button would be disabled
    // and click() would not reach them.
    rig.main->BtnSearchClick();
    QCOMPARE(modeOf(rig.ui()), Mode::Connection);
    rig.ui().RBSetting->setChecked(true);
    rig.main->BtnSendSettingClick();
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
    QVERIFY(!rig.ui().Led_TX->isChecked());
    QVERIFY(rig.dialogs.errors.isEmpty());

    // An empty command writes nothing and lights nothing.
    rig.ui().RBOffline->setChecked(true);
    // Simulation is off for this part, so an empty command takes the path that really writes, and
    // the silence on the wire means something.
    rig.ui().CBSimulation->setChecked(false);
    rig.open();
    QVERIFY(rig.ui().LED_Comport->isChecked());
    rig.main->SendCommand(QString());
    QVERIFY(!rig.ui().Led_TX->isChecked());
    QCOMPARE(rig.board.readAll(), QByteArray());
}

void TstMainLink::boardGoneMidSession()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    rig.board.hangUp();
    // Gives the window time to react to the hang-up, so the unchanged display below is a result
    // and not just a matter of timing.
    ptytest::BoardPty::pumpEvents(100);
    // Nothing in the window notices until it writes.
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = COM3 / 115200 bd"));
    rig.ui().BtnSearch->click();
    // The failed write shows one error and leaves the port marked open and the mode unchanged.
    // Each further attempt adds one more error, while closing the dead port adds none.
    QCOMPARE(rig.dialogs.errors.size(), 1);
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
    // Puts the new board behind number 3. The window still has COM3 selected, so a plain click on
    // BtnOpen reaches the new line.
    QVERIFY(rig.ports.registerPort(3, again));
    rig.ui().BtnOpen->click();
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QVERIFY(rig.dialogs.messages.isEmpty());
    // Closing went back to Offline, so the connection mode has to be chosen again before a search
    // can be sent.
    rig.ui().BtnConnect->click();
    rig.ui().BtnSearch->click();
    QCOMPARE(again.readExact(10), QByteArray("LM_SEARCH\r"));
    QCOMPARE(rig.dialogs.errors.size(), 2);
}

// Supplies main with an application object and runs the slots in their declared order. The moc
// output is included afterwards because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TstMainLink)
#include "tst_main_link.moc"
