/*
 * Builds the tab where a chat's tools and MCP servers are switched on or off, with a button
 * leading to the notebook page. The constructor lays out three cards; the rows of the first two
 * stay empty until `m_tools` has been initialised from the page's record and its `ready` signal
 * runs `refresh`. A flipped switch goes to `m_tools`, which returns the changed map, then to a
 * toast, then to `m_applyNow`. Fixed texts are set in `retranslate`, while row texts are made in
 * `refresh`, so a language change has to go through both.
 */
#include "ui/chatsettings/ToolsTab.h"

#include "core/chatsettings/ChatToolSettings.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "ui/chatsettings/SettingRows.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/NotebookManagementPage.h"
#include "ui/settings/SettingsCard.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace vanti::ui {

namespace {

// A card with an icon and a title, its rows below.
QVBoxLayout *addToolCard(QWidget *parent, QVBoxLayout *column, const QString &icon,
                         QLabel **title)
{
    // The title label goes back through `title` without a text, which `retranslate` sets later.
    // The returned layout is the inside of the card, and callers append their content to it below
    // the head line.
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setStyleSheet(settingsCardStyle());
    auto *inside = new QVBoxLayout(card);
    inside->setContentsMargins(16, 12, 16, 12);
    inside->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *glyph = new QLabel(card);
    glyph->setPixmap(ShellTheme::icon(icon, ShellTheme::scheme().primary, 20).pixmap(20, 20));
    glyph->setStyleSheet(QStringLiteral("background: transparent;"));
    head->addWidget(glyph);
    *title = new QLabel(card);
    QFont font = (*title)->font();
    font.setBold(true);
    (*title)->setFont(font);
    (*title)->setStyleSheet(QStringLiteral("background: transparent;"));
    // The stretch gives the title all the width that is left, which keeps the icon at its own size
    // on the left.
    head->addWidget(*title, 1);
    inside->addLayout(head);
    column->addWidget(card);
    return inside;
}

QLabel *mutedLabel(QWidget *parent, int pixelSize = 0)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    QString style = QStringLiteral("background: transparent; color: %1;")
                        .arg(ShellTheme::scheme().onSurfaceVariant.name());
    // A size of 0 adds no font-size rule, so the label keeps the font size it would have anyway;
    // 12 appends " font-size: 12px;".
    if (pixelSize > 0)
        style += QStringLiteral(" font-size: %1px;").arg(pixelSize);
    label->setStyleSheet(style);
    return label;
}

// One switch row: the title, the lines under it, the switch at the end.
ToggleSwitch *addSwitchLine(QWidget *parent, QVBoxLayout *rows, const QString &name,
                            const QString &title, const QList<QWidget *> &below)
{
    // `name` becomes the object name of the row and, with "Switch" appended, of the toggle.
    // `toolSwitch` and `serverSwitch` put the same strings together to find a toggle, so the
    // pattern must change in all these places at once.
    auto *row = new QWidget(parent);
    row->setObjectName(name);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = PlainText::label(title, row);
    titleLabel->setWordWrap(true);
    QFont font = titleLabel->font();
    font.setWeight(QFont::Medium);
    titleLabel->setFont(font);
    titleLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    texts->addWidget(titleLabel);
    for (QWidget *widget : below) {
        // The row becomes the owner of the widgets made by the caller, so that deleting the row in
        // `clearRows` takes them along.
        widget->setParent(row);
        texts->addWidget(widget);
    }
    line->addLayout(texts, 1);
    auto *toggle = new ToggleSwitch(row);
    toggle->setObjectName(name + QStringLiteral("Switch"));
    // The title stands in a separate label, so the switch has to be given it as its accessible
    // name for screen readers.
    toggle->setAccessibleName(title);
    titleLabel->setBuddy(toggle);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    rows->addWidget(row);
    return toggle;
}

