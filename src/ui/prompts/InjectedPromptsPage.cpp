/*
 * Shows the injected prompts as a list with groups, search, reordering and a multi-select mode,
 * and turns clicks and menu picks into calls on the library. The library holds the state and the
 * widgets only mirror it: a handler changes the library first, then redraws through refresh() or,
 * where the rows stay the same, through a smaller repaint. Mode and search visibility also need
 * updateModeControls(). Work that waits for a dialog or a busy panel runs in coroutines, which
 * carry prompt ids instead of row numbers, since rows shift with filter and order.
 */
#include "ui/prompts/InjectedPromptsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/BusyDialog.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/prompts/InjectedPromptDelegate.h"
#include "ui/prompts/InjectedPromptListModel.h"
#include "ui/prompts/PromptEditScreen.h"
#include "ui/prompts/PromptListView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoroTimer>
#include <chrono>

namespace vanti::ui {

namespace {

constexpr int kInjectedColumnWidth = 960;

using MenuEntries = QList<QPair<QString, QString>>;

// The button shows an icon without text, so the tip also serves as its accessible name.
QToolButton *libraryBarButton(const QString &icon, const QString &tip, const char *name,
                              QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(ShellTheme::icon(icon));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

// Maps an entry's value, not its translated label, to an icon name. An unlisted value gives an
// empty name, so a new menu entry needs a line here too. Separators never get this far, as
// fillMenu() handles them before.
QString menuIconFor(const QString &value)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("multi"), QStringLiteral("select_all")},
        {QStringLiteral("clear"), QStringLiteral("clear")},
        {QStringLiteral("export"), QStringLiteral("download")},
        {QStringLiteral("import"), QStringLiteral("upload")},
        {QStringLiteral("global"), QStringLiteral("check_circle")},
        {QStringLiteral("manual"), QStringLiteral("sync")},
        {QStringLiteral("disabled"), QStringLiteral("block")},
        {QStringLiteral("edit"), QStringLiteral("edit")},
        {QStringLiteral("delete"), QStringLiteral("delete")},
    };
    return icons.value(value);
}

// A task the page starts from a click and does not wait for (it guards itself).
template <typename Task>
void startDetached(Task &&task)
{
    // The coroutine has already run to its first suspension when the task arrives here. Letting
    // the handle go leaves it running from the event loop, so it must not rely on the caller's
    // locals.
    auto running = std::forward<Task>(task);
    Q_UNUSED(running);
}

} // namespace

