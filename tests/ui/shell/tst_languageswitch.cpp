// A language switch reaches every page that is open when it happens: each tab, each page the
// settings tab opens, and each page of the floating panel, which stays alive behind the settings
// page the panel itself offers. Every label, button, title and placeholder they show either
// changes or is the same in both languages.
#include "core/shell/ProductInfo.h"
#include "core/shell/WindowManagerService.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/creator/CreatorTestSupport.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/backup/CloudServiceSettingsPage.h"
#include "ui/backup/RecycleBinPage.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/creator/CreatorPages.h"
#include "ui/creator/FloatingBallWidget.h"
#include "ui/creator/FloatingLayer.h"
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/events/EventPages.h"
#include "ui/knowledge/KnowledgePages.h"
#include "ui/livepages/LivePageListPage.h"
#include "ui/mcp/McpServerPage.h"
#include "ui/memory/MemoryPages.h"
#include "ui/prompts/PromptPages.h"
#include "ui/roles/RoleListPage.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/shell/BottomNavigationBar.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"
#include "ui/stories/StoryPage.h"
#include "ui/voice/SpeechCacheSettingsPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextEdit>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The shortcuts of the floating panel, as its page lists them.
const QStringList kShortcuts = {
    "chat",      "masks", "knowledge", "custom_prompts", "common_texts", "injected_prompts",
    "eventbook", "mcp",   "livepage",  "cloud"};

// Words that are the same in both languages: names of things and formats.
const QStringList kNeutralWords = {"MCP", "LivePage", "API", "English", "Vanti",    "JSON",
                                   "URL", "AI",       "ID",  "HTML",    "Markdown", "CloudKey"};

// Whether a text reads the same in both languages: no Latin word that is not a name.
bool isNeutral(QString text)
{
    // The product's tagline is English in both languages.
    if (text == QString::fromUtf8(ProductInfo::kTaglineEnglish))
        return true;
    // Markup, addresses and colour codes are no words.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression addresses(QStringLiteral("\\b(https?://|www\\.)\\S+"));
    static const QRegularExpression colours(QStringLiteral("#[0-9A-Fa-f]{6,8}\\b"));
    text.remove(tags).remove(addresses).remove(colours);
    for (const QString &word : kNeutralWords)
        text.remove(QRegularExpression(QStringLiteral("\\b%1\\b").arg(word)));
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    return !latinWord.match(text).hasMatch();
}

// Every text a user reads on a page: labels, buttons, placeholders, tooltips, combo items, tabs,
// group titles and the page's title, of the widgets shown on it.
QSet<QString> shownTexts(QWidget *page)
{
    QSet<QString> texts;
    const auto add = [&texts](const QString &text) {
        if (!text.trimmed().isEmpty())
            texts.insert(text);
    };
    add(page->windowTitle());
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(page))
            continue;
        add(w->toolTip());
        if (auto *label = qobject_cast<QLabel *>(w))
            add(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            add(button->text());
        else if (auto *line = qobject_cast<QLineEdit *>(w))
            add(line->placeholderText());
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
            add(plain->placeholderText());
        else if (auto *rich = qobject_cast<QTextEdit *>(w))
            add(rich->placeholderText());
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            add(group->title());
        if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i));
        if (auto *tabs = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
    }
    return texts;
}

} // namespace

