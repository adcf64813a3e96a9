/*
 * Builds message boxes from two shared helpers and reports which button closed them, either to a
 * callback or as an awaited result. makeBox() sets up the box and addQuestionButtons() gives it
 * its two buttons, returning the affirmative one; callers compare the clicked button with that
 * pointer. The awaited forms keep the answer in a shared flag, because the box deletes itself on
 * closing. Click handlers are connected before the box opens.
 */
#include "ui/common/ConfirmBox.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PlainText.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <memory>

namespace vanti::ui {

namespace {

// The caller must not delete the box or keep its pointer past closing, since WA_DeleteOnClose
// disposes of it. Plain text is set up before the text itself, so a name containing markup is
// shown literally.
QMessageBox *makeBox(QWidget *parent, const QString &objectName, const QString &title,
                     const QString &text, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowTitle(title);
    // Its text may carry names from outside (a role, a story, a file).
    PlainText::keepPlain(box);
    box->setText(text);
    return box;
}

// The way back and the way on, by their roles: the app's style stands the way back left of the
// way on in every dialog. The first is what Escape and closing the box press, the second is the
// default and is drawn as the primary (or destructive) button. Answers the second.
QPushButton *addQuestionButtons(QMessageBox *box, const QString &firstLabel,
                                const QString &secondLabel, bool destructive = false)
{
    QPushButton *first = box->addButton(firstLabel, QMessageBox::RejectRole);
    first->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *second = box->addButton(secondLabel, QMessageBox::AcceptRole);
    second->setObjectName(QStringLiteral("confirmButton"));
    // The dynamic property is what a style sheet can select on; exactly one of the two names is
    // set on a given button.
    second->setProperty(destructive ? "destructive" : "primary", true);
    // The style rules read the property when the button is polished, which it may be already.
    second->style()->unpolish(second);
    second->style()->polish(second);
    box->setEscapeButton(first);
    box->setDefaultButton(second);
    return second;
}

} // namespace

QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, std::function<void()> onConfirm)
{
    return openConfirmBox(parent, objectName, title, text, T::pick("取消", "Cancel"),
                          T::pick("确定", "Confirm"), std::move(onConfirm));
}

QMessageBox *openConfirmBox(QWidget *parent, const QString &objectName, const QString &title,
                            const QString &text, const QString &cancelLabel,
                            const QString &confirmLabel, std::function<void()> onConfirm,
                            bool destructive)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Question);
    QPushButton *confirm = addQuestionButtons(box, cancelLabel, confirmLabel, destructive);
    // The box is the connection's context, so the callback and everything it captured are released
    // with the box. An empty callback is allowed and simply does nothing.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, onConfirm = std::move(onConfirm)](QAbstractButton *button) {
                         if (button == confirm && onConfirm)
                             onConfirm();
                     });
    // open() returns at once; the caller gets the box while the question is still on screen.
    box->open();
    return box;
}

namespace {

// The strings are taken by value so that they live in the coroutine's frame instead of referring
// to the caller's temporaries.
QCoro::Task<bool> askWith(QWidget *parent, QString objectName, QString title, QString text,
                          QString cancelLabel, QString confirmLabel, bool destructive)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Question);
    QPushButton *confirm = addQuestionButtons(box, cancelLabel, confirmLabel, destructive);
    // Shared by the click handler and this coroutine, so it can still be read after the box and
    // its handler are gone. It starts false, so closing without a click on the confirm button
    // counts as no.
    auto confirmed = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, confirmed](QAbstractButton *button) { *confirmed = button == confirm; });
    QCoro::Task<int> waiting = openAndWait(box);
    // The awaited number is dropped: buttons added with custom labels do not give QMessageBox a
    // standard result code, so the flag carries the answer.
    co_await waiting;
    co_return *confirmed;
}

} // namespace

// Not a coroutine itself: it fills in the default labels and hands on askWith()'s task, so moving
// the strings along is enough.
QCoro::Task<bool> askConfirm(QWidget *parent, QString objectName, QString title, QString text,
                             QString confirmLabel, bool destructive)
{
    return askWith(parent, std::move(objectName), std::move(title), std::move(text),
                   T::pick("取消", "Cancel"),
                   confirmLabel.isEmpty() ? T::pick("确定", "Confirm") : confirmLabel, destructive);
}

QCoro::Task<bool> askChoice(QWidget *parent, QString objectName, QString title, QString text,
                            QString firstLabel, QString secondLabel)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Question);
    QPushButton *second = addQuestionButtons(box, firstLabel, secondLabel);
    auto chosen = std::make_shared<bool>(false);
    // The same shared flag as in askWith(), here telling the second way on from the first.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [second, chosen](QAbstractButton *button) { *chosen = button == second; });
    QCoro::Task<int> waiting = openAndWait(box);
    co_await waiting;
    co_return *chosen;
}

QCoro::Task<void> showNotice(QWidget *parent, QString objectName, QString title, QString text)
{
    QMessageBox *box = makeBox(parent, objectName, title, text, QMessageBox::Information);
    // As the box's one button, it is also what QMessageBox presses for Escape, so the notice can
    // be dismissed from the keyboard.
    box->addButton(T::pick("确定", "Confirm"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("confirmButton"));
    QCoro::Task<int> waiting = openAndWait(box);
    co_await waiting;
}

} // namespace vanti::ui
