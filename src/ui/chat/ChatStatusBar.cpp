/*
 * Turns a record of status fields into a rounded bar that stays hidden while there is nothing to
 * show. Data enters through setFields, which stores the parsed entries, resets the scroll and asks
 * for a new layout and a repaint. The size hints, the wheel handler and the painter then work from
 * those entries, sharing textFont so that measured and painted text agree. m_scroll links the last
 * two: the wheel handler clamps it, the painter subtracts it from the starting x.
 */
#include "ui/chat/ChatStatusBar.h"

#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace vanti::ui {

namespace {
constexpr qreal kHeight = 26;
constexpr qreal kSidePadding = 12;
const QString kSeparator = QStringLiteral(" · ");
} // namespace

ChatStatusBar::ChatStatusBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatStatusBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    hide();
}

void ChatStatusBar::setFields(const Record &fields)
{
    QList<ChatPageRules::StatusEntry> entries = ChatPageRules::statusEntries(fields);
    // Equal entries alone are not enough to stop here, since the bar must also be shown or hidden
    // as they demand. isVisibleTo asks this relative to the parent, so a bar in a hidden page
    // still counts as shown.
    if (entries == m_entries && isVisibleTo(parentWidget()) == !entries.isEmpty())
        return;
    m_entries = std::move(entries);
    m_scroll = 0;
    setVisible(!m_entries.isEmpty());
    updateGeometry();
    update();
}

void ChatStatusBar::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

QString ChatStatusBar::text() const
{
    QStringList parts;
    for (const auto &entry : m_entries)
        parts << entry.text();
    return parts.join(kSeparator);
}

QFont ChatStatusBar::textFont() const
{
    QFont f = font();
    f.setPixelSize(12);
    return f;
}

qreal ChatStatusBar::lineWidth() const
{
    return QFontMetricsF(textFont()).horizontalAdvance(text());
}

QSize ChatStatusBar::sizeHint() const
{
    if (m_entries.isEmpty())
        return QSize(0, 0);
    return QSize(int(std::ceil(lineWidth() + 2 * kSidePadding)), int(kHeight));
}

QSize ChatStatusBar::minimumSizeHint() const
{
    return m_entries.isEmpty() ? QSize(0, 0) : QSize(int(2 * kSidePadding), int(kHeight));
}

void ChatStatusBar::wheelEvent(QWheelEvent *event)
{
    // Pixels by which the padded line exceeds the widget: a 300 px line with 24 px of padding in a
    // 200 px bar gives 124. With no overflow the event is ignored, so a parent can scroll instead.
    const qreal overflow = lineWidth() + 2 * kSidePadding - width();
    if (overflow <= 0)
        return event->ignore();
    const int delta = event->angleDelta().x() != 0 ? event->angleDelta().x() : event->angleDelta().y();
    m_scroll = std::clamp(m_scroll - delta / 4.0, 0.0, overflow);
    update();
    event->accept();
}

void ChatStatusBar::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_entries.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    // Half a pixel inward keeps the 1 px outline wholly inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);

    QPainterPath clip;
    clip.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    // Keeps scrolled text from being drawn past the round ends.
    painter.setClipPath(clip);
    painter.setFont(textFont());
    const QFontMetricsF metrics(textFont());
    // Centres the glyphs: height 26, ascent 11 and descent 3 put the baseline at 17, with the text
    // from 6 to 20.
    const qreal baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    qreal x = kSidePadding - m_scroll;
    // Each piece moves the captured x on by its width, so the calls below must follow reading
    // order.
    const auto draw = [&](const QString &piece, const QColor &ink, bool shadow) {
        if (shadow) {
            painter.setPen(QColor(0, 0, 0, 160));
            painter.drawText(QPointF(x + 1, baseline + 1), piece);
        }
        painter.setPen(ink);
        painter.drawText(QPointF(x, baseline), piece);
        x += metrics.horizontalAdvance(piece);
    };
    const QColor white(255, 255, 255);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const auto &entry = m_entries.at(i);
        if (i > 0)
            draw(kSeparator, white, true);
        if (!entry.label.isEmpty()) {
            // The label (an emoji mostly) keeps its own colours.
            draw(entry.label + QLatin1Char(' '), palette().color(QPalette::WindowText), false);
            draw(entry.value, white, true);
        } else {
            draw(entry.name + QStringLiteral(": ") + entry.value, white, true);
        }
    }
}

} // namespace vanti::ui
