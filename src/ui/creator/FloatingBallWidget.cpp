#include "ui/creator/FloatingBallWidget.h"

#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/Gestures.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/FloatingBallController.h"
#include "ui/creator/FloatingPanelDialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {
constexpr double kBorder = 5.0;
constexpr double kRing = 2.0;
// Against the window, the ring is at least as distinct as a control's outline must be.
constexpr double kRingContrast = 3.0;
} // namespace

FloatingBallWidget::FloatingBallWidget(QWidget *layer)
    : QWidget(layer), m_storage(std::make_unique<StorageService>())
{
    setObjectName(QStringLiteral("floatingBall"));
    setFixedSize(kSize, kSize);
    // Beside the circle the mouse reaches the page beneath.
    setMask(QRegion(0, 0, kSize, kSize, QRegion::Ellipse));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Floating ball"));
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressed || m_dragging)
            return;
        m_longPressed = true;
        cycleAlpha();
    });

    // The subscription lasts as long as the ball, which lasts as long as the frame.
    FloatingBallController &controller = FloatingBallController::instance();
    connect(&controller, &FloatingBallController::enabledChanged, this, [this] { follow(); });
    connect(&controller, &FloatingBallController::panelOpenChanged, this, [this] { follow(); });

    // The preference store is in memory: the three reads are done at once.
    controller.setEnabled(m_storage->isFloatingBallEnabled());
    if (const std::optional<QPointF> stored = m_storage->getFloatingBallPosition())
        m_position = *stored;
    m_alpha = m_storage->getFloatingBallAlpha();
    m_modalOpen = QApplication::activeModalWidget() != nullptr;
    follow();
    // Modal windows come and go anywhere in the application.
    qApp->installEventFilter(this);
}

FloatingBallWidget::~FloatingBallWidget()
{
    qApp->removeEventFilter(this);
}

bool FloatingBallWidget::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
        auto *window = static_cast<QWidget *>(watched);
        if (window->isWindow() && window->isModal()) {
            if (type == QEvent::Show) {
                // Gone before the dialog is first drawn.
                m_modalOpen = true;
                follow();
                // A dialog deleted while shown may never say it hides.
                connect(window, &QObject::destroyed, this, &FloatingBallWidget::recheckModal,
                        Qt::QueuedConnection);
            } else {
                // The application forgets the window as modal after it is hidden.
                QMetaObject::invokeMethod(this, &FloatingBallWidget::recheckModal,
                                          Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingBallWidget::recheckModal()
{
    const bool open = QApplication::activeModalWidget() != nullptr;
    if (open == m_modalOpen)
        return;
    m_modalOpen = open;
    follow();
}

int FloatingBallWidget::levelIndex(double alpha)
{
    for (size_t i = 0; i < kLevels.size(); ++i)
        if (std::abs(kLevels[i] - alpha) < 0.05)
            return int(i);
    size_t nearest = 0;
    for (size_t i = 1; i < kLevels.size(); ++i)
        if (std::abs(kLevels[i] - alpha) < std::abs(kLevels[nearest] - alpha))
            nearest = i; // strictly closer: on a tie the earlier level stays
    return int(nearest);
}

double FloatingBallWidget::computeFillAlpha(double alpha)
{
    const int index = levelIndex(alpha);
    return kLevels[std::min<size_t>(size_t(index) + 1, kLevels.size() - 1)];
}

double FloatingBallWidget::nextAlpha(double alpha)
{
    return kLevels[(size_t(levelIndex(alpha)) + 1) % kLevels.size()];
}

QPoint FloatingBallWidget::placedInside(const QPointF &position, const QSize &window)
{
    // At least kKeepInside pixels of the ball on each axis; a window smaller than that keeps
    // the ball at its top-left corner.
    const auto clampAxis = [](double value, int extent) {
        const double low = kKeepInside - kSize;
        const double high = std::max(low, double(extent - kKeepInside));
        return int(std::lround(std::clamp(std::isfinite(value) ? value : 0.0, low, high)));
    };
    return {clampAxis(position.x(), window.width()), clampAxis(position.y(), window.height())};
}

void FloatingBallWidget::follow()
{
    const FloatingBallController &controller = FloatingBallController::instance();
    m_enabled = controller.enabled();
    m_panelOpen = controller.panelOpen();
    place();
    setVisible(shouldShow());
    update();
}

void FloatingBallWidget::place()
{
    if (QWidget *layer = parentWidget())
        move(placedInside(m_position, layer->size()));
}

void FloatingBallWidget::openPanel()
{
    // Without the root navigator there is no frame to float over yet.
    if (!AppNavigator::instance())
        return;
    FloatingBallController &controller = FloatingBallController::instance();
    controller.setPanelOpen(true);
    if (!controller.panel()) {
        auto *panel = new FloatingPanelDialog(parentWidget());
        controller.setPanel(panel);
    }
}

void FloatingBallWidget::cycleAlpha()
{
    m_alpha = nextAlpha(m_alpha);
    update();
    if (m_storage)
        m_storage->setFloatingBallAlpha(m_alpha);
}

void FloatingBallWidget::savePosition()
{
    if (m_storage)
        m_storage->saveFloatingBallPosition(m_position.x(), m_position.y());
}

void FloatingBallWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ShellTheme::scheme().primary;
    QColor fill = primary;
    fill.setAlphaF(float(computeFillAlpha(m_alpha)));
    QColor border = primary;
    border.setAlphaF(float(std::clamp(m_alpha, 0.0, 1.0)));
    const QRectF circle = QRectF(rect()).adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    painter.setPen(QPen(border, kBorder));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    // The primary colour at a low level all but vanishes on the dark window: a ring in the
    // text colour along the border's inner edge keeps the ball in sight at every level.
    const ColorScheme &scheme = ShellTheme::scheme();
    QColor ring = scheme.onSurface;
    ring.setAlphaF(float(ringAlpha(m_alpha, scheme.onSurface, scheme.surface)));
    const double inset = kBorder + kRing / 2;
    painter.setPen(QPen(ring, kRing));
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

double FloatingBallWidget::ringAlpha(double alpha, const QColor &ring, const QColor &window)
{
    double opacity = std::clamp(alpha, 0.0, 1.0);
    const auto contrast = [&] {
        QColor drawn = ring;
        drawn.setAlphaF(float(opacity));
        return contrastRatio(blendOver(drawn, window), window);
    };
    while (opacity < 1.0 && contrast() < kRingContrast)
        opacity = std::min(1.0, opacity + 0.05);
    return opacity;
}

void FloatingBallWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        cycleAlpha();
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_longPressed = false;
    m_pressGlobal = event->globalPosition();
    // A drag starts where the ball is shown, which may differ from a stored place outside.
    m_pressPosition = pos();
    m_longPress->start();
    event->accept();
}

void FloatingBallWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPointF moved = event->globalPosition() - m_pressGlobal;
    if (!m_dragging && moved.manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragging = true;
    m_longPress->stop();
    m_position = m_pressPosition + moved;
    if (QWidget *layer = parentWidget())
        m_position = placedInside(m_position, layer->size());
    move(m_position.toPoint());
    event->accept();
}

void FloatingBallWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    m_longPress->stop();
    if (m_dragging)
        savePosition();
    else if (!m_longPressed && rect().contains(event->position().toPoint()))
        openPanel();
    m_dragging = false;
    event->accept();
}

} // namespace vanti::ui