// `takeAt` hands the layout item over to the caller, hence the `delete`; it returns null once the
// layout is empty, which ends the loop. The widgets go through `deleteLater`, so a row whose
// signal is still being handled is not destroyed in the middle of it.
void clearRows(QVBoxLayout *rows)
{
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

// `state` is kept as a reference and must outlive the tab. The order matters: the widgets come
// first, then the connections, and only then may initialising start, so that `refresh` finds its
// layouts and a `ready` that comes at once is not missed.
ToolsTab::ToolsTab(ChatSettingsState &state, ApplyNow applyNow, QWidget *parent,
                   std::shared_ptr<StorageService> storage)
    : QWidget(parent), m_state(state), m_applyNow(std::move(applyNow))
{
    setObjectName(QStringLiteral("toolsTab"));
    m_tools = new ChatToolSettings(std::move(storage), this);
    QVBoxLayout *column = addScrollingColumn(this);
    // The widget that carries the scrolled column. The contents are made as its children, not as
    // direct children of the tab.
    QWidget *body = column->parentWidget();

    m_heading = addCaption(body, column, {});
    m_heading->setStyleSheet(QStringLiteral("font-size: 16px;"));
    m_note = mutedLabel(body);
    column->addWidget(m_note);

    QVBoxLayout *toolCard = addToolCard(body, column, QStringLiteral("tune"), &m_toolsTitle);
    m_toolsEmpty = mutedLabel(body);
    m_toolsEmpty->setObjectName(QStringLiteral("noToolsText"));
    toolCard->addWidget(m_toolsEmpty);
    // The rows have a layout of their own inside the card, so `refresh` can empty it without
    // touching the title or the empty-list text above.
    m_toolRows = new QVBoxLayout;
    m_toolRows->setSpacing(0);
    toolCard->addLayout(m_toolRows);

    QVBoxLayout *serverCard =
        addToolCard(body, column, QStringLiteral("server"), &m_serversTitle);
    m_serversEmpty = mutedLabel(body);
    m_serversEmpty->setObjectName(QStringLiteral("noServersText"));
    serverCard->addWidget(m_serversEmpty);
    m_serverRows = new QVBoxLayout;
    m_serverRows->setSpacing(0);
    serverCard->addLayout(m_serverRows);

    QVBoxLayout *notebookCard =
        addToolCard(body, column, QStringLiteral("list"), &m_notebookTitle);
    m_notebookNote = mutedLabel(body);
    notebookCard->addWidget(m_notebookNote);
    m_notebook = new QPushButton(body);
    m_notebook->setObjectName(QStringLiteral("notebookButton"));
    const auto &scheme = ShellTheme::scheme();
    m_notebook->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; "
                                             "border-radius: 8px; padding: 10px; }")
                                  .arg(scheme.primaryContainer.name(),
                                       scheme.onPrimaryContainer.name()));
    notebookCard->addWidget(m_notebook);
    connect(m_notebook, &QPushButton::clicked, this, &ToolsTab::_navigateToNotebookManagement);
    column->addStretch(1);

    connect(m_tools, &ChatToolSettings::ready, this, &ToolsTab::refresh);
    // The switches are read from the record the page works on, once it is there.
    connect(&m_state, &ChatSettingsState::loaded, this, &ToolsTab::startInitializing);
    // A state that was loaded before this tab existed may not signal again, so it is asked
    // directly. If both ways happen, `m_started` lets only the first through.
    if (m_state.isLoaded())
        startInitializing();
    retranslate();
}

ToolsTab::~ToolsTab() = default;

// Starts the asynchronous initialising at most once. The flag is set before the coroutine runs, so
// a second call during the wait returns at once.
void ToolsTab::startInitializing()
{
    if (m_started)
        return;
    m_started = true;
    // The tab is passed as a parameter and not captured: parameters are copied into the
    // coroutine's frame, whereas captures live in the lambda object, which is gone at the end of
    // this statement while the coroutine may still be waiting. The `QPointer` turns null if the
    // tab is destroyed meanwhile, which is checked after the `co_await`.
    auto initializing = [](QPointer<ToolsTab> self) -> QCoro::Task<void> {
        auto running = self->m_tools->initialize(self->m_state.chatId(), self->m_state.record());
        co_await std::move(running);
        if (self)
            self->storeMaps();
    }(this);
    // Dropping the task does not cancel it: a QCoro coroutine starts at once and runs on to its
    // end without its task object.
    Q_UNUSED(initializing);
}

