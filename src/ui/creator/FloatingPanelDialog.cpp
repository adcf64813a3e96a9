/*
 * Builds and drives a box that floats inside its parent widget, with a header to drag, a nested
 * navigator and a resize handle. The drag strips pass mouse steps to moveBy() and resizeBy(),
 * which change the stored position and size fractions and then call relayout() to turn them into a
 * geometry. Whether the box is shown is decided by the controller: follow() copies its panelOpen
 * state, and minimize() only sets that state. The storage facade arrives one event loop turn after
 * construction, so code that uses it checks for null first.
 */
#include "ui/creator/FloatingPanelDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/storage/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/FloatingBallController.h"
#include "ui/creator/ShortcutPage.h"
#include "ui/prompts/InjectedPromptsPage.h"

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <functional>

namespace vanti::ui {

namespace {

// Shared by the layout margins, the painted border and the handle's place, which have to agree.
constexpr int kBorderWidth = 2;
constexpr int kHandleSize = 18;
constexpr int kHandleInset = 6;
const QString kShortcutRoute = QStringLiteral("/creator/shortcut");

// A strip that reports how far the mouse was dragged over it, step by step.
class DragArea : public QWidget
{
public:
    using OnDrag = std::function<void(const QPointF &delta)>;
    DragArea(QWidget *parent, OnDrag onDrag) : QWidget(parent), m_onDrag(std::move(onDrag)) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // Global coordinates, because the strip moves with the panel during the drag and local
        // ones would shift under the mouse.
        m_last = event->globalPosition();
        m_dragging = true;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging)
            return;
        const QPointF now = event->globalPosition();
        const QPointF delta = now - m_last;
        // Moved on before the callback, so each step is reported once: a press at x = 100 followed
        // by moves to 103 and 110 reports 3 and then 7.
        m_last = now;
        m_onDrag(delta);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release of any button ends the drag, not only that of the left one.
        m_dragging = false;
        event->accept();
    }

private:
    OnDrag m_onDrag;
    QPointF m_last;
    bool m_dragging = false;
};

// The header: the move strip on the theme's onSecondary colour.
class PanelHeader : public DragArea
{
public:
    using DragArea::DragArea;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ShellTheme::scheme().onSecondary);
    }
};

// The resize handle in the bottom-right corner.
class ResizeHandle : public DragArea
{
public:
    using DragArea::DragArea;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, int(0.4 * 255)), 1));
        painter.setBrush(QColor(255, 255, 255, int(0.15 * 255)));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const QPixmap icon = ShellTheme::tintedIcon(QStringLiteral(":/common/assets/icons/fullscreen.svg"), Qt::white, 14);
        // The size in logical units, so the icon is also centred on a scaled screen: one 14 wide
        // in the 18 wide handle starts at 2.
        const QSizeF iconSize = icon.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - iconSize.width()) / 2,
                                   (height() - iconSize.height()) / 2),
                           icon);
    }
};

// The entrance: the panel grows from its centre and fades in.
class EntranceEffect : public QGraphicsEffect
{
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        // The pixmap may not begin at the source's origin; offset says where its top-left corner
        // belongs.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        painter->save();
        painter->setOpacity(painter->opacity() * m_progress);
        // Scaling works from the origin, so the centre is moved there and back. At progress 0.5 a
        // panel 800 wide is drawn 400 wide, starting 200 from its left edge. Only the picture
        // shrinks: the widget's geometry has its full size from the start.
        painter->translate(box.center());
        painter->scale(m_progress, m_progress);
        painter->translate(-box.center());
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double m_progress = 0.0;
};

