/*
 * Pages through a list of picture addresses and lets the user zoom and pan the current one.
 * showPage sets m_index, starts the loads and resets the view; load runs loadPicture as a
 * coroutine, whose callback files the result under its address in m_pictures or m_failed.
 * paintEvent draws whatever these hold. m_offset is the distance of the picture's centre from the
 * view's centre; the input handlers change it and m_zoom through zoomBy and clampOffset.
 */
#include "ui/moments/PictureViewer.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace vanti::ui {

namespace {

constexpr double kKeyZoomStep = 1.25;
constexpr int kBounceDistance = 48;

// Hands the finished levels to `done`, or a null pointer if there is no picture. The parameters
// are taken by value because the coroutine outlives the call that started it, and references could
// dangle after a co_await.
QCoro::Task<void> loadPicture(QPointer<PictureViewer> viewer, QString url,
                              std::function<void(std::shared_ptr<const PictureLevels>)> done)
{
    // The viewer owns the fetch: closed before the picture arrives, it leaves nothing running.
    auto loading = NetworkImageLoader::load(url, {}, viewer.data());
    const std::optional<QImage> image = co_await std::move(loading);
    std::shared_ptr<const PictureLevels> levels;
    if (image && !image->isNull()) {
        // The halved levels of a large picture take longer than a frame.
        auto building = worker::run([picture = *image]() {
            return std::make_shared<const PictureLevels>(picture);
        });
        levels = co_await std::move(building);
    }
    // The viewer may have been closed during either co_await, and `done` captures it as a plain
    // pointer, so the callback must not run once the QPointer is null.
    if (viewer)
        done(levels);
}

QCoro::Task<void> shareAddress(QString address)
{
    try {
        auto shared = ShareUtils::shareText(T::pick("朋友圈图片分享", "Moments image share"),
                                            T::pick("分享图片: ", "Share image: ") + address);
        co_await std::move(shared);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("分享图片失败: ", "Share image failed: ") + describeError(e));
    }
}

QToolButton *sideButton(const QString &icon, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(ShellTheme::icon(icon, Qt::white, 32));
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(true);
    button->setFixedSize(48, 48);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(0,0,0,90); border-radius: 24px; border: none; }"
        "QToolButton:hover { background: rgba(255,255,255,50); }"));
    return button;
}

} // namespace

PictureViewer *PictureViewer::open(QWidget *context, QStringList urls, int startIndex,
                                   bool allowEdit)
{
    Q_UNUSED(context);
    auto *viewer = new PictureViewer(std::move(urls), startIndex, allowEdit);
    AppNavigator::pushOrShow(viewer, QSize(1100, 760));
    return viewer;
}

PictureViewer::PictureViewer(QStringList urls, int startIndex, bool allowEdit, QWidget *parent)
    : QWidget(parent), m_urls(std::move(urls))
{
    setObjectName(QStringLiteral("pictureViewer"));
    // paintEvent fills the whole widget itself, so Qt can skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    grabGesture(Qt::PinchGesture);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_bar = new PageTitleBar(QString(), this);
    m_bar->setTransparent(true);
    connect(m_bar, &PageTitleBar::backRequested, this, &PictureViewer::leave);
    if (allowEdit) {
        m_edit = m_bar->addAction(QStringLiteral("edit"), T::pick("编辑配图", "Edit image"));
        m_edit->setObjectName(QStringLiteral("editImage"));
        connect(m_edit, &QToolButton::clicked, this, [this] {
            leave();
            Q_EMIT editRequested();
        });
    }
    m_share = m_bar->addAction(QStringLiteral("share"), T::pick("分享", "Share"));
    m_share->setObjectName(QStringLiteral("shareImage"));
    connect(m_share, &QToolButton::clicked, this, &PictureViewer::share);
    column->addWidget(m_bar);
    column->addStretch();

    m_previous = sideButton(QStringLiteral("back"), QStringLiteral("previousPicture"), this);
    m_next = sideButton(QStringLiteral("forward"), QStringLiteral("nextPicture"), this);
    connect(m_previous, &QToolButton::clicked, this, [this] { previousPage(); });
    connect(m_next, &QToolButton::clicked, this, [this] { nextPage(); });

    // The animation drives only m_bounceOffset, which paintEvent adds to the centre; the user's
    // pan in m_offset is left alone.
    m_bounce = new QVariantAnimation(this);
    m_bounce->setDuration(260);
    connect(m_bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_bounceOffset = value.toDouble();
        update();
    });

    // Needs the buttons made above, since showPage updates them. An index out of range is clamped:
    // 7 with three pictures becomes 2. An empty list keeps index 0, so code that reads
    // m_urls[m_index] checks the size first.
    showPage(m_urls.isEmpty() ? 0 : std::clamp(startIndex, 0, int(m_urls.size()) - 1));
}

