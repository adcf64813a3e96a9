/*
 * Shows the memories of one chat and carries the user's changes to the state that the view, the
 * model and the delegate also read. The view reports a row, the page turns it into the memory's
 * text and starts a task that it does not wait for. Most changes run through runChange(), which
 * applies them to the state; refresh() then copies the visible memories into the model and updates
 * the bars. A task can outlive the page, so runChange() and reload() hold the state by shared_ptr
 * and look at a QPointer before they touch the page again.
 */
#include "ui/memory/MemoryManagementPage.h"

#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/memory/MemoryEditDialog.h"
#include "ui/memory/MemoryListModel.h"
#include "ui/memory/MemoryListView.h"
#include "ui/memory/MemoryRowDelegate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kMemoryColumnWidth = 960;

QString memoryPageTitle()
{
    return T::pick("长期记忆管理", "Long term memory management");
}

// A task the page starts from a click and does not wait for (it guards itself); a failure
// that escapes it is logged.
void startMemoryTask(QCoro::Task<void> task)
{
    runDetached(std::move(task), lcUi, QStringLiteral("Memory page:"));
}

// Two menu ids differ from the name of their icon; others, such as "search", are returned
// unchanged. A new menu id therefore needs an icon of the same name or a case here.
QString menuIcon(const QString &id)
{
    if (id == u"batch")
        return QStringLiteral("select_all");
    if (id == u"reorder")
        return QStringLiteral("drag");
    return id;
}

} // namespace

// The state is made first because the view, the model and the delegate are each built on a
// reference to it. Texts are left out while the widgets are created and filled in by retranslate()
// near the end. The first reload() comes last, when there is a complete page to draw its answer.
MemoryManagementPage::MemoryManagementPage(QString chatId, std::shared_ptr<MemoryService> service,
                                           QWidget *parent)
    : QWidget(parent),
      m_state(std::make_shared<MemoryPageState>(std::move(chatId), std::move(service)))
{
    setObjectName(QStringLiteral("memoryManagementPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, memoryPageTitle(), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kMemoryColumnWidth, &column);

    m_searchBar = new SlidingSearchBar(column);
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this,
            &MemoryManagementPage::hideSearch);
    // Setting the field to the text that the state already searches for stops here, without a
    // needless model reset.
    connect(m_searchBar->field(), &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text == m_state->searchText())
            return;
        m_state->setSearchText(text);
        refresh();
    });
    columnLayout->addWidget(m_searchBar);

    const ColorScheme &s = ShellTheme::scheme();
    m_warning = new QLabel(column);
    m_warning->setObjectName(QStringLiteral("unreadableWarning"));
    m_warning->setWordWrap(true);
    m_warning->setTextFormat(Qt::PlainText);
    m_warning->setContentsMargins(16, 8, 16, 8);
    m_warning->setStyleSheet(QStringLiteral("color: %1;").arg(s.error.name()));
    m_warning->hide();
    columnLayout->addWidget(m_warning);

    m_body = new QStackedWidget(column);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    m_body->addWidget(m_empty);

    m_list = new MemoryListView(*m_state, m_body);
    m_list->setObjectName(QStringLiteral("memoryList"));
    m_model = new MemoryListModel(*m_state, this);
    m_delegate = new MemoryRowDelegate(*m_state, m_list);
    m_list->setRowDelegate(m_delegate);
    m_list->setModel(m_model);
    m_list->setMenuFactory([this](int row) { return rowMenu(row); });
    m_body->addWidget(m_list);
    columnLayout->addWidget(m_body, 1);

    // A row number holds good until the next reload, and a task may wait for a dialog or the store
    // in between. The handlers for switching, editing and deleting therefore look up the content
    // at once and pass that on.
    connect(m_list, &MemoryListView::enabledToggled, this, [this](int row, bool enabled) {
        startMemoryTask(setMemoryEnabled(m_model->item(row).content, enabled));
    });
    connect(m_list, &MemoryListView::expandRequested, this, [this](int row) {
        const QString content = m_model->item(row).content;
        m_state->toggleExpand(content);
        // The rows of the content change height: the view measures them again.
        m_list->doItemsLayout();
        m_model->contentChanged(content);
    });
    // Ticking changes neither the rows nor their order, so the row is redrawn and the bars
    // updated. A full refresh() would reset the model and lose the current row.
    connect(m_list, &MemoryListView::selectionToggled, this, [this](int row) {
        const QString content = m_model->item(row).content;
        m_state->toggleSelection(content);
        m_model->contentChanged(content);
        refreshBars();
    });
    connect(m_list, &MemoryListView::editRequested, this,
            [this](int row) { startMemoryTask(editMemory(m_model->item(row).content)); });
    connect(m_list, &MemoryListView::deleteRequested, this,
            [this](int row) { confirmDelete(m_model->item(row).content); });
    connect(m_list, &MemoryListView::reorderRequested, this,
            [this](int from, int to) { startMemoryTask(reorder(from, to)); });

    buildBottomBar(column);
    columnLayout->addWidget(m_bottomBar);
    addSearchAndReloadKeys(this, [this] { showSearch(); }, [this] { startMemoryTask(reload()); });

    // Reaches into the title bar, the search bar, the list and the selection bar, so it has to
    // come after they have all been built.
    retranslate();
    refresh();
    startMemoryTask(reload());
}

