/*
 * Builds the dialogs around starting a topic and editing a message, and words two confirmation
 * questions. The two dialog classes lay out their fields in the constructor and finish with
 * dialogButtons, which ties the buttons to accept and reject. Nothing is stored or sent from here:
 * the caller reads the entered values through the getters once the dialog was accepted. The two
 * questions hand their callback on to openConfirmBox instead.
 */
#include "ui/chat/ChatTopicDialogs.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Cancel and the accepting button, named for tests.
QDialogButtonBox *dialogButtons(QDialog *dialog, const QString &acceptLabel,
                                const QString &acceptName)
{
    // The roles decide what happens: a button with AcceptRole makes the box emit accepted, one
    // with RejectRole rejected, and the two connections below pass that on to the dialog. A button
    // added with another role would not close it.
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *accept = buttons->addButton(acceptLabel, QDialogButtonBox::AcceptRole);
    accept->setObjectName(acceptName);
    // Enter in a single-line field such as the topic title therefore accepts the dialog.
    accept->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLabel *topicPlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel guesses the format by default, so text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

NewTopicDialog::NewTopicDialog(bool withIndexSwitch, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("newTopicDialog"));
    setWindowTitle(T::pick("新话题标题", "New topic title"));
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setPlaceholderText(
        T::pick("请输入标题（可留空）", "Please enter topic title( can be empty )"));
    column->addWidget(m_title);
    // Without the switch m_switch stays null, which clearIndex reads as "do not clear" and
    // indexSwitch passes on to its caller.
    if (withIndexSwitch) {
        auto *heading = topicPlainLabel(T::pick("永久记忆设置", "Persistent memory setting"), this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(topicPlainLabel(
            T::pick("同时清空永久记忆索引", "Clear persistent memory index"), this));
        auto *subtitle =
            topicPlainLabel(T::pick("清空后，归档的内容将不参与永久记忆全文检索",
                                    "After clearing, the archived content will not participate in "
                                    "full-text search of permanent memory"),
                            this);
        subtitle->setEnabled(false); // the theme's secondary text colour
        texts->addWidget(subtitle);
        // The stretch gives the texts the spare width and leaves the switch at its own size on the
        // right.
        row->addLayout(texts, 1);
        m_switch = new ToggleSwitch(this);
        m_switch->setObjectName(QStringLiteral("clearIndexSwitch"));
        row->addWidget(m_switch, 0, Qt::AlignVCenter);
        column->addLayout(row);
    }
    column->addWidget(
        dialogButtons(this, T::pick("继续", "Continue"), QStringLiteral("continueButton")));
    // Typing can start at once, without a click into the field.
    m_title->setFocus();
}

std::optional<QString> NewTopicDialog::title() const
{
    // "  Trip " gives "Trip", while "   " trims to nothing and gives nullopt, so a caller can tell
    // an untitled topic from a titled one without testing for an empty string.
    const QString title = m_title->text().trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

bool NewTopicDialog::clearIndex() const
{
    // The null test comes first because the switch exists only when the constructor was asked for
    // it.
    return m_switch && m_switch->isChecked();
}

EditMessageDialog::EditMessageDialog(const QString &content, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("editMessageDialog"));
    setWindowTitle(T::pick("编辑消息", "Edit message"));
    setMinimumWidth(460);
    auto *column = new QVBoxLayout(this);
    m_editor = new TextareaWithFullScreen(this);
    m_editor->setObjectName(QStringLiteral("messageEditor"));
    m_editor->setLabel(T::pick("消息内容", "Message content"));
    m_editor->setHint(T::pick("请输入消息内容", "Please enter message content"));
    m_editor->setMaxLines(10);
    // The message is filled in as it stands, so accepting without a change gives back what the
    // editor holds for it.
    m_editor->setText(content);
    m_editor->setAutofocus(true);
    column->addWidget(m_editor);
    column->addWidget(dialogButtons(this, T::pick("保存", "Save"), QStringLiteral("saveButton")));
}

QString EditMessageDialog::text() const
{
    // Neither trimmed nor checked for being empty, unlike the topic title; a caller that refuses
    // blank messages has to test for them itself.
    return m_editor->text();
}

QMessageBox *openBacktrackConfirm(QWidget *parent, std::function<void()> onConfirm)
{
    // Passes no button labels, unlike openMemorySummaryOffer, so the wording of the buttons is
    // left to openConfirmBox. The callback is moved on and not called here.
    return openConfirmBox(parent, QStringLiteral("backtrackConfirm"),
                          T::pick("确认回溯", "Confirm restart"),
                          T::pick("是否将当前对话归档至历史话题，并从当前消息开始新话题？",
                                  "Are you sure you want to archive the current conversation to "
                                  "the history topic and start a new topic from the current "
                                  "message?"),
                          std::move(onConfirm));
}

QMessageBox *openMemorySummaryOffer(QWidget *parent, std::function<void()> onSummary)
{
    // Names both buttons, the declining one first and the accepting one second; swapping the two
    // labels would make "Skip" stand on the button that runs onSummary.
    return openConfirmBox(parent, QStringLiteral("memorySummaryOffer"),
                          T::pick("总结归档内容", "Summary of archived content"),
                          T::pick("是否将已归档的对话内容总结并添加到长期记忆？这将帮助AI更好地记住重要信息。",
                                  "Are you sure you want to summarize the archived conversation "
                                  "content and add it to the long-term memory? This will help "
                                  "the AI better remember important information."),
                          T::pick("跳过", "Skip"), T::pick("总结", "Summary"),
                          std::move(onSummary));
}

} // namespace vanti::ui
