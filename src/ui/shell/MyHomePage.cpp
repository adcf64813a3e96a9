/*
 * Takes the user from a black splash to the tabs. The constructor builds both modes and posts the
 * consent check; stored consent leads straight to showTabs(), otherwise the dialog opens and its
 * answer leads there or to the quit handler. Tab pages are made through ensureTab(), which builds
 * nothing until showTabs() has set m_tabsReady. Taps and imports both switch through selectTab(),
 * but a tap may also post a refresh. The tab factories and the quit handler are shared by the
 * whole process, so a factory must be installed before its tab is first built.
 */
#include "ui/shell/MyHomePage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AfterPaint.h"
#include "ui/common/ShellTheme.h"
#include "ui/shell/BottomNavigationBar.h"
#include "ui/shell/PrivacyConsentDialog.h"
#include "ui/shell/TabPlaceholderPage.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace vanti::ui {

namespace {
// Set by the newest page and cleared by QPointer when that page is destroyed, so pageKey() then
// gives null instead of a dangling pointer.
QPointer<MyHomePage> g_page;

const QString kAcceptedPrivacy = QStringLiteral("has_accepted_privacy");

// Created on first use, so a factory can be installed before any page exists. An empty slot makes
// ensureTab() fall back to the placeholder.
std::array<MyHomePage::TabFactory, MyHomePage::TabCount> &tabFactories()
{
    static std::array<MyHomePage::TabFactory, MyHomePage::TabCount> factories;
    return factories;
}

std::function<void()> &quitHandler()
{
    static std::function<void()> quit = [] { QCoreApplication::quit(); };
    return quit;
}

struct TabInfo
{
    const char *icon;
    const char *zh;
    const char *en;
};
// The order must match the Tab enum, since the bar's positions and ensureTab() index this table by
// tab number: kTabs[3] has to be Story.
const TabInfo kTabs[MyHomePage::TabCount] = {
    {"discovery", "发现", "Discovery"}, {"roles", "角色", "Roles"},       {"chat", "对话", "Chat"},
    {"story", "故事", "Story"},         {"settings", "设置", "Settings"},
};

// Whether any stored API config has a key. A damaged list counts as no key.
bool anyApiKeyConfigured()
{
    const QString text = PreferenceStore::instance().string(QStringLiteral("api_configs"));
    if (text.isEmpty())
        return false;
    const auto list = json::tryParse(toStd(text));
    if (!list || !list->is_array())
        return false;
    for (const Record &config : *list) {
        if (!config.is_object())
            continue;
        // A missing key, an empty one or one that is not a string does not count, and the search
        // goes on with the next config.
        const auto it = config.find("apiKey");
        if (it != config.end() && it->is_string() && !it->get<std::string>().empty())
            return true;
    }
    return false;
}
} // namespace

MyHomePage::MyHomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myHomePage"));
    g_page = this;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_modes = new QStackedWidget(this);
    layout->addWidget(m_modes);

    // Splash: black, the white logo centred 40 pixels above the bottom edge.
    m_splash = new QWidget(m_modes);
    m_splash->setObjectName(QStringLiteral("splash"));
    // A plain child widget does not paint its palette's Window colour unless this is set, so the
    // black below depends on it.
    m_splash->setAutoFillBackground(true);
    QPalette black = m_splash->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_splash->setPalette(black);
    auto *splashLayout = new QVBoxLayout(m_splash);
    splashLayout->setContentsMargins(0, 0, 0, 40);
    splashLayout->addStretch(1);
    m_splashLogo = new QLabel(m_splash);
    m_splashLogo->setObjectName(QStringLiteral("splashLogo"));
    m_splashLogo->setPixmap(ShellTheme::logo(QSize(100, 40)));
    m_splashLogo->setAlignment(Qt::AlignHCenter);
    // The logo keeps its space while hidden behind the dialog, so the layout does not move when it
    // is hidden and shown again.
    QSizePolicy keepPlace = m_splashLogo->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_splashLogo->setSizePolicy(keepPlace);
    splashLayout->addWidget(m_splashLogo, 0, Qt::AlignHCenter);
    m_modes->addWidget(m_splash);

    m_tabsPage = new QWidget(m_modes);
    m_tabsPage->setObjectName(QStringLiteral("tabsPage"));
    auto *tabsLayout = new QVBoxLayout(m_tabsPage);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    tabsLayout->setSpacing(0);
    m_tabs = new QStackedWidget(m_tabsPage);
    tabsLayout->addWidget(m_tabs, 1);
    QList<BottomNavigationBar::Destination> destinations;
    for (const TabInfo &tab : kTabs)
        destinations.append({tab.icon, tab.zh, tab.en});
    m_bar = new BottomNavigationBar(destinations, m_tabsPage);
    tabsLayout->addWidget(m_bar);
    connect(m_bar, &BottomNavigationBar::tapped, this, &MyHomePage::onItemTapped);
    m_modes->addWidget(m_tabsPage);
    m_modes->setCurrentWidget(m_splash);

    // Ctrl+1 to Ctrl+5 pick the tabs in enum order: i = 2 gives Ctrl+3, Chat. They take the same
    // path as a tap, refresh rule included, and do nothing while the splash is up.
    for (int i = 0; i < TabCount; ++i) {
        auto *shortcut = new QAction(this);
        shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, this, [this, i] {
            if (showsTabs())
                onItemTapped(i);
        });
        addAction(shortcut);
    }

    // Posted, so the check runs once the constructor has returned: the creator can connect to
    // tabsShown first, and window() gives the real main window for the dialog.
    QTimer::singleShot(0, this, &MyHomePage::checkPrivacySettings);
}

