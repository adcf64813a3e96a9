#include "ui/shell/ToastOverlay.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ColorScheme.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToastClearance.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

namespace vanti::ui {

namespace {
constexpr int kToastMargin = 16;
constexpr int kBottomGap = 24;
constexpr int kMaxWidth = 560;
const QString kLayerName = QStringLiteral("toastOverlay");

// Menus and tool tips are not where the user works: the window they opened from is.
bool isTransient(const QWidget *window)
{
    return window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip;
}

// The narrowest a toast is drawn, and the window that can hold it with its margins.
constexpr int kMinWidth = 120;
// A window shorter than this (a typed confirmation, a message box) holds little more than its
// field and buttons, and a toast floated near its bottom would cover what the user needs next.
constexpr int kMinHeight = 200;

bool tooSmall(const QWidget *window)
{
    return window->width() < kMinWidth + 2 * kToastMargin || window->height() < kMinHeight;
}

// Whether `window` is `owner` or a window opened from it (at any depth).
bool belongsTo(const QWidget *window, const QWidget *owner)
{
    for (const QWidget *w = window; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == owner)
            return true;
    return false;
}
} // namespace

ToastOverlay::ToastOverlay(QWidget *parent) : QWidget(parent)
{
    build();
    m_lastActive = QGuiApplication::focusWindow();
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window)
            m_lastActive = window;
    });
    ToastUtils::setMessenger(this);
    ToastUtils::showNotifierRequests();
}

ToastOverlay::ToastOverlay(QWidget *window, WindowLayer) : QWidget(window)
{
    build();
}

void ToastOverlay::build()
{
    setObjectName(kLayerName);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->setSpacing(8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("toastText"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_text, 1);
    m_action = new QPushButton(this);
    m_action->setFlat(true);
    m_action->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_action);
    m_dismiss = new QToolButton(this);
    m_dismiss->setText(QStringLiteral("✕"));
    m_dismiss->setAutoRaise(true);
    layout->addWidget(m_dismiss);
    hide();

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [] { ToastUtils::hideCurrentSnackBar(); });
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The action may show another toast; take a copy of it first.
        const auto action = m_toast.action;
        if (action)
            action();
    });
    connect(m_dismiss, &QToolButton::clicked, this, [] { ToastUtils::hideCurrentSnackBar(); });
    parentWidget()->installEventFilter(this);
    for (QObject *sibling : parentWidget()->children())
        watchSibling(sibling);
}

ToastOverlay::~ToastOverlay()
{
    if (ToastUtils::messenger() == this)
        ToastUtils::setMessenger(nullptr);
}

QString ToastOverlay::shownText() const
{
    return isVisible() ? m_text->text() : QString();
}

QColor ToastOverlay::backgroundColor() const
{
    QColor base;
    switch (m_toast.kind) {
    case Toast::Info:
        base = Qt::black;
        break;
    case Toast::Warning:
    case Toast::Error:
        base = ShellTheme::scheme().error;
        break;
    case Toast::Persistent:
        base = m_toast.background;
        break;
    }
    // Drawn at 90 % opacity whatever opacity the colour has.
    base.setAlphaF(0.9f);
    return base;
}

QColor ToastOverlay::textColor() const
{
    // White on the light error colour of the dark theme, or a caller's pale background, would
    // be hard to read: the text turns dark there.
    const QColor wanted =
        m_toast.kind == Toast::Persistent ? m_toast.foreground : QColor(Qt::white);
    return readableTextColor(backgroundColor(), wanted);
}

ToastOverlay *ToastOverlay::shownLayer() const
{
    return m_shown && m_shown->isVisible() ? m_shown.data() : nullptr;
}