// Without a storage from the caller the page makes one of its own. The library is built on
// *m_storage, so m_storage has to be initialised first. The order of the members in the class
// decides that, not the order written here.
InjectedPromptsPage::InjectedPromptsPage(std::shared_ptr<StorageService> storage,
                                         QWidget *parent)
    : QWidget(parent), m_storage(storage ? std::move(storage) : std::make_shared<StorageService>()),
      m_library(std::make_unique<InjectedPromptLibrary>(*m_storage))
{
    setObjectName(QStringLiteral("injectedPromptsPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(
        this, T::pick("注入提示词管理", "Injected Prompt Management"), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    // The list keeps to a readable width in the middle of wide windows.
    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kInjectedColumnWidth, &column);

    buildSearchBar(column);
    columnLayout->addWidget(m_searchBar);

    m_groups = new GroupSelector({}, column);
    m_groups->setObjectName(QStringLiteral("promptGroups"));
    columnLayout->addWidget(m_groups);

    m_model = new InjectedPromptListModel(this);
    m_list = new PromptListView(column);
    m_list->setObjectName(QStringLiteral("promptList"));
    m_delegate = new InjectedPromptDelegate(*m_library, m_list);
    m_list->setRowDelegate(m_delegate);
    m_list->setModel(m_model);
    m_list->setReorderEnabled(true);
    m_list->setAccessibleName(T::pick("注入提示词", "Injected prompts"));
    // The list and the empty label below have the same stretch, and refresh() shows exactly one of
    // them, so they take turns in the same space.
    columnLayout->addWidget(m_list, 1);
    connect(m_list, &PromptListView::partClicked, this,
            [this](int row, PromptRowPart part, const QPoint &at) { rowClicked(row, part, at); });
    connect(m_list, &PromptListView::moveRequested, this, &InjectedPromptsPage::reorder);
    connect(m_list, &PromptListView::contextMenuRequested, this, &InjectedPromptsPage::showRowMenu);
    // In multi-select mode a delete request from the list is ignored; there the bottom bar's
    // button deletes the ticked prompts.
    connect(m_list, &PromptListView::deleteRequested, this, [this](int row) {
        if (!m_library->isMultiSelectMode())
            confirmDelete(m_model->idAt(row));
    });

    m_empty = new QLabel(T::pick("暂无注入提示词", "No injected prompts"), column);
    m_empty->setObjectName(QStringLiteral("emptyLabel"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    columnLayout->addWidget(m_empty, 1);

    buildBottomBar();
    content->addWidget(m_bottomBar);

    // The shortcut answers only while the focus is on this page or a widget inside it, so it does
    // not compete with the same key elsewhere in the window.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &InjectedPromptsPage::showSearch);

    // Comes last, because updateModeControls() and refresh() reach into the title bar, list,
    // chips, empty label and bottom bar, which must all exist by then.
    m_library->load();
    updateModeControls();
    refresh();
}

InjectedPromptsPage::~InjectedPromptsPage() = default;

// Takes the key from the platform's own Find sequence: where that is Ctrl+F, the English tip reads
// "Search (Ctrl+F)".
QString InjectedPromptsPage::searchTip()
{
    return T::pick("搜索", "Search") + QStringLiteral(" (") +
           QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText) +
           QStringLiteral(")");
}

void InjectedPromptsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The texts with a key or a count in them are composed here, so they are composed anew;
    // the All chip and the rows' labels follow.
    if (event->type() == QEvent::LanguageChange && m_searchButton) {
        m_searchButton->setToolTip(searchTip());
        refresh();
    }
}

void InjectedPromptsPage::buildTitleBar()
{
    m_addButton = m_titleBar->addAction(QStringLiteral("add"),
                                        T::pick("添加注入提示词", "Add Injected Prompt"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { startDetached(addPrompt()); });
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), searchTip());
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &InjectedPromptsPage::showSearch);
    m_menuButton = m_titleBar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() takes no ownership, so the button is made the menu's parent and frees
    // it.
    auto *menu = new QMenu(m_menuButton);
    // Built when it opens: its entries follow the library's size.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        fillMenu(menu, menuEntries(), [this](const QString &value) { pickMenuEntry(value); });
    });
    m_menuButton->setMenu(menu);
}

void InjectedPromptsPage::buildSearchBar(QWidget *host)
{
    m_searchBar = new SlidingSearchBar(host);
    m_searchBar->field()->setPlaceholderText(T::pick("搜索提示词...", "Search prompts..."));
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this, &InjectedPromptsPage::hideSearch);
    // textEdited reports only what the user types. The clear() in showSearch() therefore does not
    // come through here and triggers no second redraw.
    connect(m_searchBar->field(), &QLineEdit::textEdited, this, [this](const QString &text) {
        m_library->setSearchQuery(text);
        refresh(Redraw::Filter);
    });
}