// The dialog is a child of the window, not of this page, so it would stay open without its page.
// The pointer is already null if the dialog was closed and deleted.
MyHomePage::~MyHomePage()
{
    if (m_dialog)
        m_dialog->deleteLater();
}

MyHomePage *MyHomePage::pageKey()
{
    return g_page;
}

// An index out of range is ignored. A tab that is already built keeps its page, whatever is
// installed later.
void MyHomePage::setTabFactory(int index, TabFactory factory)
{
    if (index >= 0 && index < TabCount)
        tabFactories()[size_t(index)] = std::move(factory);
}

void MyHomePage::setQuitHandler(std::function<void()> quit)
{
    // An empty function restores the default, so the decline path has something to call.
    quitHandler() = quit ? std::move(quit) : [] { QCoreApplication::quit(); };
}

bool MyHomePage::showsTabs() const
{
    return m_modes->currentWidget() == m_tabsPage;
}

QWidget *MyHomePage::tabPage(int index)
{
    return ensureTab(index);
}

bool MyHomePage::tabBuilt(int index) const
{
    return index >= 0 && index < TabCount && m_pages[size_t(index)];
}

QWidget *MyHomePage::ensureTab(int index)
{
    // The tab pages are made once consent is known, so that no tab (Discovery above all) can
    // reach the network before the user has accepted the privacy notice.
    if (!m_tabsReady || index < 0 || index >= TabCount)
        return nullptr;
    // A reference into m_pages: assigning to it below is what records the page as built.
    QWidget *&page = m_pages[size_t(index)];
    if (!page) {
        if (const TabFactory &factory = tabFactories()[size_t(index)])
            page = factory();
        // Covers both a tab without a factory and a factory that returned null, so past the guard
        // above the result is not null.
        if (!page)
            page = new TabPlaceholderPage(kTabs[index].zh, kTabs[index].en);
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("tab%1").arg(index));
        // The stack takes ownership. Pages are added in the order they are built, so a stack
        // position is not a tab number: opening Story first puts it at position 0. Switch by
        // widget, as selectTab() does.
        m_tabs->addWidget(page);
    }
    return page;
}

void MyHomePage::buildNextTab()
{
    // Looks for the first gap on each turn, so pages built on demand meanwhile are skipped: with
    // Discovery and Story built, the order is Roles, Chat, Settings. The turn that finds no gap
    // ends the chain.
    const auto next = std::find(m_pages.begin(), m_pages.end(), nullptr);
    if (next == m_pages.end())
        return;
    ensureTab(int(next - m_pages.begin()));
    // One page per turn of the event loop: input and painting go on in between.
    QTimer::singleShot(0, this, &MyHomePage::buildNextTab);
}

void MyHomePage::checkPrivacySettings()
{
    m_privacyAccepted = PreferenceStore::instance().boolean(kAcceptedPrivacy, false);
    qCInfo(lcShell).noquote() << QStringLiteral("读取隐私政策同意状态: ") +
                                     (m_privacyAccepted ? QStringLiteral("true")
                                                        : QStringLiteral("false"));
    if (m_privacyAccepted) {
        showTabs();
        initStorageService();
    } else {
        QTimer::singleShot(0, this, &MyHomePage::showPrivacyDialogIfNeeded);
    }
}

void MyHomePage::showPrivacyDialogIfNeeded()
{
    // Either flag stops it, so the dialog is not opened a second time, nor after consent is given.
    if (!m_privacyDialogShown && !m_privacyAccepted)
        showPrivacyDialog();
}

void MyHomePage::showPrivacyDialog()
{
    m_privacyDialogShown = true;
    m_dialog = new PrivacyConsentDialog(window());
    // The dialog deletes itself after the answer, and the QPointer m_dialog then turns null.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog carries the logo: the splash's stays hidden behind it, or two would show.
    m_splashLogo->hide();
    connect(m_dialog, &QDialog::finished, this, [this](int result) {
        m_splashLogo->show();
        onPrivacyAnswer(result == QDialog::Accepted);
    });
    // Not exec(): the event loop keeps running and nothing waits on the user.
    m_dialog->open();
}