MemoryManagementPage::~MemoryManagementPage() = default;

void MemoryManagementPage::buildTitleBar()
{
    // The label stays empty here; retranslate() sets the tooltip and the accessible name.
    m_jumpButton = m_titleBar->addAction(QStringLiteral("arrow_downward"), QString());
    m_jumpButton->setObjectName(QStringLiteral("jumpToBottomButton"));
    connect(m_jumpButton, &QToolButton::clicked, this, &MemoryManagementPage::jumpToBottom);
    m_menuButton = m_titleBar->addAction(QStringLiteral("more"), QString());
    m_menuButton->setObjectName(QStringLiteral("memoryMenuButton"));
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        const ColorScheme &s = ShellTheme::scheme();
        // Built anew for each click, so the entries follow the present state and language.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("memoryMenu"));
        for (const auto &[id, label] : menuEntries()) {
            QAction *action = menu->addAction(ShellTheme::icon(menuIcon(id), s.onSurface, 20), label);
            action->setData(id);
            // The id is copied into the handler: the list from menuEntries() is a temporary that
            // is gone after the loop, while the action is triggered later.
            connect(action, &QAction::triggered, this, [this, id = id] { pickMenuEntry(id); });
        }
        cardlist::popUp(menu, m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    // Shown in both languages, as the menu's reorder entry.
    m_doneButton = m_titleBar->addTextAction(QStringLiteral("完成"));
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    connect(m_doneButton, &QPushButton::clicked, this, &MemoryManagementPage::toggleReorderMode);
}

void MemoryManagementPage::buildBottomBar(QWidget *host)
{
    m_bottomBar = new QWidget(host);
    m_bottomBar->setObjectName(QStringLiteral("selectionBar"));
    auto *layout = new QHBoxLayout(m_bottomBar);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);
    m_selectedLabel = new QLabel(m_bottomBar);
    m_selectedLabel->setObjectName(QStringLiteral("selectedLabel"));
    layout->addWidget(m_selectedLabel, 1);
    auto addButton = [&](const char *name) {
        auto *button = new QPushButton(m_bottomBar);
        button->setObjectName(QLatin1String(name));
        button->setFlat(true);
        button->setAutoDefault(false);
        layout->addWidget(button);
        return button;
    };
    m_selectAll = addButton("selectAllButton");
    m_deselectAll = addButton("deselectAllButton");
    m_export = addButton("exportButton");
    m_delete = addButton("deleteSelectedButton");
    m_delete->setProperty("destructive", true);
    // Selecting all leaves the rows as they are, so allChanged() redraws the ticks without a reset
    // and refreshBars() renews the count.
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        m_state->selectAll();
        m_model->allChanged();
        refreshBars();
    });
    connect(m_deselectAll, &QPushButton::clicked, this, [this] {
        m_state->deselectAll();
        m_model->allChanged();
        refreshBars();
    });
    connect(m_export, &QPushButton::clicked, this, [this] { startMemoryTask(exportMemories()); });
    connect(m_delete, &QPushButton::clicked, this, &MemoryManagementPage::confirmDeleteSelected);
    m_bottomBar->hide();
}

