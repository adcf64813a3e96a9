#pragma once

#include "core/platform/Json.h"

#include <QFrame>
#include <QList>
#include <QPointer>

class QPlainTextEdit;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QWidget;

namespace vanti::ui {

// The input box of a group room: the regenerate button, the "@" button that opens the strip
// of the room's roles (a tap inserts the mention), the text field and the send button, which
// turns into Stop while the room is sending. Enter adds a line; Ctrl+Enter (Meta+Enter) sends a
// text that is not blank, unless the room is sending.
class GroupChatInputBox : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kRoleStripHeight = 60;

    explicit GroupChatInputBox(QWidget *parent = nullptr);

    void setRoles(const QList<Record> &roles);
    // The room sends: the send button shows Stop, sending by keys is refused.
    void setSending(bool sending);
    bool isSending() const { return m_sending; }

    QString text() const;
    void setText(const QString &text, int caret);
    // Inserts "@name " at the cursor when the field has the focus, else at the end.
    void insertMention(const QString &name);
    // The text and caret after inserting the mention of `name` into `text`.
    struct Insertion
    {
        QString text;
        int caret = 0;
    };
    static Insertion mentionInserted(const QString &text, int cursor, bool focused,
                                     const QString &name);

    void setRoleStripOpen(bool open);
    bool isRoleStripOpen() const { return m_stripOpen; }

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QToolButton *regenerateButton() const { return m_regenerate; }
    QToolButton *mentionButton() const { return m_mention; }
    QWidget *roleStrip() const { return m_strip; }

Q_SIGNALS:
    void sendRequested(const QString &text);
    void stopRequested();
    // Confirmed by the user already.
    void regenerateRequested();
    void textEdited(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void trySend();
    void confirmRegenerate();
    void updateSendButton();

    QToolButton *m_regenerate = nullptr;
    QToolButton *m_mention = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_strip = nullptr;
    QWidget *m_stripRow = nullptr;
    QPropertyAnimation *m_stripAnimation = nullptr;
    bool m_sending = false;
    bool m_stripOpen = false;
    bool m_settingText = false;
};

} // namespace vanti::ui
