/*
 * Turns typing, clicks and the send shortcut into signals; nothing here talks to the room itself.
 * Both ways to send meet in one check, and the sending flag, set from outside, decides what the
 * send button means and whether a new request may start. User edits and mentions are announced
 * through textEdited, while text set by the program stays silent, so an owner can restore a text
 * without hearing it back. The role strip is a scroll area whose maximum height is animated
 * between zero and a fixed value.
 */
#include "ui/groupchat/GroupChatInputBox.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/Text.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/ToastClearance.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

GroupChatInputBox::GroupChatInputBox(QWidget *parent) : QFrame(parent)
{
    // The style sheet below selects by object name, so the names of the box, the field and the
    // chips have to match its selectors.
    setObjectName(QStringLiteral("groupInputBox"));
    ToastClearance::keepClear(this);
    setStyleSheet(QStringLiteral(
        "QFrame#groupInputBox { background: rgba(0, 0, 0, 90); }"
        "QPlainTextEdit#groupInput { background: rgba(255, 255, 255, 235); color: #1b1b1f;"
        " border-radius: 18px; padding: 6px 10px; }"
        "QToolButton#roleChip { color: white; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 10);
    column->setSpacing(6);

    // The roles to mention, opened and closed by the "@" button.
    auto *strip = new QScrollArea(this);
    strip->setObjectName(QStringLiteral("roleStrip"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setStyleSheet(QStringLiteral("QScrollArea#roleStrip { background: transparent; }"));
    m_stripRow = new QWidget;
    m_stripRow->setAttribute(Qt::WA_TranslucentBackground);
    auto *stripLayout = new QHBoxLayout(m_stripRow);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(8);
    // This stretch stays the last item of the layout: it pushes the chips to the left, and
    // setRoles() counts on it when it clears the row.
    stripLayout->addStretch(1);
    strip->setWidget(m_stripRow);
    // The strip starts closed. It stays in the layout at height 0, and setRoleStripOpen() animates
    // this same property.
    strip->setMaximumHeight(0);
    m_strip = strip;
    m_stripAnimation = new QPropertyAnimation(m_strip, "maximumHeight", this);
    m_stripAnimation->setDuration(Intervals::current().roleStripMs);
    column->addWidget(m_strip);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_regenerate = new QToolButton(this);
    m_regenerate->setObjectName(QStringLiteral("regenerateButton"));
    m_regenerate->setText(QStringLiteral("⟳"));
    m_regenerate->setToolTip(T::pick("重新生成", "Regenerate"));
    connect(m_regenerate, &QToolButton::clicked, this, &GroupChatInputBox::confirmRegenerate);
    row->addWidget(m_regenerate, 0, Qt::AlignBottom);

    m_mention = new QToolButton(this);
    m_mention->setObjectName(QStringLiteral("mentionButton"));
    m_mention->setText(QStringLiteral("@"));
    m_mention->setToolTip(T::pick("提及角色", "Mention a role"));
    connect(m_mention, &QToolButton::clicked, this,
            [this] { setRoleStripOpen(!m_stripOpen); });
    row->addWidget(m_mention, 0, Qt::AlignBottom);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("groupInput"));
    m_field->setTabChangesFocus(true);
    m_field->setPlaceholderText(
        T::pick("输入消息…（Ctrl+Enter 发送）", "Type a message… (Ctrl+Enter sends)"));
    // Two lines high from the start, by the formula of the handler below, which first runs when
    // the text changes.
    m_field->setFixedHeight(m_field->fontMetrics().lineSpacing() * 2 + 20);
    // The filter sees key presses before the field does, so the send shortcut can be taken out
    // before it edits the text.
    m_field->installEventFilter(this);
    // The height follows the line count within 2 to 5 lines. With a line spacing of 16, an empty
    // field is 2 * 16 + 20 = 52 pixels high and a text of nine lines stops at 5 * 16 + 20 = 100.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        const int lines = std::clamp(int(m_field->document()->lineCount()), 2, 5);
        m_field->setFixedHeight(m_field->fontMetrics().lineSpacing() * lines + 20);
        updateSendButton();
        // setText() raises this flag around its change, so a text set by the program still resizes
        // the field and updates the button but is not reported as an edit.
        if (!m_settingText)
            Q_EMIT textEdited(m_field->toPlainText());
    });
    row->addWidget(m_field, 1);

    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("sendButton"));
    // The flag is read at the click, so one connection serves both meanings of the button.
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_sending)
            Q_EMIT stopRequested();
        else
            trySend();
    });
    row->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(row);
    updateSendButton();
}

