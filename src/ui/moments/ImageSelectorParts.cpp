/*
 * Draws the remote pictures of the image selector: one preview for a typed address and a grid of
 * cards for search results. Neither widget keeps image data; each holds addresses and asks the
 * shared HubPictures to paint them, then repaints when its pictureChanged signal reports news. In
 * the grid, painting, hit testing and the reported height all derive from cellSize(), so a card is
 * clicked exactly where it is drawn.
 */
#include "ui/moments/ImageSelectorParts.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"
#include "ui/discovery/HubPictures.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vanti::ui {

namespace {

constexpr int kGap = 8;
constexpr int kPreviewHeight = 200;
// In pixels: a space of 2, the description's 20 and the author's 16 make 38, which leaves 2 at the
// bottom.
constexpr int kTextLines = 40; // description and author under a card's picture

QColor greyBox()
{
    return ShellTheme::scheme().surfaceContainerHigh;
}

} // namespace

PicturePreview::PicturePreview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("urlPreview"));
    setFixedHeight(kPreviewHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The signal covers all pictures of the shared store, so the address is compared to avoid
    // repainting for others.
    connect(&HubPictures::instance(), &HubPictures::pictureChanged, this,
            [this](const QString &url) {
                if (url == m_url)
                    update();
            });
}

// Only stores the address; painting is what brings HubPictures in.
void PicturePreview::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    update();
}

bool PicturePreview::showsError() const
{
    return HubPictures::instance().state(m_url) == HubPictures::State::Failed;
}

void PicturePreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    if (!showsError()) {
        HubPictures::instance().paint(painter, rect(), m_url, greyBox());
        return;
    }
    painter.fillRect(rect(), greyBox());
    const QColor red = ShellTheme::scheme().error;
    const int side = 40;
    // In a box 400 wide and 200 high the centre is (199, 99), so the icon starts at (179, 59) and
    // ends at row 98, and the text begins at row 106.
    const QRect icon(rect().center().x() - side / 2, rect().center().y() - side, side, side);
    painter.drawPixmap(icon, ShellTheme::icon(QStringLiteral("error"), red, side).pixmap(side));
    painter.setPen(red);
    painter.drawText(QRect(0, icon.bottom() + 8, width(), 24), Qt::AlignHCenter | Qt::AlignTop,
                     T::pick("图片加载失败", "Image load failed"));
}

// A ratio of zero or less becomes 1.0, because cellSize() divides by it. The height-for-width
// policy makes a layout ask heightForWidth() instead of relying on the size hint alone.
SearchResultGrid::SearchResultGrid(double aspectRatio, QWidget *parent)
    : QWidget(parent), m_ratio(aspectRatio > 0 ? aspectRatio : 1.0)
{
    setObjectName(QStringLiteral("resultGrid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    connect(&HubPictures::instance(), &HubPictures::pictureChanged, this, [this] { update(); });
}

// A new number of photos can change the number of rows, so the layout is told; the explicit update
// repaints even if the size stays the same.
void SearchResultGrid::setPhotos(const QList<FoundPhoto> &photos)
{
    m_photos = photos;
    updateGeometry();
    update();
}

int SearchResultGrid::columns() const
{
    return m_ratio > 1.2 ? 2 : 3;
}

// The gaps between columns are taken off before dividing: 316 wide in 3 columns gives (316 - 16) /
// 3 = 100. A width smaller than the gaps yields 0, not a negative side. The ratio applies to the
// whole card, text included.
QSizeF SearchResultGrid::cellSize(int width) const
{
    const int c = columns();
    const double side = std::max(0.0, double(width - (c - 1) * kGap) / c);
    return {side, side / m_ratio};
}

// Cards run row by row. With cells of 100 by 100 in 3 columns, index 4 is row 1, column 1, and
// starts at (108, 108).
QRect SearchResultGrid::cellRect(int index) const
{
    const QSizeF cell = cellSize(width());
    const int c = columns();
    const int row = index / c;
    const int column = index % c;
    return QRectF(column * (cell.width() + kGap), row * (cell.height() + kGap), cell.width(),
                  cell.height())
        .toRect();
}

// Returns -1 for a point in a gap or past the last card.
int SearchResultGrid::indexAt(const QPoint &point) const
{
    for (int i = 0; i < m_photos.size(); ++i) {
        if (cellRect(i).contains(point))
            return i;
    }
    return -1;
}

// Rounds the rows up: 7 photos in 3 columns need 3 rows, so cells 100 high give 300 + 16 + 1 =
// 317. The added 1 makes up for the fraction that int() cuts off. The early return also keeps an
// empty grid from getting a negative gap.
int SearchResultGrid::heightForWidth(int width) const
{
    if (m_photos.isEmpty())
        return 0;
    const int rows = int((m_photos.size() + columns() - 1) / columns());
    return int(rows * cellSize(width).height() + (rows - 1) * kGap) + 1;
}

QSize SearchResultGrid::sizeHint() const
{
    const int w = std::max(width(), 300);
    return {w, heightForWidth(w)};
}

void SearchResultGrid::resizeEvent(QResizeEvent *)
{
    // The rows follow the width; the layout learns the new height.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void SearchResultGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = ShellTheme::scheme();
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.85);
    for (int i = 0; i < m_photos.size(); ++i) {
        const QRect card = cellRect(i);
        // Cards outside the area to be repainted are skipped, which spares their pictures too.
        if (!card.intersects(event->rect()))
            continue;
        const FoundPhoto &photo = m_photos[i];
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(card), 8, 8);
        painter.setClipPath(clip);
        painter.fillRect(card, scheme.surfaceContainer);
        // A card lower than the text area gets a picture of height 0.
        const QRect picture(card.left(), card.top(), card.width(),
                            std::max(0, card.height() - kTextLines));
        HubPictures::instance().paint(painter, picture, photo.small, greyBox());
        const QRect text = card.adjusted(6, picture.height() + 2, -6, 0);
        painter.setPen(scheme.onSurface);
        painter.setFont(font());
        const QString description =
            photo.description.isEmpty() ? T::pick("图片", "Image") : photo.description;
        // The text is shortened with the metrics of the painter's current font, so the font must
        // be set before each call.
        painter.drawText(QRect(text.left(), text.top(), text.width(), 20),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(description, Qt::ElideRight, text.width()));
        painter.setPen(scheme.onSurfaceVariant);
        painter.setFont(small);
        painter.drawText(QRect(text.left(), text.top() + 20, text.width(), 16),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(T::pick("作者: ", "Author: ") + photo.user,
                                                          Qt::ElideRight, text.width()));
        painter.restore();
    }
}

void SearchResultGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The index emitted refers to the list last given to setPhotos(); a release in a gap emits
    // nothing.
    const int index = indexAt(event->position().toPoint());
    if (index >= 0)
        Q_EMIT photoClicked(index);
}

} // namespace vanti::ui
