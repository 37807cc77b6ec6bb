#include "main_form/TMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>

#include "base/AppFolder.h"
#include "base/IntConversion.h"
#include "base/Log.h"
#include "base/PrecTimer.h"
#include "main_form/Guidance.h"
#include "serial/ComPort.h"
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
      ui(std::make_unique<Ui::MainForm>()),
      Windows(deps.windows ? std::move(deps.windows) : capture::createWindowSystem()),
      dialogs_(deps.dialogs),
      clock_(deps.clock ? std::move(deps.clock) : base::monotonicClock())
{
    ui->setupUi(this);
    // The form class applies only the size of the design's window geometry; its place too.
    move(285, 150);
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<widgets::QtDialogs>(this);
        dialogs_ = ownDialogs_.get();
    }

    TimerCyclic = new base::PrecTimer(this);
    TimerCyclic->setInterval(1000);
    TimerCyclic->setPeriodic(false);
    TimerCyclic->setEnabled(false);
    TimerLedOff = new base::PrecTimer(this);
    TimerLedOff->setInterval(100);
    TimerLedOff->setPeriodic(true);
    TimerLedOff->setEnabled(true);

    buildStatusBar();
    setupLink();
    connectHandlers();
    FormCreate();
}

TMain::~TMain()
{
    FormDestroy();
}