QWidget *ToastOverlay::targetWindow() const
{
    // While no window is active (between a dialog that has just closed and the window the
    // window system activates next, or while the user is in another application) the toast
    // goes where the user was last, not to the main window behind it.
    QWidget *target = QApplication::activeWindow();
    if (!target && m_lastActive) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        const auto last = std::find_if(windows.cbegin(), windows.cend(), [this](QWidget *w) {
            return w->windowHandle() == m_lastActive;
        });
        target = last != windows.cend() ? *last : nullptr;
    }
    // While a modal window is open the user can work in nothing else (but windows opened from
    // it): a toast then shows there, even where the window system reports the window behind
    // it active (a focus that follows the pointer, or one not moved yet), or none.
    if (QWidget *modal = QApplication::activeModalWidget();
        modal && modal->isVisible() && !belongsTo(target, modal))
        target = modal;
    // A pop-up hands the toast to the window it belongs to; so does a dialog that has closed:
    // a toast that tells how the dialog's choice went belongs to the window it came from; and
    // so does a window too small to hold one beside its content (a busy spinner's, a short
    // dialog's).
    while (target && (isTransient(target) || !target->isVisible() || tooSmall(target)))
        target = target->parentWidget() ? target->parentWidget()->window() : nullptr;
    return target ? target : window();
}

ToastOverlay *ToastOverlay::layerFor(QWidget *window)
{
    if (window == this->window())
        return this;
    if (auto *layer = window->findChild<ToastOverlay *>(kLayerName, Qt::FindDirectChildrenOnly))
        return layer;
    return new ToastOverlay(window, WindowLayer{});
}

void ToastOverlay::showToast(const Toast &toast)
{
    hideCurrentToast();
    m_shown = layerFor(targetWindow());
    m_shown->present(toast);
}

void ToastOverlay::present(const Toast &toast)
{
    m_timer.stop();
    m_toast = toast;
    const QString fgName = textColor().name(QColor::HexArgb);
    m_text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(fgName));
    PlainText::set(m_text, toast.text);
    const bool persistent = toast.kind == Toast::Persistent;
    m_action->setVisible(persistent && !toast.actionLabel.isEmpty());
    m_action->setText(toast.actionLabel);
    m_action->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                       " font-weight: bold; padding: 4px 10px; }")
            .arg(fgName));
    // Persistent toasts can be dismissed (the desktop's swipe-away).
    m_dismiss->setVisible(persistent);
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(fgName));
    m_dismiss->setToolTip(T::pick("关闭", "Dismiss"));
    place();
    show();
    raise();
    update();
    if (toast.durationMs > 0)
        m_timer.start(toast.durationMs);
}

void ToastOverlay::hideCurrentToast()
{
    m_timer.stop();
    hide();
    if (ToastOverlay *other = std::exchange(m_shown, nullptr); other && other != this) {
        other->m_timer.stop();
        other->hide();
    }
}

void ToastOverlay::clearToasts()
{
    hideCurrentToast();
}

void ToastOverlay::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    const int width = std::min(kMaxWidth, std::max(kMinWidth, host->width() - 2 * kToastMargin));
    layout()->activate();
    const int height =
        std::max(48, layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width)
                                                         : sizeHint().height());
    // Float above the page's bottom bar and input box when it has them, as above the bottom
    // edge otherwise; a page too short for that keeps the toast inside it.
    int bottom = host->height();
    for (QWidget *kept : host->findChildren<QWidget *>()) {
        if (ToastClearance::isKeptClear(kept) && kept->isVisibleTo(host))
            bottom = std::min(bottom, kept->mapTo(host, QPoint(0, 0)).y());
    }
    const int top = std::max(kToastMargin, bottom - kBottomGap - height);
    setGeometry((host->width() - width) / 2, std::min(top, host->height() - height), width, height);
}

void ToastOverlay::watchSibling(QObject *sibling)
{
    if (sibling != this && sibling->isWidgetType())
        sibling->installEventFilter(this);
}

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize && isVisible())
            place();
        // A window's own children are raised above the layer as they appear; keep it on top.
        if (event->type() == QEvent::ChildAdded) {
            watchSibling(static_cast<QChildEvent *>(event)->child());
            if (isVisible())
                raise();
        }
    } else if (event->type() == QEvent::ZOrderChange && isVisible() &&
               watched->parent() == parentWidget()) {
        // A page that raises its own floating buttons (on a resize, say) must not draw them
        // over the toast's text.
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, backgroundColor());
}

} // namespace vanti::ui
