#pragma once
// What the headless run prints about its steps: a step's name from its control, and what a
// capture status word means. Shared by the run's setup and its automatic mode.
#include <QString>

#include <string>

#include "main_form/FormTexts.h"

class QAbstractButton;

namespace headless {

// What a capture status word means, for whoever reads the log.
QString captureWordMeaning(main_form::CaptureWord word, const QString& task, bool displayConnected,
                           const std::string& choiceNote = {});

bool isCaptureError(main_form::CaptureWord word);

// A step is named by its control's caption, without the caption's second line or its state in
// brackets ("start automatic-mode [waiting]").
QString stepName(const QAbstractButton* control);

}  // namespace headless
