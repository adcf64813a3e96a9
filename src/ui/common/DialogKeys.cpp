#include "ui/common/DialogKeys.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

namespace vanti::ui {

namespace {

constexpr char kGoAhead[] = "vantiGoAheadButton";

bool canPress(const QPushButton *button, const QDialog *dialog)
{
    return button && button->window() == dialog && button->isVisible() && button->isEnabled();
}

} // namespace

void DialogKeys::setGoAheadButton(QDialog *dialog, QPushButton *button)
{
    dialog->setProperty(kGoAhead, QVariant::fromValue(QPointer<QObject>(button)));
}

QPushButton *DialogKeys::goAheadButton(QDialog *dialog)
{
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->isDefault() && canPress(button, dialog))
            return button;
    auto *marked = qobject_cast<QPushButton *>(
        dialog->property(kGoAhead).value<QPointer<QObject>>().data());
    return canPress(marked, dialog) ? marked : nullptr;
}

bool DialogKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    const auto multiLine = [](const QWidget *w) {
        return qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QTextEdit *>(w);
    };
    // A focused button that Qt leaves Enter to the default button for (one that is not an
    // auto-default button) is pressed itself: Enter on a focused "Cancel" goes back, never ahead.
    if (auto *button = qobject_cast<QPushButton *>(widget); button && modifiers == Qt::NoModifier &&
                                                            !button->autoDefault() &&
                                                            !button->isDefault()) {
        if (qobject_cast<QDialog *>(button->window()) && button->isEnabled()) {
            button->click();
            return true;
        }
        return false;
    }
    QDialog *dialog = nullptr;
    if (modifiers == Qt::ControlModifier && multiLine(widget)) {
        // Ctrl+Enter in a multi-line field, whose Enter is a new line.
        dialog = qobject_cast<QDialog *>(widget->window());
    } else if (modifiers == Qt::NoModifier && widget->isWindow()) {
        // Enter that no field or button took (a tick box, a choice) and that reaches a dialog
        // without a default button: the marked button goes ahead. A one-line field's Enter
        // stays with the field's own handler.
        dialog = qobject_cast<QDialog *>(widget);
        const QWidget *focus = dialog ? dialog->focusWidget() : nullptr;
        // A button that leaves Enter alone is not pressed by it (nor is the way on).
        if (!dialog || qobject_cast<const QLineEdit *>(focus) || multiLine(focus) ||
            qobject_cast<const QPushButton *>(focus) || qobject_cast<const QToolButton *>(focus))
            return false;
    }
    if (!dialog)
        return false;
    QPushButton *ahead = goAheadButton(dialog);
    if (!ahead)
        return false;
    ahead->click();
    return true;
}

} // namespace vanti::ui