class TestLanguageSwitch : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::creator::CreatorFixture> m_fixture;
    std::unique_ptr<MainWindow> m_window;
    MyApp *m_app = nullptr;

    MyHomePage *home() const { return MyHomePage::pageKey(); }
    FloatingPanelDialog *panel() const
    {
        auto *layer = qobject_cast<FloatingLayer *>(m_app->floatingWidget());
        return layer ? layer->panel() : nullptr;
    }

    // The pages as start-up installs them.
    static void installPages()
    {
        ApiSettingsPage::installTab();
        ChatListPage::installTab();
        DiscoveryPage::installTab();
        RoleListPage::installTab();
        StoryPage::installTab();
        AppNavigator::registerRoute(QStringLiteral("/creator/mcp"),
                                    [](const QVariantMap &) { return new McpServerPage; });
        installPromptPages();
        installKnowledgePages();
        installEventPages();
        installCreatorPages();
        FloatingBallController::install();
        installMemoryPages();
        SpeechCacheSettingsPage::install();
        RecycleBinPage::install();
        BackupSettingsPage::install();
        CloudServiceSettingsPage::install();
        LivePageListPage::install();
    }

    // Every page a switch can find open, by a name for the report. The settings pages are
    // pushed one above the other on the panel (the user can switch the language there, with
    // the panel's settings page on top), the tabs stay built in the home page.
    void openEveryPage(QList<std::pair<QString, QPointer<QWidget>>> &pages)
    {
        for (int tab = 0; tab < MyHomePage::TabCount; ++tab) {
            home()->onItemTapped(tab);
            pages.append({QStringLiteral("tab %1").arg(tab), home()->tabPage(tab)});
        }
        home()->onItemTapped(MyHomePage::Settings);

        FloatingBallWidget *ball = qobject_cast<FloatingLayer *>(m_app->floatingWidget())->ball();
        QTest::mouseClick(ball, Qt::LeftButton, {}, ball->rect().center());
        QTRY_VERIFY(panel());
        AppNavigator *nav = panel()->navigator();
        pages.append({QStringLiteral("panel: shortcuts"), nav->top()});
        for (const QString &id : kShortcuts) {
            const QString route = QStringLiteral("/creator/") + id;
            if (AppNavigator::hasRoute(route))
                pages.append({QStringLiteral("panel: ") + route, nav->pushNamed(route)});
        }
        // The settings pages, as the panel's settings page opens them from its tiles.
        auto *settings = qobject_cast<ApiSettingsPage *>(nav->pushNamed("/creator/settings"));
        QVERIFY(settings);
        pages.append({QStringLiteral("panel: settings"), settings});
        QStringList opened;
        for (QWidget *tile : settings->findChildren<QWidget *>(QStringLiteral("settingsCard"))) {
            const QString name = tile->property("pageName").toString();
            if (name.isEmpty() || !tile->isEnabled() || opened.contains(name))
                continue;
            const int depth = nav->depth();
            QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
            QVERIFY2(nav->depth() == depth + 1, qPrintable(name));
            opened << name;
            pages.append({QStringLiteral("settings: ") + name, nav->top()});
        }
        // The panel's settings page on top, where the language is chosen.
        nav->pushNamed("/creator/settings");
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::creator::CreatorFixture>();
        PreferenceStore &prefs = m_fixture->prefs();
        prefs.setBoolLater(QStringLiteral("has_accepted_privacy"), true);
        prefs.setStringLater(QStringLiteral("api_configs"),
                             QStringLiteral("[{\"id\":\"a\",\"apiKey\":\"sk-1\"}]"));
        prefs.setBoolLater(QStringLiteral("floating_ball_enabled"), true);
        prefs.setStringLater(QStringLiteral("selected_locale"), QStringLiteral("en"));
        MyHomePage::setQuitHandler([] {});
        installPages();
        m_fixture->shell.startLanguage();
        m_window = std::make_unique<MainWindow>();
        m_app = new MyApp(QColor::fromRgba(0xFFD4AF37));
        m_window->setCentralWidget(m_app);
        m_window->resize(1200, 760);
        m_window->show();
        QTRY_VERIFY(home() && home()->showsTabs());
    }
    void cleanup()
    {
        WindowManagerService::setWindow(nullptr);
        m_window.reset();
        MyHomePage::setQuitHandler({});
        for (int i = 0; i < MyHomePage::TabCount; ++i)
            MyHomePage::setTabFactory(i, {});
        test::settleWorkers();
        m_fixture.reset();
        test::resetGlobals();
    }

    void everyOpenPageFollowsTheSwitch()
    {
        QList<std::pair<QString, QPointer<QWidget>>> pages;
        openEveryPage(pages);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(pages.size() > 20);
        test::settleWorkers();
        QCoreApplication::processEvents();
        QHash<QWidget *, QSet<QString>> before;
        for (const auto &[name, page] : pages) {
            QVERIFY2(page, qPrintable(name));
            before.insert(page.data(), shownTexts(page));
        }
        const auto look = [this](const QString &language) {
            home()->onItemTapped(MyHomePage::Story);
            QVERIFY(!test::saveScreenshot(m_window.get(),
                                          QStringLiteral("language-switch-story-") + language)
                         .isEmpty());
            home()->onItemTapped(MyHomePage::Settings);
        };
        look(QStringLiteral("en"));

        m_fixture->shell.locale->setLocale(QStringLiteral("zh"));
        QTRY_COMPARE(home()->navigationBar()->label(MyHomePage::Settings), QStringLiteral("设置"));
        test::settleWorkers();
        QCoreApplication::processEvents();
        look(QStringLiteral("zh"));

        QStringList unchanged;
        for (const auto &[name, page] : pages) {
            QVERIFY2(page, qPrintable(name + QStringLiteral(" was closed by the switch")));
            const QSet<QString> after = shownTexts(page);
            for (const QString &text : after)
                if (before.value(page.data()).contains(text) && !isNeutral(text))
                    unchanged << name + QStringLiteral(": ") + text;
        }
        unchanged.sort();
        for (const QString &line : std::as_const(unchanged))
            qWarning().noquote() << "not relabelled:" << line.left(100);
        QVERIFY2(unchanged.isEmpty(), qPrintable(QString::number(unchanged.size()) +
                                                 QStringLiteral(" texts kept their language")));
    }
};

VANTI_REGISTER_TEST(TestLanguageSwitch)
#include "tst_languageswitch.moc"
