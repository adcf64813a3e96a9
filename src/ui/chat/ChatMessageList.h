#pragma once

#include "core/chat/ChatPageRules.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/platform/Json.h"
#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MarkdownTheme.h"
#include "ui/bubbles/MessageColumnView.h"

#include <QCoroTask>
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
// The rows lie in a MessageColumn, which lays out and paints only those in or near the
// viewport; every other row keeps the height it was last laid out at, or one estimated from
// its text until it first comes into view, and a long message is laid out only in the part
// that is seen (see MarkdownBubbleText). A changed message lays out its own row only if it is
// on screen; a resize, a theme, font or language change lays out none off screen. When
// heights change (estimates corrected, rows laid out anew), what is on screen stays where it
// is. The list is anchored at its newest end: older pages land above without moving what is
// on screen, and while the view is near the bottom it follows a growing reply.
// The list fades out over its top 50 and bottom 32 pixels.
class ChatMessageList : public MessageColumnView, protected MessageColumn::Rows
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
    qreal distanceFromBottom() const { return column().fromEnd(); }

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
    // Reads the long texts of these messages (stored as UTF-8) into QStrings on workers, for
    // the bubbles laid out next to take instead of reading them on the UI thread, and for the
    // worker that cuts them. An opened chat waits for this before it lays out its first screen.
    QCoro::Task<void> readLongTexts(QList<Record> messages);

protected:
    void paintEvent(QPaintEvent *event) override;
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

    // The rows of the column: the messages and the pills.
    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    struct Row
    {
        ListItem kind = ListItem::Message;
        int modelRow = -1;
        QString id; // the message's, or "#kind" for the other rows
    };
    // A height estimated from a message's text, for a width.
    struct Estimate
    {
        qreal width = -1;
        size_t length = 0;
        qreal height = 0;
    };

    void rebuildRows();
    // Heights again after a change (of the message at `modelRow` only, or of anything), the
    // rows in view laid out, what is on screen kept in place.
    void relayoutHeights(int modelRow = -1);
    qreal estimatedMessageHeight(int modelRow, qreal width);
    ChatBubbleLayout &layoutFor(int modelRow);
    void paintRow(QPainter &painter, int index, qreal y, const QRectF &clip);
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
    // Long texts read on workers (readLongTexts), by message id, while their messages are
    // loaded and unchanged.
    QHash<QString, QString> m_readTexts;
    // Replies that have finished streaming and are drawn as they streamed until their whole
    // text is cut on a worker (by message id).
    QSet<QString> m_finishing;
    MessageColumn::TextMetrics m_metrics; // of the message text, for estimates
    std::vector<Row> m_rows; // top to bottom, as the column's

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
