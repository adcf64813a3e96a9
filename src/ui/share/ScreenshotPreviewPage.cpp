/*
 * Lets the user tick messages of a chat on a drawn preview, change its background, turn its pages
 * and start the export. The constructor sets up the canvas, builds the views and only then starts
 * _initServices(). The page's state lives in plain fields (loading, processing, hidden controls,
 * page numbers, ticks); the setters change a field and call refreshViews(), which derives the
 * visible widgets from them and ends by placing the floating ones. Ticks are held in
 * m_selectedMessages and copied to the canvas by applySelection(), so a change of ticks has to end
 * there.
 */
#include "ui/share/ScreenshotPreviewPage.h"

#include "core/chat/MessageManager.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/share/SharedConversation.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/share/SharePreviewRegion.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vanti::ui {

// fromRoute() repeats this path in its error text, so the two have to change together.
const char *const ScreenshotPreviewPage::kRoute = "/chat/share_preview";

namespace {

// The least height of the information bar; placeOverlays() lets it grow when its text wraps.
constexpr int kBottomBarHeight = 52;
constexpr int kPagerRight = 16;
// Measured from the bottom of the content, not from the bar: with a bar of 52 the pager ends 70 -
// 52 = 18 above it.
constexpr int kPagerBottom = 70;
const QColor kShade(0, 0, 0, 222); // 87 % black

// A turning arc, for as long as it is shown.
class Spinner : public QWidget
{
public:
    // Keeps no angle of its own: the timer only asks for repaints, and the arc is left to
    // ChatPaint::spinner(). Mouse events pass through to the widget below.
    Spinner(int size, QColor color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(ChatPaint::kAnimationIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    }

protected:
    // The timer runs only between show and hide, so a hidden spinner causes no repaints.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A twelfth of the width but at least 2: a size of 40 gives about 3.3, a size of 16 would
        // give 1.3 and is raised to 2. The arc's box is inset by the same amount, which keeps the
        // stroke inside the widget.
        const qreal line = std::max<qreal>(2, width() / 12.0);
        ChatPaint::spinner(painter, QRectF(rect()).adjusted(line, line, -line, -line), m_color,
                           line);
    }

private:
    QColor m_color;
    QTimer m_timer;
};

// The information bar over the bottom of the picture, on a gradient into black.
class BottomBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, Qt::transparent);
        shade.setColorAt(1, kShade);
        painter.fillRect(rect(), shade);
    }
};

// The radius of 18 is half the fixed size of 36, which makes the button a circle; change both
// together. The colours are written into the style sheet as text when the button is made, so a
// later change of scheme does not reach an existing button. The button shows only an icon, hence
// the tool tip doubles as its accessible name.
QToolButton *pagerButton(const QString &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(ShellTheme::icon(icon, ShellTheme::scheme().onPrimaryContainer, 20));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    const ColorScheme &s = ShellTheme::scheme();
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: "
                                         "18px; } QToolButton:hover { background: %2; } "
                                         "QToolButton:disabled { background: rgba(158,158,158,128); }")
                              .arg(s.primaryContainer.name(), s.primaryContainer.lighter(120).name()));
    return button;
}

} // namespace

// m_style is initialised from m_inputs, not from the parameter, which has been moved from by then.
// This needs m_inputs to be declared before m_style in the class, since members are initialised in
// the order of their declaration.
ScreenshotPreviewPage::ScreenshotPreviewPage(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)),
      m_roleName(SharedConversation::placeholderRoleName()),
      m_userName(SharedConversation::defaultUserName()), m_style(m_inputs.style)
{
    setObjectName(QStringLiteral("screenshotPreviewPage"));
    // A page size of zero or less becomes 1, so a page holds at least one message.
    m_inputs.pageSize = std::max(1, m_inputs.pageSize);
    m_messageManager = MessageManager::forChat(m_inputs.chatId);
    m_canvas.setTheme(MarkdownTheme::current(this));
    m_canvas.setStyle(m_style);
    // The upper bound of bounded() is exclusive, so the result is 1 to kTextureCount; texture
    // indexes start at 1 here and in _switchToNextBackground().
    m_canvas.setBackgroundIndex(
        QRandomGenerator::global()->bounded(1, SharePreviewCanvas::kTextureCount + 1));
    // refreshViews() uses the widgets without checking them, so they must exist before any work
    // starts that may call one of the setters.
    buildViews();
    auto starting = _initServices();
    Q_UNUSED(starting);
}