PictureViewer::~PictureViewer() = default;

bool PictureViewer::nextPage()
{
    if (m_index + 1 >= m_urls.size()) {
        bounce(-1);
        return false;
    }
    showPage(m_index + 1);
    return true;
}

bool PictureViewer::previousPage()
{
    if (m_index <= 0) {
        bounce(1);
        return false;
    }
    showPage(m_index - 1);
    return true;
}

// m_index must change first, because resetZoom and updateSideButtons read it. A picture already
// loaded gets its fit zoom here; one still on its way gets 1.0 for now and its fit when the
// callback in load runs.
void PictureViewer::showPage(int index)
{
    m_index = index;
    if (index < m_urls.size())
        load(m_urls[index]);
    // The neighbours are fetched ahead, so paging shows them at once.
    for (int near : {index - 1, index + 1}) {
        if (near >= 0 && near < m_urls.size())
            load(m_urls[near]);
    }
    resetZoom();
    updateSideButtons();
    update();
}

// Runs from 0 out to 48 pixels at 40 percent of the 260 ms (104 ms) and back to 0, to the left for
// -1 and to the right for 1. Stopping first lets a repeated key press restart the swing.
void PictureViewer::bounce(int direction)
{
    m_bounce->stop();
    m_bounce->setKeyValues({{0.0, 0.0}, {0.4, double(direction * kBounceDistance)}, {1.0, 0.0}});
    m_bounce->start();
}

// An address sits in at most one of the three containers, so paging back to it, or its being twice
// in the list, starts no second request. A failed address stays in m_failed and is not tried again
// by this viewer.
void PictureViewer::load(const QString &url)
{
    if (m_pictures.contains(url) || m_loading.contains(url) || m_failed.contains(url))
        return;
    if (!NetworkImageLoader::isFetchable(url)) {
        m_failed.insert(url);
        return;
    }
    // Entered before the task starts, since the coroutine runs at once up to its first suspension
    // and its callback removes the entry again.
    m_loading.insert(url);
    runDetached(loadPicture(QPointer<PictureViewer>(this), url,
                            [this, url](std::shared_ptr<const PictureLevels> levels) {
                                m_loading.remove(url);
                                if (levels && !levels->isNull())
                                    m_pictures.insert(url, std::move(levels));
                                else
                                    m_failed.insert(url);
                                // Only the picture on screen resets the zoom: a neighbour that
                                // arrives late must not undo the user's zoom and pan.
                                if (m_index < m_urls.size() && m_urls[m_index] == url)
                                    resetZoom();
                                update();
                            }),
                lcUi, QStringLiteral("Loading a picture failed:"));
}

bool PictureViewer::hasPicture() const
{
    return m_index < m_urls.size() && m_pictures.contains(m_urls[m_index]);
}

QSizeF PictureViewer::pictureSize() const
{
    if (!hasPicture())
        return {};
    return m_pictures.value(m_urls[m_index])->size();
}

// The smaller ratio shows the whole picture. A 2000 by 1000 picture in a 1000 by 800 view gives
// min(0.5, 0.8) = 0.5, while coverScale gives 0.8, so the zoom runs from 0.4 to 1.6. The fallback
// of 1.0 avoids dividing by zero here and keeps m_zoom above zero for the division in zoomBy.
double PictureViewer::fitScale() const
{
    const QSizeF picture = pictureSize();
    if (picture.isEmpty() || width() <= 0 || height() <= 0)
        return 1.0;
    return std::min(width() / picture.width(), height() / picture.height());
}

double PictureViewer::coverScale() const
{
    const QSizeF picture = pictureSize();
    if (picture.isEmpty() || width() <= 0 || height() <= 0)
        return 1.0;
    return std::max(width() / picture.width(), height() / picture.height());
}

void PictureViewer::resetZoom()
{
    m_zoom = fitScale();
    m_offset = {};
}

void PictureViewer::zoomBy(double factor, QPointF anchor)
{
    if (!hasPicture() || factor <= 0)
        return;
    // Clamped before the offset is worked out: at a bound zoom / m_zoom is then 1, and the picture
    // does not drift.
    const double zoom = std::clamp(m_zoom * factor, minimumZoom(), maximumZoom());
    // The point under the anchor stays where it is.
    const QPointF centre = QPointF(width(), height()) / 2.0 + m_offset;
    const QPointF fromCentre = anchor - centre;
    // With the anchor 100 pixels right of the picture's centre and the zoom going from 1.0 to
    // 1.25, the point would move out to 125, so the offset shifts by 100 - 125 = -25. clampOffset
    // may still move the point afterwards.
    m_offset += fromCentre - fromCentre * (zoom / m_zoom);
    m_zoom = zoom;
    clampOffset();
    update();
}