void InjectedPromptsPage::buildBottomBar()
{
    const ColorScheme &s = ShellTheme::scheme();
    m_bottomBar = new QFrame(this);
    m_bottomBar->setObjectName(QStringLiteral("selectionBar"));
    // The selector names the bar's object name, which keeps the border and background off the
    // labels and buttons inside. Renaming the object without changing the selector would lose the
    // style.
    m_bottomBar->setStyleSheet(
        QStringLiteral("QFrame#selectionBar { background: %1; border-top: 1px solid %2; }")
            .arg(s.surfaceContainer.name(), s.outlineVariant.name()));
    auto *row = new QHBoxLayout(m_bottomBar);
    row->setContentsMargins(20, 8, 16, 8);
    row->setSpacing(6);
    m_countLabel = new QLabel(m_bottomBar);
    m_countLabel->setObjectName(QStringLiteral("selectionCount"));
    row->addWidget(m_countLabel);
    row->addStretch(1);
    m_selectAll = libraryBarButton(QStringLiteral("select_all"), T::pick("全选", "Select All"),
                                   "selectAllButton", m_bottomBar);
    connect(m_selectAll, &QToolButton::clicked, this, &InjectedPromptsPage::selectAll);
    row->addWidget(m_selectAll);
    m_deselectAll = libraryBarButton(QStringLiteral("deselect"), T::pick("取消全选", "Deselect All"),
                                     "deselectAllButton", m_bottomBar);
    connect(m_deselectAll, &QToolButton::clicked, this, &InjectedPromptsPage::deselectAll);
    row->addWidget(m_deselectAll);
    m_bulkMenu = libraryBarButton(QStringLiteral("tune"), T::pick("更多操作", "More actions"),
                                  "bulkMenuButton", m_bottomBar);
    m_bulkMenu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_bulkMenu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        fillMenu(menu, bulkMenuEntries(),
                 [this](const QString &value) { pickBulkMenuEntry(value); });
    });
    m_bulkMenu->setMenu(menu);
    row->addWidget(m_bulkMenu);
    m_deleteSelected = new QPushButton(T::pick("删除", "Delete"), m_bottomBar);
    m_deleteSelected->setObjectName(QStringLiteral("deleteSelectedButton"));
    m_deleteSelected->setProperty("destructive", true);
    connect(m_deleteSelected, &QPushButton::clicked, this,
            &InjectedPromptsPage::confirmDeleteSelected);
    row->addWidget(m_deleteSelected);
}

// ---- Drawing the state ----

void InjectedPromptsPage::refresh(Redraw redraw)
{
    // Cached row sizes are dropped only when the prompts themselves may have changed. A new filter
    // shows the same prompts in another choice, so typing in the search field does not measure
    // every row again.
    if (redraw == Redraw::Prompts)
        m_delegate->clearSizeCache();
    // The current row is remembered by prompt id, because setPrompts() gives the rows a new
    // meaning: a prompt in row 5 may be in row 2 afterwards, with another one in row 5.
    const QModelIndex current = m_list->currentIndex();
    const QString currentId = current.isValid() ? m_model->idAt(current.row()) : QString();
    const int scroll = m_list->verticalScrollBar()->value();

    // The model gets the full list together with the indexes that pass the filter, so a row number
    // is a position in the filtered list and not in prompts().
    m_model->setPrompts(m_library->prompts(), m_library->filteredIndexes());
    const bool empty = m_model->rowCount() == 0;
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);

    // A negative row means that the prompt is gone or filtered out; then no row is made current
    // here.
    if (const int row = m_model->rowOf(currentId); row >= 0)
        m_list->setCurrentIndex(m_model->index(row, 0));
    // A change keeps the list where it was; a new filter shows its first rows.
    m_list->doItemsLayout();
    // The value is set after the layout because a scroll bar clamps it to its range, and the range
    // follows the laid-out rows. With a range still ending at 0, a remembered 400 would become 0.
    // It also comes after setCurrentIndex(), which may scroll on its own.
    m_list->verticalScrollBar()->setValue(redraw == Redraw::Prompts ? scroll : 0);

    // The chips are rebuilt only when the groups or the choice changed (not at every letter).
    if (m_library->groups() != m_shownGroups ||
        m_library->selectedGroup() != m_shownSelectedGroup) {
        // These copies are what the next refresh() compares with, so they have to change together
        // with the chips.
        m_shownGroups = m_library->groups();
        m_shownSelectedGroup = m_library->selectedGroup();
        GroupSelector::Config config;
        // A set drops duplicates and carries no order, so the order of the groups in the library
        // does not reach the chips by this way.
        config.groups = QSet<QString>(m_shownGroups.begin(), m_shownGroups.end());
        config.selectedGroup = m_shownSelectedGroup;
        config.onGroupSelected = [this](const QString &group) { selectGroup(group); };
        m_groups->setConfig(std::move(config));
    }
    updateSelectionCount();
    // Sent at the very end, so that a listener finds the list, the chips and the count already up
    // to date.
    Q_EMIT refreshed();
}