// Each map is tested on its own, so one that could not be read does not hold the other back. The
// keys are the same ones the switches pass to `m_applyNow`.
void ToolsTab::storeMaps()
{
    // The page's Save writes the maps as read, with the added false entries; a map that could
    // not be read stays as the page holds it.
    if (m_tools->toolMapRead())
        m_state.setValue("enabled_tools", m_tools->toolMap());
    if (m_tools->serverMapRead())
        m_state.setValue("enabled_mcp_servers", m_tools->serverMap());
}

// Rows are thrown away and made anew rather than updated, so the switches show what `m_tools`
// holds now. With any status but `Ready` both lists count as empty, and the cards show their
// empty-list texts.
void ToolsTab::refresh()
{
    clearRows(m_toolRows);
    clearRows(m_serverRows);
    const bool ready = m_tools->status() == ChatToolSettings::Status::Ready;
    const QList<ChatToolSettings::Tool> tools =
        ready ? m_tools->tools() : QList<ChatToolSettings::Tool>();
    // Adding the empty-list label to the card's layout made the card its parent, so this is the
    // card, on which the rows are built.
    QWidget *toolParent = m_toolsEmpty->parentWidget();
    for (const ChatToolSettings::Tool &tool : tools) {
        QLabel *description = mutedLabel(toolParent, 12);
        PlainText::set(description, tool.description);
        ToggleSwitch *toggle = addSwitchLine(toolParent, m_toolRows, QStringLiteral("tool_") + tool.name,
                                             tool.name, {description});
        // Set before the signal is connected: otherwise showing a stored "on" would itself count
        // as a change, with a toast and a save for each such row.
        toggle->setChecked(m_tools->toolEnabled(tool.name));
        // A copy for the handler, which runs long after the loop variable is gone.
        const QString name = tool.name;
        connect(toggle, &QCheckBox::toggled, this, [this, name](bool on) {
            const Record map = m_tools->setToolEnabled(name, on);
            // The toast first: a store that fails, even at once, shows its error after it.
            ToastUtils::showInfo(ChatToolSettings::toolToast(name, on));
            // An empty callback is allowed: the toast still appears and nothing is handed to the
            // page. What is passed is the whole map, not just the changed entry.
            if (m_applyNow)
                m_applyNow("enabled_tools", map, ChatToolSettings::toolSaveFailedPrefix());
        });
    }
    m_toolsEmpty->setVisible(tools.isEmpty());

    const QList<McpServerConfig> servers = ready ? m_tools->servers() : QList<McpServerConfig>();
    QWidget *serverParent = m_serversEmpty->parentWidget();
    const auto &scheme = ShellTheme::scheme();
    for (const McpServerConfig &server : servers) {
        QLabel *url = mutedLabel(serverParent, 12);
        PlainText::set(url, server.url);
        // The icon and its text are wrapped in a widget because `addSwitchLine` takes widgets, not
        // layouts, for the lines below the title.
        auto *status = new QWidget(serverParent);
        auto *statusLine = new QHBoxLayout(status);
        statusLine->setContentsMargins(0, 0, 0, 0);
        statusLine->setSpacing(4);
        auto *icon = new QLabel(status);
        icon->setStyleSheet(QStringLiteral("background: transparent;"));
        const QColor tint = server.isActive ? scheme.primary : scheme.error;
        icon->setPixmap(ShellTheme::icon(server.isActive ? QStringLiteral("check_circle")
                                                         : QStringLiteral("cancel"),
                                         tint, 14)
                            .pixmap(14, 14));
        statusLine->addWidget(icon);
        QLabel *statusText = mutedLabel(status, 12);
        // The language is chosen here and now, so these texts only change when the rows are
        // rebuilt, which `changeEvent` sees to.
        statusText->setText(server.isActive
                                ? T::pick("服务器已激活", "MCP server active")
                                : T::pick("服务器未激活", "MCP server inactive"));
        statusLine->addWidget(statusText, 1);
        ToggleSwitch *toggle = addSwitchLine(serverParent, m_serverRows,
                                             QStringLiteral("server_") + server.id, server.name,
                                             {url, status});
        // As with the tools, the value is set before connecting so that it triggers no save.
        toggle->setChecked(m_tools->serverEnabled(server.id));
        // An inactive server keeps its stored value and cannot be switched.
        toggle->setEnabled(server.isActive);
        // The id selects the entry in the map and the object name; the name is only for display,
        // in the row and in the toast.
        const QString id = server.id;
        const QString name = server.name;
        connect(toggle, &QCheckBox::toggled, this, [this, id, name](bool on) {
            const Record map = m_tools->setServerEnabled(id, on);
            ToastUtils::showInfo(ChatToolSettings::serverToast(name, on));
            if (m_applyNow)
                m_applyNow("enabled_mcp_servers", map, ChatToolSettings::serverSaveFailedPrefix());
        });
    }
    m_serversEmpty->setVisible(servers.isEmpty());
}