// Runs once from the constructor and again on each language change. The closing refresh() is
// needed for the texts that depend on the state as well: the empty list's text and the number of
// selected items.
void MemoryManagementPage::retranslate()
{
    m_titleBar->setTitle(memoryPageTitle());
    const QString jump = T::pick("跳转到底部", "Jump to bottom");
    m_jumpButton->setToolTip(jump);
    m_jumpButton->setAccessibleName(jump);
    const QString more = T::pick("更多", "More");
    m_menuButton->setToolTip(more);
    m_menuButton->setAccessibleName(more);
    m_searchBar->field()->setPlaceholderText(T::pick("搜索记忆...", "Search memory..."));
    m_warning->setText(T::pick("此对话的记忆文件无法读取，文件已原样保留。",
                               "The memory file of this chat cannot be read; it is kept as it "
                               "is."));
    m_selectAll->setText(T::pick("全选", "Select All"));
    m_deselectAll->setText(T::pick("取消全选", "Deselect All"));
    m_export->setText(T::pick("导出", "Export"));
    m_delete->setText(T::pick("删除", "Delete"));
    m_list->setAccessibleName(T::pick("长期记忆", "Long term memory"));
    refresh();
}

void MemoryManagementPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A change event can arrive while the page is still being built; retranslate() would then
    // reach for widgets that do not exist yet.
    if (m_list && event->type() == QEvent::LanguageChange)
        retranslate();
}

// The ids tie three places together: menuIcon() picks the icon by them and pickMenuEntry() the
// action. An id that pickMenuEntry() does not know does nothing when picked.
QList<QPair<QString, QString>> MemoryManagementPage::menuEntries() const
{
    QList<QPair<QString, QString>> entries{
        {QStringLiteral("search"), T::pick("搜索记忆", "Search memory")},
        {QStringLiteral("add"), T::pick("添加记忆", "Add memory")}};
    if (m_state->offersBatchActions()) {
        entries.append({QStringLiteral("batch"), T::pick("批量选择", "Batch select")});
        // Shown in both languages.
        entries.append({QStringLiteral("reorder"), QStringLiteral("排序")});
        entries.append({QStringLiteral("clear"), T::pick("清空所有", "Clear all")});
    }
    return entries;
}

void MemoryManagementPage::pickMenuEntry(const QString &id)
{
    if (id == u"search")
        showSearch();
    else if (id == u"add")
        startMemoryTask(addMemory());
    else if (id == u"batch")
        toggleMultiSelectMode();
    else if (id == u"reorder")
        toggleReorderMode();
    else if (id == u"clear")
        showClearAllDialog();
}

QMenu *MemoryManagementPage::rowMenu(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    // The memory as it was when the menu opened: the list may change before the pick.
    const QString content = m_model->item(row).content;
    const ColorScheme &s = ShellTheme::scheme();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    QAction *edit = menu->addAction(ShellTheme::icon(QStringLiteral("edit"), s.primary, 20),
                                    T::pick("编辑", "Edit"));
    edit->setData(QStringLiteral("edit"));
    connect(edit, &QAction::triggered, this,
            [this, content] { startMemoryTask(editMemory(content)); });
    QAction *remove = menu->addAction(ShellTheme::icon(QStringLiteral("delete"), s.error, 20),
                                      T::pick("删除", "Delete"));
    remove->setData(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, this, [this, content] { confirmDelete(content); });
    return menu;
}

// ---- Drawing the state ----

