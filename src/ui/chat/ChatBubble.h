#pragma once

#include "ui/bubbles/ChatBubbleLayout.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QMenu;

namespace vanti::ui {

// One message of the chat as a widget: a ChatBubbleLayout with its input. A click on the box
// opens or closes the action row (300 ms); the name label reads the message aloud; Edit and
// Delete (after a confirmation) are in the context menu and behind the "…" button that shows
// while the pointer is over the bubble. The message list paints ChatBubbleLayout rows itself
// and uses the static operations below for the same actions.
class ChatBubble : public QWidget
{
    Q_OBJECT
public:
    ChatBubble(ChatBubbleInputs inputs, ChatBubbleCallbacks callbacks, QWidget *parent = nullptr);

    ChatBubbleLayout &layout() { return m_layout; }
    void setInputs(ChatBubbleInputs inputs);

    // Opens or closes the action row; nothing for system messages and pending replies.
    void _toggleBottomIcons();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The actions of a bubble, for this widget and for list delegates.
    static void copyMessage(const ChatBubbleLayout &bubble);
    static void backtrack(const ChatBubbleLayout &bubble);
    // The context menu (also behind "…"): Copy for a selection, Edit, Delete.
    static QMenu *buildMenu(ChatBubbleLayout &bubble, QWidget *parent);
    // Asks "Confirm Delete" and runs onDelete with the message when confirmed; answers the
    // dialog (open, deleted when it closes).
    static QWidget *confirmDelete(std::function<void(const Record &)> onDelete, Record message,
                                  QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _loadCloudSyncEnabled();
    void relayout();
    void activate(ChatBubbleLayout::Part part, const QPoint &globalPos);
    void showMenu(const QPoint &globalPos);

    mutable ChatBubbleLayout m_layout;
    QVariantAnimation m_rowAnimation;
    QTimer m_spin;
    ChatBubbleLayout::Part m_pressed = ChatBubbleLayout::Part::None;
    bool m_textConsumed = false;
};

} // namespace vanti::ui