// Rebuilds the object name given in `addSwitchLine`: a tool called "search" is found as
// "tool_searchSwitch". The result is null while there is no such row, as before the first
// `refresh`.
ToggleSwitch *ToolsTab::toolSwitch(const QString &name) const
{
    return findChild<ToggleSwitch *>(QStringLiteral("tool_") + name + QStringLiteral("Switch"));
}

// Looks up by id, not by the name shown. The "server_" prefix keeps a server apart from a tool
// with the same identifier.
ToggleSwitch *ToolsTab::serverSwitch(const QString &id) const
{
    return findChild<ToggleSwitch *>(QStringLiteral("server_") + id + QStringLiteral("Switch"));
}

void ToolsTab::_navigateToNotebookManagement()
{
    QVariantMap arguments{{QStringLiteral("chatId"), m_state.chatId()}};
    if (AppNavigator *navigator = AppNavigator::of(this)) {
        navigator->pushNamed(QStringLiteral("/creator/notebook"), arguments);
        return;
    }
    // Without a navigator (a tool window): the page as a window of its own.
    QWidget *page = NotebookManagementPage::fromRoute(arguments);
    // Nothing here keeps a pointer to the window, so it has to delete itself when it is closed.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(720, 900);
    page->show();
}

// Writes to every fixed label without a null check, so it may only run once the constructor has
// made them all.
void ToolsTab::retranslate()
{
    m_heading->setText(T::pick("工具设置", "Tools Settings"));
    m_note->setText(T::pick("选择在对话中启用的工具，Agent 模式下可用。",
                            "Select the tools to enable in the conversation. Available in Agent "
                            "mode."));
    m_toolsTitle->setText(T::pick("内置工具", "Builtin Tools"));
    m_toolsEmpty->setText(T::pick("没有可用的内置工具", "No available builtin tools"));
    m_serversTitle->setText(T::pick("MCP 服务器", "MCP server"));
    m_serversEmpty->setText(T::pick("没有可用的 MCP 服务器，请先在设置中配置 MCP 服务器",
                                    "No available MCP servers, please configure MCP servers in "
                                    "settings"));
    m_notebookTitle->setText(T::pick("记事本管理", "Notebook Management"));
    m_notebookNote->setText(T::pick("管理记事本数据，包括角色信息、场景状态和重要物品",
                                    "Manage notebook data including character info, scene "
                                    "states, and important items"));
    m_notebook->setText(T::pick("管理记事本数据", "Manage Notebook Data"));
}

// Before the status is `Ready` there are no rows to renew; the later `ready` signal builds them in
// the new language.
void ToolsTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The tool descriptions take the language in force when the list is made.
        if (m_tools->status() == ChatToolSettings::Status::Ready)
            refresh();
    }
    QWidget::changeEvent(event);
}

} // namespace vanti::ui