void MemoryManagementPage::refresh()
{
    const MemoryPageState &state = *m_state;
    // The reload resets the model, which can lose the scroll position. It is put back afterwards,
    // and the scroll bar clamps it if the list has become shorter.
    const int scroll = m_list->verticalScrollBar()->value();
    m_model->reload();
    // Nothing is said about an empty list before the first read has answered.
    m_empty->setText(state.hasLoaded() ? T::pick("暂无记忆内容", "No memory content") : QString());
    // The label takes the list's place whenever no row is visible. The cast gives both branches
    // one type, since neither widget's pointer converts to the other's.
    m_body->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget *>(m_empty) : m_list);
    m_list->verticalScrollBar()->setValue(scroll);
    refreshBars();
}

void MemoryManagementPage::refreshBars()
{
    const MemoryPageState &state = *m_state;
    const MemoryPageState::Mode mode = state.mode();
    const bool normal = mode == MemoryPageState::Mode::Normal;
    m_titleBar->setLeading(normal ? PageTitleBar::Leading::Back : PageTitleBar::Leading::Close);
    // In a mode the leading cross leaves the mode; otherwise the usual back step runs.
    if (normal && m_closeModeConnection) {
        disconnect(m_closeModeConnection);
        m_closeModeConnection = {};
    } else if (!normal && !m_closeModeConnection) {
        // Connected once per mode. This method runs again on each tick, and without the check for
        // an existing connection one click on the cross would call closeMode() as many times as
        // the bars had been refreshed.
        m_closeModeConnection = connect(m_titleBar, &PageTitleBar::backRequested, this,
                                        &MemoryManagementPage::closeMode);
    }
    m_jumpButton->setVisible(normal);
    m_menuButton->setVisible(normal);
    m_doneButton->setVisible(mode == MemoryPageState::Mode::Reorder);
    m_bottomBar->setVisible(mode == MemoryPageState::Mode::MultiSelect);
    m_selectedLabel->setText(T::isChinese()
                                 ? QStringLiteral("已选择 %1 项").arg(state.selectedCount())
                                 : QStringLiteral("Selected %1 items").arg(state.selectedCount()));
    m_warning->setVisible(state.isUnreadable());
    Q_EMIT refreshed();
}

// ---- Controls ----

QCoro::Task<void> MemoryManagementPage::reload()
{
    QPointer<MemoryManagementPage> self(this);
    const std::shared_ptr<MemoryPageState> state = m_state;
    auto loading = state->load();
    co_await loading;
    if (self)
        self->refresh();
}

void MemoryManagementPage::showSearch()
{
    m_searchBar->slideOpen();
}

void MemoryManagementPage::hideSearch()
{
    if (!m_searchBar->isOpen())
        return;
    m_searchBar->slideShut();
    // Clearing a filled field emits textChanged, whose handler already lifts the filter. The two
    // calls below do not rely on that signal.
    m_searchBar->field()->clear();
    m_state->setSearchText(QString());
    refresh();
    m_list->setFocus(Qt::OtherFocusReason);
}

// As in the two methods below, the state changes first, because the delegate reads it when the
// layout asks for the row sizes again; the refresh then redraws the rows and swaps the bars.
void MemoryManagementPage::toggleMultiSelectMode()
{
    m_state->toggleMultiSelectMode();
    m_list->doItemsLayout();
    refresh();
}

void MemoryManagementPage::toggleReorderMode()
{
    m_state->toggleReorderMode();
    m_list->doItemsLayout();
    refresh();
}

void MemoryManagementPage::closeMode()
{
    m_state->closeMode();
    m_list->doItemsLayout();
    refresh();
}

