/*
 * Shows a role's greetings as clickable cards in a panel that folds between zero height and a
 * target height. setState() drives it: it rebuilds the cards when the greetings differ, then
 * starts the height and opacity animations towards the new state. The cards have no click handler
 * of their own: the panel is their event filter and turns a left click into picked() with the
 * card's greeting. m_shown and m_target record where the animations are heading, not what is on
 * screen at the moment.
 */
#include "ui/chat/ChatGreetingPanel.h"

#include "core/chat/ChatPageRules.h"
#include "core/platform/Intervals.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vanti::ui {

ChatGreetingPanel::ChatGreetingPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatGreetingPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Both limits at 0 keep the panel folded, in step with m_shown being false and m_target being
    // 0 until the first setState().
    setMaximumHeight(0);
    setMinimumHeight(0);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    m_cards = new QWidget;
    m_cards->setAttribute(Qt::WA_TranslucentBackground);
    m_cardLayout = new QVBoxLayout(m_cards);
    m_cardLayout->setContentsMargins(12, 4, 12, 4);
    m_cardLayout->setSpacing(8);
    m_scroll->setWidget(m_cards);
    // The role's background shows between the cards.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_cards->setAutoFillBackground(false);
    // The name confines the transparent background to this widget; without the selector the rule
    // would pass down to the cards inside it.
    m_cards->setObjectName(QStringLiteral("greetingCards"));
    m_cards->setStyleSheet(QStringLiteral("QWidget#greetingCards { background: transparent; }"));
    outer->addWidget(m_scroll);

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    m_heightAnimation = new QPropertyAnimation(this, "maximumHeight", this);
    m_heightAnimation->setDuration(Intervals::current().motionMs);
    m_heightAnimation->setEasingCurve(QEasingCurve::OutQuart);
    // The animation drives only the maximum; copying each value to the minimum pins the height. At
    // 120, both limits are 120, so the surrounding layout can neither squeeze nor stretch the
    // panel.
    connect(m_heightAnimation, &QPropertyAnimation::valueChanged, this,
            [this](const QVariant &value) { setMinimumHeight(value.toInt()); });
    m_opacityAnimation = new QPropertyAnimation(m_opacity, "opacity", this);
    m_opacityAnimation->setDuration(Intervals::current().greetingFadeMs);
    m_opacityAnimation->setEasingCurve(QEasingCurve::InOutCubic);
}

void ChatGreetingPanel::setState(bool show, const QStringList &greetings)
{
    // An empty list counts as hidden whatever the caller asked for, so setState(true, {}) folds
    // the panel.
    show = show && !greetings.isEmpty();
    if (greetings != m_greetings) {
        m_greetings = greetings;
        rebuildCards();
    }
    const int target = show ? ChatPageRules::greetingPanelHeight(greetings) : 0;
    // A repeated call with the same outcome must not restart the motion. New greetings with an
    // unchanged target height still get their new cards above, just without animation.
    if (show == m_shown && target == m_target)
        return;
    m_shown = show;
    m_target = target;
    m_heightAnimation->stop();
    // Starting from the current height lets a reversal continue smoothly: hiding while the panel
    // has grown to 180 runs from 180 to 0. The opacity below does the same.
    m_heightAnimation->setStartValue(maximumHeight());
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->start();
    m_opacityAnimation->stop();
    m_opacityAnimation->setStartValue(m_opacity->opacity());
    m_opacityAnimation->setEndValue(show ? 1.0 : 0.0);
    m_opacityAnimation->start();
}

void ChatGreetingPanel::finishAnimations()
{
    // stop() leaves a property at its intermediate value, so the end values are set by hand
    // afterwards.
    m_heightAnimation->stop();
    m_opacityAnimation->stop();
    setMaximumHeight(m_target);
    setMinimumHeight(m_target);
    m_opacity->setOpacity(m_shown ? 1.0 : 0.0);
}

void ChatGreetingPanel::rebuildCards()
{
    // takeAt() hands over the item but not its widget, so both are deleted. The trailing stretch
    // has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_cardLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    MarkdownTextStyle style;
    style.textColor = QColor(Qt::white);
    style.fontSize = 16;
    for (const QString &greeting : std::as_const(m_greetings)) {
        auto *card = new QFrame(m_cards);
        card->setObjectName(QStringLiteral("greetingCard"));
        card->setStyleSheet(QStringLiteral(
            "QFrame#greetingCard { background: rgba(24, 24, 32, 190); border-radius: 12px;"
            " border: 1px solid rgba(255, 255, 255, 40); }"));
        card->setCursor(Qt::PointingHandCursor);
        // Keeps the source text with the card, so that eventFilter() reports the greeting itself
        // and not its rendered form.
        card->setProperty("greeting", greeting);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(14, 10, 14, 10);
        MarkdownBubbleText::Inputs inputs;
        inputs.content = greeting;
        inputs.style = style;
        auto *text = new MarkdownBubbleTextWidget(inputs, card);
        // The text covers most of the card; letting the mouse through makes the card receive the
        // release that eventFilter() waits for.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        cardLayout->addWidget(text);
        card->installEventFilter(this);
        m_cardLayout->addWidget(card);
    }
    m_cardLayout->addStretch(1);
}

bool ChatGreetingPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *card = qobject_cast<QWidget *>(watched);
        // Releasing outside the card calls the click off, as with a button.
        if (card && mouse->button() == Qt::LeftButton && card->rect().contains(mouse->position().toPoint())) {
            Q_EMIT picked(card->property("greeting").toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vanti::ui