// Limits the pan to half of what overhangs the view: a picture shown 1500 wide in a 1000 wide view
// may shift 250 either way, which brings its edge to the view's edge. A side that fits has no
// spare and stays centred.
void PictureViewer::clampOffset()
{
    const QSizeF shown = pictureSize() * m_zoom;
    const double spareX = std::max(0.0, (shown.width() - width()) / 2.0);
    const double spareY = std::max(0.0, (shown.height() - height()) / 2.0);
    m_offset.setX(std::clamp(m_offset.x(), -spareX, spareX));
    m_offset.setY(std::clamp(m_offset.y(), -spareY, spareY));
}

// Called on each page change and resize, as the buttons are in no layout. At an end the button is
// disabled and sends no click, so there the bounce comes from the arrow keys.
void PictureViewer::updateSideButtons()
{
    const bool several = m_urls.size() > 1;
    m_previous->setVisible(several);
    m_next->setVisible(several);
    m_previous->setEnabled(m_index > 0);
    m_next->setEnabled(m_index + 1 < m_urls.size());
    const int y = (height() - m_previous->height()) / 2;
    m_previous->move(16, y);
    m_next->move(width() - m_next->width() - 16, y);
    m_previous->raise();
    m_next->raise();
}

void PictureViewer::share()
{
    if (m_index >= m_urls.size())
        return;
    // The picture on screen, not the one the viewer opened on.
    const QString url = m_urls[m_index];
    runDetached(shareAddress(url), lcUi, QStringLiteral("Sharing a picture failed:"));
}

// A second call does nothing, so the page is not popped twice. If popWithResult answers false, the
// widget closes itself instead.
void PictureViewer::leave()
{
    if (m_left)
        return;
    m_left = true;
    if (!AppNavigator::popWithResult(this, QVariant()))
        close();
}

bool PictureViewer::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a relative change: 0.05 becomes a factor of 1.05. A value of -1
            // or less gives a factor that zoomBy ignores.
            zoomBy(1.0 + gesture->value(), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void PictureViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_index >= m_urls.size())
        return;
    const QString &url = m_urls[m_index];
    const QPointF centre = QPointF(width(), height()) / 2.0 + m_offset + QPointF(m_bounceOffset, 0);
    if (const auto picture = m_pictures.value(url)) {
        const QSizeF shown = QSizeF(picture->size()) * m_zoom;
        picture->paint(painter, QRectF(centre - QPointF(shown.width(), shown.height()) / 2.0, shown),
                       QRectF(rect()));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_failed.contains(url)) {
        const int side = 48;
        painter.drawPixmap(QPointF(centre.x() - side / 2.0, centre.y() - side),
                           ShellTheme::icon(QStringLiteral("broken_image"), Qt::white, side).pixmap(side));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, centre.y() + 8, width(), 24), Qt::AlignHCenter,
                         T::pick("图片加载失败", "Image load failed"));
        return;
    }
    // A still arc: the page repaints when the picture arrives.
    QPen pen(Qt::white, 3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Angles are in sixteenths of a degree: the arc starts at the top and runs 270 degrees
    // clockwise, leaving the upper left quarter open.
    painter.drawArc(QRectF(centre - QPointF(18, 18), QSizeF(36, 36)), 90 * 16, -270 * 16);
}

void PictureViewer::resizeEvent(QResizeEvent *)
{
    // The fit scale depends on the view's size, so a resize drops the user's zoom and pan.
    resetZoom();
    updateSideButtons();
}

void PictureViewer::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Escape:
        leave();
        return;
    case Qt::Key_Right:
        nextPage();
        return;
    case Qt::Key_Left:
        previousPage();
        return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kKeyZoomStep, centre);
        return;
    case Qt::Key_Minus:
        zoomBy(1.0 / kKeyZoomStep, centre);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PictureViewer::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // One notch of 120 gives 1.0015^120, about 1.2, and -120 the inverse, so steps in and out
    // cancel unless a bound is met. A purely sideways scroll has delta 0 and does not zoom.
    if (delta != 0)
        zoomBy(std::pow(1.0015, delta), event->position());
    event->accept();
}

void PictureViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        leave();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void PictureViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // Each move adds only the step since the last one. At the edge clampOffset drops the excess,
    // so dragging back moves the picture at once.
    m_offset += event->position() - m_dragFrom;
    m_dragFrom = event->position();
    clampOffset();
    update();
}

void PictureViewer::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
    unsetCursor();
}

} // namespace vanti::ui
