/*
 * Draws the card that stands for a LivePage in a chat, and reads a page's temporary data from
 * disk. The three painting methods, for a found, a loading and a missing page, work only from the
 * painter, box and values passed in. The widget itself is a thin shell that feeds its stored
 * inputs to paint() and calls activate() on a click. loadFromTempFile() stands apart from the
 * drawing and yields either a JSON object or nothing.
 */
#include "ui/livepages/LivePageCardWidget.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/chat/ChatPaint.h"
#include "ui/common/ShellTheme.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace vanti::ui {

namespace {

constexpr qreal kRadius = 12;

// Starts from the application's default font. Sizes are in pixels, rounded to whole ones.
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
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The width is only a wish, as the horizontal policy is Expanding; the height is fixed.
QSize LivePageCardWidget::sizeHint() const
{
    return QSize(280, int(kHeight));
}

// Lays the row out from both ends: the optional emoji on the left, the open icon on the right, and
// name and slug in the width left between them.
void LivePageCardWidget::paint(QPainter &painter, const QRectF &box, const LivePageConfig &config,
                               bool darkStyle, const std::optional<QColor> &textColor)
{
    // A given text colour replaces both defaults. Without one they differ only in the light style,
    // where the name is a dark grey instead of black.
    const QColor text = textColor.value_or(darkStyle ? QColor(Qt::white) : QColor(Qt::black));
    const QColor name = textColor.value_or(darkStyle ? QColor(Qt::white) : QColor(0x21, 0x21, 0x21));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the 1 pixel outline lies within the box and falls on whole
    // pixels.
    const QRectF frame = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(darkStyle ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 13));
    // Scaled by the text's own alpha, so a translucent text colour gets an equally fainter
    // outline: 0.8 gives 0.4.
    painter.setPen(QPen(ChatPaint::withAlpha(text, text.alphaF() * 0.5), 1));
    painter.drawRoundedRect(frame, kRadius, kRadius);

