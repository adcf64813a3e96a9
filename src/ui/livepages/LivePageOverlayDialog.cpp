#include "ui/livepages/LivePageOverlayDialog.h"

#include "core/livepages/LivePageBridgeHost.h"
#include "core/livepages/LivePageEnvironment.h"
#include "core/livepages/LivePageInjector.h"
#include "core/net/PageRequestGuard.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/WebPageView.h"
#include "ui/livepages/LivePageBridgeObject.h"
#include "ui/livepages/LivePageErrorPanel.h"
#include "ui/settings/SettingsHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vanti::ui {

namespace {

constexpr int kCloseSize = 32;
constexpr int kDotSize = 12;
// A load still going this long says what it waits for; nothing waits for that line, so tests
// simply wait for it to appear.
constexpr int kLoadingNoticeMs = 1000;
constexpr qreal kCornerRadius = 16;
// How long the engine's first start waits for the overlay to be on screen (a window that is
// never drawn, as a minimised one, does not hold it longer), looking every frame.
constexpr int kFirstPaintWaitMs = 1000;
constexpr int kPaintPollMs = 16;
// How long after an answer a loading page is asked again whether its document is parsed.
constexpr int kShownPollMs = 50;
// The questions asked of one document at most (about half a minute of asking): a page whose
// document never says it is parsed shows once its load ends.
int g_shownQuestionLimit = 600;

// The page area: the rounded, near-opaque ground the page is drawn on.
class PageArea : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The page's own drawing keeps to the curved corners.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ground = ShellTheme::scheme().surface;
        ground.setAlphaF(0.96f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ground);
        painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    }
};

// The plate under the progress indicator.
class Plate : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor plate = ShellTheme::scheme().surfaceContainerHigh;
        plate.setAlphaF(0.5f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(plate);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// Web, mail and nothing else leave the app, and only when the user clicked them.
bool opensOutside(const WebPageView::Navigation &navigation)
{
    const QString scheme = navigation.url.scheme().toLower();
    return navigation.userInitiated && navigation.kind == WebPageView::Navigation::Kind::LinkClicked &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("mailto"));
}

} // namespace

int LivePageOverlayDialog::pageAreaHeight(int screenHeight)
{
    return std::max(200, std::min(kPageHeight, int(screenHeight * 0.85)));
}

QSize LivePageOverlayDialog::frameSize(const QSize &screen)
{
    return QSize(std::max(0, screen.width() - 2 * kInsetX),
                 pageAreaHeight(screen.height()) + kCloseBand);
}