void InjectedPromptsPage::updateModeControls()
{
    const bool multi = m_library->isMultiSelectMode();
    // The earlier connection is cut on each call. Otherwise two calls in multi-select mode, as
    // after a confirmed change, would leave two connections, and one click on the close button
    // would toggle the mode twice and stay in it. Cutting an empty connection does nothing.
    QObject::disconnect(m_closeMode);
    if (multi) {
        // The close button leaves the mode instead of the page.
        m_titleBar->setLeading(PageTitleBar::Leading::Close);
        m_closeMode = connect(m_titleBar, &PageTitleBar::backRequested, this,
                              &InjectedPromptsPage::toggleMultiSelectMode);
    } else {
        m_titleBar->setLeading(PageTitleBar::Leading::Back);
    }
    m_addButton->setVisible(!multi);
    // The search button is also hidden while the search bar is open, so showSearch() and
    // hideSearch() have to call this method after changing the visibility.
    m_searchButton->setVisible(!multi && !m_library->isSearchVisible());
    m_menuButton->setVisible(!multi);
    m_bottomBar->setVisible(multi);
    // Chosen to fit rowClicked(): in multi-select mode Tick changes the selection, otherwise Row
    // folds or unfolds the prompt.
    m_list->setSpacePart(multi ? PromptRowPart::Tick : PromptRowPart::Row);
}

void InjectedPromptsPage::updateSelectionCount()
{
    // Put together from three pieces, so a selection of 3 reads "Selected 3 items" in English.
    // Callers have to run this after each change of the selection; refresh() does it by itself.
    m_countLabel->setText(T::pick("已选择 ", "Selected ") +
                          QString::number(m_library->selection().size()) +
                          T::pick(" 项", " items"));
}

// ---- Menus ----