    qreal x = box.left() + 12;
    const QString icon = config.icon.value_or(QString());
    // With the icon switched off or empty, x stays at the left margin and the text starts there.
    if (config.showIcon && !icon.isEmpty()) {
        painter.setFont(cardFont(24, QFont::Normal));
        painter.setPen(text);
        const qreal width = QFontMetricsF(painter.font()).horizontalAdvance(icon);
        painter.drawText(QRectF(x, box.top(), width + 2, box.height()), Qt::AlignVCenter, icon);
        x += width + 12;
    }
    // In a box 280 wide starting at 0, the icon covers 248 to 268 and the text ends at 240, which
    // leaves 228 for the text when there is no emoji.
    const QRectF trailing(box.right() - 12 - 20, box.center().y() - 10, 20, 20);
    ChatPaint::icon(painter, trailing, QStringLiteral("open_in"),
                    ChatPaint::withAlpha(text, text.alphaF() * 0.6));
    // A narrow box or a wide emoji could make this negative; it then becomes 0.
    const qreal textWidth = std::max<qreal>(0, trailing.left() - 8 - x);
    const QFont nameFont = cardFont(16, QFont::DemiBold);
    const QFont slugFont = cardFont(12, QFont::Normal);
    const qreal nameHeight = QFontMetricsF(nameFont).height();
    const qreal slugHeight = QFontMetricsF(slugFont).height();
    // Centres the two lines and the gap of 2 between them as one block. With a box 64 high and
    // lines of 20 and 16, the name starts 13 below the top.
    const qreal top = box.top() + (box.height() - nameHeight - 2 - slugHeight) / 2;
    painter.setFont(nameFont);
    painter.setPen(name);
    painter.drawText(QRectF(x, top, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(nameFont).elidedText(config.name, Qt::ElideRight, textWidth));
    painter.setFont(slugFont);
    painter.setPen(ChatPaint::withAlpha(text, text.alphaF() * 0.5));
    const QString slug = QStringLiteral("LivePage · ") + config.slug;
    painter.drawText(QRectF(x, top + nameHeight + 2, textWidth, slugHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(slugFont).elidedText(slug, Qt::ElideRight, textWidth));
    painter.restore();
}

// There is no outline here, so the box is not moved in as in paint(). The spinner covers 14 to 30
// from the left and the text starts at 40.
void LivePageCardWidget::paintLoading(QPainter &painter, const QRectF &box, bool darkStyle,
                                      const std::optional<QColor> &textColor)
{
    const QColor text = textColor.value_or(darkStyle ? QColor(Qt::white) : QColor(Qt::black));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(darkStyle ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10));
    painter.drawRoundedRect(box, kRadius, kRadius);
    ChatPaint::spinner(painter, QRectF(box.left() + 14, box.center().y() - 8, 16, 16),
                       ChatPaint::withAlpha(text, 0.7), 2);
    painter.setFont(cardFont(13, QFont::Normal));
    painter.setPen(ChatPaint::withAlpha(text, 0.7));
    painter.drawText(box.adjusted(40, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Loading LivePage..."));
    painter.restore();
}

// The reds are the same in both styles, so no style or text colour is passed. Only the slug varies
// in length; the whole message is elided to the box less 40 on the left and 8 on the right.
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
    const QRectF textBox = box.adjusted(40, 0, -8, 0);
    const QString text = QStringLiteral("LivePage \"%1\" not found").arg(slug);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(painter.font()).elidedText(text, Qt::ElideRight, textBox.width()));
    painter.restore();
}

// Opens nothing: the press is logged and the user is told that there is no web view.
void LivePageCardWidget::activate(const QString &slug)
{
    qCInfo(lcUi).noquote() << "[LivePage] card pressed:" << slug;
    ToastUtils::showInfo(T::pick("此系统无法打开 LivePage（没有网页视图）",
                                 "LivePages cannot open on this system (no web view)"));
}

// Every failure gives an empty result, and only an unreadable or unparsable file is logged as a
// warning. Nothing in the body is awaited, so the file is read in one go on the calling thread.
QCoro::Task<std::optional<Record>> LivePageCardWidget::loadFromTempFile(QString chatId,
                                                                        QString slug)
{
    // Chat "c1" and slug "status" give "c1_status.json". Both parts come from the caller, so the
    // name is checked before a path is built from it, and the path is checked again below.
    const QString name = chatId + QLatin1Char('_') + slug + QStringLiteral(".json");
    if (!PathUtils::isInitialised() || !PathUtils::isSafeName(name))
        co_return std::nullopt;
    const QString folder = QDir(PathUtils::documentsPath()).filePath(QStringLiteral("livepage_temp"));
    const QString path = folder + QLatin1Char('/') + name;
    if (!PathUtils::isInside(folder, path))
        co_return std::nullopt;
    QFile file(path);
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUi).noquote() << QStringLiteral("[LivePage] 读取临时数据失败: ") + file.errorString();
        co_return std::nullopt;
    }
    const std::optional<Record> data = json::tryParse(file.readAll());
    if (!data) {
        qCWarning(lcUi).noquote() << QStringLiteral("[LivePage] 读取临时数据失败: ") + name;
        co_return std::nullopt;
    }
    // Valid JSON that is no object, such as an array, counts as no data and is dropped without a
    // log line.
    if (!data->is_object())
        co_return std::nullopt;
    qCDebug(lcUi).noquote() << QStringLiteral("[LivePage] 临时数据已读取: ") + name;
    co_return data;
}

void LivePageCardWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_inputs.config, m_inputs.darkStyle, m_inputs.textColor);
}

void LivePageCardWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Pressing and then dragging off the card cancels the click, as the release must fall inside.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate(m_inputs.config.slug);
    QWidget::mouseReleaseEvent(event);
}

} // namespace vanti::ui
