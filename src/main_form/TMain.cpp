/*
 * Builds the main window, ties its widgets, timers and port to handler methods, and keeps the
 * controls in step with the mode and the readiness of port, stretch and capture. Signals reach the
 * handlers through guarded, as wired in connectHandlers. The handlers share state_, while the mode
 * itself lives in the radio buttons and is read back by currentMode. A mode change therefore needs
 * its radio checked first, then the table from controlsOnEntry applied, then UpdateGuidance.
 * Shut-down work sits in FormDestroy, reached from closeEvent or the destructor, whichever comes
 * first.
 */
#include "main_form/TMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QRadioButton>
#include <QStatusBar>

#include <utility>

#include "base/AppFolder.h"
#include "base/IntConversion.h"
#include "base/Log.h"
#include "base/PrecTimer.h"
#include "main_form/ChangedFrames.h"
#include "main_form/Guidance.h"
#include "serial/ComPort.h"
#include "serial/FrameWriter.h"
#include "ui_MainForm.h"
#include "widgets/HintDisplay.h"
#include "widgets/ListTyping.h"
#include "widgets/QtDialogs.h"

namespace main_form {

namespace {
// Fixed informational panels 1 and 2.
const char* const kPanel1 = "window mirror to LCD";
const char* const kPanel2 = "RGB565 over USB-CDC";
}  // namespace

TMain::TMain(TMainDeps deps, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::MainForm>()),
      windows_(deps.windows ? std::move(deps.windows) : capture::createWindowSystem()),
      dialogs_(deps.dialogs),
      clock_(deps.clock ? std::move(deps.clock) : base::monotonicClock()),
      scale_(std::move(deps.scale))
{
    // Has to come first: the widget pointers in ui_ that the rest of the constructor uses are set
    // here.
    ui_->setupUi(this);
    // The form class applies only the size of the design's window geometry; its place too.
    move(285, 150);
    // dialogs_ is a plain pointer, so an object handed in through deps must outlive the window;
    // only the fallback is owned here.
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<widgets::QtDialogs>(this);
        dialogs_ = ownDialogs_.get();
    }

    timerCyclic_ = new base::PrecTimer(this);
    // The cyclic timer starts disabled and not periodic, so one enabling gives one tick; the LED
    // timer below repeats every 100 ms from the start.
    timerCyclic_->setInterval(1000);
    timerCyclic_->setPeriodic(false);
    timerCyclic_->setEnabled(false);
    timerLedOff_ = new base::PrecTimer(this);
    timerLedOff_->setInterval(100);
    timerLedOff_->setPeriodic(true);
    timerLedOff_->setEnabled(true);

    // The order matters: connectHandlers connects signals of comPort_ and both timers, and
    // FormCreate writes to the panels made by buildStatusBar.
    buildStatusBar();
    setupLink();
    connectHandlers();
    // The capture preview's picture may hold only what the pipeline needs; the rest comes when
    // the whole picture is looked at.
    connect(ui_->Source_Image, &widgets::ImageArea::wholePictureWanted, this, [this] { completeCapture(); });
    FormCreate();
}

// After a normal close this second call returns at once on destroyed_; it does the work when the
// window is destroyed without a closeEvent. ui_ is still alive here.
TMain::~TMain()
{
    FormDestroy();
}

