/*
 * Carries mouse, wheel and key input on one chat message to the layout object that measures and
 * paints it. A press stores the part under the pointer, moves feed text selection or the cursor
 * shape, and the release acts on the stored part, so the three handlers share m_pressed and
 * m_textConsumed. Changes that can alter the height go through relayout(), while those that alter
 * only the look ask for a repaint. The menu, copy and backtrack operations work on a layout passed
 * in and need no bubble widget.
 */
#include "ui/chat/ChatBubble.h"

#include "core/livepages/LivePageConfigCache.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/bubbles/MarkdownImages.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>

namespace vanti::ui {

ChatBubble::ChatBubble(ChatBubbleInputs inputs, ChatBubbleCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_layout(std::move(inputs), std::move(callbacks), false)
{
    // Without tracking, moves arrive only while a button is down, and the cursor shapes set in
    // mouseMoveEvent would not follow a hovering pointer.
    setMouseTracking(true);
    // A click gives the bubble the keyboard focus, which keyPressEvent needs to receive the copy
    // shortcut.
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_rowAnimation.setDuration(Intervals::current().motionMs);
    m_rowAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    // Each step changes how tall the bubble is, so it asks for new geometry and not just a
    // repaint. The progress runs between 0 (closed) and 1 (open).
    connect(&m_rowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_layout.setRowProgress(value.toReal());
        relayout();
    });
    // The timer is only set up here. Each paint hands it to keepAnimating together with the
    // layout's current animating state.
    m_spin.setInterval(ChatPaint::kAnimationIntervalMs);
    connect(&m_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The picture cache is shared by the bubbles, so each one hears of each address and lays
    // itself out again only when its own text reports a change.
    connect(&MarkdownImages::instance(), &MarkdownImages::updated, this,
            [this](const QString &address) {
                if (m_layout.text().imageUpdated(address))
                    relayout();
            });
    connect(&LivePageConfigCache::instance(), &LivePageConfigCache::resolved, this,
            [this](const QString &slug) {
                if (m_layout.text().livePageResolved(slug))
                    relayout();
            });
    // Any avatar update repaints without a new layout, and without checking whose avatar it was.
    connect(&AvatarImages::instance(), &AvatarImages::updated, this, qOverload<>(&QWidget::update));
    _loadCloudSyncEnabled();
}

void ChatBubble::_loadCloudSyncEnabled()
{
    // A preference read: the mark follows the setting as it was when the bubble was made.
    StorageService storage;
    m_layout.setCloudSyncEnabled(storage.getCloudChatSyncEnabled());
}

void ChatBubble::setInputs(ChatBubbleInputs inputs)
{
    m_layout.setInputs(std::move(inputs));
    relayout();
}

// Both calls only post requests: the parent layout asks for the height again, and the repaint
// comes later, so several changes in a row can share one pass.
void ChatBubble::relayout()
{
    updateGeometry();
    update();
}

// The theme is set before measuring, as it is before painting, so that both work from the same
// one. m_layout is mutable because this const query updates it.
int ChatBubble::heightForWidth(int width) const
{
    m_layout.setTheme(MarkdownTheme::current(this));
    return int(m_layout.heightForWidth(width));
}

// Takes the parent's width but at least 200, or 480 without a parent: a parent 150 wide gives 200,
// one 700 wide gives 700. The height follows from that width.
QSize ChatBubble::sizeHint() const
{
    const int width = parentWidget() ? std::max(200, parentWidget()->width()) : 480;
    return QSize(width, heightForWidth(width));
}

void ChatBubble::_toggleBottomIcons()
{
    if (m_layout.isSimple())
        return;
    const bool show = !m_layout.showBottomIcons();
    m_layout.setShowBottomIcons(show);
    // The animation restarts from where the row stands, so a click in mid-movement turns it round
    // without a jump: closing at 0.4 runs from 0.4 to 0. The flag itself has already changed.
    m_rowAnimation.stop();
    m_rowAnimation.setStartValue(m_layout.rowProgress());
    m_rowAnimation.setEndValue(show ? 1.0 : 0.0);
    m_rowAnimation.start();
    update();
}

void ChatBubble::paintEvent(QPaintEvent *event)
{
    m_layout.setTheme(MarkdownTheme::current(this));
    // Lays out for the real width, since heightForWidth may last have been asked about another
    // one.
    m_layout.layout(width());
    QPainter painter(this);
    m_layout.paint(painter, QPointF(0, 0), QRectF(event->rect()));
    MarkdownBubbleTextWidget::keepAnimating(m_spin, m_layout.isAnimating());
}

void ChatBubble::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPointF pos = event->position();
    // Remembered until the release, which compares it with the part under the pointer then.
    m_pressed = m_layout.partAt(pos);
    m_textConsumed = false;
    if (m_pressed == ChatBubbleLayout::Part::Text) {
        const auto action = m_layout.text().press(pos - m_layout.textRect().topLeft());
        m_textConsumed = action.consumed;
        MarkdownBubbleTextWidget::perform(action, this);
    } else if (m_layout.text().hasSelection()) {
        // A press outside the text drops the selection, while a press inside it leaves that to the
        // text's own press handling.
        m_layout.text().clearSelection();
        update();
    }
}

void ChatBubble::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if ((event->buttons() & Qt::LeftButton) && m_pressed == ChatBubbleLayout::Part::Text) {
        const auto action = m_layout.text().drag(pos - m_layout.textRect().topLeft());
        // Stays true once any step of the gesture was consumed, so the release that ends a
        // selection drag does not also toggle the action row.
        m_textConsumed = m_textConsumed || action.consumed;
        MarkdownBubbleTextWidget::perform(action, this);
        return;
    }
    // The order of the tests matters: clickable text wins over selectable text, and the remaining
    // parts, plain text included, show the hand because a click on them acts.
    const ChatBubbleLayout::Part part = m_layout.partAt(pos);
    const QPointF inText = pos - m_layout.textRect().topLeft();
    if (part == ChatBubbleLayout::Part::Text && m_layout.text().isClickable(inText))
        setCursor(Qt::PointingHandCursor);
    else if (part == ChatBubbleLayout::Part::Text && m_layout.text().isOverSelectableText(inText))
        setCursor(Qt::IBeamCursor);
    else if (part != ChatBubbleLayout::Part::None)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void ChatBubble::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const QPointF pos = event->position();
    // The stored part is cleared before anything runs, so the gesture is over whatever the action
    // does.
    const ChatBubbleLayout::Part pressed = m_pressed;
    m_pressed = ChatBubbleLayout::Part::None;
    if (pressed == ChatBubbleLayout::Part::Text) {
        // The text gets the release of each gesture that began in it, even when the pointer has
        // left it, so that it can end its drag.
        const auto action = m_layout.text().release(pos - m_layout.textRect().topLeft());
        MarkdownBubbleTextWidget::perform(action, this);
        // A click on plain text is a click on the box.
        if (!m_textConsumed && !action.consumed && m_layout.partAt(pos) == ChatBubbleLayout::Part::Text)
            _toggleBottomIcons();
        return;
    }
    // Acts only when press and release fall on the same part; sliding off a button before letting
    // go cancels it.
    if (pressed != ChatBubbleLayout::Part::None && m_layout.partAt(pos) == pressed)
        activate(pressed, event->globalPosition().toPoint());
}

