#include "main_form/TMain.h"

#include "base/IntConversion.h"
#include "imaging/RegionSelection.h"
#include "ui_MainForm.h"
#include "widgets/FieldColour.h"

namespace main_form {

namespace {

// A region field just set by the mouse; the LED tick turns it white again.
void lightLime(QLineEdit* field)
{
    widgets::setFieldColour(field, widgets::kFieldLime);
}

std::optional<imaging::CornerChoice> selectedCorner(const Ui::MainForm& ui)
{
    if (ui.RBStart->isChecked())
        return imaging::CornerChoice::Start;
    if (ui.RBEnd->isChecked())
        return imaging::CornerChoice::End;
    if (ui.RBStart2->isChecked())
        return imaging::CornerChoice::StartWindow;
    if (ui.RBEnd2->isChecked())
        return imaging::CornerChoice::EndWindow;
    return std::nullopt;
}

// Puts the position in Mouse_X / Mouse_Y into the region fields by the chosen corner rule.
void applyCornerRule(Ui::MainForm& ui, std::int32_t captureW, std::int32_t captureH)
{
    const std::optional<imaging::CornerChoice> choice = selectedCorner(ui);
    if (!choice)
        return;
    imaging::CornerInput in;
    in.choice = *choice;
    in.x = base::StrToInt(ui.Mouse_X->text());
    in.y = base::StrToInt(ui.Mouse_Y->text());
    if (*choice == imaging::CornerChoice::StartWindow || *choice == imaging::CornerChoice::EndWindow) {
        in.lcdW = base::StrToInt(ui.LCD_w->text());
        in.lcdH = base::StrToInt(ui.LCD_h->text());
        in.captureW = captureW;
        in.captureH = captureH;
        in.zoom = imaging::zoomFactor(ui.CBZoom->currentIndex());
    }
    const imaging::CornerResult r = imaging::applyCorner(in);
    if (r.xs)
        ui.Stretch_xs->setText(QString::number(*r.xs));
    if (r.ys)
        ui.Stretch_ys->setText(QString::number(*r.ys));
    if (r.xe)
        ui.Stretch_xe->setText(QString::number(*r.xe));
    if (r.ye)
        ui.Stretch_ye->setText(QString::number(*r.ye));
    if (r.startLit) {
        lightLime(ui.Stretch_xs);
        lightLime(ui.Stretch_ys);
    }
    if (r.endLit) {
        lightLime(ui.Stretch_xe);
        lightLime(ui.Stretch_ye);
    }
}

}  // namespace

void TMain::Source_ImageMouseDown(Qt::MouseButton, int, int)
{
    // Every button alike; the position is the one the last move wrote.
    if (state_.Captured <= 0 || !ui_->RBOffline->isChecked() || !ui_->RBComplete->isChecked())
        return;
    const std::int32_t w = fieldInt(ui_->Source_w);
    const std::int32_t h = fieldInt(ui_->Source_h);
    if (w <= 0 || h <= 0)  // left by a failed repeated capture: no mapping exists
        return;
    applyCornerRule(*ui_, w, h);
    StretchToLcd();
    UpdateGuidance();
}

void TMain::Source_ImageMouseMove(int x, int y, bool leftButtonDown)
{
    if (state_.Captured <= 0 || !ui_->RBComplete->isChecked())
        return;
    const std::int32_t w = fieldInt(ui_->Source_w);
    const std::int32_t h = fieldInt(ui_->Source_h);
    const std::optional<imaging::PreviewScale> scale = imaging::previewScale(w, h);
    if (!scale)
        return;
    state_.ScaleX = scale->x;
    state_.ScaleY = scale->y;
    const imaging::CapturePoint p = imaging::previewToCapture(x, y, w, h, *scale);
    ui_->Mouse_X->setText(QString::number(p.x));
    ui_->Mouse_Y->setText(QString::number(p.y));
    if (!leftButtonDown)
        return;
    // Dragging works in every mode; the region is kept inside the capture.
    applyCornerRule(*ui_, w, h);
    ClampRegion();
    StretchToLcd();
    UpdateGuidance();
}

void TMain::RB1to1Click()
{
    ui_->Source_Image->setProportional(false);
    ui_->Mouse_X->setText(QStringLiteral("0"));
    ui_->Mouse_Y->setText(QStringLiteral("0"));
}

void TMain::RBCompleteClick()
{
    ui_->Source_Image->setProportional(true);
}

}  // namespace main_form