void TMain::buildStatusBar()
{
    // Widths of panels 0 to 3. The fifth has no entry: it is added with stretch 1 and takes the
    // remaining width, at least 50 pixels, so the index must be tested before widths is read.
    static const int widths[4] = {175, 150, 125, 250};
    for (int i = 0; i < 5; ++i) {
        panels_[i] = new QLabel(ui_->StatusBar1);
        panels_[i]->setAlignment(Qt::AlignCenter);
        panels_[i]->setFrameShape(QFrame::Panel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        if (i < 4) {
            panels_[i]->setFixedWidth(widths[i]);
            ui_->StatusBar1->addWidget(panels_[i]);
        } else {
            panels_[i]->setMinimumWidth(50);
            ui_->StatusBar1->addWidget(panels_[i], 1);
        }
    }
    ui_->StatusBar1->setFixedHeight(26);
    panels_[1]->setText(QString::fromLatin1(kPanel1));
    panels_[2]->setText(QString::fromLatin1(kPanel2));
}

// The index is not checked and must be 0 to 4.
QString TMain::panelText(int index) const
{
    return panels_[index]->text();
}

void TMain::setPanelText(int index, const QString& text)
{
    // Panel 0 is also copied to portState_, so portStateText answers without reading the label.
    // Port texts must go through this method, or the two drift apart.
    panels_[index]->setText(text);
    if (index == 0)
        portState_ = text;
}

void TMain::showResult(Result result)
{
    // The text is in place before the signal goes out, so a slot that looks at panel 4 already
    // finds the new result.
    setPanelText(4, resultText(result));
    emit resultShown(result);
}

void TMain::showCaptureWord(CaptureWord word)
{
    ui_->HandlNr->setText(captureWordText(word));
    emit captureWordShown(word);
}

QString TMain::portStateText() const
{
    return portState_;
}

QString TMain::guidanceText() const
{
    // Builds the same readiness as UpdateGuidance but takes only the text, so asking for it
    // changes no control. A new condition has to be added in both places.
    const Readiness readiness{ui_->LED_Comport->isChecked(), state_.Stretched > 0, state_.Captured > 0};
    return QString::fromLatin1(guidanceFor(readiness, currentMode()).text);
}

PictureFailure TMain::failureOf(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for an exception that is not a port error, where
    // the reference form would throw.
    const auto* port = dynamic_cast<const serial::ComPortError*>(&error);
    if (!port)
        return PictureFailure::Other;
    // Having no default lets the compiler warn when a Kind is added; a value without its own
    // return ends as Other below.
    switch (port->kind()) {
    case serial::ComPortError::Kind::Stalled: return PictureFailure::Stalled;
    case serial::ComPortError::Kind::Gone: return PictureFailure::Gone;
    case serial::ComPortError::Kind::Cancelled: return PictureFailure::Cancelled;
    case serial::ComPortError::Kind::Other: break;
    }
    return PictureFailure::Other;
}

void TMain::reportError(const std::exception& error)
{
    // A write cut short because the program is asked to stop has nothing to tell.
    if (failureOf(error) == PictureFailure::Cancelled)
        return;
    dialogs_->showError(QString::fromUtf8(error.what()));
}

std::int32_t TMain::fieldInt(const QLineEdit* field)
{
    return base::StrToInt(field->text());
}

imaging::Region TMain::regionFields() const
{
    return {fieldInt(ui_->Stretch_xs), fieldInt(ui_->Stretch_ys), fieldInt(ui_->Stretch_xe), fieldInt(ui_->Stretch_ye)};
}

void TMain::connectHandlers()
{
    // Buttons.
    auto onClick = [this](QAbstractButton* button, void (TMain::*handler)()) {
        // The handler pointer is captured by value because the slot outlives this call. Passing
        // this as context makes Qt drop the connection when the window goes.
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    onClick(ui_->BtnConnect, &TMain::BtnConnectClick);
    onClick(ui_->BtnSearchHandl, &TMain::BtnSearchHandlClick);
    onClick(ui_->BtnStretch, &TMain::BtnStretchClick);
    onClick(ui_->BtnOpen, &TMain::BtnOpenClick);
    onClick(ui_->BtnClose, &TMain::BtnCloseClick);
    onClick(ui_->BtnSearch, &TMain::BtnSearchClick);
    onClick(ui_->BtnSendSetting, &TMain::BtnSendSettingClick);
    onClick(ui_->BtnSendOne, &TMain::BtnSendOneClick);
    onClick(ui_->BtnSendCyclic, &TMain::BtnSendCyclicClick);
    onClick(ui_->BtnSave, &TMain::BtnSaveClick);
    onClick(ui_->BtnLoad, &TMain::BtnLoadClick);

    // Radio buttons run their handler when they become checked, by the user or by code;
    // check boxes on every change of state.
    auto onChecked = [this](QAbstractButton* button, void (TMain::*handler)()) {
        // toggled also fires when a radio button loses its check; the test on the flag keeps
        // leaving a mode from running that mode's handler.
        connect(button, &QAbstractButton::toggled, this, [this, handler](bool on) {
            if (on)
                guarded([&] { (this->*handler)(); });
        });
    };
    auto onToggled = [this](QAbstractButton* button, void (TMain::*handler)()) {
        connect(button, &QAbstractButton::toggled, this,
                [this, handler](bool) { guarded([&] { (this->*handler)(); }); });
    };
    // Of the four mode buttons only RBOffline is connected here. Code that checks one of the
    // others must apply the mode's controls itself, as BtnConnectClick and enterMode do.
    onChecked(ui_->RBOffline, &TMain::RBOfflineClick);
    onChecked(ui_->RB1to1, &TMain::RB1to1Click);
    onChecked(ui_->RBComplete, &TMain::RBCompleteClick);
    onToggled(ui_->CBVisible1, &TMain::CBVisible1Click);
    onToggled(ui_->CBVisible2, &TMain::CBVisible2Click);
    onToggled(ui_->CBCyclic, &TMain::CBCyclicClick);

    // The capture preview's mouse.
    connect(ui_->Source_Image, &widgets::ImageArea::mousePressed, this, [this](Qt::MouseButton b, int x, int y) {
        guarded([&] { Source_ImageMouseDown(b, x, y); });
    });
    connect(ui_->Source_Image, &widgets::ImageArea::mouseMoved, this, [this](int x, int y, bool left) {
        guarded([&] { Source_ImageMouseMove(x, y, left); });
    });

    // Typed text in a list selects no item; the timing hint shows its lines flush left.
    for (QComboBox* list : {static_cast<QComboBox*>(ui_->CB_ComPort), ui_->CB_Baud, ui_->CBZoom})
        widgets::clearIndexOnTyping(list);
    widgets::showHintWithoutCr(ui_->SendTime);

    // Components.
    connect(timerLedOff_, &base::PrecTimer::timeout, this, [this] { guarded([&] { TimerLedOffTimer(); }); });
    connect(timerCyclic_, &base::PrecTimer::timeout, this, [this] { guarded([&] { TimerCyclicTimer(); }); });
    connect(comPort_, &serial::ComPort::RxChar, this, [this] { guarded([&] { ComPortRxChar(); }); });
}

void TMain::FormCreate()
{
    state_.AppFolder = base::AppFolderOf(QCoreApplication::applicationFilePath());
    // Small black pictures stand in until the first capture and stretch, so both images are valid
    // from the start; Captured and Stretched at 0 tell that they hold no result.
    state_.CaptureBitmap = QImage(10, 10, QImage::Format_BGR888);
    state_.CaptureBitmap.fill(Qt::black);
    state_.LcdBitmap = QImage(10, 10, QImage::Format_BGR888);
    state_.LcdBitmap.fill(Qt::black);
    setPanelText(0, portClosedText());
    state_.Captured = 0;
    state_.Stretched = 0;
    state_.Encoded = 0;
    state_.SettingsLines.clear();
    state_.RxLine.clear();
    state_.SendState = base::ssIdle;
    // Comes last because it reads Stretched and Captured, which are reset above.
    UpdateGuidance();
}

void TMain::FormDestroy()
{
    if (destroyed_)
        return;
    // Set before any work, so a call that arrives while the port is being closed returns at once.
    destroyed_ = true;
    state_.CaptureBitmap = QImage();
    state_.LcdBitmap = QImage();
    state_.SettingsLines.clear();
    // The write is abandoned before the port is closed, so Close does not meet a frame still being
    // written.
    abandonFrameWrite();
    try {
        // Close may throw, and this also runs from the destructor, where an escaping exception
        // would terminate the program.
        comPort_->Close();
    } catch (const std::exception&) {
        // Shut-down never shows a port error.
        base::logSwallowed("closing the port at shut-down");
    }
}

void TMain::closeEvent(QCloseEvent* event)
{
    // Asked again while a frame is let end: the wait in progress closes the window after it.
    if (waitingForFrame_) {
        closeAfterWait_ = true;
        event->ignore();
        return;
    }
    // Closing ends the program at once: no further tick may send a frame or a command. A frame
    // on its way ends whole first, while the window goes on painting.
    timerCyclic_->setEnabled(false);
    AbandonSearch();
    // Events are handled during this wait, so the cyclic timer has to be off before it.
    // FormDestroy must come after it, since it abandons a frame still on its way.
    waitForFrameInProgress();
    timerLedOff_->setEnabled(false);
    FormDestroy();
    event->accept();
}

base::Mode TMain::currentMode() const
{
    // The first checked button wins; with none of the three checked, the mode counts as Offline.
    if (ui_->RBConnect->isChecked())
        return base::Mode::Connection;
    if (ui_->RBSetting->isChecked())
        return base::Mode::Setting;
    if (ui_->RBAktiv->isChecked())
        return base::Mode::Capture;
    return base::Mode::Offline;
}

void TMain::UpdateGuidance()
{
    const Readiness readiness{ui_->LED_Comport->isChecked(), state_.Stretched > 0, state_.Captured > 0};
    // The guidance is a pure result applied below. The warning is only ever switched on here, so
    // it stays visible through later modes until RBOfflineClick hides it.
    const Guidance guidance = guidanceFor(readiness, currentMode());
    if (guidance.showWarning)
        ui_->LWarning->setVisible(true);
    setPanelText(3, QString::fromLatin1(guidance.text));
    if (guidance.connectEnabled)
        ui_->BtnConnect->setEnabled(*guidance.connectEnabled);
}

void TMain::EnableSettingsControls(bool enable)
{
    QWidget* const controls[] = {ui_->BtnSearchHandl, ui_->LCD_w,       ui_->LCD_h,
                                 ui_->Stretch_xs,     ui_->Stretch_ys,  ui_->Stretch_xe,
                                 ui_->Stretch_ye,     ui_->RBPortrait,  ui_->RBLandscape,
                                 ui_->BtnStretch,     ui_->BtnSave,     ui_->BtnLoad};
    for (QWidget* control : controls)
        control->setEnabled(enable);
}

void TMain::RBOfflineClick()
{
    // Pending events run here, before anything is changed, so other handlers may run first;
    // SendState is therefore read only afterwards.
    QCoreApplication::processEvents();
    const ModeControls controls = controlsOnEntry(base::Mode::Offline);
    applyModeButtons(controls);
    if (state_.SendState == base::ssAutomatic)
        endAutomaticMode();
    showResult(Result::None);
    // Follows applyModeButtons because in Offline mode the guidance decides whether BtnConnect is
    // enabled.
    UpdateGuidance();
    // Dereferencing needs controlsOnEntry to fill settings for this mode; an empty optional here
    // would be undefined behaviour. BtnConnectClick relies on the same for Connection.
    EnableSettingsControls(*controls.settings);
    ui_->LWarning->setVisible(false);
}

void TMain::endAutomaticMode()
{
    ui_->BtnSendCyclic->setText(QStringLiteral("start automatic-mode [waiting]"));
    // Must precede the unchecking: setChecked emits toggled at once, and CBCyclicClick should
    // already find the state idle. With the box already unchecked no signal comes and that handler
    // does not run.
    state_.SendState = base::ssIdle;
    held_ = false;
    ui_->CBCyclic->setChecked(false);  // runs CBCyclicClick, which stops the timer
}

void TMain::BtnConnectClick()
{
    // Checked first because UpdateGuidance finds the mode through the radio buttons; otherwise it
    // would show the text of the mode being left.
    ui_->RBConnect->setChecked(true);
    const ModeControls controls = controlsOnEntry(base::Mode::Connection);
    applyModeButtons(controls);
    EnableSettingsControls(*controls.settings);
    UpdateGuidance();
}

void TMain::enterMode(base::Mode mode)
{
    // Call this with Setting or Capture only: any other mode would check RBAktiv while the buttons
    // follow the table of the mode passed in. The settings controls are left as they are.
    QRadioButton* const radio = mode == base::Mode::Setting ? ui_->RBSetting : ui_->RBAktiv;
    radio->setChecked(true);
    applyModeButtons(controlsOnEntry(mode));
    UpdateGuidance();
}

void TMain::applyModeButtons(const ModeControls& controls)
{
    // The settings field is missing on purpose of the table's shape: it stands for twelve widgets,
    // so callers hand it to EnableSettingsControls.
    const std::pair<QWidget*, std::optional<bool>> table[] = {
        {ui_->BtnConnect, controls.connect},       {ui_->BtnSearch, controls.search},
        {ui_->BtnSendSetting, controls.sendSetting}, {ui_->BtnSendOne, controls.sendOne},
        {ui_->BtnSendCyclic, controls.sendCyclic},  {ui_->CBSimulation, controls.simulation},
    };
    for (const auto& [control, enabled] : table) {
        // Tests whether a value is present, not whether it is true: false disables the control,
        // empty leaves it alone.
        if (enabled)
            control->setEnabled(*enabled);
    }
}

void TMain::CBVisible1Click()
{
    // Copies the box's state instead of flipping the visibility, so the two cannot get out of
    // step. A hidden preview receives no mouse input, so no region can be drawn on it.
    ui_->Source_Image->setVisible(ui_->CBVisible1->isChecked());
}

void TMain::CBVisible2Click()
{
    // Affects only the display; LcdBitmap and the Stretched flag stay as they are.
    ui_->LCD_Image->setVisible(ui_->CBVisible2->isChecked());
}

}  // namespace main_form