void InjectedPromptsPage::fillMenu(QMenu *menu, const MenuEntries &entries,
                                   const std::function<void(const QString &)> &pick) const
{
    // The title bar's and the bottom bar's menus are filled again at every opening. Clearing
    // deletes the menu's old actions and their connections, so entries neither pile up nor fire
    // twice.
    menu->clear();
    const QColor color = ShellTheme::scheme().onSurface;
    for (const auto &[value, label] : entries) {
        // A pair with an empty value stands for a separator.
        if (value.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        const bool destructive = value == u"delete" || value == u"clear";
        QAction *action = menu->addAction(
            ShellTheme::icon(menuIconFor(value), destructive ? ShellTheme::scheme().error : color),
            label);
        action->setData(value);
        // `pick` and `value` are captured by copy: both are references into the caller's
        // arguments, which are gone by the time an entry of a bar menu is clicked.
        connect(action, &QAction::triggered, this, [pick, value] { pick(value); });
    }
}

MenuEntries InjectedPromptsPage::menuEntries() const
{
    // With bulk actions the menu has four entries and a separator (multi, clear, separator,
    // export, import), without them just export and import.
    MenuEntries entries;
    if (m_library->offersBulkActions()) {
        entries.append({QStringLiteral("multi"), T::pick("多选模式", "Multi Select Mode")});
        entries.append({QStringLiteral("clear"), T::pick("清空提示词", "Clear Prompts")});
        entries.append({QString(), QString()});
    }
    entries.append({QStringLiteral("export"), T::pick("导出提示词", "Export Prompts")});
    entries.append({QStringLiteral("import"), T::pick("导入提示词", "Import Prompts")});
    return entries;
}

void InjectedPromptsPage::pickMenuEntry(const QString &value)
{
    // The values must match those of menuEntries(); one that has no branch here does nothing.
    // Export and import run detached, while the other two return at once.
    if (value == u"multi")
        toggleMultiSelectMode();
    else if (value == u"clear")
        confirmClear();
    else if (value == u"export")
        startDetached(exportPrompts());
    else if (value == u"import")
        startDetached(importPrompts());
}

MenuEntries InjectedPromptsPage::bulkMenuEntries() const
{
    // The values "global", "manual" and "disabled" are not just keys of the menu:
    // pickBulkMenuEntry() passes them on to the library as the new status, so they cannot be
    // renamed freely.
    return {{QStringLiteral("global"), T::pick("设为全局启用", "Set as Global")},
            {QStringLiteral("manual"), T::pick("设为手动启用", "Set as Manual")},
            {QStringLiteral("disabled"), T::pick("设为停用", "Set as Disabled")},
            {QString(), QString()},
            {QStringLiteral("export"), T::pick("导出选中", "Export Selected")}};
}

void InjectedPromptsPage::pickBulkMenuEntry(const QString &value)
{
    // Whatever is neither "export" nor empty counts as a status. A new entry that is not a status
    // needs its own branch before the last one, or its value would be written to the selected
    // prompts as their status.
    if (value == u"export")
        startDetached(exportSelectedPrompts());
    else if (!value.isEmpty())
        startDetached(bulkChangeEnableStatus(value));
}

MenuEntries InjectedPromptsPage::rowMenuEntries() const
{
    return {{QStringLiteral("edit"), T::pick("编辑", "Edit")},
            {QStringLiteral("delete"), T::pick("删除", "Delete")}};
}

void InjectedPromptsPage::pickRowMenuEntry(const QString &id, const QString &value)
{
    if (value == u"edit")
        startDetached(editPrompt(id));
    else if (value == u"delete")
        confirmDelete(id);
}

void InjectedPromptsPage::showRowMenu(int row, const QPoint &globalPos)
{
    // Multi-select rows only tick.
    if (m_library->isMultiSelectMode())
        return;
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The id is taken before the menu opens, because exec() runs an event loop of its own in which
    // the rows may change. The pick then still means the prompt that was clicked.
    const QString id = m_model->idAt(row);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("rowMenu"));
    fillMenu(&menu, rowMenuEntries(),
             [this, id](const QString &value) { pickRowMenuEntry(id, value); });
    menu.exec(globalPos);
}

// ---- Rows ----

void InjectedPromptsPage::rowClicked(int row, PromptRowPart part, const QPoint &globalPos)
{
    const QString id = m_model->idAt(row);
    // In multi-select mode a click on the row or its tick changes the selection, and clicks on the
    // other parts are swallowed, so that status, role and group do not change by accident while
    // ticking.
    if (m_library->isMultiSelectMode()) {
        if (part == PromptRowPart::Row || part == PromptRowPart::Tick)
            togglePromptSelection(id);
        return;
    }
    switch (part) {
    case PromptRowPart::Row:
    case PromptRowPart::Fold:
        toggleExpand(id);
        break;
    case PromptRowPart::Status:
        startDetached(toggleEnableStatus(id));
        break;
    case PromptRowPart::Role:
        startDetached(toggleRoleType(id));
        break;
    case PromptRowPart::Group:
        // A click on a prompt's group filters the list to that group, just as its chip does.
        selectGroup(InjectedPrompt::group(m_model->prompt(row)));
        break;
    case PromptRowPart::More:
        showRowMenu(row, globalPos);
        break;
    // Tick ends here: outside multi-select mode it has no effect.
    default:
        break;
    }
}

