// The main window's "open" and "close": virtual ports, missing and refused ones, typed list
// texts, and what a reopen keeps.
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ListInput.h"
#include "MainLinkRig.h"
#include "base/Log.h"

using namespace mainlinktest;

namespace {

const char* const kOpenFailed = "Error : Port konnte nicht geöffnet werden";

// Root passes every permission check. For its life this object takes from the calling thread the
// capabilities that allow that, so a device mode refuses root as it refuses any user.
class NoFileOverride {
public:
    // Saves the thread's capability sets, then clears two bits in the effective set alone. The
    // permitted set keeps them, which is what lets the destructor raise them again. If either call
    // fails, valid_ stays false and nothing has been changed. For an ordinary user the bits are
    // already clear and the call changes nothing.
    NoFileOverride()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // This version of the interface passes the sets as two 32-bit words. Both capabilities,
        // numbers 1 and 2, lie in the first word, so the mask is binary 110 and the second word
        // goes back as it was read.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        valid_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~NoFileOverride()
    {
        // Restores just what the constructor really took; saved_ would hold zeros if the first
        // call had failed, and writing those back would drop the capabilities.
        if (valid_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    NoFileOverride(const NoFileOverride&) = delete;
    NoFileOverride& operator=(const NoFileOverride&) = delete;
    bool isValid() const { return valid_; }

private:
    // Process number 0 stands for the calling thread, so the action to be refused has to run on
    // the thread that made the object.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool valid_ = false;
};

}  // namespace

// Each test has its own window and its own virtual ports, where a list index of n - 1 means COMn
// for the first twenty entries. The tests open or close through the window and then check things
// that must agree: the lamp and panel 0, the mode with the controls it enables, and what the
// board's end of the line reports. A failed open must show up as one message box and no error box.
class TstWindowPort : public QObject {
    Q_OBJECT
private slots:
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
    void portsBeyondTheListWhenItOpens();
};

void TstWindowPort::openVirtualPort_data()
{
    QTest::addColumn<int>("speedIndex");  // -1: a speed typed into the field
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<int>("lineSpeed");
    QTest::newRow("115200") << 6 << "115200 bd" << 115200;
    // No standard termios constant exists for 14400, so this row needs the port's way of setting a
    // custom rate.
    QTest::newRow("14400_custom_rate") << 2 << "14400 bd" << 14400;
    QTest::newRow("4800") << 0 << "4800 bd" << 4800;
    // The typed text appears in panel 0, but with no list item selected the line itself runs at
    // 9600.
    QTest::newRow("typed_speed_before_first_open") << -1 << "250000" << 9600;
}

void TstWindowPort::openVirtualPort()
{
    QFETCH(int, speedIndex);
    QFETCH(QString, speedText);
    QFETCH(int, lineSpeed);
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CB_ComPort->setCurrentIndex(2);
    // An index of -1 clears the selection and the field, so the typed text has to be set after
    // this call and not before.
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
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please capture a Task"));
    QCOMPARE(rig.board.readAll(), QByteArray());  // nothing is sent on opening
}

void TstWindowPort::openMissingPort_data()
{
    QTest::addColumn<int>("portIndex");  // -1: a name typed into the field
    QTest::addColumn<bool>("simulation");
    QTest::newRow("no_device_behind_COM5") << 4 << false;
    QTest::newRow("typed_name_not_used") << -1 << false;
    // Simulation-Mode replaces the board's answers, not the port: the open still fails without a
    // device.
    QTest::newRow("simulation_needs_a_real_port") << 4 << true;
}

void TstWindowPort::openMissingPort()
{
    QFETCH(int, portIndex);
    QFETCH(bool, simulation);

    // Notes what the window shows at the moment the box comes up.
    struct Snooping : base::Dialogs {
        RecordingDialogs record;
        // Filled in after the window is built, because the window needs the dialogs first. No
        // message box may come up before that, as showMessage() reads through it.
        main_form::TMain* main = nullptr;
        QString panel0;
        // led and offline start with the opposite of what the test expects, so a box that never
        // comes up cannot pass the checks.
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
    ptytest::VirtualPorts ports;
    QVERIFY(ports.isValid());
    main_form::TMainDeps deps;
    deps.windows = std::make_unique<capture::NullWindowSystem>();
    // The window gets a bare pointer. dialogs is declared before w and so is destroyed after it,
    // which keeps the pointer good for the window's whole life.
    deps.dialogs = &dialogs;
    main_form::TMain w(std::move(deps));
    dialogs.main = &w;
    Ui::MainForm& ui = w.form();
    ui.CBSimulation->setChecked(simulation);
    ui.CB_ComPort->setCurrentIndex(portIndex);
    if (portIndex < 0)
        ui.CB_ComPort->setEditText(QStringLiteral("COM3"));
    ui.BtnOpen->click();

    QCOMPARE(dialogs.record.messages, QStringList{QString::fromUtf8(kOpenFailed)});
    // These are the values noted inside showMessage(): the window has already gone back to closed
    // and Offline-Mode when the box appears, not after the user dismisses it.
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

void TstWindowPort::openFailureGoesToTheLog()
{
    // The box says only that the port did not open; the log, when turned on, says why.
    QVERIFY(!base::lcErrors().isInfoEnabled());
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=true"));
    ptytest::VirtualPorts ports;
    QVERIFY(ports.isValid());
    RecordingDialogs dialogs;
    main_form::TMainDeps deps;
    deps.windows = std::make_unique<capture::NullWindowSystem>();
    deps.dialogs = &dialogs;
    main_form::TMain w(std::move(deps));
    w.form().CB_ComPort->setCurrentIndex(4);  // COM5: no device behind it
    // Has to stand before the click: Qt Test then expects one matching message and fails the test
    // if it does not come. The rule above must be set by then, or the category would drop the
    // message.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^opening the port: .+ \\(error code: -?\\d+\\)$")));
    w.form().BtnOpen->click();
    // Set back before the comparisons, because a failing one returns at once and would leave the
    // log on for the tests that follow.
    QLoggingCategory::setFilterRules(QStringLiteral("lumatrak.errors.info=false"));
    QCOMPARE(dialogs.messages, QStringList{QString::fromUtf8(kOpenFailed)});
    QVERIFY(dialogs.errors.isEmpty());
}

void TstWindowPort::openRefusedForPermission_data()
{
    QTest::addColumn<bool>("groupMayUse");  // the device's group may read and write it
    QTest::newRow("device_of_the_dialout_group") << true;
    QTest::newRow("device_of_its_owner_only") << false;
}

void TstWindowPort::openRefusedForPermission()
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
        QCOMPARE(::chown(slave.constData(), 65534, groupMayUse ? dialout->gr_gid : 0), 0);
        QCOMPARE(::chmod(slave.constData(), groupMayUse ? 0660 : 0600), 0);
    } else {
        // The kernel checks an owner against the owner bits alone, so 0060 refuses the user
        // running the test even when that user is in the group.
        QCOMPARE(::chmod(slave.constData(), groupMayUse ? 0060 : 0000), 0);
    }
    const QString group = QFileInfo(rig.board.slavePath()).group();
    if (::geteuid() == 0 && groupMayUse)
        QCOMPARE(group, QStringLiteral("dialout"));
    {
        // Lives just for the open. Leaving the scope gives the capabilities back, also when the
        // check below it returns early.
        NoFileOverride refused;
        QVERIFY(refused.isValid());
        rig.open();
    }
    const QString device = rig.ports.linkPath(3);
    // arg() with both values fills the markers in one pass, so %2 is replaced in both places and a
    // % in the device path is not taken for a marker. $USER stays as it is, for the user's shell.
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

void TstWindowPort::typedListText_data()
{
    QTest::addColumn<bool>("portList");  // else the speed list
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("returnKey");  // Return pressed after typing
    QTest::addColumn<int>("picked");      // item picked from the drop-down afterwards, -1: none
    QTest::addColumn<QString>("panel0");  // empty: the open fails
    QTest::addColumn<int>("lineSpeed");
    // Typing sets the list index to -1, and the port is opened by index. COM3 was selected before,
    // and the open must fail and not fall back to it.
    QTest::newRow("port_name_typed_over_COM3") << true << "COM7" << false << -1 << "" << 0;
    QTest::newRow("device_path_typed") << true << "/dev/ttyUSB0" << false << -1 << "" << 0;
    // Even the exact text of an existing item selects nothing; the port named here has a board
    // behind it, so it is the typing that makes the open fail.
    QTest::newRow("item_name_typed_is_not_used") << true << "COM3" << false << -1 << "" << 0;
    QTest::newRow("item_name_typed_then_return") << true << "COM3" << true << -1 << "" << 0;
    QTest::newRow("port_picked_after_typing")
        << true << "COM7" << false << 2 << "Comport = COM3 / 115200 bd" << 115200;
    QTest::newRow("speed_typed_opens_at_9600") << false << "2400" << false << -1 << "Comport = COM3 / 2400" << 9600;
    // The panel repeats the typed 19200 bd while the line runs at 9600, the rate used when no
    // speed is selected.
    QTest::newRow("item_speed_typed_is_not_used")
        << false << "19200 bd" << true << -1 << "Comport = COM3 / 19200 bd" << 9600;
    QTest::newRow("speed_picked_after_typing")
        << false << "2400" << false << 3 << "Comport = COM3 / 19200 bd" << 19200;
}

void TstWindowPort::typedListText()
{
    QFETCH(bool, portList);
    QFETCH(QString, typed);
    QFETCH(bool, returnKey);
    QFETCH(int, picked);
    QFETCH(QString, panel0);
    QFETCH(int, lineSpeed);
    Rig rig;
    QVERIFY(rig.valid());
    rig.ui().CB_ComPort->setCurrentIndex(2);  // the board's port, COM3
    rig.main->show();
    rig.main->activateWindow();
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
    // A mouse click, unlike click(), can take the focus out of the list's field, as a user's
    // would; that is when the field could change its text.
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

void TstWindowPort::openWhileOpenClosesFirst_data()
{
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<bool>("opens");
    QTest::newRow("same_port_again_keeps_the_mode") << 2 << true;
    QTest::newRow("missing_port_back_to_offline") << 4 << false;
}

void TstWindowPort::openWhileOpenClosesFirst()
{
    QFETCH(int, portIndex);
    QFETCH(bool, opens);
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    // Entering Offline-Mode clears panel 4. The text therefore tells afterwards whether that entry
    // ran: it survives a reopen that works and is gone after one that fails.
    rig.main->setPanelText(4, QStringLiteral("left by an earlier action"));
    // The open button is disabled while open, but the handler still closes first.
    rig.ui().CB_ComPort->setCurrentIndex(portIndex);
    rig.ui().CB_Baud->setCurrentIndex(3);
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

void TstWindowPort::partialLineSurvivesReopen()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Connection));
    QVERIFY(rig.feed({"LM_SEA"}));
    rig.ui().BtnClose->click();
    QCOMPARE(rig.main->state().RxLine, QStringLiteral("LM_SEA"));
    // Walking to Connection-Mode opens the port again but sends nothing, so RxLine is not cleared
    // and the two parts join to LM_SEARCH_OK.
    QVERIFY(rig.walkTo(Mode::Connection));
    QVERIFY(rig.feed({"RCH_OK\r"}));
    QCOMPARE(modeOf(rig.ui()), Mode::Setting);
}

void TstWindowPort::closeWhileClosed()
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

void TstWindowPort::closeInCaptureMode()
{
    Rig rig;
    QVERIFY(rig.valid());
    QVERIFY(rig.walkTo(Mode::Capture));
    // Throws away what the walk sent, so the empty read further down speaks for the close alone.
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
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please open Comport"));
    QCOMPARE(rig.board.readAll(), QByteArray());  // nothing sent on closing
    // Opening again works and keeps Offline-Mode.
    rig.ui().BtnOpen->click();
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QCOMPARE(rig.main->panelText(3), QStringLiteral("please switch to Connenction-Mode"));
}

// moc's code for the class has to be included here, since the class is declared in a .cpp file. A
// test defined below this point still runs: its slot is declared in the class, which is what the
// generated code refers to.
QTEST_MAIN(TstWindowPort)
#include "tst_window_port.moc"

void TstWindowPort::portsBeyondTheListWhenItOpens()
{
    Rig rig;
    QVERIFY(rig.valid());
    QComboBox* list = rig.ui().CB_ComPort;
    const auto items = [list] {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    };
    QStringList fixed;
    for (int n = 1; n <= 20; ++n)
        fixed << QStringLiteral("COM%1").arg(n);
    QCOMPARE(items(), fixed);

    // Ports that appear later are there when the list opens, in the order of their numbers; a
    // link to nothing is no port.
    ptytest::BoardPty far;
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    QVERIFY(rig.ports.registerPort(23, far));
    // Listing needs no more than a link that leads somewhere: /dev/null is no serial line, yet
    // COM21 shows up below, while the dead link of 22 does not.
    QVERIFY(rig.ports.registerPort(21, "/dev/null"));
    QVERIFY(rig.ports.registerPort(22, rig.ports.runtimeDir() + "/gone"));
    list->setCurrentIndex(2);
    // Opening the drop-down refills the list, and no choice is made before it is closed.
    list->showPopup();
    list->hidePopup();
    QCOMPARE(items(), fixed + QStringList({"COM21", "COM23"}));
    QCOMPARE(list->currentIndex(), 2);

    // One of them opens as any other.
    rig.open(21);
    // From here on index and number differ: COM21 stands at 20 and, as 22 is left out, COM23 at
    // 21.
    QCOMPARE(rig.main->panelText(0), QStringLiteral("Comport = COM23 / 115200 bd"));
    QVERIFY(rig.ui().LED_Comport->isChecked());
    QCOMPARE(far.lineSpeed(), 115200);
    const char byte = 'Z';
    QCOMPARE(rig.main->comPort().Write(&byte, 1), qint64(1));
    QCOMPARE(far.readExact(1), QByteArray("Z"));
    rig.ui().BtnClose->click();

    // Gone when the list opens next; its name stays in the field and opens nothing else.
    QVERIFY(rig.ports.unregisterPort(23));
    list->showPopup();
    list->hidePopup();
    QCOMPARE(items(), fixed + QStringList{"COM21"});
    // The selected item has vanished, so the index becomes -1 and does not slip to a neighbour
    // such as COM21. With -1 the open fails, though the field still reads COM23.
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->currentText(), QStringLiteral("COM23"));
    rig.ui().BtnOpen->click();
    QCOMPARE(rig.dialogs.messages, QStringList{QString::fromUtf8(kOpenFailed)});
    QVERIFY(!rig.ui().LED_Comport->isChecked());
}