// Makes an icon-only button; its tooltip and accessible name come later from retranslate().
QToolButton *headerButton(QWidget *parent, const QString &name, const QString &icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(ShellTheme::icon(icon, Qt::white, 16));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

FloatingPanelDialog::FloatingPanelDialog(QWidget *layer) : QWidget(layer)
{
    setObjectName(QStringLiteral("floatingPanel"));
    setAttribute(Qt::WA_StyledBackground, false);

    auto *layout = new QVBoxLayout(this);
    // Keeps the children off the border that paintEvent() draws.
    layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    layout->setSpacing(0);

    m_header = new PanelHeader(this, [this](const QPointF &delta) { moveBy(delta); });
    m_header->setObjectName(QStringLiteral("floatingPanelHeader"));
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setCursor(Qt::SizeAllCursor);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(4, 0, 4, 0);
    m_home = headerButton(m_header, QStringLiteral("homeButton"), QStringLiteral("home"));
    connect(m_home, &QToolButton::clicked, this, &FloatingPanelDialog::goRoot);
    m_minimize =
        headerButton(m_header, QStringLiteral("minimizeButton"), QStringLiteral("chevron-down"));
    connect(m_minimize, &QToolButton::clicked, this, [this] {
        runDetached(minimize(), lcUi, QStringLiteral("Error minimizing the floating panel: "));
    });
    headerRow->addWidget(m_home);
    headerRow->addStretch(1);
    headerRow->addWidget(m_minimize);
    layout->addWidget(m_header);

    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("floatingPanelDivider"));
    divider->setFixedHeight(1);
    // A plain child widget paints no background by itself; without this the divider's palette
    // colour would not show.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, ShellTheme::scheme().outlineVariant);
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);

    m_navigator = new AppNavigator(this, AppNavigator::Kind::Nested);
    m_navigator->setObjectName(QStringLiteral("floatingPanelNavigator"));
    // Pages leave their background to the window they are in; over the panel's see-through
    // black the page beneath the panel would show through them.
    m_navigator->setAutoFillBackground(true);
    QPalette pagesPalette = m_navigator->palette();
    pagesPalette.setColor(QPalette::Window, ShellTheme::scheme().surface);
    m_navigator->setPalette(pagesPalette);
    // The injected prompts page works on the panel's storage facade; until it exists, a page
    // with only a spinner stands in (it stays until the user leaves it).
    m_navigator->setLocalRoute(QStringLiteral("/creator/injected_prompts"),
                               [this](const QVariantMap &) -> QWidget * {
                                   if (!m_storage)
                                       return BusySpinner::loadingPage(nullptr);
                                   return new InjectedPromptsPage(m_storage);
                               });
    // Every "/creator/<id>" the panel does not know (yet) opens the shortcut page.
    m_navigator->setUnknownRouteBuilder([](const QVariantMap &) { return new ShortcutPage; });
    layout->addWidget(m_navigator, 1);
    // The shortcut route is not registered above, so the builder for unknown routes has to be set
    // before this push.
    m_navigator->pushNamed(kShortcutRoute);

    // Not part of the layout: the handle lies over the pages, and resizeEvent() puts it in its
    // corner.
    m_handle = new ResizeHandle(this, [this](const QPointF &delta) { resizeBy(delta); });
    m_handle->setObjectName(QStringLiteral("floatingPanelResizeHandle"));
    m_handle->setFixedSize(kHandleSize, kHandleSize);
    m_handle->setCursor(Qt::SizeFDiagCursor);

    // Needs both header buttons to exist.
    retranslate();
    connect(&FloatingBallController::instance(), &FloatingBallController::panelOpenChanged, this,
            [this] { follow(); });

    // The storage facade once the preference store is there: the panel is built on a click,
    // and the store's first read happens on the next turn of the event loop.
    QTimer::singleShot(0, this, [this] {
        m_storage = std::make_shared<StorageService>();
        // Read and kept, but the panel always starts on the shortcut page.
        m_lastRoute = m_storage->getFloatingBallLastRoute().value_or(kShortcutRoute);
        update();
    });

    // The connection above reports only later changes, so follow() takes over the state as it is
    // now. relayout() comes first and reaches resizeEvent(), which uses m_handle, so the handle
    // must have been created by then.
    relayout();
    follow();
    playEntrance();
}

FloatingPanelDialog::~FloatingPanelDialog() = default;

void FloatingPanelDialog::retranslate()
{
    m_home->setToolTip(T::pick("快捷方式", "Shortcut"));
    // The buttons show no text, so the tooltip also serves as the name that assistive tools read.
    m_home->setAccessibleName(m_home->toolTip());
    m_minimize->setToolTip(T::pick("最小化", "Minimize"));
    m_minimize->setAccessibleName(m_minimize->toolTip());
}