ScreenshotPreviewPage::ScreenshotPreviewPage(const Record &chatRecord,
                                             std::function<void()> onShared, QWidget *parent)
    : ScreenshotPreviewPage(inputsFromChatRecord(chatRecord, std::move(onShared)), parent)
{
}

ScreenshotPreviewPage::~ScreenshotPreviewPage() = default;

ScreenshotPreviewPage::Inputs
ScreenshotPreviewPage::inputsFromChatRecord(const Record &chatRecord,
                                            std::function<void()> onShared)
{
    Inputs inputs;
    inputs.chatId = json::toText(json::valueOrNull(chatRecord, "id"));
    const Record role = json::valueOrNull(chatRecord, "role");
    // The tests run from left to right, so the id is read only once the role is known to be an
    // object that has one. Otherwise roleId keeps its initial value.
    if (role.is_object() && role.contains("id") && !role["id"].is_null())
        inputs.roleId = json::toText(role["id"]);
    inputs.onShared = std::move(onShared);
    inputs.pageSize = MessageManager::globalPageSize();
    inputs.style = SharePreviewStyle::fromChatRecord(chatRecord);
    return inputs;
}

// Builds the page from a chat id alone. A missing argument reads as an empty string, so it throws
// just as an empty id does. No role or style is filled in here; readRecordSettings is set instead.
// The page is made without passing a parent, so whoever receives it has to take ownership.
QWidget *ScreenshotPreviewPage::fromRoute(const QVariantMap &arguments)
{
    const QString chatId = arguments.value(QStringLiteral("chatId")).toString();
    if (chatId.isEmpty())
        throw std::invalid_argument("the route /chat/share_preview needs a chatId");
    Inputs inputs;
    inputs.chatId = chatId;
    inputs.pageSize = MessageManager::globalPageSize();
    inputs.readRecordSettings = true;
    inputs.onShared = [] { StorageService().incrementShareCount(); };
    return new ScreenshotPreviewPage(std::move(inputs));
}

void ScreenshotPreviewPage::installRoute()
{
    AppNavigator::registerRoute(QString::fromLatin1(kRoute), &ScreenshotPreviewPage::fromRoute);
}

