#include "widgets/ListTyping.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <optional>
#include <utility>

namespace widgets {

namespace {

// Keeps an edited list at no item. The list itself selects the item whose text equals the field's
// when an edit finishes (focus leaves, Return); the text typed before that is noted and put back
// by a handler connected after the list's own, which the list made when it became editable.
class NoItemWhileTyped final : public QObject {
public:
    explicit NoItemWhileTyped(QComboBox* list) : QObject(list), list_(list), field_(list->lineEdit())
    {
        // Inline completion would show an item's text that the user did not type.
        field_->setCompleter(nullptr);
        // Keys and focus reach the list first and the field only through it; a key sent to the
        // field itself is seen there.
        list_->installEventFilter(this);
        field_->installEventFilter(this);
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { showNoItem(text); });
        connect(field_, &QLineEdit::editingFinished, this, [this] {
            if (typed_)
                showNoItem(*std::exchange(typed_, std::nullopt));
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (finishesEdit(event)) {
            typed_.reset();
            if (list_->currentIndex() < 0 && !field_->text().isEmpty())
                typed_ = field_->text();
        }
        return false;
    }

private:
    static bool finishesEdit(QEvent* event)
    {
        if (event->type() == QEvent::FocusOut)
            return true;
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }

    void showNoItem(const QString& text)
    {
        if (list_->currentIndex() < 0 && field_->text() == text)
            return;
        // Deselecting writes the (empty) item text into the field; the user's text goes back.
        const int cursor = field_->cursorPosition();
        list_->setCurrentIndex(-1);
        field_->setText(text);
        field_->setCursorPosition(cursor);
    }

    QComboBox* const list_;
    QLineEdit* const field_;
    std::optional<QString> typed_;  // the typed text while an edit finishes
};

}  // namespace

void clearIndexOnTyping(QComboBox* list)
{
    if (list->lineEdit())
        new NoItemWhileTyped(list);
}

}  // namespace widgets