void ChatBubble::activate(ChatBubbleLayout::Part part, const QPoint &globalPos)
{
    const ChatBubbleCallbacks &callbacks = m_layout.callbacks();
    switch (part) {
    case ChatBubbleLayout::Part::Box: _toggleBottomIcons(); break;
    case ChatBubbleLayout::Part::NameLabel:
        if (callbacks.onSpeak)
            callbacks.onSpeak(m_layout.inputs().message);
        break;
    case ChatBubbleLayout::Part::Copy: copyMessage(m_layout); break;
    case ChatBubbleLayout::Part::Backtrack: backtrack(m_layout); break;
    case ChatBubbleLayout::Part::Continue: {
        // The row closes first, then the model is asked to go on.
        const auto onContinue = callbacks.onContinue;
        _toggleBottomIcons();
        if (onContinue)
            onContinue();
        break;
    }
    // The menu hangs from the button's lower left corner and not from the pointer.
    case ChatBubbleLayout::Part::More: {
        const QRectF more = m_layout.partRect(ChatBubbleLayout::Part::More);
        showMenu(mapToGlobal(more.bottomLeft().toPoint()));
        break;
    }
    default: Q_UNUSED(globalPos); break;
    }
}

// Copies the message's stored content, not the text as it is rendered.
void ChatBubble::copyMessage(const ChatBubbleLayout &bubble)
{
    QApplication::clipboard()->setText(json::getString(bubble.inputs().message, "content"));
    ToastUtils::showInfo(T::pick("已复制到剪贴板", "Copy to clipboard success"));
}