LivePageOverlayDialog::LivePageOverlayDialog(Inputs inputs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("livePageOverlayDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(m_inputs.name.isEmpty() ? m_inputs.slug : m_inputs.name);
    m_currentSlug = m_inputs.slug;
    m_currentName = m_inputs.name;
    m_currentHtml = m_inputs.htmlCode;
    m_currentData = m_inputs.data.is_object() ? m_inputs.data : Record::object();

    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("livePageFrame"));
    m_pageArea = new PageArea(m_frame);
    m_pageArea->setObjectName(QStringLiteral("livePageArea"));

    m_close = new QToolButton(m_frame);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setToolTip(T::pick("关闭", "Close"));
    m_close->setIcon(ShellTheme::icon(QStringLiteral("close"), ShellTheme::scheme().onSurface, 18));
    m_close->setIconSize(QSize(18, 18));
    m_close->setFixedSize(kCloseSize, kCloseSize);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; }"
                       "QToolButton:hover { background: %3; }")
            .arg(kCloseSize / 2)
            .arg(ShellTheme::scheme().surfaceContainerHigh.name(),
                 ShellTheme::scheme().outlineVariant.name()));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);

    m_plate = new Plate(m_pageArea);
    m_plate->setObjectName(QStringLiteral("loadingPlate"));
    m_plate->setFixedSize(72, 72);
    auto *plateLayout = new QVBoxLayout(m_plate);
    m_spinner = new BusySpinner(m_plate, 36);
    plateLayout->addWidget(m_spinner, 0, Qt::AlignCenter);

    // The first page of a view can take many seconds on a busy machine while the web engine
    // starts; a spinner alone then looks like a hang.
    m_loadingNotice = new QLabel(m_pageArea);
    m_loadingNotice->setObjectName(QStringLiteral("loadingNotice"));
    m_loadingNotice->setTextFormat(Qt::PlainText);
    m_loadingNotice->setAlignment(Qt::AlignCenter);
    m_loadingNotice->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                       .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    m_loadingNotice->hide();
    m_loadingNoticeTimer.setSingleShot(true);
    connect(&m_loadingNoticeTimer, &QTimer::timeout, this, &LivePageOverlayDialog::showLoadingNotice);
    m_shownPoll.setInterval(kShownPollMs);
    m_shownPoll.setSingleShot(true);
    connect(&m_shownPoll, &QTimer::timeout, this, &LivePageOverlayDialog::askWhetherShown);

    m_dot = new QToolButton(m_pageArea);
    m_dot->setObjectName(QStringLiteral("errorDot"));
    m_dot->setFixedSize(kDotSize, kDotSize);
    m_dot->setCursor(Qt::PointingHandCursor);
    m_dot->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; "
                                        "background: #E53935; }")
                             .arg(kDotSize / 2));
    m_dot->hide();
    connect(m_dot, &QToolButton::clicked, this, &LivePageOverlayDialog::toggleErrorPanel);

    m_panel = new LivePageErrorPanel(m_pageArea);
    m_panel->hide();
    connect(m_panel, &LivePageErrorPanel::copyRequested, this, &LivePageOverlayDialog::copyErrors);
    connect(m_panel, &LivePageErrorPanel::clearRequested, this, &LivePageOverlayDialog::clearErrors);

    m_window = parent ? parent->window() : nullptr;
    if (m_window)
        m_window->installEventFilter(this);
    followParentWindow();
    startLoading();
    // The engine starts with the first view: that is said from the start, not a moment later.
    if (!WebPageViewFactory::isReady())
        showLoadingNotice();

    // The environment is read once the overlay is up; the view appears when it is there.
    QMetaObject::invokeMethod(
        this, [this] { loadEnvironment(); }, Qt::QueuedConnection);
}

LivePageOverlayDialog::~LivePageOverlayDialog()
{
    if (m_bridge)
        m_bridge->close();
}

QString LivePageOverlayDialog::unavailableText()
{
    return T::pick("此系统无法打开 LivePage（没有网页视图）",
                   "LivePages cannot open on this system (no web view)");
}

LivePageOverlayDialog *LivePageOverlayDialog::show(Inputs inputs, QWidget *parent)
{
    auto *dialog = new LivePageOverlayDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->QDialog::open();
    return dialog;
}

namespace {

LivePageOverlayDialog::EnvironmentLoader &environmentLoader()
{
    static LivePageOverlayDialog::EnvironmentLoader loader;
    return loader;
}

} // namespace

void LivePageOverlayDialog::setEnvironmentLoader(EnvironmentLoader loader)
{
    environmentLoader() = std::move(loader);
}

namespace {

std::optional<CheckedRequest::Network> &bridgeNetwork()
{
    static std::optional<CheckedRequest::Network> network;
    return network;
}

} // namespace

void LivePageOverlayDialog::setBridgeNetworkForTests(std::optional<CheckedRequest::Network> network)
{
    bridgeNetwork() = std::move(network);
}

CheckedRequest::Network LivePageOverlayDialog::network()
{
    return bridgeNetwork() ? *bridgeNetwork() : CheckedRequest::systemNetwork();
}

void LivePageOverlayDialog::done(int result)
{
    m_closed = true;
    // Requests of the page under way end; their replies are dropped.
    if (m_bridge)
        m_bridge->close();
    QDialog::done(result);
}

