/*
 * Gives the event pages their common pieces: a card that turns mouse and key input into callbacks,
 * a plain-text label, a layout emptier, a typed-word question and a launcher for page steps. A
 * card's callback can lead to a redraw that empties the layout holding that same card, so widgets
 * are deleted later rather than on the spot. Steps and questions outlast the call that started
 * them, so they hold the page or dialog through a QPointer and test it after each wait.
 */
#include "ui/events/EventPageParts.h"

#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>

namespace vanti::ui {

EventCard::EventCard(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("eventCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    const ColorScheme &s = ShellTheme::scheme();
    setStyleSheet(QStringLiteral("#eventCard { background: %1; border-radius: 12px; }"
                                 "#eventCard:focus { border: 1px solid %2; }")
                      .arg(s.surfaceContainer.name(), s.primary.name()));
}

void EventCard::mousePressEvent(QMouseEvent *event)
{
    // Accepting the left press keeps it from the parent and brings the matching release to this
    // card, where the click is decided.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void EventCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the card's rectangle cancels the click, so a press can still be taken back
    // by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick) {
        onClick();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void EventCard::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        onClick) {
        onClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

void EventCard::contextMenuEvent(QContextMenuEvent *event)
{
    if (onMenu)
        onMenu(event->globalPos());
}

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The format is set explicitly so that a text such as "<b>x</b>" shows its tags instead of
    // being taken as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
            delete inner;
            // A nested layout is its own layout item, so `item` is already freed here and must not
            // reach the delete below.
            continue;
        }
        delete item;
    }
}

QCoro::Task<bool> askTypedWord(QWidget *parent, QString title, QString message,
                               QString instruction, QString word, QString confirmLabel,
                               QString warning)
{
    TypedConfirmDialog::Texts texts;
    texts.title = std::move(title);
    texts.message = std::move(message);
    // Copied, not moved, because the hint on the next line takes the same string.
    texts.instruction = instruction;
    texts.hint = std::move(instruction);
    texts.word = std::move(word);
    texts.confirmLabel = std::move(confirmLabel);
    texts.mismatchWarning = std::move(warning);
    QPointer<TypedConfirmDialog> dialog = new TypedConfirmDialog(texts, parent);
    dialog->setObjectName(QStringLiteral("typedConfirmDialog"));
    auto asking = openAndWait(dialog);
    const int code = co_await std::move(asking);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

void startPageStep(QWidget *page, QCoro::Task<void> task, std::function<void()> finished)
{
    QPointer<QWidget> self(page);
    // The lambda captures nothing: a coroutine's parameters live in its frame, whereas captures
    // would vanish with the temporary lambda at the first suspension.
    runDetached(
        [](QCoro::Task<void> task, QPointer<QWidget> self,
           std::function<void()> finished) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (...) {
                if (self && finished)
                    finished();
                // Thrown on after `finished` has run, so the failure still reaches runDetached.
                throw;
            }
            if (self && finished)
                finished();
        }(std::move(task), self, std::move(finished)),
        lcUi, QStringLiteral("A step of an event page"));
}

} // namespace vanti::ui
