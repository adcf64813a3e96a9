/*
 * Builds the settings page as one scrolling column and ties its controls to the stores and
 * services behind them. The constructor makes the parts that last: the scroll area, the store and
 * the API config section. buildUi() makes everything else from stored values and can run again. A
 * control writes through its service, and the callback given to afterWrite() restores the control
 * or shows a message when the write is refused. Changes to texts, colours or tiles lead back to
 * rebuild(), queued when the widget that asked sits in the column being replaced.
 */
#include "ui/settings/ApiSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/LocaleService.h"
#include "core/shell/ToastUtils.h"
#include "core/shell/WindowManagerService.h"
#include "core/storage/MaskConfigList.h"
#include "ui/ai/PromptSettingsPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/DeferredDelete.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/ApiConfigSection.h"
#include "ui/settings/CreatorSettingsPage.h"
#include "ui/settings/GlobalChatSettings.h"
#include "ui/settings/HomeSettingsPage.h"
#include "ui/settings/LabSettingsPage.h"
#include "ui/settings/PrivacyPolicyPage.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/ThemeColorRow.h"
#include "ui/shell/MyHomePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

// The resources of a static library are registered by hand, outside any namespace.
static void initSettingsResources()
{
    Q_INIT_RESOURCE(settings);
}

namespace vanti::ui {

namespace {

// Set by the constructor when isTabInstance is true. The pointer turns null by itself when that
// page is destroyed, so pageKey() and refreshTabInstance() see either a live page or nothing.
QPointer<ApiSettingsPage> g_tabInstance;

const char *kUserGuideUrl = "https://vanti.app/guide";

// A clickable settings tile; reachable with Tab and activated with Enter or Space as well.
class Tile : public QFrame
{
public:
    // Empty until makeTile() or buildUi() assigns it. A tile without a handler ignores clicks and
    // passes its keys on to QFrame.
    std::function<void()> onClick;
    using QFrame::QFrame;

protected:
    // Acts on release, and only with the pointer still inside, so a press can be cancelled by
    // dragging off the tile. The base call after the handler still uses this tile, so a handler
    // must not delete the column at once; that is why handlers queue rebuild().
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->pos()) &&
            onClick)
            onClick();
        QFrame::mouseReleaseEvent(event);
    }
    // The base version ignores a key, which hands it to the parent. Returning early keeps a
    // handled Enter or Space from having a second effect there.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if (onClick && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            onClick();
            return;
        }
        QFrame::keyPressEvent(event);
    }
};

// Wide windows keep the column at a readable width, centred.
constexpr int kMaxColumnWidth = 760;

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    ApiConfigSection::styleHeading(label);
    return label;
}

// Colours are written into the sheet as text, so a combo box keeps the scheme it was built with
// until the next rebuild. The arrow image comes from the settings resource, which has to be
// registered before this sheet is used.
QString comboStyle()
{
    const auto &s = ShellTheme::scheme();
    return QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 10px;"
                          " padding: 8px 14px; }"
                          "QComboBox:focus { border-color: %3; }"
                          "QComboBox::drop-down { border: none; width: 32px; }"
                          "QComboBox::down-arrow { image: url(:/settings/assets/icons/chevron-down.svg);"
                          " width: 16px; height: 16px; }")
        .arg(s.surfaceContainerHigh.name(), s.outlineVariant.name(), s.primary.name());
}

// The 10px bar loses 2px of margin on both sides, which leaves a 6px handle; a radius of 3px is
// half of that and gives fully round ends. The zero-height line controls remove the arrow buttons.
QString scrollBarStyle()
{
    const auto &s = ShellTheme::scheme();
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                          " min-height: 40px; }"
                          "QScrollBar::handle:vertical:hover { background: %2; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                          " { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                          " { background: transparent; }")
        .arg(s.outlineVariant.name(), s.outline.name());
}

// Returns a new page without a parent, so the caller has to hand it to an owner. The names listed
// here win over a factory registered under the same name; an unknown name gives null.
QWidget *pageByName(const QString &name)
{
    if (name == QLatin1String("PromptSettingsPage"))
        return new PromptSettingsPage;
    if (name == QLatin1String("HomeSettingsPage"))
        return new HomeSettingsPage;
    if (name == QLatin1String("LabSettingsPage"))
        return new LabSettingsPage;
    if (name == QLatin1String("CreatorSettingsPage"))
        return new CreatorSettingsPage;
    if (name == QLatin1String("PrivacyPolicyPage"))
        return new PrivacyPolicyPage;
    if (name == QLatin1String("AboutPage"))
        return new AboutPage;
    if (auto factory = SettingsHooks::pageFactory(name))
        return factory();
    return nullptr;
}

