/*
 * Paints the cards that stand for a live page (found, loading or not found) and opens the page
 * when one is pressed. The paint functions are static and take all they show as arguments, so a
 * text view can draw cards without a widget; each restores the painter it was given. In the
 * widget, paintEvent passes the stored inputs to paint, and a left click goes through open to the
 * coroutine openPage. That stores the tag's data first, if there is a chat id, and then shows the
 * overlay.
 */
#include "ui/bubbles/LivePageCardWidget.h"

#include "core/livepages/LivePageTempData.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace vanti::ui {

namespace {

constexpr qreal kRadius = 12;

// Font sizes are whole pixels here, so a fractional size is rounded to the nearest one.
QFont cardFont(qreal pixelSize, int weight)
{
    QFont font;
    font.setPixelSize(int(qRound(pixelSize)));
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

LivePageCardWidget::LivePageCardWidget(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setCursor(Qt::PointingHandCursor);
    // The width may grow past the 280 of sizeHint, while the height stays at kHeight.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize LivePageCardWidget::sizeHint() const
{
    return QSize(280, int(kHeight));
}

void LivePageCardWidget::paint(QPainter &painter, const QRectF &box, const LivePageConfig &config,
                               bool darkStyle, const std::optional<QColor> &textColor)
{
    const QColor text = textColor.value_or(darkStyle ? QColor(Qt::white) : QColor(Qt::black));
    // In the light style the name is a dark grey and the rest is based on black; a given text
    // colour replaces both.
    const QColor name = textColor.value_or(darkStyle ? QColor(Qt::white) : QColor(0x21, 0x21, 0x21));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the one pixel border falls on whole pixels and stays inside
    // the box.
    const QRectF frame = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(darkStyle ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 13));
    painter.setPen(QPen(ChatPaint::withAlpha(text, text.alphaF() * 0.5), 1));
    painter.drawRoundedRect(frame, kRadius, kRadius);

    qreal x = box.left() + 12;
    const QString icon = config.icon.value_or(QString());
    if (config.showIcon && !icon.isEmpty()) {
        painter.setFont(cardFont(24, QFont::Normal));
        painter.setPen(text);
        // Measured with the font set just above, since the name and slug begin 12 pixels after the
        // icon's real width.
        const qreal width = QFontMetricsF(painter.font()).horizontalAdvance(icon);
        painter.drawText(QRectF(x, box.top(), width + 2, box.height()), Qt::AlignVCenter, icon);
        x += width + 12;
    }
    const QRectF trailing(box.right() - 12 - 20, box.center().y() - 10, 20, 20);
    ChatPaint::icon(painter, trailing, QStringLiteral("open_in"),
                    ChatPaint::withAlpha(text, text.alphaF() * 0.6));
    // What is left between the icon and the trailing symbol: a box 280 wide without an icon gives
    // 248 - 8 - 12 = 228. A box too narrow for both gives 0 instead of a negative width.
    const qreal textWidth = std::max<qreal>(0, trailing.left() - 8 - x);
    const QFont nameFont = cardFont(16, QFont::DemiBold);
    const QFont slugFont = cardFont(12, QFont::Normal);
    const qreal nameHeight = QFontMetricsF(nameFont).height();
    const qreal slugHeight = QFontMetricsF(slugFont).height();
    // Centres the name, a gap of 2 and the slug as one block: heights of 20 and 15 in a box of 64
    // leave 13.5 above.
    const qreal top = box.top() + (box.height() - nameHeight - 2 - slugHeight) / 2;
    painter.setFont(nameFont);
    painter.setPen(name);
    painter.drawText(QRectF(x, top, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(nameFont).elidedText(config.name, Qt::ElideRight, textWidth));
    painter.setFont(slugFont);
    // The alpha is scaled, not replaced, so a translucent text colour stays fainter in proportion.
    painter.setPen(ChatPaint::withAlpha(text, text.alphaF() * 0.5));
    const QString slug = QStringLiteral("LivePage · ") + config.slug;
    painter.drawText(QRectF(x, top + nameHeight + 2, textWidth, slugHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(slugFont).elidedText(slug, Qt::ElideRight, textWidth));
    painter.restore();
}

QString LivePageCardWidget::loadingText()
{
    return T::pick("正在加载 LivePage...", "Loading LivePage...");
}

QString LivePageCardWidget::notFoundText(const QString &slug)
{
    return T::pick("未找到 LivePage \"%1\"", "LivePage \"%1\" not found").arg(slug);
}

void LivePageCardWidget::paintLoading(QPainter &painter, const QRectF &box, bool darkStyle,
                                      const std::optional<QColor> &textColor)
{
    const QColor text = textColor.value_or(darkStyle ? QColor(Qt::white) : QColor(Qt::black));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(darkStyle ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10));
    painter.drawRoundedRect(box, kRadius, kRadius);
    // The spinner takes its angle from the clock at each call, so it turns only while the view
    // keeps repainting. Its right edge is at 30, which leaves 10 pixels before the text at 40.
    ChatPaint::spinner(painter, QRectF(box.left() + 14, box.center().y() - 8, 16, 16),
                       ChatPaint::withAlpha(text, 0.7), 2);
    painter.setFont(cardFont(13, QFont::Normal));
    painter.setPen(ChatPaint::withAlpha(text, 0.7));
    painter.drawText(box.adjusted(40, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, loadingText());
    painter.restore();
}

void LivePageCardWidget::paintNotFound(QPainter &painter, const QRectF &box, const QString &slug)
{
    const QColor red(0xE5, 0x39, 0x35);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ChatPaint::withAlpha(red, 0.5), 1));
    painter.setBrush(ChatPaint::withAlpha(red, 0.12));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    ChatPaint::icon(painter, QRectF(box.left() + 12, box.center().y() - 10, 20, 20),
                    QStringLiteral("error"), QColor(0xEF, 0x53, 0x50));
    painter.setFont(cardFont(13, QFont::Normal));
    painter.setPen(QColor(0xEF, 0x9A, 0x9A));
    // The text begins 8 pixels after the symbol (12 + 20 + 8 = 40) and keeps 8 free on the right;
    // a long slug is elided to that width.
    const QRectF textBox = box.adjusted(40, 0, -8, 0);
    const QString text = notFoundText(slug);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(painter.font()).elidedText(text, Qt::ElideRight, textBox.width()));
    painter.restore();
}

void LivePageCardWidget::open(Inputs inputs, QWidget *view)
{
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // With no chat id nothing is awaited, so the page is shown before this returns.
    openPage(std::move(inputs), QPointer<QWidget>(view));
}

// The parameters are taken by value because the coroutine can outlive its caller; references could
// dangle after the wait.
QCoro::Task<void> LivePageCardWidget::openPage(Inputs inputs, QPointer<QWidget> view)
{
    qCInfo(lcUi).noquote() << "[LivePage] card pressed:" << inputs.config.slug;
    // The page's own readers of the chat's data (the chat menu) see what this card showed.
    if (!inputs.chatId.isEmpty()) {
        auto saving = LivePageTempData::saveToTempFile(inputs.chatId, inputs.config.slug,
                                                        inputs.data);
        co_await std::move(saving);
    }
    // The view may have been destroyed while the data was being saved; the QPointer is null then
    // and no page opens. The data stays stored.
    if (!view)
        co_return;
    LivePageOverlayDialog::Inputs page;
    page.slug = inputs.config.slug;
    page.name = inputs.config.name;
    page.htmlCode = inputs.config.htmlCode;
    // Data that is not an object is replaced by an empty one, as are an absent environment and API
    // configuration below, so the page gets an object for its data.
    page.data = inputs.data.is_object() ? inputs.data : Record::object();
    page.chatId = inputs.chatId;
    page.chatEnvironment = inputs.chatEnvironment.value_or(Record::object());
    page.apiConfig = inputs.apiConfig.value_or(Record::object());
    LivePageOverlayDialog::show(std::move(page), view);
}

void LivePageCardWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_inputs.config, m_inputs.darkStyle, m_inputs.textColor);
}

void LivePageCardWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the card cancels the press. open gets its own copy of the inputs, so the
    // page can still be prepared if this widget goes away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open(m_inputs, this);
    QWidget::mouseReleaseEvent(event);
}

} // namespace vanti::ui
