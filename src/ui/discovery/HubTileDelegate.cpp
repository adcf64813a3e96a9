/*
 * Paints a tile in layers, picture, shade, texts and badge, all under one opacity and offset
 * worked out from the time the tile was first shown. HubTileModel keeps that time by card id, so
 * the delegate itself has no state per tile. While a fade runs, each paint emits animating(), and
 * the fade moves on only if the view answers with another repaint.
 */
#include "ui/discovery/HubTileDelegate.h"

#include "core/platform/Clock.h"
#include "ui/common/ShellTheme.h"
#include "ui/discovery/HubPictures.h"
#include "ui/discovery/HubTileModel.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace vanti::ui {

namespace {

constexpr int kFadeMs = 300;
constexpr int kRise = 20;
constexpr qreal kHubTileRadius = 12;

// Draws at most `maxLines` lines of text from the top of `box`, the last one cut with an
// ellipsis when the text goes on. Answers the height used.
int drawTileLines(QPainter &painter, const QRect &box, const QString &text, const QFont &font,
                  int maxLines)
{
    const QFontMetrics metrics(font);
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        // The last line allowed takes all the text that is left, not just what the layout put on
        // it, so elidedText can see that more follows and add the ellipsis. With `maxLines` 1 this
        // is already the first line.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, box.width());
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    painter.setFont(font);
    int y = box.top();
    for (const QString &line : lines) {
        painter.drawText(QRect(box.left(), y, box.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += metrics.height();
    }
    return y - box.top();
}

} // namespace

HubTileDelegate::HubTileDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QSize HubTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_cell;
}

void HubTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    const auto *model = qobject_cast<const HubTileModel *>(index.model());
    if (!model)
        return;
    const qint64 now = Clock::nowMs();
    const qint64 since = now - model->firstShown(index.data(HubTileModel::IdRole).toString(), now);
    // The first paint stores `now` as the start, so it draws at opacity 0 and 20 pixels low. At
    // 150 ms `t` is 0.5 and `eased` 0.875, which leaves the tile 3 pixels low.
    const qreal t = std::clamp(qreal(since) / kFadeMs, 0.0, 1.0);
    const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    // Qt declares paint() const while a signal is not, hence the cast. The test ends the repaints
    // once the fade has run its 300 ms.
    if (t < 1.0)
        Q_EMIT const_cast<HubTileDelegate *>(this)->animating();

    const int half = kGap / 2;
    QRect tile = option.rect.adjusted(half, half, -half, -half);
    tile.translate(0, qRound(kRise * (1.0 - eased)));

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(eased);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(tile), kHubTileRadius, kHubTileRadius);
    painter->setClipPath(clip);

    const ColorScheme &scheme = ShellTheme::scheme();
    HubPictures::instance().paint(*painter, tile, index.data(HubTileModel::PictureRole).toString(),
                                  scheme.surfaceContainerHigh);

    // The lower part darkens so that white text reads on any picture.
    const QRect shade(tile.left(), tile.top() + tile.height() * 45 / 100, tile.width(),
                      tile.height() - tile.height() * 45 / 100);
    QLinearGradient gradient(shade.topLeft(), shade.bottomLeft());
    gradient.setColorAt(0.0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 200));
    painter->fillRect(shade, gradient);

    QFont nameFont = option.font;
    nameFont.setBold(true);
    nameFont.setPointSizeF(option.font.pointSizeF() * 1.15);
    const QFont introFont = option.font;
    const int pad = 12;
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics introMetrics(introFont);
    // Room for two intro lines is kept even when the intro is shorter, so the names stand at the
    // same height in tiles of one size.
    const int textHeight = nameMetrics.height() + 4 + 2 * introMetrics.height();
    // QRect::bottom() is the last row inside the rectangle, so the 1 added back leaves exactly
    // `pad` pixels under the text block.
    QRect text(tile.left() + pad, tile.bottom() - pad - textHeight + 1, tile.width() - 2 * pad, textHeight);
    painter->setPen(Qt::white);
    const int used = drawTileLines(*painter, text, index.data(Qt::DisplayRole).toString(), nameFont, 1);
    text.setTop(text.top() + used + 4);
    drawTileLines(*painter, text, index.data(HubTileModel::IntroRole).toString(), introFont, 2);

    if (index.data(HubTileModel::HasStoriesRole).toBool()) {
        const int side = 28;
        const QRect badge(tile.right() - 8 - side + 1, tile.top() + 8, side, side);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 150));
        painter->drawEllipse(badge);
        const int icon = 16;
        // The centre of a 28 pixel badge falls 13 pixels from its left edge. Going back 7 starts
        // the 16 pixel icon at 6, with 6 pixels free on either side.
        painter->drawPixmap(badge.center() - QPoint(icon / 2 - 1, icon / 2 - 1),
                            ShellTheme::icon(QStringLiteral("list"), Qt::white, icon).pixmap(icon));
    }
    painter->setClipping(false);
    if (option.state & QStyle::State_HasFocus) {
        // The focus ring shows at full strength even on a tile that is still fading in. It is
        // inset by 1 because a pen 2 wide reaches 1 pixel to each side of its path.
        painter->setOpacity(1.0);
        painter->setPen(QPen(scheme.primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), kHubTileRadius,
                                 kHubTileRadius);
    }
    painter->restore();
}

} // namespace vanti::ui