void TMain::buildStatusBar()
{
    static const int widths[4] = {175, 150, 125, 250};
    for (int i = 0; i < 5; ++i) {
        panels_[i] = new QLabel(ui->StatusBar1);
        panels_[i]->setAlignment(Qt::AlignCenter);
        panels_[i]->setFrameShape(QFrame::Panel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        if (i < 4) {
            panels_[i]->setFixedWidth(widths[i]);
            ui->StatusBar1->addWidget(panels_[i]);
        } else {
            panels_[i]->setMinimumWidth(50);
            ui->StatusBar1->addWidget(panels_[i], 1);
        }
    }
    ui->StatusBar1->setFixedHeight(26);
    panels_[1]->setText(QString::fromLatin1(kPanel1));
    panels_[2]->setText(QString::fromLatin1(kPanel2));
}

QString TMain::panelText(int index) const
{
    return panels_[index]->text();
}

void TMain::setPanelText(int index, const QString& text)
{
    panels_[index]->setText(text);
}

std::int32_t TMain::fieldInt(const QLineEdit* field)
{
    return base::StrToInt(field->text());
}

void TMain::connectHandlers()
{
    // Buttons.
    auto onClick = [this](QAbstractButton* button, void (TMain::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    onClick(ui->BtnConnect, &TMain::BtnConnectClick);
    onClick(ui->BtnSearchHandl, &TMain::BtnSearchHandlClick);
    onClick(ui->BtnStretch, &TMain::BtnStretchClick);
    onClick(ui->BtnOpen, &TMain::BtnOpenClick);
    onClick(ui->BtnClose, &TMain::BtnCloseClick);
    onClick(ui->BtnSearch, &TMain::BtnSearchClick);
    onClick(ui->BtnSendSetting, &TMain::BtnSendSettingClick);
    onClick(ui->BtnSendOne, &TMain::BtnSendOneClick);
    onClick(ui->BtnSendCyclic, &TMain::BtnSendCyclicClick);
    onClick(ui->BtnSave, &TMain::BtnSaveClick);
    onClick(ui->BtnLoad, &TMain::BtnLoadClick);

    // Radio buttons run their handler when they become checked, by the user or by code;
    // check boxes on every change of state.
    auto onChecked = [this](QAbstractButton* button, void (TMain::*handler)()) {
        connect(button, &QAbstractButton::toggled, this, [this, handler](bool on) {
            if (on)
                guarded([&] { (this->*handler)(); });
        });
    };
    auto onToggled = [this](QAbstractButton* button, void (TMain::*handler)()) {
        connect(button, &QAbstractButton::toggled, this,
                [this, handler](bool) { guarded([&] { (this->*handler)(); }); });
    };
    onChecked(ui->RBOffline, &TMain::RBOfflineClick);
    onChecked(ui->RB1to1, &TMain::RB1to1Click);
    onChecked(ui->RBComplete, &TMain::RBCompleteClick);
    onToggled(ui->CBVisible1, &TMain::CBVisible1Click);
    onToggled(ui->CBVisible2, &TMain::CBVisible2Click);
    onToggled(ui->CBCyclic, &TMain::CBCyclicClick);

    // The capture preview's mouse.
    connect(ui->Source_Image, &widgets::ImageArea::mousePressed, this, [this](Qt::MouseButton b, int x, int y) {
        guarded([&] { Source_ImageMouseDown(b, x, y); });
    });
    connect(ui->Source_Image, &widgets::ImageArea::mouseMoved, this, [this](int x, int y, bool left) {
        guarded([&] { Source_ImageMouseMove(x, y, left); });
    });

    // Typed text in a list selects no item; the timing hint shows its lines flush left.
    for (QComboBox* list : {ui->CB_ComPort, ui->CB_Baud, ui->CBZoom})
        widgets::clearIndexOnTyping(list);
    widgets::showHintWithoutCr(ui->SendTime);

    // Components.
    connect(TimerLedOff, &base::PrecTimer::timeout, this, [this] { guarded([&] { TimerLedOffTimer(); }); });
    connect(TimerCyclic, &base::PrecTimer::timeout, this, [this] { guarded([&] { TimerCyclicTimer(); }); });
    connect(ComPort, &serial::ComPort::RxChar, this, [this] { guarded([&] { ComPortRxChar(); }); });
}

void TMain::FormCreate()
{
    S.AppFolder = base::AppFolderOf(QCoreApplication::applicationFilePath());
    S.CaptureBitmap = QImage(10, 10, QImage::Format_BGR888);
    S.CaptureBitmap.fill(Qt::black);
    S.LcdBitmap = QImage(10, 10, QImage::Format_BGR888);
    S.LcdBitmap.fill(Qt::black);
    setPanelText(0, QStringLiteral("Comport = closed"));
    S.Captured = 0;
    S.Stretched = 0;
    S.Encoded = 0;
    S.SettingsLines.clear();
    S.RxLine.clear();
    S.SendState = base::ssIdle;
    UpdateGuidance();
}

void TMain::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    S.CaptureBitmap = QImage();
    S.LcdBitmap = QImage();
    S.SettingsLines.clear();
    try {
        ComPort->Close();
    } catch (const std::exception&) {
        // Shut-down never shows a port error.
        base::logSwallowed("closing the port at shut-down");
    }
}

void TMain::closeEvent(QCloseEvent* event)
{
    // Closing ends the program at once: no further tick may send a frame or a command.
    TimerCyclic->setEnabled(false);
    TimerLedOff->setEnabled(false);
    FormDestroy();
    event->accept();
}

base::Mode TMain::currentMode() const
{
    if (ui->RBConnect->isChecked())
        return base::Mode::Connection;
    if (ui->RBSetting->isChecked())
        return base::Mode::Setting;
    if (ui->RBAktiv->isChecked())
        return base::Mode::Capture;
    return base::Mode::Offline;
}

void TMain::UpdateGuidance()
{
    const Readiness readiness{ui->LED_Comport->isChecked(), S.Stretched > 0, S.Captured > 0};
    const Guidance guidance = guidanceFor(readiness, currentMode());
    if (guidance.showWarning)
        ui->LWarning->setVisible(true);
    setPanelText(3, QString::fromLatin1(guidance.text));
    if (guidance.connectEnabled)
        ui->BtnConnect->setEnabled(*guidance.connectEnabled);
}

void TMain::EnableSettingsControls(bool enable)
{
    QWidget* const controls[] = {ui->BtnSearchHandl, ui->LCD_w,       ui->LCD_h,
                                 ui->Stretch_xs,     ui->Stretch_ys,  ui->Stretch_xe,
                                 ui->Stretch_ye,     ui->RBPortrait,  ui->RBLandscape,
                                 ui->BtnStretch,     ui->BtnSave,     ui->BtnLoad};
    for (QWidget* control : controls)
        control->setEnabled(enable);
}

void TMain::RBOfflineClick()
{
    QCoreApplication::processEvents();
    ui->BtnSearch->setEnabled(false);
    ui->BtnSendSetting->setEnabled(false);
    ui->BtnSendOne->setEnabled(false);
    ui->BtnSendCyclic->setEnabled(false);
    ui->CBSimulation->setEnabled(true);
    if (S.SendState == base::ssAutomatic)
        endAutomaticMode();
    setPanelText(4, QString());
    UpdateGuidance();
    EnableSettingsControls(true);
    ui->LWarning->setVisible(false);
}

void TMain::endAutomaticMode()
{
    ui->BtnSendCyclic->setText(QStringLiteral("start automatic-mode [waiting]"));
    S.SendState = base::ssIdle;
    ui->CBCyclic->setChecked(false);  // runs CBCyclicClick, which stops the timer
}

void TMain::BtnConnectClick()
{
    ui->RBConnect->setChecked(true);
    ui->BtnConnect->setEnabled(false);
    ui->BtnSearch->setEnabled(true);
    ui->CBSimulation->setEnabled(false);
    EnableSettingsControls(false);
    UpdateGuidance();
}

void TMain::CBVisible1Click()
{
    ui->Source_Image->setVisible(ui->CBVisible1->isChecked());
}

void TMain::CBVisible2Click()
{
    ui->LCD_Image->setVisible(ui->CBVisible2->isChecked());
}

}  // namespace main_form
