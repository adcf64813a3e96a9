/*
 * Builds a row with a framed thumbnail of an image reference, followed by a caption and the
 * shortened reference. The constructor does all the assembly: it sizes the frame, gives the
 * thumbnail its placeholder and error icons, sets its image path and adds a caption line that
 * paints itself. Long references are shortened twice, first to a fixed length by formatUrl and
 * then by eliding to the width at hand. With an empty reference nothing is built and the thumbnail
 * pointer stays null.
 */
#include "ui/common/UrlImagePreview.h"

#include "ui/common/BackgroundImage.h"
#include "ui/common/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace vanti::ui {

namespace {
constexpr int kCornerRadius = 4;

// The caption in the muted colour directly followed by the reference in the primary colour,
// on one line, cut with an ellipsis when it does not fit.
class CaptionLine : public QWidget
{
public:
    CaptionLine(QString label, QString reference, QWidget *parent)
        : QWidget(parent), m_label(std::move(label)), m_reference(std::move(reference))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        PlainText::setToolTip(this, m_reference);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(m_label + m_reference), fm.height()};
    }
    // A minimum width of 0 lets the layout squeeze the line below its text; paintEvent then
    // elides.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QFontMetrics fm(font());
        const QString full = m_label + m_reference;
        // Label and reference are elided as one string, so the reference loses characters first
        // and the label only when the room is very small.
        const QString shown = fm.elidedText(full, Qt::ElideRight, width());
        // The eliding keeps a prefix of the full text; split it where the label ends.
        const qsizetype kept = shown == full ? full.size() : shown.size() - 1;
        // The ellipsis is one character and is not part of the prefix. With a label of 7, a shown
        // text of 10 splits into 7 and 3; a shown text of 5 keeps 4 label characters, and the
        // ellipsis takes the reference's colour.
        const qsizetype labelPart = std::min<qsizetype>(m_label.size(), kept);
        const QString first = shown.left(labelPart);
        const QString rest = shown.mid(labelPart);
        // drawText takes the baseline, not the top, so the ascent is added to the centred top
        // edge.
        const int baseline = (height() - fm.height()) / 2 + fm.ascent();
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(0, baseline, first);
        p.setPen(palette().color(QPalette::Highlight));
        p.drawText(fm.horizontalAdvance(first), baseline, rest);
    }

private:
    QString m_label;
    QString m_reference;
};

QLabel *stateIcon(QStyle::StandardPixmap pixmap, const QString &themeName,
                  QPalette::ColorRole background, const QColor &tint, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    // NoRole selects a pale shade of the tint as background; with any other role the tint is
    // ignored.
    pal.setColor(QPalette::Window,
                 background == QPalette::NoRole ? tint.lighter(185) : pal.color(background));
    label->setPalette(pal);
    const int iconSide = std::max(8, side * 3 / 5);
    label->setPixmap(QIcon::fromTheme(themeName, parent->style()->standardIcon(pixmap))
                         .pixmap(iconSide, iconSide));
    return label;
}
} // namespace

UrlImagePreview::UrlImagePreview(const QString &imageUrl, double size, const QString &label,
                                 QWidget *parent)
    : QWidget(parent), m_imageUrl(imageUrl), m_label(label)
{
    if (imageUrl.isEmpty()) {
        setFixedSize(0, 0);
        return;
    }
    // Rounding could give 0 for a tiny size; the frame keeps at least one pixel.
    const int side = std::max(1, qRound(size));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto *frame = new QFrame(this);
    frame->setFixedSize(side, side);
    frame->setObjectName(QStringLiteral("urlImagePreviewFrame"));
    const QColor outline = palette().color(QPalette::Mid);
    // The selector names the frame because QLabel is a QFrame too: a bare type selector would also
    // put the border on the labels inside.
    frame->setStyleSheet(
        QStringLiteral("QFrame#urlImagePreviewFrame { border: 1px solid %1; border-radius: %2px; }")
            .arg(outline.name())
            .arg(kCornerRadius));
    auto *inside = new QHBoxLayout(frame);
    inside->setContentsMargins(1, 1, 1, 1);
    m_thumbnail = new BackgroundImage(frame);
    // One pixel of border on each side: a side of 48 leaves 46 for the image, and the corner
    // radius shrinks with it from 4 to 3.
    const int inner = std::max(1, side - 2);
    m_thumbnail->setFixedSize(inner, inner);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, inner, inner), kCornerRadius - 1, kCornerRadius - 1);
    m_thumbnail->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    m_thumbnail->setPlaceholder(stateIcon(QStyle::SP_FileIcon, QStringLiteral("image-x-generic"),
                                          QPalette::Base, QColor(), inner, this));
    const QColor error(0xB3, 0x26, 0x1E);
    m_thumbnail->setErrorWidget(stateIcon(QStyle::SP_MessageBoxCritical,
                                          QStringLiteral("image-missing"), QPalette::NoRole, error,
                                          inner, this));
    m_thumbnail->setImagePath(imageUrl);
    inside->addWidget(m_thumbnail);
    row->addWidget(frame);
    row->addWidget(new CaptionLine(label, formatUrl(imageUrl), this), 1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString UrlImagePreview::formatUrl(const QString &url)
{
    if (url.size() <= 40)
        return url;
    // 18 + 3 + 18 makes 39 characters, so even a reference of 41 comes out shorter than it was.
    return url.left(18) + QStringLiteral("...") + url.right(18);
}

QString UrlImagePreview::lineText() const
{
    return m_imageUrl.isEmpty() ? QString() : m_label + formatUrl(m_imageUrl);
}

} // namespace vanti::ui