bool FloatingPanelDialog::isEntering() const
{
    // The animation object stays after it has finished, so its state must be asked and not just
    // the pointer.
    return m_entrance && m_entrance->state() == QAbstractAnimation::Running;
}

// Brings the panel in line with the controller. It is laid out and raised above its siblings
// before it is shown, so it does not first appear at an old place.
void FloatingPanelDialog::follow()
{
    const bool open = FloatingBallController::instance().panelOpen();
    if (open) {
        relayout();
        raise();
    }
    setVisible(open);
}

void FloatingPanelDialog::playEntrance()
{
    // Keeps the entrance to one run per panel; showing the panel again later does not replay it.
    if (m_entrances > 0)
        return;
    ++m_entrances;
    auto *effect = new EntranceEffect(this);
    // The widget takes ownership of the effect, and setting nullptr when the animation finishes
    // deletes it.
    setGraphicsEffect(effect);
    m_entrance = new QVariantAnimation(this);
    m_entrance->setDuration(Intervals::current().panelEntranceMs);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    m_entrance->setEasingCurve(QEasingCurve::OutCubic);
    // With the effect as context object, this connection ends when the effect is deleted, so the
    // lambda cannot use a dangling pointer.
    connect(m_entrance, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant &value) { effect->setProgress(value.toDouble()); });
    connect(m_entrance, &QVariantAnimation::finished, this,
            [this] { setGraphicsEffect(nullptr); }); // drawn directly from now on
    m_entrance->start();
}

// The size as a share of the layer: with the initial fractions 0.8 and 0.6, a layer of 1000 x 800
// gives 800 x 480. Only sensible with a parent, which the methods that lay out, move and resize
// check before they get here.
QSizeF FloatingPanelDialog::wantedSize() const
{
    const QSize window = parentWidget() ? parentWidget()->size() : QSize();
    return {window.width() * m_widthFraction, window.height() * m_heightFraction};
}

QPointF FloatingPanelDialog::shownTopLeft() const
{
    // Before the first placement the answer is the centred corner: a panel of 800 x 480 in a layer
    // of 1000 x 800 starts at (100, 160).
    if (m_positioned)
        return m_position;
    const QSize window = parentWidget() ? parentWidget()->size() : QSize();
    const QSizeF size = wantedSize();
    return {(window.width() - size.width()) / 2, (window.height() - size.height()) / 2};
}

void FloatingPanelDialog::relayout()
{
    QWidget *layer = parentWidget();
    if (!layer)
        return;
    const double W = layer->width();
    const double H = layer->height();
    // A layer without a size yet must not fix the position, or the panel would keep a centre
    // computed from nothing. It stays unpositioned until a later call finds a real size.
    if (W <= 0 || H <= 0)
        return;
    if (!m_positioned) {
        // Centred at first; from then on the panel stays where it is put.
        m_position = shownTopLeft();
        m_positioned = true;
    }
    const QSizeF size = wantedSize();
    const double left = m_position.x();
    const double top = m_position.y();
    // A window that shrank leaves no negative margin: the panel is cut to what fits.
    const double right = std::clamp(W - size.width() - left, 0.0, W);
    const double bottom = std::clamp(H - size.height() - top, 0.0, H);
    const QRectF box(left, top, std::max(0.0, W - left - right), std::max(0.0, H - top - bottom));
    // Only the box is rounded to whole pixels; m_position keeps its fractions, so small steps are
    // not lost to rounding.
    setGeometry(box.toRect());
}

void FloatingPanelDialog::moveBy(const QPointF &delta)
{
    QWidget *layer = parentWidget();
    if (!layer)
        return;
    const QSizeF size = wantedSize();
    const QPointF moved = shownTopLeft() + delta;
    // In a layer 1000 wide a panel 800 wide can have its left edge from 0 to 200: from 100, a step
    // of 150 ends at 200. The part beyond the edge is dropped, so a following step of -10 moves
    // the panel to 190 at once. The inner max keeps the upper bound from going below the lower
    // one, which std::clamp does not allow.
    m_position = {std::clamp(moved.x(), 0.0, std::max(0.0, layer->width() - size.width())),
                  std::clamp(moved.y(), 0.0, std::max(0.0, layer->height() - size.height()))};
    m_positioned = true;
    relayout();
}