void InjectedPromptsPage::toggleExpand(const QString &id)
{
    // The library keeps the unfolded state, so it is switched even when the prompt has no row at
    // the moment. With a row, only that row is measured and painted again, and a full refresh() is
    // spared.
    m_library->toggleExpand(id);
    const int row = m_model->rowOf(id);
    if (row < 0)
        return;
    // The row changes height: the view measures it again.
    Q_EMIT m_delegate->sizeHintChanged(m_model->index(row, 0));
    m_model->promptChanged(id);
}

QLineEdit *InjectedPromptsPage::searchField() const
{
    return m_searchBar->field();
}

void InjectedPromptsPage::showSearch()
{
    // When the search is already open, the typed text stays and the bar is merely asked to open
    // again.
    if (!m_library->isSearchVisible()) {
        m_library->setSearchVisible(true);
        m_searchBar->field()->clear();
        updateModeControls();
    }
    m_searchBar->slideOpen();
}

void InjectedPromptsPage::hideSearch()
{
    if (!m_library->isSearchVisible())
        return;
    // The visibility changes before the redraw, so that refresh() shows the rows the library gives
    // with the search closed. The focus then moves to the list, since the field that may have held
    // it slides away.
    m_library->setSearchVisible(false);
    m_searchBar->slideShut();
    updateModeControls();
    refresh(Redraw::Filter);
    m_list->setFocus(Qt::OtherFocusReason);
}

void InjectedPromptsPage::selectGroup(const QString &group)
{
    // Serves both the chips and the group shown in a row. refresh() sees that the choice differs
    // from the one last shown and sets up the chips again.
    m_library->setSelectedGroup(group);
    refresh(Redraw::Filter);
}

// ---- Changes ----

QCoro::Task<void> InjectedPromptsPage::runChange(std::function<std::optional<QString>()> change,
                                                 QString failurePrefix)
{
    // Both the page and the panel can be destroyed during the wait below. `change` captures the
    // page in its callers, so it runs only after the page is known to be there. No wait follows
    // it, so one check is enough.
    QPointer<InjectedPromptsPage> self(this);
    QPointer<BusyDialog> busy = BusyDialog::open(this);
    // One frame for the panel to show before the work takes the thread.
    auto shown = QCoro::sleepFor(std::chrono::milliseconds(16));
    co_await shown;
    if (!self)
        co_return;
    // Three outcomes: no value means success, a text returned by the change is shown as it is, and
    // an exception is logged and shown as the prefix plus its description, such as "Update status
    // failed: " and the reason.
    std::optional<QString> error;
    try {
        error = change();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Injected prompt change failed:" << describeError(e);
        error = failurePrefix + describeError(e);
    }
    // The panel goes first: a toast shown on it would go with it.
    if (busy)
        busy->finish();
    if (error)
        ToastUtils::showError(*error);
    // Runs after a failure too, so the list shows what the library holds now and not what the
    // click was meant to achieve.
    refresh();
}

// The id is taken by value, as in the other coroutines here: a reference would point to a string
// of the click handler, which is gone when the coroutine goes on after a wait.
QCoro::Task<void> InjectedPromptsPage::toggleEnableStatus(QString id)
{
    auto change = runChange([this, id] { return m_library->toggleEnableStatus(id); },
                            T::pick("更新状态失败: ", "Update status failed: "));
    co_await change;
}

QCoro::Task<void> InjectedPromptsPage::toggleRoleType(QString id)
{
    auto change = runChange([this, id] { return m_library->toggleRoleType(id); },
                            T::pick("更新角色失败: ", "Update role failed: "));
    co_await change;
}

QCoro::Task<void> InjectedPromptsPage::bulkChangeEnableStatus(QString status)
{
    auto change = runChange(
        [this, status]() -> std::optional<QString> {
            // The lambda itself returns no error, so only an exception leads to an error toast for
            // a bulk change.
            m_library->bulkChangeEnableStatus(status);
            return std::nullopt;
        },
        T::pick("更新状态失败: ", "Update status failed: "));
    co_await change;
}