// Answers for makeTile() without constructing a page. The list has to match the names in
// pageByName(): a name missing here disables its tile, and a name missing there leaves an enabled
// tile that opens nothing.
bool pageAvailable(const QString &name)
{
    static const QStringList own = {
        QStringLiteral("PromptSettingsPage"), QStringLiteral("HomeSettingsPage"),
        QStringLiteral("LabSettingsPage"),    QStringLiteral("CreatorSettingsPage"),
        QStringLiteral("PrivacyPolicyPage"),  QStringLiteral("AboutPage")};
    return own.contains(name) || static_cast<bool>(SettingsHooks::pageFactory(name));
}

} // namespace

// The order matters: the resources come before any style sheet that names them, and both the named
// scroll area and m_api must exist before buildUi(), which looks up the one and reparents the
// other. The section gets a plain pointer to the store, which this page owns.
ApiSettingsPage::ApiSettingsPage(bool isTabInstance, QWidget *parent)
    : QWidget(parent), m_isTab(isTabInstance), m_store(std::make_unique<SettingsStore>())
{
    initSettingsResources();
    setObjectName(QStringLiteral("ApiSettingsPage"));
    if (m_isTab)
        g_tabInstance = this;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(scrollBarStyle());
    outer->addWidget(scroll);
    m_api = new ApiConfigSection;
    buildUi();
    m_api->setStore(m_store.get());
}

ApiSettingsPage::~ApiSettingsPage() = default;

ApiSettingsPage *ApiSettingsPage::pageKey()
{
    return g_tabInstance.data();
}

void ApiSettingsPage::refreshTabInstance()
{
    if (auto *page = g_tabInstance.data())
        page->refreshTab();
}

// Reloads only the config section; the rest of the column stays as it was last built.
void ApiSettingsPage::refreshTab()
{
    m_api->refreshApiConfigs();
}

// Registers a factory, so no page exists until the factory is called. Passing true makes the new
// page the one that pageKey() returns.
void ApiSettingsPage::installTab()
{
    MyHomePage::setTabFactory(MyHomePage::Settings, [] { return new ApiSettingsPage(true); });
}

// Replaces every widget in the column except m_api. Pointers obtained earlier, such as the one
// from themeRow(), then refer to widgets that are about to be deleted.
void ApiSettingsPage::rebuild()
{
    buildUi();
}

// With a page name the tile opens that page by itself. With an empty name it counts as available
// as long as `enabled` is true, and the caller has to assign onClick. The result is always a Tile,
// which the static casts in buildUi() rely on.
QWidget *ApiSettingsPage::makeTile(const QString &title, const QString &pageName, bool enabled)
{
    auto *tile = new Tile;
    tile->setObjectName(QStringLiteral("settingsCard"));
    tile->setProperty("tileTitle", title);
    tile->setProperty("pageName", pageName);
    tile->setStyleSheet(settingsCardStyle());
    tile->setMinimumHeight(52);
    tile->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 8, 12, 8);
    auto *label = new QLabel(title, tile);
    label->setObjectName(QStringLiteral("tileTitle"));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(label, 1);
    auto *chevron = new QLabel(QStringLiteral("›"), tile);
    chevron->setObjectName(QStringLiteral("tileChevron"));
    chevron->setStyleSheet(QStringLiteral("background: transparent; font-size: 20px;"));
    row->addWidget(chevron);
    const bool available = enabled && (pageName.isEmpty() || pageAvailable(pageName));
    tile->setProperty("available", available);
    tile->setEnabled(available);
    // An unavailable tile gets no focus policy, so Tab passes over it and no key reaches its
    // handler.
    if (available)
        tile->setFocusPolicy(Qt::TabFocus);
    if (!available) {
        tile->setCursor(Qt::ArrowCursor);
        tile->setToolTip(T::pick("此功能尚不可用", "Not available yet"));
    } else if (!pageName.isEmpty()) {
        tile->onClick = [this, pageName] { openPage(pageName); };
    }
    return tile;
}

// Uses the navigator this page sits in, then the global one, and without either shows the new page
// as a window of its own.
void ApiSettingsPage::openPage(const QString &pageName)
{
    AppNavigator *nav = AppNavigator::of(this);
    if (!nav)
        nav = AppNavigator::instance();
    QWidget *page = pageByName(pageName);
    if (!page)
        return;
    if (!nav) {
        // Nobody else owns the page in this case, so closing its window has to delete it.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->show();
        return;
    }
    // The mask tile shows the name of the active mask, which may have changed on that page, so the
    // column is built again once the page is destroyed.
    if (pageName == QLatin1String("MaskSettingsPage")) {
        QPointer<ApiSettingsPage> self(this);
        connect(page, &QObject::destroyed, this, [self] {
            if (self)
                self->rebuild();
        });
    }
    nav->push(page);
}

