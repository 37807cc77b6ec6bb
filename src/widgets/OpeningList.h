#pragma once
// A drop-down list that says when its list is about to open, so what it offers can be brought up
// to date first (the port list: the ports the system has at that moment).
#include <QComboBox>

namespace widgets {

class OpeningList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    // Before the list opens; the items may be changed from here.
    void aboutToOpen();
};

}  // namespace widgets