void MemoryManagementPage::jumpToBottom()
{
    // With the empty text showing there is nothing to scroll.
    if (m_body->currentWidget() != m_list)
        return;
    QScrollBar *bar = m_list->verticalScrollBar();
    auto *motion = new QPropertyAnimation(bar, "value", bar);
    motion->setDuration(Intervals::current().motionMs);
    motion->setEasingCurve(QEasingCurve::InOutQuad);
    motion->setStartValue(bar->value());
    // The target is fixed at the click; rows added while the motion runs do not extend it.
    motion->setEndValue(bar->maximum());
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

// The common path of add, edit, switch, delete and clear. An unreadable file is dealt with first:
// the change is not started until the user has agreed to set the file aside and that has worked.
// The change is taken by value because callers pass a temporary lambda, which would be gone by the
// time the coroutine resumes. changeFinished follows a change that was carried through and a
// failed setting aside, but not a refusal.
QCoro::Task<void> MemoryManagementPage::runChange(Change change)
{
    QPointer<MemoryManagementPage> self(this);
    const std::shared_ptr<MemoryPageState> state = m_state;
    if (state->isUnreadable()) {
        auto asking = askConfirm(
            this, QStringLiteral("setAsideDialog"),
            T::pick("记忆文件无法读取", "Unreadable memory file"),
            T::pick("将无法读取的文件另存一旁并开始新的列表？",
                    "Keep the unreadable file aside and start a new list?"));
        const bool yes = co_await asking;
        // A refusal drops the change and leaves the file and the list as they were.
        if (!self || !yes)
            co_return;
        auto settingAside = state->setAsideUnreadable();
        const bool free = co_await settingAside;
        if (!self)
            co_return;
        if (!free) {
            // The change is dropped here as well; the refresh shows the state as it is after the
            // failed attempt.
            self->refresh();
            ToastUtils::showError(T::pick("无法将记忆文件另存一旁", "The memory file could not be set aside"));
            Q_EMIT self->changeFinished();
            co_return;
        }
    }
    // The change gets its own hold on the state, so it runs to its end even if the page is closed
    // meanwhile; what is left out then is the redraw and the signal.
    auto changing = change(state);
    co_await changing;
    if (!self)
        co_return;
    self->refresh();
    Q_EMIT self->changeFinished();
}

// Gives nullopt for each way of not getting a text: the dialog cancelled, the page or the dialog
// gone, or an empty text saved. Emptying the field while editing therefore leaves the memory
// unchanged and does not delete it.
QCoro::Task<std::optional<MemoryManagementPage::DialogText>>
MemoryManagementPage::askText(QString title, QString text)
{
    QPointer<MemoryManagementPage> self(this);
    QPointer<MemoryEditDialog> dialog(new MemoryEditDialog(title, text, this));
    auto closing = openAndWait(dialog);
    const int code = co_await closing;
    // The dialog is a child of the page and goes with it, so its fields can be read only if this
    // pointer is still set.
    if (!dialog)
        co_return std::nullopt;
    const DialogText answer{dialog->text(), dialog->addTime()};
    dialog->deleteLater();
    if (!self || code != QDialog::Accepted || answer.text.isEmpty())
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<void> MemoryManagementPage::addMemory()
{
    auto asking = askText(T::pick("添加记忆", "Add memory"), QString());
    // No QPointer is needed here: askText() answers nullopt when the page has gone, so runChange()
    // is reached only while the page exists.
    const std::optional<DialogText> answer = co_await asking;
    if (!answer)
        co_return;
    auto changing = runChange([answer = *answer](std::shared_ptr<MemoryPageState> state) {
        return state->add(answer.text, answer.addTime);
    });
    co_await changing;
}

QCoro::Task<void> MemoryManagementPage::editMemory(QString content)
{
    auto asking = askText(T::pick("编辑记忆", "Edit memory"), content);
    const std::optional<DialogText> answer = co_await asking;
    if (!answer)
        co_return;
    auto changing =
        runChange([content, answer = *answer](std::shared_ptr<MemoryPageState> state) {
            // The old text says which memory is meant, since row numbers may have shifted while
            // the dialog was open.
            return state->edit(content, answer.text, answer.addTime);
        });
    co_await changing;
}

// A QCoro task starts running when it is called, up to its first wait. The state may thus hold the
// new flag as soon as runChange() returns, and contentChanged() moves the switch before the store
// has answered. If runChange() is still asking about an unreadable file, the row is redrawn with
// its old flag.
QCoro::Task<void> MemoryManagementPage::setMemoryEnabled(QString content, bool enabled)
{
    auto changing = runChange([content, enabled](std::shared_ptr<MemoryPageState> state) {
        return state->setEnabled(content, enabled);
    });
    m_model->contentChanged(content);
    co_await changing;
}

QCoro::Task<void> MemoryManagementPage::reorder(int from, int to)
{
    QPointer<MemoryManagementPage> self(this);
    const std::shared_ptr<MemoryPageState> state = m_state;
    // The page shows the new order at once; the store follows.
    auto storing = state->reorder(from, to);
    // Redrawn between the start and the wait, whereas runChange() redraws after the wait; a
    // dropped row would otherwise jump back until the store had answered.
    refresh();
    co_await storing;
    if (self)
        Q_EMIT self->changeFinished();
}

// Returns with the box still open. The lambda copies the content because the caller's reference
// may point into the model's rows, which the next reload replaces.
QMessageBox *MemoryManagementPage::confirmDelete(const QString &content)
{
    QPointer<MemoryManagementPage> self(this);
    return openConfirmBox(this, QStringLiteral("confirmDeleteDialog"),
                          T::pick("确认删除", "Confirm Delete"),
                          T::pick("确定要删除这条记忆吗？", "Confirm to delete this memory?"),
                          [self, content] {
                              if (self)
                                  startMemoryTask(self->runChange(
                                      [content](std::shared_ptr<MemoryPageState> state) {
                                          return state->remove(content);
                                      }));
                          });
}

QMessageBox *MemoryManagementPage::confirmDeleteSelected()
{
    QPointer<MemoryManagementPage> self(this);
    // The number is for the question's wording; removeSelected() goes by the selection in the
    // state.
    const int count = m_state->selectedCount();
    return openConfirmBox(
        this, QStringLiteral("confirmDeleteSelectedDialog"), T::pick("确认删除", "Confirm Delete"),
        T::isChinese() ? QStringLiteral("确定要删除选中的 %1 条记忆吗？").arg(count)
                       : QStringLiteral("Confirm to delete selected %1 memories?").arg(count),
        [self] {
            if (self)
                startMemoryTask(self->runChange([](std::shared_ptr<MemoryPageState> state) {
                    return state->removeSelected();
                }));
        });
}

QCoro::Task<void> MemoryManagementPage::exportMemories()
{
    QPointer<MemoryManagementPage> self(this);
    const std::shared_ptr<MemoryPageState> state = m_state;
    // Ends without changeFinished, as nothing was started.
    if (state->exportContents().isEmpty()) {
        ToastUtils::showWarning(T::pick("请至少选择一条记忆", "Please select at least one memory"));
        co_return;
    }
    try {
        auto writing = state->writeExport();
        const QString path = co_await writing;
        ShareOptions options;
        options.subject = T::pick("长期记忆", "Long term memory");
        auto sharing = ShareUtils::shareFiles({ShareFile::fromFile(path)}, options);
        const ShareResult result = co_await sharing;
        // Any other outcome that does not throw, such as a share the user closes, passes without a
        // message.
        if (result.status == ShareResultStatus::success)
            ToastUtils::showInfo(T::pick("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Memory page - the export failed:" << describeError(e);
        ToastUtils::showError(T::pick("导出失败: ", "Export failed: ") + describeError(e));
    }
    // Sent after a failed export too. The toasts above do not need the page, but the signal does.
    if (self)
        Q_EMIT self->changeFinished();
}

TypedConfirmDialog *MemoryManagementPage::showClearAllDialog()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认清空", "Confirm clear all");
    texts.message = T::pick("确定要清空所有记忆吗？", "Confirm to clear all memories?");
    texts.hint = T::pick("请输入delete", "Please enter delete");
    texts.mismatchWarning = T::pick("确认词不正确", "Incorrect confirm word");
    // The same word in both languages, as both hints ask for it; a change here has to be made in
    // the hints too.
    texts.word = QStringLiteral("delete");
    texts.confirmLabel = T::pick("确定", "Confirm");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("clearAllDialog"));
    // The dialog deletes itself on closing, so the returned pointer is good only while it is open.
    // open() does not wait for the answer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MemoryManagementPage> self(this);
    connect(dialog, &QDialog::accepted, this, [self] {
        if (self)
            startMemoryTask(self->runChange(
                [](std::shared_ptr<MemoryPageState> state) { return state->clearAll(); }));
    });
    dialog->open();
    return dialog;
}

} // namespace vanti::ui