void GroupChatInputBox::setRoles(const QList<Record> &roles)
{
    auto *layout = static_cast<QHBoxLayout *>(m_stripRow->layout());
    // Takes items from the front until the stretch is left. takeAt() hands over the item, and
    // deleting the item does not delete its widget, so both are deleted here.
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Counts the chips inserted, not the roles read: with an unnamed role between two named ones
    // the chips land at 0 and 1, ahead of the stretch.
    int at = 0;
    for (const Record &role : roles) {
        const QString name = json::getString(role, "name");
        if (name.isEmpty())
            continue;
        auto *chip = new QToolButton(m_stripRow);
        chip->setObjectName(QStringLiteral("roleChip"));
        chip->setText(name);
        chip->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        chip->setAutoRaise(true);
        const QString avatar = json::getString(role, "avatar");
        if (!avatar.isEmpty()) {
            // Painted at 64 pixels and shown at 28, which leaves detail for dense screens. A new
            // pixmap has undefined content, hence the transparent fill.
            QPixmap pixmap(64, 64);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            AvatarWidget::paint(painter, QRectF(0, 0, 64, 64), avatar, false, false);
            // The painter has to let go of the pixmap before the icon copies it.
            painter.end();
            chip->setIcon(QIcon(pixmap));
            chip->setIconSize(QSize(28, 28));
        }
        // The name is captured by value because the role it came from is not kept.
        connect(chip, &QToolButton::clicked, this, [this, name] { insertMention(name); });
        layout->insertWidget(at++, chip);
    }
}

void GroupChatInputBox::setSending(bool sending)
{
    // The flag is stored first, since updateSendButton() reads it.
    m_sending = sending;
    m_regenerate->setEnabled(!sending);
    updateSendButton();
}

QString GroupChatInputBox::text() const
{
    return m_field->toPlainText();
}

// Replaces the text without emitting textEdited and puts the caret at the given position, limited
// to the text's range.
void GroupChatInputBox::setText(const QString &text, int caret)
{
    // An equal text is left alone, because setPlainText() would discard the undo history; the
    // caret moves in either case.
    if (m_field->toPlainText() != text) {
        m_settingText = true;
        m_field->setPlainText(text);
        m_settingText = false;
    }
    QTextCursor cursor = m_field->textCursor();
    cursor.setPosition(std::clamp(caret, 0, int(text.size())));
    m_field->setTextCursor(cursor);
}

// Works on plain values without touching the field. For "hi all" with the cursor at 3 and the name
// "Bob", a focused field gives "hi @Bob all" and caret 3 + 5 = 8; without focus the result is "hi
// all@Bob " and caret 11.
GroupChatInputBox::Insertion GroupChatInputBox::mentionInserted(const QString &text, int cursor,
                                                                bool focused, const QString &name)
{
    const QString mention = u'@' + name + u' ';
    const int at = focused ? std::clamp(cursor, 0, int(text.size())) : int(text.size());
    return {text.left(at) + mention + text.mid(at), int(at + mention.size())};
}

void GroupChatInputBox::insertMention(const QString &name)
{
    // The focus is read here, before the last line of this method moves it to the field.
    const Insertion result = mentionInserted(m_field->toPlainText(), m_field->textCursor().position(),
                                             m_field->hasFocus(), name);
    setText(result.text, result.caret);
    // setText() is silent, so the edit is announced here, once.
    Q_EMIT textEdited(result.text);
    m_field->setFocus(Qt::OtherFocusReason);
}

void GroupChatInputBox::setRoleStripOpen(bool open)
{
    if (open == m_stripOpen)
        return;
    m_stripOpen = open;
    m_stripAnimation->stop();
    // Starts from the height reached so far: a strip closed while it is 25 pixels high runs from
    // 25 to 0 without a jump.
    m_stripAnimation->setStartValue(m_strip->maximumHeight());
    m_stripAnimation->setEndValue(open ? kRoleStripHeight : 0);
    m_stripAnimation->start();
}

bool GroupChatInputBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            trySend();
            // Consuming the key keeps a line break out of the text, also when trySend() refuses to
            // send.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Shared by the button and the keys. The blank check uses a trimmed copy; the text goes out as
// typed, and the field is not cleared here.
void GroupChatInputBox::trySend()
{
    const QString text = m_field->toPlainText();
    if (m_sending || text.trimmed().isEmpty())
        return;
    Q_EMIT sendRequested(text);
}

void GroupChatInputBox::confirmRegenerate()
{
    if (m_sending)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, T::pick("重新生成", "Regenerate"),
                                T::pick("确定要重新生成最后一轮回复吗？",
                                        "Regenerate the replies to the last message?"),
                                QMessageBox::NoButton, this);
    // The box is opened without blocking and deletes itself on closing, so the answer arrives
    // through the confirm button's click.
    box->setObjectName(QStringLiteral("regenerateConfirm"));
    QPushButton *cancel = box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole);
    QPushButton *confirm = box->addButton(T::pick("确定", "Confirm"), QMessageBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    confirm->setObjectName(QStringLiteral("confirmButton"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm, &QPushButton::clicked, this, [this] { Q_EMIT regenerateRequested(); });
    box->open();
}

void GroupChatInputBox::updateSendButton()
{
    // Stop has to work with an empty field, so this case is settled before the text is looked at.
    if (m_sending) {
        m_send->setText(T::pick("停止", "Stop"));
        m_send->setEnabled(true);
        return;
    }
    m_send->setText(T::pick("发送", "Send"));
    m_send->setEnabled(!m_field->toPlainText().trimmed().isEmpty());
}

} // namespace vanti::ui