void ScreenshotPreviewPage::buildViews()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_titleBar = new PageTitleBar(T::pick("分享预览", "Share preview"), this);
    m_titleBar->setTransparent(true);
    m_menuButton = m_titleBar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuButton->setObjectName(QStringLiteral("shareMenuButton"));
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("shareMenu"));
    menu->addAction(ShellTheme::icon(QStringLiteral("select_all")), T::pick("全选", "Select All"),
                    this, [this] { _selectAllMessages(); });
    menu->addAction(ShellTheme::icon(QStringLiteral("deselect")),
                    T::pick("取消全选", "Deselect All"), this, [this] { _deselectAllMessages(); });
    menu->addAction(ShellTheme::icon(QStringLiteral("copy")), T::pick("文本分享", "Share as text"),
                    this, [this] { _showTextShareDialog(); });
    connect(m_menuButton, &QToolButton::clicked, this, [this, menu] {
        // Starts at the button's lower right corner and steps back by the menu's width, so that
        // their right edges line up: a corner at x = 400 and a menu 150 wide put its left edge at
        // 250.
        menu->popup(m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height())) -
                    QPoint(menu->sizeHint().width(), 0));
    });
    m_shareButton = m_titleBar->addTextAction(T::pick("分享", "Share"));
    m_shareButton->setObjectName(QStringLiteral("shareButton"));
    m_shareButton->setIcon(ShellTheme::icon(QStringLiteral("share"), ShellTheme::scheme().onPrimary));
    connect(m_shareButton, &QPushButton::clicked, this, [this] {
        auto taking = _takeScreenshot();
        Q_UNUSED(taking);
    });
    root->addWidget(m_titleBar);

    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loading);
    m_spinner = new Spinner(40, ShellTheme::scheme().primary, loading);
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    // Added first and so at index 0, which is where refreshViews() looks for the loading view.
    m_body->addWidget(loading);

    m_content = new QWidget(m_body);
    // The information bar and the page buttons float over the picture: they follow the
    // content's own size, which the layout sets after the page's.
    m_content->installEventFilter(this);
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The picture scrolls in a view that lays out only the messages it shows.
    m_region = new SharePreviewRegion(m_canvas, m_content);
    // The starting value for a bar of the least height; placeOverlays() sets it again when the
    // bar's height changes.
    m_region->setBottomSpace(kBottomBarHeight + 24);
    contentLayout->addWidget(m_region);
    // value() answers false for an index outside the list, and setSelected() then turns that index
    // away, so a stale click does no harm.
    connect(m_region, &SharePreviewRegion::tickClicked, this, [this](int index) {
        setSelected(index, !m_selectedMessages.value(index));
    });
    connect(m_region, &SharePreviewRegion::backgroundClicked, this,
            &ScreenshotPreviewPage::_switchToNextBackground);

    m_bottomBar = new BottomBar(m_content);
    m_bottomBar->setObjectName(QStringLiteral("shareBottomBar"));
    auto *barLayout = new QHBoxLayout(m_bottomBar);
    barLayout->setContentsMargins(16, 14, 16, 10);
    m_bottomLabel = new QLabel(m_bottomBar);
    m_bottomLabel->setObjectName(QStringLiteral("shareBottomLabel"));
    m_bottomLabel->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    // The page is as narrow as the main window: the count and the hint wrap, never cut.
    m_bottomLabel->setWordWrap(true);
    barLayout->addWidget(m_bottomLabel, 1);
    m_bottomSpinner = new Spinner(16, Qt::white, m_bottomBar);
    barLayout->addWidget(m_bottomSpinner);

    // A child of the content but not in its layout, as is the bar: placeOverlays() alone gives
    // them their position.
    m_pager = new QWidget(m_content);
    m_pager->setObjectName(QStringLiteral("sharePager"));
    auto *pagerLayout = new QVBoxLayout(m_pager);
    pagerLayout->setContentsMargins(0, 0, 0, 0);
    pagerLayout->setSpacing(8);
    m_newerButton = pagerButton(QStringLiteral("chevron-up"),
                                T::pick("加载更新的消息", "Load newer messages"), m_pager);
    m_newerButton->setObjectName(QStringLiteral("newerPageButton"));
    m_pageLabel = new QLabel(m_pager);
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_pageLabel->setStyleSheet(QStringLiteral("color: white; font-weight: bold; background: "
                                              "rgba(0,0,0,138); border-radius: 12px; padding: 4px "
                                              "8px;"));
    m_olderButton = pagerButton(QStringLiteral("chevron-down"),
                                T::pick("加载更早的消息", "Load older messages"), m_pager);
    m_olderButton->setObjectName(QStringLiteral("olderPageButton"));
    pagerLayout->addWidget(m_newerButton, 0, Qt::AlignHCenter);
    pagerLayout->addWidget(m_pageLabel, 0, Qt::AlignHCenter);
    pagerLayout->addWidget(m_olderButton, 0, Qt::AlignHCenter);
    // Page numbers grow towards older messages, so the "newer" button goes to the previous page
    // and the "older" button to the next.
    connect(m_newerButton, &QToolButton::clicked, this, &ScreenshotPreviewPage::_loadPreviousPage);
    connect(m_olderButton, &QToolButton::clicked, this, &ScreenshotPreviewPage::_loadNextPage);

    m_body->addWidget(m_content);
    root->addWidget(m_body, 1);
    // Needs all the widgets above, so it stays last.
    refreshViews();
}

void ScreenshotPreviewPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Only watches: the answer comes from the base class, so the content still handles its own resize.
bool ScreenshotPreviewPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize)
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

QAbstractScrollArea *ScreenshotPreviewPage::scrollArea() const
{
    return m_region;
}