void InjectedPromptsPage::reorder(int from, int to)
{
    // Read before the move, because afterwards the row number may belong to another prompt.
    const QString moved = m_model->idAt(from);
    // Starting from Unchanged lets a thrown exception take the same way out as a move without
    // effect: it is logged and the list is not redrawn.
    InjectedPromptLibrary::ReorderResult result = InjectedPromptLibrary::ReorderResult::Unchanged;
    try {
        result = m_library->reorderPrompts(from, to);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Injected prompts could not be reordered:" << describeError(e);
    }
    if (result == InjectedPromptLibrary::ReorderResult::Unchanged)
        return;
    refresh();
    if (result == InjectedPromptLibrary::ReorderResult::Reloaded) {
        ToastUtils::showWarning(T::pick("提示词列表已在别处更改，已重新加载，请再试一次",
                                        "The prompt list was changed elsewhere and has been "
                                        "reloaded; please try again"));
        return;
    }
    // The moved prompt stays the current row, so that Alt+Up / Alt+Down can go on.
    if (const int row = m_model->rowOf(moved); row >= 0) {
        m_list->setCurrentIndex(m_model->index(row, 0));
        m_list->scrollTo(m_model->index(row, 0));
    }
}

// Opens the screen and returns the saved prompt, or no value when it was cancelled or destroyed
// while waiting. The screens are children of the page and go with it, so callers must check their
// own pointer to the page before using the result.
QCoro::Task<std::optional<Record>> InjectedPromptsPage::runEditScreen(PromptEditScreen *screen)
{
    QPointer<PromptEditScreen> guard(screen);
    auto closing = openAndWait(screen);
    const int code = co_await closing;
    std::optional<Record> result;
    if (guard) {
        if (code == QDialog::Accepted)
            result = guard->savedPrompt();
        // The result is copied out before this. Deletion is left to the event loop because the
        // coroutine may have been resumed from within a signal of the screen.
        guard->deleteLater();
    }
    co_return result;
}

QCoro::Task<void> InjectedPromptsPage::addPrompt()
{
    QPointer<InjectedPromptsPage> self(this);
    auto editing = runEditScreen(new PromptEditScreen(PromptEditScreen::Input::forNewPrompt(), this));
    const std::optional<Record> prompt = co_await editing;
    // The page is checked first; an empty result means that the user cancelled, and then nothing
    // is written or redrawn.
    if (!self || !prompt)
        co_return;
    try {
        m_library->addPrompt(*prompt);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Injected prompt could not be added:" << describeError(e);
    }
    refresh();
}

QCoro::Task<void> InjectedPromptsPage::editPrompt(QString id)
{
    QPointer<InjectedPromptsPage> self(this);
    // Looked up by id in the full list, because rows count only the filtered prompts. The index is
    // used just before the wait and not after it, when the list may have changed; a prompt that no
    // longer exists opens no screen.
    const qsizetype index = InjectedPrompt::indexOfId(m_library->prompts(), id);
    if (index < 0)
        co_return;
    auto editing = runEditScreen(
        new PromptEditScreen(PromptEditScreen::Input::forPrompt(m_library->prompts()[index]), this));
    const std::optional<Record> prompt = co_await editing;
    if (!self || !prompt)
        co_return;
    try {
        m_library->editPrompt(*prompt);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Injected prompt could not be stored:" << describeError(e);
    }
    refresh();
}

