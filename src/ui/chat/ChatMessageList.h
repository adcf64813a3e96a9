#pragma once

#include "core/chat/ChatPageRules.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/platform/Json.h"
#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MarkdownTheme.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vanti {
class ChatMessageListModel;
}

namespace vanti::ui {

// The conversation of the chat page: the rows of a ChatMessageListModel painted as chat
// bubbles, newest at the bottom, with the load-more row above the oldest loaded message, the
// button to the chat's topics when no message is shown, and the AI-generated notice on top.
//
// The view lays out and paints only the rows in or near the viewport (found by binary search
// over the row tops); every other row keeps the height it was last laid out at, or one
// estimated from its text until it first comes into view, and a long message is laid out only
// in the part that is seen (see MarkdownBubbleText). A changed message lays out its own row
// only if it is on screen; a resize, a theme, font or language change lays out none off
// screen. When heights change (estimates corrected, rows laid out anew), what is on screen
// stays where it is. The list is anchored at its newest end: older pages land above without
// moving what is on screen, and while the view is at the bottom it follows a growing reply.
// The list fades out over its top 50 and bottom 32 pixels.
class ChatMessageList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using ListItem = ChatPageRules::ListItem;

    explicit ChatMessageList(ChatMessageListModel *model, QWidget *parent = nullptr);
    ~ChatMessageList() override;

    ChatMessageListModel *model() const { return m_model; }

    // The chat record: the bubbles' role, mask, API config and display settings.
    void setChatRecord(const Record &chatRecord);
    void setFlags(bool hasChatHistories, bool hasMoreMessages, bool isLoadingMore);
    void setCallbacks(ChatBubbleCallbacks callbacks);
    std::function<void()> onOpenChatManagement;
    std::function<void()> onLoadMore;
    // A right-click on a sender's avatar (the group room inserts the sender's mention); without
    // it the avatar opens the bubble's menu like the rest of the bubble.
    std::function<void(const Record &message)> onAvatarContextMenu;
    // Free space under the newest message (the status bar lies there).
    void setBottomSpace(int pixels);
    int bottomSpace() const { return m_bottomSpace; }

    void scrollToBottom();
    bool isNearBottom() const;
    // Distance of the viewport's bottom from the list's newest end.
    qreal distanceFromBottom() const { return m_fromBottom; }

    // The rows from the bottom up, as they are shown.
    QList<ListItem> itemsFromBottom() const;
    // Where the row at that position from the bottom lies in the viewport.
    QRectF itemRect(int fromBottom) const;
    // The bubble of a message (nullptr when it has no row).
    ChatBubbleLayout *bubble(const QString &messageId) const;
    // How many rows the last frame painted, and how many bubbles were ever laid out anew.
    int lastPaintedRows() const { return m_lastPainted; }
    int layoutCount() const { return m_layouts; }
    // Paints one frame into `target` (benchmarks: the cost of a frame without the screen).
    void paintFrame(QPainter &painter, const QRect &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // What the bubble of a message shows; the group room names each reply's own sender.
    virtual ChatBubbleInputs inputsFor(const Record &message) const;
    const Record &chatRecord() const { return m_chatRecord; }

private:
    struct Row
    {
        ListItem kind = ListItem::Message;
        int modelRow = -1;
        QString id; // the message's, or "#kind" for the other rows
        qreal top = 0;
        qreal height = 0;
    };
    // A point of the content kept at its place in the viewport while heights change: the
    // bottom of the list, or a place in a row (in its text where it lies there).
    struct ViewAnchor
    {
        bool bottom = true;
        QString id;
        qreal inRow = 0;
        std::optional<MarkdownBubbleText::Anchor> text;
        qreal viewY = 0;
    };
    // A height estimated from a message's text, for a width.
    struct Estimate
    {
        qreal width = -1;
        size_t length = 0;
        qreal height = 0;
    };

    void rebuildRows();
    // Heights again after a change (of `changedRow` only, or of anything), the rows in view
    // laid out, what is on screen kept in place.
    void relayoutHeights(int changedRow = -1);
    // The same, with `anchor` kept in place instead of what captureAnchor finds.
    void relayoutHeights(int changedRow, const ViewAnchor &anchor);
    // `follow`: a view near the bottom stays at the bottom (new rows, a growing reply), else
    // only one right at it.
    ViewAnchor captureAnchor(bool follow = true) const;
    void restoreAnchor(const ViewAnchor &anchor);
    void placeRows();
    // Lays out the rows in or near the viewport, again while that changes their heights, with
    // `anchor` kept in place.
    void layoutVisible(const ViewAnchor &anchor);
    qreal estimatedHeight(int modelRow);
    void syncScrollBar();
    ChatBubbleLayout &layoutFor(int modelRow);
    qreal rowHeight(const Row &row);
    qreal contentHeight() const;
    // Content y of the viewport's top (may be negative when the content is short).
    qreal viewTop() const;
    int rowAt(qreal contentY) const;
    void paintRow(QPainter &painter, const Row &row, qreal y, const QRectF &clip);
    void paintPill(QPainter &painter, const QRectF &rowRect, const QString &text, bool button) const;
    QRectF pillRect(const QRectF &rowRect, const QString &text) const;
    ChatBubbleLayout *bubbleAt(const QPointF &pos, QPointF &inBubble, int *rowIndex = nullptr);
    void toggleBottomIcons(ChatBubbleLayout &bubble);
    void activate(ChatBubbleLayout &bubble, ChatBubbleLayout::Part part);
    void onRowsChanged(int first, int last, bool waitForCut = true);
    // Hands the long messages that are loaded but not laid out yet to be cut on a worker.
    void prepareLongMessages();
    void refreshTheme();

    ChatMessageListModel *m_model;
    Record m_chatRecord = Record::object();
    Record m_environment;
    bool m_cloudSyncEnabled = false;
    ChatBubbleCallbacks m_callbacks;
    bool m_hasChatHistories = false;
    bool m_hasMore = false;
    bool m_isLoadingMore = false;
    int m_bottomSpace = 0;

    MarkdownTheme m_theme;
    bool m_themeValid = false;
    QHash<QString, std::shared_ptr<ChatBubbleLayout>> m_bubbles; // by message id
    QHash<QString, Estimate> m_estimates;                       // by message id
    // The long texts of this chat, split and cut on a worker and kept while the list shows the
    // chat; and what each long message was handed over as (its length and ends, by message id).
    MarkdownCutHold m_cuts;
    QHash<QString, size_t> m_prepared;
    // Replies that have finished streaming and are drawn as they streamed until their whole
    // text is cut on a worker (by message id).
    QSet<QString> m_finishing;
    qreal m_charWidth = 7; // of the message text, for estimates
    qreal m_lineHeight = 20;
    std::vector<Row> m_rows;                                    // top to bottom
    qreal m_width = -1;
    qreal m_fromBottom = 0;
    bool m_syncing = false;

    QString m_pressedId;
    ChatBubbleLayout::Part m_pressed = ChatBubbleLayout::Part::None;
    bool m_textConsumed = false;
    int m_pressedExtra = -1; // a pill row pressed
    QString m_hoveredId;
    QString m_animatedId;
    QVariantAnimation m_rowAnimation;
    QTimer m_spin;
    int m_lastPainted = 0;
    int m_layouts = 0;
};

} // namespace vanti::ui