void FloatingPanelDialog::resizeBy(const QPointF &delta)
{
    QWidget *layer = parentWidget();
    // The steps are divided by the layer's size below, so it must not be zero.
    if (!layer || layer->width() <= 0 || layer->height() <= 0)
        return;
    const double W = layer->width();
    const double H = layer->height();
    // Pixels become a share of the layer: in one 1000 wide, a step of -100 takes 0.8 to 0.7. Since
    // a share is kept, the panel's size later follows the window's.
    m_widthFraction = std::clamp(m_widthFraction + delta.x() / W, kMinFraction, kMaxFraction);
    m_heightFraction = std::clamp(m_heightFraction + delta.y() / H, kMinFraction, kMaxFraction);
    // Read after the fractions have changed, so a panel not yet positioned is centred for its new
    // size.
    const QPointF topLeft = shownTopLeft();
    // Growing can push the far edge out, so the corner gives way: at left 300 in a layer 1000
    // wide, growing from 0.7 to 0.8 lowers the limit to 200 and the panel moves there. The limit
    // cannot be negative, as no fraction exceeds kMaxFraction.
    m_position = {std::clamp(topLeft.x(), 0.0, W - m_widthFraction * W),
                  std::clamp(topLeft.y(), 0.0, H - m_heightFraction * H)};
    m_positioned = true;
    relayout();
}

void FloatingPanelDialog::goRoot()
{
    m_navigator->removeAllAndPushNamed(kShortcutRoute);
    // Home can be clicked before the facade exists; the route is then simply not written.
    if (m_storage)
        m_storage->setFloatingBallLastRoute(); // not awaited
    update();
}

// Runs up to the co_await within the caller's click, so the panel state changes before the call
// returns. After the wait it uses no member of the panel.
QCoro::Task<void> FloatingPanelDialog::minimize()
{
    // Asked first: hiding the panel must not change the answer.
    const bool requesting = ChatDetailPage::anyRequesting();
    // The panel is not hidden directly: the controller's panelOpenChanged signal leads to
    // follow(), which hides it.
    FloatingBallController::instance().setPanelOpen(false);
    if (!requesting)
        co_return;
    // The question belongs to the main window (the panel is hidden by now).
    AppNavigator *root = AppNavigator::instance();
    // Without a main navigator the panel itself has to serve as the question's context.
    QWidget *context = root ? static_cast<QWidget *>(root) : this;
    const bool refresh = co_await ChatDetailPage::confirmRefreshIfRequesting(context);
    if (refresh)
        ChatDetailPage::refreshActive();
}

void FloatingPanelDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its line, so the box is drawn in by half the border: the line runs at 1
    // and the 2 wide pen covers 0 to 2, all inside the widget.
    const QRectF box = QRectF(rect()).adjusted(kBorderWidth / 2.0, kBorderWidth / 2.0,
                                               -kBorderWidth / 2.0, -kBorderWidth / 2.0);
    painter.setPen(QPen(QColor(255, 255, 255, int(0.22 * 255)), kBorderWidth));
    painter.setBrush(QColor(0, 0, 0, 0xDD));
    painter.drawRoundedRect(box, kRadius, kRadius);
}

void FloatingPanelDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The header texts are set once per language, so a change of language has to set them again.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void FloatingPanelDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The content is cut to the rounded corners.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    // Measured from the bottom-right corner inside the border: in a panel of 800 x 480 the handle
    // is at 800 - 2 - 6 - 18 = 774 and 480 - 2 - 6 - 18 = 454.
    m_handle->move(width() - kBorderWidth - kHandleInset - kHandleSize,
                   height() - kBorderWidth - kHandleInset - kHandleSize);
    // The navigator's area also covers this corner; raised, the handle stays on top and gets the
    // mouse there.
    m_handle->raise();
}

} // namespace vanti::ui