QCoro::Task<void> LivePageOverlayDialog::loadEnvironment()
{
    if (m_closed)
        co_return;
    QPointer<LivePageOverlayDialog> self(this);
    const QString chatId = m_inputs.chatId;
    std::optional<Record> chatEnvironment;
    if (m_inputs.chatEnvironment.is_object() && !m_inputs.chatEnvironment.empty())
        chatEnvironment = m_inputs.chatEnvironment;
    const EnvironmentLoader loader =
        environmentLoader() ? environmentLoader() : EnvironmentLoader(&LivePageEnvironment::load);
    auto loading = loader(chatId, chatEnvironment);
    Record environment = co_await std::move(loading);
    // Closed meanwhile: the result belongs to nobody.
    if (!self || m_closed)
        co_return;
    m_mergedEnvironment = std::move(environment);
    m_injectedHtml =
        LivePageInjector::inject(m_currentHtml, m_currentData, m_mergedEnvironment, LivePageBridgeHost::script());
    // The hosts the document names are checked before it loads: its requests to a name
    // without a verdict would be refused.
    m_guard = std::make_shared<PageRequestGuard>(network());
    auto preparing = m_guard->prepare(PageRequestGuard::addressesIn(m_injectedHtml));
    co_await std::move(preparing);
    if (!self || m_closed)
        co_return;
    if (!WebPageViewFactory::isReady()) {
        // The overlay with its notice is on screen before the engine starts, which holds this
        // thread a moment even when its library was read on a worker.
        for (int waited = 0; !m_painted && waited < kFirstPaintWaitMs; waited += kPaintPollMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(kPaintPollMs));
            if (!self || m_closed)
                co_return;
        }
        auto starting = WebPageViewFactory::prepare();
        co_await std::move(starting);
        if (!self || m_closed)
            co_return;
    }
    becomeReady();
}

void LivePageOverlayDialog::becomeReady()
{
    m_ready = true;
    WebPageView::Options options;
    options.transparentBackground = true;
    m_view = WebPageViewFactory::create(options, m_pageArea);
    if (!m_view) {
        showNotice();
        return;
    }
    m_view->setObjectName(QStringLiteral("livePageView"));
    LivePageBridgeHost::Hooks hooks;
    QPointer<LivePageOverlayDialog> self(this);
    hooks.appendError = [self](const LivePageJsError &error) {
        if (self)
            self->appendError(error);
    };
    hooks.switchPage = [self](const LivePageConfig &page, const Record &data) {
        if (self)
            self->switchPage(page, data);
    };
    LivePageBridgeHost::Options bridgeOptions;
    bridgeOptions.network = network();
    m_bridge = std::make_shared<LivePageBridgeHost>(m_inputs.chatId, m_inputs.apiConfig, std::move(hooks),
                                                    std::move(bridgeOptions));
    m_view->registerBridgeObject(LivePageBridgeHost::channelObjectName(),
                                 new LivePageBridgeObject(m_bridge, m_view));
    // The document is the app's own load; the page itself never goes elsewhere in this
    // window. A link the user clicked to the web or to mail opens outside.
    m_view->setNavigationFilter([self](const WebPageView::Navigation &navigation) {
        if (self && opensOutside(navigation))
            self->openOutside(navigation.url);
        return !navigation.newWindow && navigation.kind == WebPageView::Navigation::Kind::Typed;
    });
    m_view->setRequestFilter(
        [guard = m_guard](const QUrl &url, WebPageView::Resource) { return guard->allows(url); });
    connect(m_view.data(), &WebPageView::loadFinished, this, [this](bool) { pageLoaded(); });
    connect(m_view.data(), &WebPageView::renderProcessEnded, this,
            [this](const QString &status, int exitCode) {
                qCWarning(lcUi).noquote() << "[LivePage] page process ended:" << status << exitCode;
                showNotice();
            });
    m_view->setDocument(m_injectedHtml, QUrl(QStringLiteral("about:blank")));
    watchForShownPage();
    m_view->show();
    placeChildren();
}

