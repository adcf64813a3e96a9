#pragma once

#include "ui/bubbles/ChatBubbleInputs.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkdownTheme.h"

#include <QList>
#include <QRectF>

class QPainter;

namespace vanti::ui {

// One message of the chat laid out for painting: the sender's avatar, a small name label, the
// bubble box with the message text, the synced and voice marks, and under the box the action
// row (Copy, Backtrack, Continue) that a click on the box opens. System messages and pending
// replies get the simple form: a box alone (a spinner for a pending reply).
//
// It is a layout object: the message list keeps one per row and paints it; ChatBubble wraps
// one in a widget. The row's opening is animated by the host through setRowProgress.
class ChatBubbleLayout
{
public:
    enum class Part
    {
        None,
        Box,       // the bubble outside its text
        Text,      // the message text (links, blocks, selection)
        NameLabel, // reads the message aloud (onSpeak)
        Copy,
        Backtrack,
        Continue,
        More, // the "…" button: Edit and Delete
    };

    ChatBubbleLayout(ChatBubbleInputs inputs, ChatBubbleCallbacks callbacks,
                     bool cloudSyncEnabled);

    const ChatBubbleInputs &inputs() const { return m_inputs; }
    // A new message or new settings: the text keeps what it built where the content is the same.
    void setInputs(ChatBubbleInputs inputs);
    const ChatBubbleCallbacks &callbacks() const { return m_callbacks; }
    void setCallbacks(ChatBubbleCallbacks callbacks);
    void setTheme(const MarkdownTheme &theme);
    bool cloudSyncEnabled() const { return m_cloudSyncEnabled; }
    void setCloudSyncEnabled(bool enabled);

    ChatBubbleColors colors() const { return ChatBubbleColors(m_inputs, m_theme.scheme); }
    // System messages and pending replies: a box alone, without avatars, labels or actions.
    bool isSimple() const { return m_inputs.isSystem || m_inputs.isLoading; }
    // Edit or delete is possible: the "…" button and the context menu offer them.
    bool hasEditActions() const;
    bool isSpeechAvailable() const;
    bool showsNameLabel() const;
    bool showsSyncedMark() const;
    QString nameLabelText() const;
    // The buttons of the action row, in order.
    QList<Part> actionButtons() const;
    static bool _isMessageSynced(const Record &message);

    bool showBottomIcons() const { return m_showBottomIcons; }
    void setShowBottomIcons(bool show) { m_showBottomIcons = show; }
    // How far the row is open (0 to 1, eased).
    void setRowProgress(qreal progress);
    qreal rowProgress() const { return m_rowProgress; }
    void setHovered(bool hovered) { m_hovered = hovered; }
    bool showsMoreButton() const;

    qreal heightForWidth(qreal width);
    void layout(qreal width);
    // Lays out only the part of the text that lies between from and to (the bubble's y); the
    // rest of a long text keeps an estimated height (see MarkdownBubbleText).
    void layout(qreal width, qreal from, qreal to);
    qreal height() const { return m_height; }
    // Whether it is laid out for the width (in part or whole).
    bool isLaidOutFor(qreal width) const;
    void paint(QPainter &painter, const QPointF &origin, const QRectF &clip = QRectF()) const;
    bool isAnimating() const;

    Part partAt(const QPointF &pos) const;
    // The point lies on the sender's avatar (the role's or the user's).
    bool avatarAt(const QPointF &pos) const;
    QRectF boxRect() const { return m_box; }
    QRectF textRect() const { return m_textRect; }
    QRectF nameLabelRect() const { return m_label; }
    QRectF partRect(Part part) const;
    QRectF rowRect() const { return m_row; }

    MarkdownBubbleText &text() { return m_text; }
    const MarkdownBubbleText &text() const { return m_text; }

private:
    struct Button
    {
        Part part;
        QString icon;
        QString label;
        QRectF rect;
    };
    void updateText();
    void paintLabel(QPainter &painter) const;
    void paintRow(QPainter &painter) const;
    qreal labelWidth() const;

    ChatBubbleInputs m_inputs;
    ChatBubbleCallbacks m_callbacks;
    MarkdownTheme m_theme;
    MarkdownBubbleText m_text;
    bool m_cloudSyncEnabled = false;
    bool m_showBottomIcons = false;
    bool m_hovered = false;
    qreal m_rowProgress = 0;

    qreal m_width = -1;
    qreal m_textWidth = -1; // the widest the text may be at m_width
    qreal m_height = 0;
    bool m_dirty = true;
    QRectF m_box;
    QRectF m_textRect;
    QRectF m_label;
    QRectF m_row;
    QRectF m_more;
    QRectF m_roleAvatar;
    QRectF m_maskAvatar;
    QList<Button> m_buttons;
};

} // namespace vanti::ui