// Fills a new frame from the current stored values, then swaps it in for the old one at the end.
// The member pointers to controls are overwritten on the way, so callbacks that read them through
// `this` reach the new controls.
void ApiSettingsPage::buildUi()
{
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
    // The section is a child of the old content after the first build. Taking it out here saves
    // it, with whatever it holds, from being deleted along with that content.
    m_api->setParent(nullptr);
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("settingsFrame"));
    auto *centre = new QHBoxLayout(frame);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    auto *content = new QWidget(frame);
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setMaximumWidth(kMaxColumnWidth);
    // The content takes all the width up to its maximum and the two stretches share what is left.
    // In a viewport of 1000 pixels 240 remain, so the column gets 120 on each side.
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 8, 16, 24);
    m_column->setSpacing(8);

    // Language.
    m_column->addWidget(heading(T::pick("语言设置", "Language Settings"), content));
    m_language = new QComboBox(content);
    m_language->setObjectName(QStringLiteral("languageCombo"));
    m_language->setStyleSheet(comboStyle());
    m_language->addItem(T::pick("跟随系统", "Follow System"), QStringLiteral("system"));
    m_language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    m_language->addItem(QStringLiteral("简体中文"), QStringLiteral("zh"));
    const QString stored =
        PreferenceStore::instance().string(QStringLiteral("selected_locale"), QStringLiteral("system"));
    // findData() gives -1 for a stored code that is not in the list; max() turns that into 0,
    // which is "Follow System".
    m_language->setCurrentIndex(std::max(0, m_language->findData(stored)));
    // activated fires only for a choice made by the user, so setting the index from code does not
    // write the language again.
    connect(m_language, &QComboBox::activated, this, [this](int i) {
        chooseLanguage(m_language->itemData(i).toString());
    });
    m_column->addWidget(m_language);

    // Theme colour.
    m_column->addWidget(heading(T::pick("主色设置", "Theme Settings"), content));
    m_theme = new ThemeColorRow(content);
    m_theme->setObjectName(QStringLiteral("themeColorRow"));
    // Queued because the row that emits the signal is itself replaced by the rebuild. A full
    // rebuild is needed since the style sheets carry their colours as fixed text.
    connect(m_theme, &ThemeColorRow::themeChanged, this, &ApiSettingsPage::rebuild,
            Qt::QueuedConnection);
    m_column->addWidget(m_theme);

    // API configs.
    m_column->addSpacing(4);
    m_api->setParent(content);
    m_column->addWidget(m_api);

    // Window.
    m_column->addWidget(heading(T::pick("窗口设置", "Window Settings"), content));
    m_alwaysOnTop = addSwitchCard(content, m_column, T::pick("窗口置顶", "Always on Top"));
    m_alwaysOnTop->setObjectName(QStringLiteral("alwaysOnTopSwitch"));
    // Set before the connection is made: toggled would otherwise flip the stored window state each
    // time the page is built.
    m_alwaysOnTop->setChecked(WindowManagerService::isAlwaysOnTop());
    connect(m_alwaysOnTop, &QCheckBox::toggled, this, &ApiSettingsPage::toggleAlwaysOnTop);

    // Other settings.
    m_column->addWidget(heading(T::pick("其他设置", "Other Settings"), content));
    m_column->addWidget(makeTile(T::pick("云服务", "Cloud Service"),
                                 QStringLiteral("CloudServiceSettingsPage")));
    // There is no page name here, so the presence of an installed editor alone decides whether the
    // tile is enabled. The handler assigned below stays idle on a disabled tile.
    auto *chat = makeTile(T::pick("聊天设置", "Chat Settings"), {},
                          static_cast<bool>(SettingsHooks::chatSettingsEditor()));
    static_cast<Tile *>(chat)->onClick = [this] { openChatSettings(); };
    m_column->addWidget(chat);

    auto *mask = makeTile(T::pick("面具列表", "Mask List"), QStringLiteral("MaskSettingsPage"));
    Record active;
    // The flag is stored as the text "true", not as a boolean. The first active mask is shown; if
    // there is none, `active` is not an object, the name stays empty and no chip is made.
    for (const auto &m : m_store->getMaskConfigs()) {
        if (json::getString(m, "isActive") == QLatin1String("true")) {
            active = m;
            break;
        }
    }
    const QString maskName = active.is_object() ? json::getString(active, "name") : QString();
    if (!maskName.isEmpty()) {
        auto *chip = new QToolButton(mask);
        chip->setObjectName(QStringLiteral("maskChip"));
        chip->setText(maskName + QStringLiteral("  ✕"));
        chip->setToolTip(T::pick("取消使用面具", "Stop using this mask"));
        chip->setStyleSheet(QStringLiteral("QToolButton { font-size: 11px; border-radius: 10px;"
                                           " padding: 2px 8px; background: %1; }")
                                .arg(ShellTheme::scheme().secondaryContainer.name()));
        // The button accepts its own left click, so the tile beneath does not open the mask page
        // as well.
        connect(chip, &QToolButton::clicked, this, [this] { deactivateMask(); });
        auto *row = static_cast<QHBoxLayout *>(mask->layout());
        // The row holds the title and the chevron, so count() - 1 is 1 and the chip lands between
        // them.
        row->insertWidget(row->count() - 1, chip);
        // The chip works even while the mask page itself is not available: a disabled tile
        // would disable it too, so only the tile's own title and chevron are greyed then.
        if (!mask->isEnabled()) {
            // An unavailable tile was given neither a handler nor keyboard focus, so enabling it
            // again brings only the chip to life. The chip is not a QLabel and is therefore left
            // out of the greying loop.
            mask->setEnabled(true);
            for (auto *label : mask->findChildren<QLabel *>())
                label->setEnabled(false);
        }
    }
    m_column->addWidget(mask);
    m_column->addWidget(makeTile(T::pick("备份与恢复", "Backup & Restore"),
                                 QStringLiteral("BackupSettingsPage")));
    // Read on each build, so the tile appears or goes away with the next rebuild after the flag
    // changes.
    if (m_store->isLabEnabled())
        m_column->addWidget(makeTile(T::pick("Vanti实验室", "Vanti Lab"),
                                     QStringLiteral("LabSettingsPage")));
    m_column->addWidget(makeTile(T::pick("缓存设置", "Cache Settings"),
                                 QStringLiteral("SpeechCacheSettingsPage")));

    // This tile opens no page. It reuses the tile layout, swaps the chevron for an up or down mark
    // and flips m_advancedOpen, which outlives the widgets and so carries the open state across
    // rebuilds.
    auto *advanced = makeTile(T::pick("进阶设置", "Advanced Settings"), {});
    advanced->setObjectName(QStringLiteral("settingsCard"));
    advanced->setProperty("advancedToggle", true);
    auto *advTitle = advanced->findChild<QLabel *>(QStringLiteral("tileTitle"));
    QFont bold = advTitle->font();
    bold.setBold(true);
    advTitle->setFont(bold);
    advanced->findChild<QLabel *>(QStringLiteral("tileChevron"))
        ->setText(m_advancedOpen ? QStringLiteral("▴") : QStringLiteral("▾"));
    static_cast<Tile *>(advanced)->onClick = [this] { setAdvancedOpen(!m_advancedOpen); };
    m_column->addWidget(advanced);

    m_advancedGroup = new QWidget(content);
    m_advancedGroup->setObjectName(QStringLiteral("advancedGroup"));
    auto *group = new QVBoxLayout(m_advancedGroup);
    group->setContentsMargins(12, 0, 0, 0);
    group->setSpacing(8);
    group->addWidget(makeTile(T::pick("知识库设置", "Knowledge Book Settings"),
                              QStringLiteral("KnowledgeBookSettingsPage")));
    group->addWidget(makeTile(T::pick("提示词自定义", "Prompt Customization"),
                              QStringLiteral("PromptSettingsPage")));
    group->addWidget(makeTile(T::pick("提示词注入", "Prompt Injection"),
                              QStringLiteral("InjectedPromptsPage")));
    group->addWidget(makeTile(T::pick("事件书管理", "Event Book Management"),
                              QStringLiteral("EventBookSettingsPage")));
    group->addWidget(makeTile(T::pick("发现页设置", "Discovery Page Settings"),
                              QStringLiteral("HomeSettingsPage")));
    group->addWidget(makeTile(T::pick("回收站", "Recycle Bin"), QStringLiteral("RecycleBinPage")));
    // The group is built even when closed and merely hidden.
    m_advancedGroup->setVisible(m_advancedOpen);
    m_column->addWidget(m_advancedGroup);

    m_column->addWidget(makeTile(T::pick("创作者模式", "Creator Mode"),
                                 QStringLiteral("CreatorSettingsPage")));
    auto *guide = makeTile(T::pick("使用帮助", "User Guide"), {});
    static_cast<Tile *>(guide)->onClick = [this] { openUserGuide(); };
    m_column->addWidget(guide);
    m_column->addWidget(makeTile(T::pick("隐私政策", "Privacy Policy"),
                                 QStringLiteral("PrivacyPolicyPage")));
    m_column->addWidget(makeTile(T::pick("关于", "About"), QStringLiteral("AboutPage")));
    m_column->addStretch(1);

    m_content = content;
    // The old content goes once the event that asked for the rebuild is over: a tile or a
    // switch of it may be that event's receiver.
    deleteSoon(scroll->takeWidget());
    // setWidget() deletes at once any widget the scroll area still holds, so the old frame has to
    // be taken out first. On the first build there is none and takeWidget() returns null.
    scroll->setWidget(frame);
}