// The id is handed on as text. A message with a null id, or a bubble without the callback, does
// nothing.
void ChatBubble::backtrack(const ChatBubbleLayout &bubble)
{
    const Record id = json::valueOrNull(bubble.inputs().message, "id");
    if (id.is_null() || !bubble.callbacks().onBacktrack)
        return;
    bubble.callbacks().onBacktrack(json::toText(id));
}

// The menu deletes itself when it closes. Its actions hold copies of the selection, the callbacks
// and the message, so they act on what was there when the menu was built. A simple bubble offers
// at most Copy.
QMenu *ChatBubble::buildMenu(ChatBubbleLayout &bubble, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    MarkdownBubbleText &text = bubble.text();
    if (text.hasSelection()) {
        const QString selected = text.selectedText();
        menu->addAction(ShellTheme::icon(QStringLiteral("copy")), T::pick("复制", "Copy"), menu,
                        [selected] { QApplication::clipboard()->setText(selected); });
    }
    if (!bubble.isSimple()) {
        const ChatBubbleCallbacks callbacks = bubble.callbacks();
        const Record message = bubble.inputs().message;
        if (callbacks.onEdit)
            menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"), menu,
                            [callbacks, message] { callbacks.onEdit(message); });
        if (callbacks.onDelete) {
            // The owner can be gone by the time Delete is picked; the confirmation then does not
            // open.
            QPointer<QWidget> owner(parent);
            menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete"),
                            menu, [callbacks, message, owner] {
                                if (owner)
                                    confirmDelete(callbacks.onDelete, message, owner);
                            });
        }
    }
    return menu;
}

QWidget *ChatBubble::confirmDelete(std::function<void(const Record &)> onDelete, Record message,
                                   QWidget *parent)
{
    return openConfirmBox(parent, QStringLiteral("confirmDeleteMessage"),
                          T::pick("确认删除", "Confirm Delete"),
                          T::pick("确定要删除这条消息吗？",
                                  "Are you sure you want to delete this message?"),
                          [onDelete, message] {
                              if (onDelete)
                                  onDelete(message);
                          });
}

void ChatBubble::showMenu(const QPoint &globalPos)
{
    QMenu *menu = buildMenu(m_layout, this);
    // A menu that was never shown never closes, so its delete-on-close attribute would not free
    // it.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(globalPos);
}

void ChatBubble::contextMenuEvent(QContextMenuEvent *event)
{
    showMenu(event->globalPos());
}

void ChatBubble::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120 units and moves 48 pixels, so a delta of -240 gives -96 and a
    // touchpad's 60 gives 24. When the text does not take the movement, the event is ignored and
    // goes on to the parent, which lets the list scroll.
    const QPointF inText = event->position() - m_layout.textRect().topLeft();
    if (m_layout.textRect().contains(event->position()) &&
        m_layout.text().wheel(inText, event->angleDelta().y() / 120.0 * 48)) {
        update();
        event->accept();
        return;
    }
    event->ignore();
}

void ChatBubble::keyPressEvent(QKeyEvent *event)
{
    // Without a selection the shortcut goes to the base class and so on to the parent.
    if (event->matches(QKeySequence::Copy) && m_layout.text().hasSelection()) {
        QApplication::clipboard()->setText(m_layout.text().selectedText());
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatBubble::enterEvent(QEnterEvent *event)
{
    m_layout.setHovered(true);
    update();
    QWidget::enterEvent(event);
}

void ChatBubble::leaveEvent(QEvent *event)
{
    m_layout.setHovered(false);
    update();
    QWidget::leaveEvent(event);
}

} // namespace vanti::ui
