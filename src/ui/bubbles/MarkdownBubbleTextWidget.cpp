/*
 * Puts a MarkdownBubbleText into a QWidget: Qt's events are passed to m_text, and perform turns
 * the actions it returns into repaints, geometry updates, opened links and opened cards. New
 * inputs, arriving images and resolved pages end in relayout. The size functions lay m_text out
 * for widths the widget may not have, so paintEvent lays it out again at the real width before
 * drawing.
 */
#include "ui/bubbles/MarkdownBubbleTextWidget.h"

#include "core/livepages/LivePageConfigCache.h"
#include "core/platform/Bilingual.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownImages.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace vanti::ui {

MarkdownBubbleTextWidget::MarkdownBubbleTextWidget(MarkdownBubbleText::Inputs inputs,
                                                   QWidget *parent)
    : QWidget(parent), m_text(std::move(inputs))
{
    // Tracking brings move events with no button held, which the cursor shape depends on. Focus by
    // click lets the copy shortcut arrive.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_animation.setInterval(ChatPaint::kAnimationIntervalMs);
    connect(&m_animation, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The image and page caches are shared, so their signals also come for addresses and slugs of
    // other texts; m_text says whether this one is concerned.
    connect(&MarkdownImages::instance(), &MarkdownImages::updated, this,
            [this](const QString &address) {
                if (m_text.imageUpdated(address))
                    relayout();
            });
    connect(&LivePageConfigCache::instance(), &LivePageConfigCache::resolved, this,
            [this](const QString &slug) {
                if (m_text.livePageResolved(slug))
                    relayout();
            });
    refreshTheme();
}

void MarkdownBubbleTextWidget::setInputs(MarkdownBubbleText::Inputs inputs)
{
    m_text.setInputs(std::move(inputs));
    relayout();
}

void MarkdownBubbleTextWidget::setContent(const QString &content)
{
    m_text.setContent(content);
    relayout();
}

void MarkdownBubbleTextWidget::setStateKey(const QString &key)
{
    m_text.setStateKey(key);
    relayout();
}

void MarkdownBubbleTextWidget::refreshTheme()
{
    m_text.setTheme(MarkdownTheme::current(this));
}

// Lays nothing out itself: the parent's layout asks for the sizes again, and the next paint lays
// out at the final width.
void MarkdownBubbleTextWidget::relayout()
{
    updateGeometry();
    update();
}

// Rounded up so that the last line is not cut: 40.2 becomes 41.
int MarkdownBubbleTextWidget::heightForWidth(int width) const
{
    return int(std::ceil(m_text.layout(width).height()));
}

// The natural size within the parent's width, taken as at least 100, or within 600 without a
// parent.
QSize MarkdownBubbleTextWidget::sizeHint() const
{
    const int available = parentWidget() ? std::max(100, parentWidget()->width()) : 600;
    const QSizeF natural = m_text.layout(available);
    return QSize(int(std::ceil(natural.width())), int(std::ceil(natural.height())));
}

QSize MarkdownBubbleTextWidget::minimumSizeHint() const
{
    return QSize(0, 0);
}

// The theme comes before the layout and the layout before the paint, which reads the rectangles it
// left.
void MarkdownBubbleTextWidget::paintEvent(QPaintEvent *event)
{
    refreshTheme();
    m_text.layout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_text.paint(painter, QPointF(0, 0), QRectF(event->rect()));
    keepAnimating(m_animation, m_text.isAnimating());
}

// A running timer is left alone, since starting it again would restart its interval. Each tick
// repaints and so leads back here, which stops the timer once nothing moves.
void MarkdownBubbleTextWidget::keepAnimating(QTimer &timer, bool animating)
{
    if (animating && !timer.isActive())
        timer.start();
    else if (!animating && timer.isActive())
        timer.stop();
}

void MarkdownBubbleTextWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshTheme();
}

// Applies an action to the view passed in. A Relayout needs both calls, as a new geometry alone
// need not repaint.
void MarkdownBubbleTextWidget::perform(const MarkdownBubbleText::Action &action, QWidget *view)
{
    switch (action.kind) {
    case MarkdownBubbleText::Action::None: break;
    case MarkdownBubbleText::Action::Repaint: view->update(); break;
    case MarkdownBubbleText::Action::Relayout:
        view->updateGeometry();
        view->update();
        break;
    case MarkdownBubbleText::Action::Link: MarkdownBubbleText::launchUrl(action.link); break;
    case MarkdownBubbleText::Action::LivePage:
        if (action.card)
            LivePageCardWidget::open(*action.card, view);
        break;
    }
}

void MarkdownBubbleTextWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    perform(m_text.press(event->position()), this);
}

void MarkdownBubbleTextWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        perform(m_text.drag(event->position()), this);
        return;
    }
    const QPointF pos = event->position();
    // Clickable comes first, because a link also lies in selectable text and would show the text
    // cursor.
    setCursor(m_text.isClickable(pos)           ? Qt::PointingHandCursor
              : m_text.isOverSelectableText(pos) ? Qt::IBeamCursor
                                                 : Qt::ArrowCursor);
}

void MarkdownBubbleTextWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    perform(m_text.release(event->position()), this);
}

// A wheel notch of 120 scrolls by 48 pixels, and a finer step of 30 by 12. When no details body
// moves, the event is ignored so that a parent can scroll.
void MarkdownBubbleTextWidget::wheelEvent(QWheelEvent *event)
{
    if (m_text.wheel(event->position(), event->angleDelta().y() / 120.0 * 48)) {
        update();
        event->accept();
        return;
    }
    event->ignore();
}

void MarkdownBubbleTextWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_text.hasSelection())
        return QWidget::contextMenuEvent(event);
    QMenu menu(this);
    menu.addAction(ShellTheme::icon(QStringLiteral("copy")), T::pick("复制", "Copy"), this, [this] {
        QApplication::clipboard()->setText(m_text.selectedText());
    });
    menu.exec(event->globalPos());
}

// Copy without a selection goes to the base class like any other key.
void MarkdownBubbleTextWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy) && m_text.hasSelection()) {
        QApplication::clipboard()->setText(m_text.selectedText());
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vanti::ui