void MyHomePage::onPrivacyAnswer(bool agreed)
{
    // Nothing is stored on a refusal, so the next start asks again.
    if (!agreed) {
        qCInfo(lcShell) << "privacy notice declined; closing";
        quitHandler()();
        return;
    }
    // Written at once, on the store's worker: a consent that is not kept is asked again.
    PreferenceStore &prefs = PreferenceStore::instance();
    prefs.setBoolLater(kAcceptedPrivacy, true);
    // The tabs do not wait for this result. The callback captures nothing of the page, so it may
    // run after the page is gone.
    prefs.flushAsync().then([](bool written) {
        if (!written)
            qCWarning(lcShell) << "the consent could not be written; it will be asked again";
    });
    m_privacyAccepted = true;
    showTabs();
    initStorageService();
}

void MyHomePage::showTabs()
{
    // Only the selected tab is built for the frame; the others once that frame is painted.
    m_tabsReady = true;
    // Must follow m_tabsReady, or ensureTab() would return null, and comes before the mode switch,
    // so the selected page is in place when the tabs first appear.
    selectTab(m_selectedTab);
    m_modes->setCurrentWidget(m_tabsPage);
    // Keeps a second call from starting another build chain beside the first.
    if (!m_buildScheduled) {
        m_buildScheduled = true;
        runAfterNextPaint(m_tabsPage, [this] { buildNextTab(); });
    }
    Q_EMIT tabsShown();
}

void MyHomePage::initStorageService()
{
    m_storage = std::make_unique<StorageService>();
    if (anyApiKeyConfigured())
        return;
    // The toast stays until it is dismissed and may outlive the page, so its action checks that
    // the page still exists.
    QPointer<MyHomePage> self(this);
    ToastUtils::showPersistent(
        T::pick("请先到设置页面添加API配置", "Please add API configuration first"),
        T::pick("知道了", "OK"),
        [self] {
            // Opens Settings without its refresh: the page is fresh enough on first entry.
            if (self)
                self->selectTab(Settings);
        },
        ShellTheme::scheme().onPrimaryContainer, Qt::black);
}

void MyHomePage::selectTab(int index)
{
    if (index < 0 || index >= TabCount)
        return;
    // Recorded even when the page cannot be built yet: a tab selected during the splash is the one
    // showTabs() opens.
    m_selectedTab = index;
    if (QWidget *page = ensureTab(index))
        m_tabs->setCurrentWidget(page);
    m_bar->setSelected(index);
    m_bar->update();
}

void MyHomePage::onItemTapped(int index)
{
    if (index < 0 || index >= TabCount)
        return;
    qCInfo(lcShell).noquote()
        << QStringLiteral("🔄 Tab clicked: %1 (current: %2)").arg(index).arg(m_selectedTab);
    // Compared before selectTab() overwrites m_selectedTab. From Chat (2), a tap on Story (3)
    // refreshes it; a second tap on Story or a tap on Discovery does not.
    if (index != Discovery && index != m_selectedTab) {
        QPointer<MyHomePage> self(this);
        // Posted, so the switch below finishes first and the refresh runs on a later turn of the
        // event loop.
        QTimer::singleShot(0, this, [self, index] {
            if (self)
                self->refreshTab(index);
        });
    }
    selectTab(index);
}

void MyHomePage::refreshTab(int index)
{
    if (QWidget *page = ensureTab(index)) {
        // The page is known just as a QWidget, so the refresh is found by name: a page takes part
        // by declaring refreshTab() as a slot or Q_INVOKABLE. Renaming that method drops the
        // refresh without a compile error, and tabRefreshed is still emitted.
        if (page->metaObject()->indexOfMethod("refreshTab()") >= 0)
            QMetaObject::invokeMethod(page, "refreshTab");
    }
    Q_EMIT tabRefreshed(index);
}

// Switches with selectTab(), so an import does not trigger the refresh of a tap. Other types are
// ignored. The tab is switched even if the data is unusable or the page has no matching import
// method.
void MyHomePage::handleImport(const Record &request)
{
    const QString type = json::getString(request, "type");
    if (type == QLatin1String("role")) {
        selectTab(Roles);
        QWidget *page = tabPage(Roles);
        const auto data = request.find("data");
        if (page && data != request.end() && data->is_string() &&
            page->metaObject()->indexOfMethod("importFromUrl(QString)") >= 0)
            QMetaObject::invokeMethod(page, "importFromUrl",
                                      Q_ARG(QString, toQ(data->get<std::string>())));
    } else if (type == QLatin1String("stories")) {
        selectTab(Story);
        QWidget *page = tabPage(Story);
        const auto data = request.find("data");
        if (!page || data == request.end() || !data->is_array() ||
            page->metaObject()->indexOfMethod("importFromUrls(QStringList)") < 0)
            return;
        QStringList urls;
        // Items that are not strings are dropped and the rest keep their order; an empty list is
        // still passed on.
        for (const Record &item : *data)
            if (item.is_string())
                urls.append(toQ(item.get<std::string>()));
        QMetaObject::invokeMethod(page, "importFromUrls", Q_ARG(QStringList, urls));
    }
}

// The tabs page does not fill its own background, so this surface colour shows wherever a tab
// paints nothing.
void MyHomePage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), showsTabs() ? ShellTheme::scheme().surface : QColor(Qt::black));
}

} // namespace vanti::ui