void ApiSettingsPage::chooseLanguage(const QString &code)
{
    // A switch of the language relabels the page through LanguageChange (changeEvent); a
    // choice that cannot be written goes back, and the picker with it.
    afterWrite(LocaleService::instance().setLocale(code), this, [this](bool written) {
        if (written)
            return;
        // The old choice is read from the store rather than remembered. With "zh" stored and a
        // refused switch to "en", findData() gives 2 and the picker returns to the third entry.
        const QString stored = PreferenceStore::instance().string(QStringLiteral("selected_locale"),
                                                                  QStringLiteral("system"));
        const QSignalBlocker block(m_language);
        m_language->setCurrentIndex(std::max(0, m_language->findData(stored)));
    });
}

// The parameter is unused because the service flips its own state instead of being told a value.
// The switch therefore has to agree with the service before each click.
void ApiSettingsPage::toggleAlwaysOnTop(bool /*on*/)
{
    afterWrite(WindowManagerService::toggleAlwaysOnTop(), this, [this](bool written) {
        if (written)
            return;
        // The switch shows what is stored, never a state that was lost.
        const QSignalBlocker block(m_alwaysOnTop);
        // Done with signals blocked, since a toggled signal from this correction would call
        // toggleAlwaysOnTop() again and flip the window state once more.
        m_alwaysOnTop->setChecked(WindowManagerService::isAlwaysOnTop());
        ToastUtils::showError(T::pick("保存窗口置顶设置失败", "Saving the always-on-top setting failed"));
    });
}

void ApiSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Every visible text follows a language switch at once; rebuilt once the event has reached
    // every child, so that none of them is deleted while it is being told.
    if (event->type() == QEvent::LanguageChange)
        QMetaObject::invokeMethod(this, &ApiSettingsPage::rebuild, Qt::QueuedConnection);
}

// Passing this page as the receiver keeps the callback from running after the page is gone. The
// rebuild is queued when the editor hands over new values and does not wait for the write to be
// confirmed.
void ApiSettingsPage::openChatSettings()
{
    openGlobalChatSettings(window(), this, [this] {
        QMetaObject::invokeMethod(this, &ApiSettingsPage::rebuild, Qt::QueuedConnection);
    });
}

// Takes the same path as an accepted dialog, for values that are already at hand.
void ApiSettingsPage::saveChatSettings(const ChatSettingsValues &values)
{
    saveGlobalChatSettings(values, this);
    QMetaObject::invokeMethod(this, &ApiSettingsPage::rebuild, Qt::QueuedConnection);
}

// Changes a local list and writes it back whole.
void ApiSettingsPage::deactivateMask()
{
    // By the active flag, not by name: two masks may share a name.
    auto masks = m_store->getMaskConfigs();
    MaskConfigList::deactivateAll(masks);
    afterWrite(m_store->saveMaskConfigs(masks), this, [](bool written) {
        if (!written)
            ToastUtils::showError(T::pick("保存面具设置失败", "Saving the masks failed"));
    });
    // Queued because the chip whose click led here is part of the column. The rebuild reads the
    // masks again, so the store decides whether a chip is shown.
    QMetaObject::invokeMethod(this, &ApiSettingsPage::rebuild, Qt::QueuedConnection);
}

// The tile that was clicked is still handling its mouse or key event here, so the column is
// replaced only after control is back in the event loop.
void ApiSettingsPage::setAdvancedOpen(bool open)
{
    m_advancedOpen = open;
    QMetaObject::invokeMethod(this, &ApiSettingsPage::rebuild, Qt::QueuedConnection);
}

// A refused launch is only logged; the user gets no message.
void ApiSettingsPage::openUserGuide()
{
    const QString url = QString::fromLatin1(kUserGuideUrl);
    if (!SettingsHooks::openUrl(url))
        qCDebug(lcUi) << "Error launching URL: Could not launch" << url;
}

} // namespace vanti::ui