// Opens a dialog and returns at once; `change` runs only if the dialog is accepted. The dialog
// deletes itself on closing, so the returned pointer must not be kept beyond that. With the page
// as context, the handler is not called after the page is gone.
TypedConfirmDialog *InjectedPromptsPage::openConfirm(const TypedConfirmDialog::Texts &texts,
                                                     const char *name,
                                                     std::function<void()> change)
{
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QLatin1String(name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, change = std::move(change)] {
        try {
            change();
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "Injected prompts could not be changed:" << describeError(e);
        }
        // The mode controls are renewed as well, since a change may alter the library's mode along
        // with its prompts. This happens even when the change threw.
        updateModeControls();
        refresh();
    });
    dialog->open();
    return dialog;
}

TypedConfirmDialog *InjectedPromptsPage::confirmDelete(const QString &id)
{
    // Returns null without opening anything when the prompt no longer exists, so callers have to
    // expect that.
    if (InjectedPrompt::indexOfId(m_library->prompts(), id) < 0)
        return nullptr;
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.instruction = T::pick("请输入'delete'以确认删除:", "Please enter 'delete' to confirm deletion:");
    texts.hint = texts.instruction;
    texts.mismatchWarning = T::pick("输入的确认词不正确", "Incorrect confirmation word");
    // The dialog holds the id and not a position, so changes to the list while it is open cannot
    // make it delete another prompt.
    return openConfirm(texts, "deletePromptDialog", [this, id] { m_library->deletePrompt(id); });
}

TypedConfirmDialog *InjectedPromptsPage::confirmClear()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认清空", "Confirm Clear");
    texts.instruction = T::pick("清空将删除所有数据，此操作不可恢复。",
                                "Clearing will delete all data, this operation cannot be restored.");
    texts.hint = T::pick("请输入\"clear\"以确认清空", "Please enter \"clear\" to confirm clearing");
    texts.mismatchWarning = T::pick("输入的确认词不正确", "Incorrect confirmation word");
    // Has to be the word that the hint asks for in both languages, as the user types what the hint
    // says. The two delete dialogs do not set a word and so rely on the default in Texts.
    texts.word = QStringLiteral("clear");
    texts.confirmLabel = T::pick("确定", "Confirm");
    return openConfirm(texts, "clearPromptsDialog", [this] { m_library->clearPrompts(); });
}

// ---- Multi-select ----

void InjectedPromptsPage::toggleMultiSelectMode()
{
    // Also the handler of the close button in multi-select mode. The prompts stay the same, so
    // Redraw::Filter keeps the cached sizes, and the list returns to its top.
    m_library->toggleMultiSelectMode();
    updateModeControls();
    refresh(Redraw::Filter);
}

void InjectedPromptsPage::togglePromptSelection(const QString &id)
{
    // Ticking does not change which rows are shown, so this one row and the count are redrawn, and
    // the scroll position stays.
    m_library->togglePromptSelection(id);
    m_model->promptChanged(id);
    updateSelectionCount();
}

void InjectedPromptsPage::selectAll()
{
    m_library->selectAll();
    // No row comes, goes or changes its height, so painting the visible ones again is enough.
    m_list->viewport()->update();
    updateSelectionCount();
}

void InjectedPromptsPage::deselectAll()
{
    m_library->deselectAll();
    m_list->viewport()->update();
    updateSelectionCount();
}

TypedConfirmDialog *InjectedPromptsPage::confirmDeleteSelected()
{
    // An empty selection gives a warning and a null return, so the user is not asked to type a
    // word for nothing.
    if (m_library->selection().isEmpty()) {
        ToastUtils::showWarning(
            T::pick("请先选择要删除的提示词", "Please select prompts to delete first"));
        return nullptr;
    }
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.instruction = T::pick("请输入 \"delete\" 以确认删除",
                                "Please enter \"delete\" to confirm deleting");
    texts.hint = texts.instruction;
    texts.mismatchWarning = T::pick("输入不匹配", "Input not match");
    // The selection is not captured here: the library deletes what it has selected when the dialog
    // is accepted.
    return openConfirm(texts, "deleteSelectedDialog",
                       [this] { m_library->deleteSelectedPrompts(); });
}

} // namespace vanti::ui