// Sizes the bar to its wrapped text and keeps the pager the same distance above it. With a bar of
// 80 the messages keep 80 + 24 = 104 free at the end, and the pager's bottom moves up to 70 + (80
// - 52) = 98, still 18 above the bar.
void ScreenshotPreviewPage::placeOverlays()
{
    if (!m_content)
        return;
    const QRect area = m_content->rect();
    // A wrapped hint makes the bar taller; the messages end above it and the pager stays
    // clear of it.
    const int barHeight =
        std::max(kBottomBarHeight, m_bottomBar->layout()->heightForWidth(area.width()));
    m_bottomBar->setGeometry(0, area.height() - barHeight, area.width(), barHeight);
    // This method runs on each refresh and resize, so the region is told only when the height has
    // really changed.
    if (barHeight != m_bottomBarHeight) {
        m_bottomBarHeight = barHeight;
        m_region->setBottomSpace(barHeight + 24);
    }
    // No layout sizes the pager, and its label widens as the numbers grow, say from "9/9" to
    // "10/12". The size must be settled before the move, which counts back from the right and
    // bottom edges.
    m_pager->adjustSize();
    m_pager->move(area.width() - kPagerRight - m_pager->width(),
                  area.height() - kPagerBottom - (barHeight - kBottomBarHeight) -
                      m_pager->height());
    // Both go above the scrolling picture, the pager last so that it stays on top where they meet.
    m_bottomBar->raise();
    m_pager->raise();
}

void ScreenshotPreviewPage::paintEvent(QPaintEvent *)
{
    // The page stands on the picture's texture, darkened under the title bar.
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    const QImage tile = SharePreviewCanvas::texture(m_canvas.backgroundIndex(), dpr);
    // The tile is measured in device pixels and the loops step in logical ones: a tile 512 pixels
    // wide advances by 256 at a ratio of 2.
    const QSizeF side = QSizeF(tile.size()) / dpr;
    for (qreal y = 0; y < height(); y += side.height())
        for (qreal x = 0; x < width(); x += side.width())
            painter.drawImage(QPointF(x, y), tile);
    // Fades out at one and a half times the title bar's height. Below that the gradient stays
    // transparent, so filling the whole page darkens only the top.
    QLinearGradient shade(0, 0, 0, m_titleBar->height() * 1.5);
    shade.setColorAt(0, kShade);
    shade.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), shade);
}

// Brings the widgets in line with the fields and changes none of the page's state flags, so it can
// be called after any change, in any order.
void ScreenshotPreviewPage::refreshViews()
{
    m_body->setCurrentWidget(m_isLoading ? static_cast<QWidget *>(m_body->widget(0)) : m_content);
    m_menuButton->setVisible(!m_hideControls);
    m_shareButton->setVisible(!m_hideControls);
    m_bottomBar->setVisible(!m_hideControls);
    m_pager->setVisible(!m_hideControls);
    m_bottomLabel->setText(bottomInfoText());
    m_bottomSpinner->setVisible(m_isProcessing);
    m_pageLabel->setText(pageLabelText());
    // Pages count from 0. With three pages, page 0 can only go older and page 2 only newer; with
    // one page, or none yet, both buttons are off.
    m_newerButton->setEnabled(m_currentPage >= 1);
    m_olderButton->setEnabled(m_currentPage < m_maxPage - 1);
    // Comes after the texts are set, since a new text may wrap differently and change the height
    // of the bar or the width of the pager.
    placeOverlays();
}

int ScreenshotPreviewPage::selectedCount() const
{
    return int(m_selectedMessages.count(true));
}

QString ScreenshotPreviewPage::bottomInfoText() const
{
    const QString n = QString::number(selectedCount());
    const QString m = QString::number(m_displayMessages.size());
    return T::isChinese() ? QStringLiteral("已选择 ") + n + QStringLiteral("/") + m +
                                QStringLiteral(" 条消息，点右上角图标导出")
                          : QStringLiteral("Selected ") + n + QStringLiteral("/") + m +
                                QStringLiteral(" messages, click the top right icon to export");
}

// The page index counts from 0 but is shown from 1: index 0 of 3 reads "1/3".
QString ScreenshotPreviewPage::pageLabelText() const
{
    return QString::number(m_currentPage + 1) + QStringLiteral("/") + QString::number(m_maxPage);
}

void ScreenshotPreviewPage::setLoading(bool loading)
{
    m_isLoading = loading;
    refreshViews();
}