void LivePageOverlayDialog::showNotice()
{
    m_loading = false;
    if (m_view) {
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (!m_notice) {
        m_notice = new QLabel(unavailableText(), m_pageArea);
        m_notice->setObjectName(QStringLiteral("livePageUnavailable"));
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setWordWrap(true);
        m_notice->setAlignment(Qt::AlignCenter);
        QFont font = m_notice->font();
        font.setPixelSize(15);
        m_notice->setFont(font);
    }
    m_notice->show();
    placeChildren();
}

void LivePageOverlayDialog::switchPage(const LivePageConfig &page, const Record &data)
{
    if (m_closed || !m_view)
        return;
    m_currentSlug = page.slug;
    m_currentName = page.name;
    m_currentHtml = page.htmlCode;
    m_currentData = data;
    m_injectedHtml =
        LivePageInjector::inject(m_currentHtml, m_currentData, m_mergedEnvironment, LivePageBridgeHost::script());
    startLoading();
    showSwitchedPage();
}

QCoro::Task<void> LivePageOverlayDialog::showSwitchedPage()
{
    QPointer<LivePageOverlayDialog> self(this);
    const QString html = m_injectedHtml;
    auto preparing = m_guard->prepare(PageRequestGuard::addressesIn(html));
    co_await std::move(preparing);
    // Closed, or switched again meanwhile: the later page is the one shown.
    if (!self || m_closed || !m_view || m_injectedHtml != html)
        co_return;
    m_view->setDocument(html, QUrl(QStringLiteral("about:blank")));
    watchForShownPage();
}

QCoro::Task<void> LivePageOverlayDialog::openOutside(QUrl url)
{
    // Mail goes to the mail program; a web address only when it leads off this machine and
    // the local network, by what its name resolves to.
    if (url.scheme().toLower() != QLatin1String("mailto")) {
        QPointer<LivePageOverlayDialog> self(this);
        const std::shared_ptr<PageRequestGuard> guard = m_guard;
        const QList<QUrl> urls{url};
        auto checking = guard->prepare(urls);
        co_await std::move(checking);
        const PageRequestGuard::Verdict verdict = guard->verdictOf(url);
        if (verdict != PageRequestGuard::Verdict::Allowed) {
            // A name that did not resolve (or whose check did not answer) may lead anywhere:
            // not opened, and said so, rather than told as a local one.
            const bool unchecked = verdict == PageRequestGuard::Verdict::Unchecked;
            qCWarning(lcUi).noquote()
                << (unchecked ? "[LivePage] link that could not be checked not opened:"
                              : "[LivePage] link to this machine or the local network not opened:")
                << url.toDisplayString();
            if (self) {
                ToastUtils::showError(
                    unchecked ? T::pick("无法检查该链接，未打开",
                                        "The link could not be checked and was not opened")
                              : T::pick("链接指向本机或局域网，未打开",
                                        "The link leads to this computer or the local "
                                        "network and was not opened"));
            }
            co_return;
        }
    }
    SettingsHooks::openUrl(url.toString());
}

void LivePageOverlayDialog::showLoadingNotice()
{
    if (!m_loading)
        return;
    m_loadingNotice->setText(m_viewHasLoaded
                                 ? T::pick("正在加载页面...", "Loading the page...")
                                 : T::pick("正在启动页面视图...", "Starting the page view..."));
    placeChildren();
}

void LivePageOverlayDialog::startLoading()
{
    m_loading = true;
    m_loadingNotice->clear();
    m_loadingNoticeTimer.start(kLoadingNoticeMs);
    placeChildren();
}

void LivePageOverlayDialog::pageLoaded()
{
    m_shownPoll.stop();
    m_loading = false;
    m_viewHasLoaded = true;
    placeChildren();
}

void LivePageOverlayDialog::setShownQuestionLimit(int questions)
{
    g_shownQuestionLimit = questions;
}

void LivePageOverlayDialog::watchForShownPage()
{
    ++m_documentGeneration;
    m_shownQuestions = 0;
    // A question about the earlier document still waits for its answer: the next one is
    // asked after it, never beside it.
    if (!m_askingWhetherShown)
        m_shownPoll.start();
}

void LivePageOverlayDialog::askWhetherShown()
{
    if (!m_view || !m_loading || m_askingWhetherShown || m_shownQuestions >= g_shownQuestionLimit)
        return;
    // The load ends when the last picture or script of the page has come or failed, which can
    // take minutes for a page naming many hosts; the page shows long before, once its document
    // is parsed. "interactive" is the new document's state: the view's first, empty document
    // is complete, and so is the page shown before (but for one switched away from while it
    // was still loading, which then stays a moment longer without the indicator).
    // One question at a time: a page whose script holds its thread answers late, and the next
    // question waits for that answer. The view answers what is still asked as it goes, with
    // the overlay then being destroyed: the guard reads dead from the start of that.
    const LifetimeToken::Guard alive = m_lifetime.guard();
    const quint64 generation = m_documentGeneration;
    ++m_shownQuestions;
    m_askingWhetherShown = true;
    m_view->runJavaScript(QStringLiteral("document.readyState"),
                          [this, alive, generation](const QVariant &state) {
                              if (!alive)
                                  return;
                              m_askingWhetherShown = false;
                              if (!m_loading)
                                  return;
                              if (generation == m_documentGeneration && state.toString() == u"interactive")
                                  pageLoaded();
                              else
                                  m_shownPoll.start();
                          });
}

bool LivePageOverlayDialog::isAskingWhetherShown() const
{
    return m_askingWhetherShown || m_shownPoll.isActive();
}

QString LivePageOverlayDialog::loadingNoticeText() const
{
    return m_loadingNotice->isHidden() ? QString() : m_loadingNotice->text();
}

bool LivePageOverlayDialog::isShowingNotice() const
{
    return m_notice && !m_notice->isHidden();
}

bool LivePageOverlayDialog::isErrorPanelShown() const
{
    return !m_panel->isHidden();
}

void LivePageOverlayDialog::appendError(const LivePageJsError &error)
{
    m_errors.append(error);
    refreshErrors();
}

void LivePageOverlayDialog::clearErrors()
{
    m_errors.clear();
    m_panel->hide();
    refreshErrors();
}

void LivePageOverlayDialog::toggleErrorPanel()
{
    m_panel->setVisible(m_panel->isHidden() && !m_errors.isEmpty());
    refreshErrors();
}

void LivePageOverlayDialog::refreshErrors()
{
    m_dot->setVisible(!m_errors.isEmpty());
    if (!m_panel->isHidden())
        m_panel->setErrors(m_errors);
    placeChildren();
}

void LivePageOverlayDialog::copyErrors()
{
    if (m_errors.isEmpty()) {
        ToastUtils::showInfo(QStringLiteral("No errors"));
        return;
    }
    QStringList lines;
    lines.reserve(m_errors.size());
    for (const LivePageJsError &error : std::as_const(m_errors))
        lines << error.format();
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    ToastUtils::showInfo(QStringLiteral("Copied"));
}

void LivePageOverlayDialog::followParentWindow()
{
    const QRect area = m_window ? m_window->geometry()
                                : (QGuiApplication::primaryScreen()
                                       ? QGuiApplication::primaryScreen()->availableGeometry()
                                       : QRect(0, 0, 1280, 800));
    setGeometry(area);
}

void LivePageOverlayDialog::placeChildren()
{
    const QSize frame = frameSize(size());
    m_frame->setGeometry((width() - frame.width()) / 2, (height() - frame.height()) / 2,
                         frame.width(), frame.height());
    const QRect page(0, kCloseBand, frame.width(), frame.height() - kCloseBand);
    m_pageArea->setGeometry(page);
    m_close->move(frame.width() - kCloseSize, (kCloseBand - kCloseSize) / 2);
    const QRect inner = m_pageArea->rect();
    if (m_view)
        m_view->setGeometry(inner);
    if (m_notice)
        m_notice->setGeometry(inner.adjusted(24, 24, -24, -24));
    m_plate->move(inner.center() - m_plate->rect().center());
    m_plate->setVisible(m_loading);
    if (m_loading)
        m_plate->raise();
    const bool noticeShown = m_loading && !m_loadingNotice->text().isEmpty();
    if (noticeShown) {
        const int top = m_plate->geometry().bottom() + 12;
        m_loadingNotice->setGeometry(inner.left() + 16, top, inner.width() - 32,
                                     m_loadingNotice->sizeHint().height());
        m_loadingNotice->raise();
    }
    m_loadingNotice->setVisible(noticeShown);
    m_dot->move(inner.right() - 8 - kDotSize + 1, inner.bottom() - 8 - kDotSize + 1);
    m_dot->raise();
    if (!m_panel->isHidden()) {
        const QSize panel = m_panel->sizeFor(frame.width());
        m_panel->setGeometry(inner.right() - 8 - panel.width() + 1,
                             inner.bottom() - 40 - panel.height() + 1, panel.width(),
                             std::min(panel.height(), inner.height() - 48));
        m_panel->raise();
    }
}

void LivePageOverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 77));
    m_painted = true;
}

void LivePageOverlayDialog::mousePressEvent(QMouseEvent *event)
{
    // The backdrop closes the page, as it does for any dialog.
    if (event->button() == Qt::LeftButton && !m_frame->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void LivePageOverlayDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placeChildren();
}

bool LivePageOverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        followParentWindow();
    return QDialog::eventFilter(watched, event);
}

} // namespace vanti::ui
