#include "widgets/OpeningList.h"

namespace widgets {

void OpeningList::showPopup()
{
    emit aboutToOpen();
    QComboBox::showPopup();
}

}  // namespace widgets