void ScreenshotPreviewPage::setProcessing(bool processing)
{
    m_isProcessing = processing;
    refreshViews();
}

// Switches the page and the canvas together. While controls are hidden, setSelected() and
// _switchToNextBackground() refuse clicks, so the picture keeps its ticks and background. The
// region is laid out again after the canvas has changed mode, and the caller has to pass false
// afterwards to bring the controls back.
void ScreenshotPreviewPage::setHideControls(bool hide)
{
    m_hideControls = hide;
    m_canvas.setCaptureMode(hide);
    m_region->relayout();
    refreshViews();
}

// Copies each tick to the canvas message of the same index, so the list and the canvas's messages
// must be in the same order.
void ScreenshotPreviewPage::applySelection()
{
    for (int i = 0; i < m_selectedMessages.size(); ++i)
        m_canvas.setTicked(i, m_selectedMessages[i]);
    m_region->update();
    refreshViews();
}

void ScreenshotPreviewPage::setSelected(int index, bool selected)
{
    // Comes first because the list is indexed without a check below.
    if (index < 0 || index >= m_selectedMessages.size() || m_hideControls)
        return;
    // The limit holds only for a message that is not ticked yet: at the limit, unticking still
    // works and ticking a ticked message again gives no warning.
    if (selected && !m_selectedMessages[index] && selectedCount() >= kMaxSelected) {
        ToastUtils::showWarning(
            T::pick("最多只能选择100条消息", "You can only select up to 100 messages"));
        return;
    }
    m_selectedMessages[index] = selected;
    applySelection();
}

void ScreenshotPreviewPage::_selectAllMessages()
{
    // Ticks the first kMaxSelected messages and unticks the rest, so earlier ticks further down
    // are lost. With a limit of 100 and 130 messages, indexes 0 to 99 end up ticked. No warning is
    // shown.
    for (int i = 0; i < m_selectedMessages.size(); ++i)
        m_selectedMessages[i] = i < kMaxSelected;
    applySelection();
}

void ScreenshotPreviewPage::_deselectAllMessages()
{
    m_selectedMessages.fill(false);
    applySelection();
}

void ScreenshotPreviewPage::_switchToNextBackground()
{
    if (m_hideControls)
        return;
    // Runs through 1 to kTextureCount and round again: with five textures 1 becomes 2, and 5
    // becomes 5 % 5 + 1 = 1.
    m_canvas.setBackgroundIndex(m_canvas.backgroundIndex() % SharePreviewCanvas::kTextureCount + 1);
    // The page paints the texture behind the title bar itself, so it needs a repaint as well as
    // the region.
    update();
    m_region->update();
}

// The timer is tied to the page, so nothing runs if the page is destroyed during the pause.
void ScreenshotPreviewPage::_scrollToLatestMessage()
{
    // A moment for the new page to be laid out, then a smooth run to its end.
    QTimer::singleShot(Intervals::current().redrawPauseMs, this, [this] {
        QScrollBar *bar = m_region->verticalScrollBar();
        auto *animation = new QPropertyAnimation(bar, "value", this);
        animation->setDuration(Intervals::current().motionMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        // The maximum is taken once, when the run starts, and is not followed while the bar moves.
        animation->setEndValue(bar->maximum());
        // The messages laid out on the way correct their estimated heights: the run ends at
        // the end as it is then.
        connect(animation, &QAbstractAnimation::finished, m_region,
                &SharePreviewRegion::scrollToEnd);
        // The animation deletes itself when it stops; if the page goes first, it is deleted as the
        // page's child.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// A callback that throws a standard exception is only logged, so failing to count a share does not
// disturb the caller.
void ScreenshotPreviewPage::runShared() const
{
    if (!m_inputs.onShared)
        return;
    try {
        m_inputs.onShared();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "share counter failed:" << describeError(e);
    }
}

// The time in milliseconds sets the names of successive captures apart; two calls within the same
// millisecond would give the same path.
QString ScreenshotPreviewPage::screenshotPath()
{
    return AppPaths::temporaryDir() + QStringLiteral("/vanti_screenshot_") +
           QString::number(Clock::nowMs()) + QStringLiteral(".png");
}

} // namespace vanti::ui
