#pragma once
// A user at an editable list: typing over its text with real key events, or picking an item
// from its drop-down with the mouse.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

// Clicks into the field, selects its whole text and types `text` over it.
inline void typeOver(QComboBox* list, const QString& text)
{
    QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
    QTest::keyClick(list->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(list->lineEdit(), text);
}

// Opens the drop-down and clicks item `index`; false when the drop-down did not show.
inline bool pickItem(QComboBox* list, int index)
{
    list->showPopup();
    QAbstractItemView* view = list->view();
    if (!QTest::qWaitForWindowExposed(view->window()))
        return false;
    const QModelIndex item = view->model()->index(index, list->modelColumn());
    view->scrollTo(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
    return !view->window()->isVisible();
}
