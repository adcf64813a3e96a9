/*
 * Shows one chat's notebook entries and carries the user's changes to a shared NotebookState. The
 * model does not watch that state, so a change of the listed entries has to be followed by
 * refresh(), which resets the model, chooses the visible body and updates the chips and buttons;
 * folding alone takes a lighter path. Loading and changes run as coroutines that hold the state by
 * shared pointer and the page by QPointer, so an operation under way can end after the page is
 * gone. Their outcomes come back through finish().
 */
#include "ui/prompts/NotebookManagementPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "core/tools/DbNotebookStore.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/prompts/NotebookDataEditScreen.h"
#include "ui/prompts/NotebookEntryDelegate.h"
#include "ui/prompts/NotebookEntryModel.h"
#include "ui/prompts/NotebookListView.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kNotebookColumnWidth = 960;

QString notebookTitle()
{
    return T::pick("记事本管理", "Notebook Management");
}

QString clearTitle()
{
    return T::pick("清除分类数据", "Clear category data");
}

QString autoLoadLabel()
{
    return T::pick("对话中自动加载", "Auto-load in Chat");
}

// The shortcut is written in the platform's own notation, for example "Search (Ctrl+F)" on
// Windows.
QString searchTip()
{
    return T::pick("搜索", "Search") + QStringLiteral(" (") +
           QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText) +
           QStringLiteral(")");
}

// A task the page starts from a click and does not wait for (it guards itself); a failure
// that escapes it is logged.
void startNotebookTask(QCoro::Task<void> task)
{
    runDetached(std::move(task), lcUi, QStringLiteral("Notebook page:"));
}

} // namespace

// A null store or storage is replaced by a default one. The state is shared, not owned by the page
// alone, because running coroutines keep it beyond the page's life.
NotebookManagementPage::NotebookManagementPage(QString chatId, std::shared_ptr<NotebookStore> store,
                                               std::shared_ptr<StorageService> storage,
                                               QWidget *parent)
    : QWidget(parent),
      m_state(std::make_shared<NotebookState>(
          std::move(chatId), store ? std::move(store) : std::make_shared<DbNotebookStore>(),
          storage ? std::move(storage) : std::make_shared<StorageService>()))
{
    setObjectName(QStringLiteral("notebookManagementPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, notebookTitle(), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    // The list keeps to a readable width in the middle of wide windows.
    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kNotebookColumnWidth, &column);

    buildSearchBar(column);
    columnLayout->addWidget(m_searchBar);

    // The auto-load menu sits at the end of the chips; the selector holds it while it shows.
    m_autoLoadButton = new QToolButton(column);
    m_autoLoadButton->setObjectName(QStringLiteral("autoLoadButton"));
    m_autoLoadButton->setAutoRaise(true);
    m_autoLoadButton->setIconSize(QSize(22, 22));
    m_autoLoadButton->setPopupMode(QToolButton::InstantPopup);
    // Hidden until updateAutoLoadButton() finds a selection it applies to.
    m_autoLoadButton->hide();
    auto *autoLoadMenu = new QMenu(m_autoLoadButton);
    autoLoadMenu->setObjectName(QStringLiteral("autoLoadMenu"));
    m_autoLoadAction = autoLoadMenu->addAction(autoLoadLabel());
    m_autoLoadAction->setData(QStringLiteral("autoload"));
    m_autoLoadAction->setCheckable(true);
    // Connected to triggered, not toggled: updateAutoLoadButton() calls setChecked(), which would
    // otherwise start another toggle.
    connect(m_autoLoadAction, &QAction::triggered, this,
            [this] { startNotebookTask(toggleAutoLoad()); });
    m_autoLoadButton->setMenu(autoLoadMenu);
    m_groups = new GroupSelector({}, column);
    m_groups->setObjectName(QStringLiteral("notebookCategories"));
    columnLayout->addWidget(m_groups);

    buildBody(column);
    columnLayout->addWidget(m_body, 1);

    auto *find = new QShortcut(QKeySequence::Find, this);
    // The shortcut works while the focus is on the page or on a widget inside it, not in the rest
    // of the window.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &NotebookManagementPage::showSearch);

    // Writes into the title bar, search bar, auto-load button, empty view and list, so it has to
    // come after all of them are built.
    retranslate();
    m_state->loadAutoLoadCategories();
    refresh();
    // Does not block: the constructor returns while the entries may still be being read, and
    // reload() draws the page again when they are there.
    startNotebookTask(reload());
}

NotebookManagementPage::~NotebookManagementPage() = default;

// A missing or empty chat id becomes "0". The page is made without a parent, so the caller has to
// take ownership.
QWidget *NotebookManagementPage::fromRoute(const QVariantMap &arguments)
{
    QString chatId = arguments.value(QStringLiteral("chatId")).toString();
    if (chatId.isEmpty())
        chatId = QStringLiteral("0");
    return new NotebookManagementPage(chatId);
}

void NotebookManagementPage::buildTitleBar()
{
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), searchTip());
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &NotebookManagementPage::showSearch);
    m_clearButton = m_titleBar->addAction(QStringLiteral("clear"), clearTitle());
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &QToolButton::clicked, this, &NotebookManagementPage::confirmClear);
    m_addButton = m_titleBar->addAction(QStringLiteral("add"), T::pick("添加数据", "Add Data"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { startNotebookTask(addData()); });
}

void NotebookManagementPage::buildSearchBar(QWidget *host)
{
    m_searchBar = new SlidingSearchBar(host);
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this,
            &NotebookManagementPage::hideSearch);
    connect(m_searchBar->field(), &QLineEdit::textChanged, this, [this](const QString &text) {
        // A text the state already has is ignored, so that setting the field to the present search
        // does not send the list back to its top.
        if (text == m_state->searchText())
            return;
        m_state->setSearchText(text);
        refresh(Redraw::Filter);
    });
}

void NotebookManagementPage::buildBody(QWidget *host)
{
    const ColorScheme &s = ShellTheme::scheme();
    m_body = new QStackedWidget(host);
    m_body->setObjectName(QStringLiteral("notebookBody"));

    m_loading = new QWidget(m_body);
    m_loading->setObjectName(QStringLiteral("loadingView"));
    auto *loadingLayout = new QVBoxLayout(m_loading);
    auto *progress = new QProgressBar(m_loading);
    // An equal minimum and maximum of 0 turn the bar into a busy indicator, as the length of the
    // load is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 6);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("emptyView"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch(1);
    auto *icon = new QLabel(m_empty);
    icon->setPixmap(ShellTheme::icon(QStringLiteral("edit"), s.outline, 64).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch(1);
    m_body->addWidget(m_empty);

    m_list = new NotebookListView(m_body);
    m_list->setObjectName(QStringLiteral("notebookList"));
    // The model and the delegate both keep a reference to the state behind m_state, so m_state
    // must not be pointed at another state while they live.
    m_model = new NotebookEntryModel(*m_state, this);
    m_delegate = new NotebookEntryDelegate(*m_state, m_list);
    m_list->setRowDelegate(m_delegate);
    m_list->setModel(m_model);
    m_body->addWidget(m_list);
    connect(m_list, &NotebookListView::expandRequested, this,
            [this](int row) { toggleExpand(m_model->entry(row).key); });
    connect(m_list, &NotebookListView::menuRequested, this, &NotebookManagementPage::showRowMenu);
    // editData() takes its entry by value, so the entry survives in the coroutine even if the list
    // is replaced while the edit dialog is open.
    connect(m_list, &NotebookListView::editRequested, this,
            [this](int row) { startNotebookTask(editData(m_model->entry(row))); });
    connect(m_list, &NotebookListView::deleteRequested, this,
            [this](int row) { confirmDelete(m_model->entry(row)); });
}

// Covers the texts that stay on screen. Row menus and dialogs pick their language when they open
// and need nothing here.
void NotebookManagementPage::retranslate()
{
    m_titleBar->setTitle(notebookTitle());
    m_searchButton->setToolTip(searchTip());
    m_searchButton->setAccessibleName(searchTip());
    m_clearButton->setToolTip(clearTitle());
    m_clearButton->setAccessibleName(clearTitle());
    m_addButton->setToolTip(T::pick("添加数据", "Add Data"));
    m_addButton->setAccessibleName(T::pick("添加数据", "Add Data"));
    m_searchBar->field()->setPlaceholderText(T::pick("搜索数据...", "Search data..."));
    m_autoLoadButton->setToolTip(autoLoadLabel());
    m_autoLoadButton->setAccessibleName(autoLoadLabel());
    m_autoLoadAction->setText(autoLoadLabel());
    m_emptyText->setText(T::pick("暂无记事本数据", "No notebook data"));
    m_list->setAccessibleName(T::pick("记事本数据", "Notebook data"));
}

void NotebookManagementPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Nothing to follow while the page is still being built.
    if (!m_list)
        return;
    // A new theme colour: the marks are drawn again in it.
    if (event->type() == QEvent::PaletteChange) {
        // Forgetting the drawn mark is what forces new icons: updateAutoLoadButton() returns early
        // when on or off has not changed, and here only the colour has.
        m_autoLoadMarked.reset();
        updateAutoLoadButton();
    }
    // The texts follow a language switch; the entries are read again, so that the All
    // Categories label is the new language's.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        QPointer<NotebookManagementPage> self(this);
        // Queued, so the reload starts from the event loop and not in the middle of delivering the
        // language change.
        QMetaObject::invokeMethod(
            this, [self] {
                if (self)
                    startNotebookTask(self->reload());
            },
            Qt::QueuedConnection);
    }
}

// ---- Drawing the state ----

QLineEdit *NotebookManagementPage::searchField() const
{
    return m_searchBar->field();
}

QWidget *NotebookManagementPage::currentBody() const
{
    return m_body->currentWidget();
}

void NotebookManagementPage::refresh(Redraw redraw)
{
    const QModelIndex current = m_list->currentIndex();
    std::optional<NotebookEntry> currentEntry;
    if (current.isValid() && current.row() < m_model->rowCount())
        currentEntry = m_model->entry(current.row());
    // Read before the model reset and setCurrentIndex(), since making a row current can scroll the
    // list.
    const int scroll = m_list->verticalScrollBar()->value();

    // The state has changed already; the reset brings the view in line with its new row count
    // before rows are indexed below.
    m_model->reload();
    const NotebookState &state = *m_state;
    // The progress view appears only when nothing has been loaded before. A later reload leaves
    // the present rows, or the empty view, on screen while it runs.
    if (state.isLoading() && !state.hasLoaded())
        m_body->setCurrentWidget(m_loading);
    else if (state.listedCount() == 0)
        m_body->setCurrentWidget(m_empty);
    else
        m_body->setCurrentWidget(m_list);

    if (currentEntry) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const NotebookEntry &e = m_model->entry(row);
            if (e.category == currentEntry->category && e.key == currentEntry->key) {
                m_list->setCurrentIndex(m_model->index(row, 0));
                break;
            }
        }
    }
    // A change keeps the list where it was; a new filter shows its first rows. A list not on
    // screen is laid out when it shows, at its real width (rows are measured per width).
    if (m_list->isVisible()) {
        // Laid out at once so that the scroll bar has its new range; setValue() clamps to the
        // range, so a position of 900 against a stale maximum of 300 would end at 300.
        m_list->doItemsLayout();
        m_list->verticalScrollBar()->setValue(redraw == Redraw::Entries ? scroll : 0);
    }

    // Depends on the listed rows, so a search without hits hides the clear button too.
    m_clearButton->setVisible(state.listedCount() > 0);
    m_searchButton->setVisible(!m_searchBar->isOpen());
    // The chips are rebuilt only when the categories or the choice changed.
    if (state.categories() != m_shownCategories || state.selectedCategory() != m_shownSelected) {
        // These copies are what the next refresh compares with, so they must be updated together
        // with the chips.
        m_shownCategories = state.categories();
        m_shownSelected = state.selectedCategory();
        GroupSelector::Config config;
        // As a set, the categories reach the selector without the order they have in the state's
        // list.
        config.groups = QSet<QString>(m_shownCategories.begin(), m_shownCategories.end());
        config.selectedGroup = m_shownSelected;
        config.onGroupSelected = [this](const QString &category) { selectCategory(category); };
        config.menuButton = m_autoLoadButton;
        m_groups->setConfig(std::move(config));
    }
    updateAutoLoadButton();
    // Sent last, so that listeners find the body, chips and buttons already up to date.
    Q_EMIT refreshed();
}

// Brings the button and its menu item in line with the state. It is called after each refresh and
// also alone, when a toggle ends without an outcome or the palette changes.
void NotebookManagementPage::updateAutoLoadButton()
{
    const NotebookState &state = *m_state;
    // Needs one particular category to be selected and at least two in the list; with a single one
    // the button stays hidden.
    const bool shown = !state.isAllSelected() && state.categories().size() > 1;
    const bool on = shown && state.isAutoLoaded(state.selectedCategory());
    m_autoLoadButton->setVisible(shown);
    // Done before the early return below: a click flips a checkable action by itself, and this
    // puts the tick back to the state's value when the toggle did not take effect.
    m_autoLoadAction->setChecked(on);
    // m_autoLoadMarked is an optional; while empty it equals neither true nor false, so the first
    // call and the one after a palette change draw the icons.
    if (m_autoLoadMarked == on)
        return;
    m_autoLoadMarked = on;
    const ColorScheme &s = ShellTheme::scheme();
    m_autoLoadButton->setIcon(on ? ShellTheme::icon(QStringLiteral("bolt"), s.primary, 22)
                                 : ShellTheme::icon(QStringLiteral("more"), s.outline, 22));
    // The item's mark: a tick on, a crossed circle off (and its checked state for assistive
    // technology).
    m_autoLoadAction->setIcon(on ? ShellTheme::icon(QStringLiteral("check_circle"), s.primary, 20)
                                 : ShellTheme::icon(QStringLiteral("cancel"), s.outline, 20));
}

// ---- Controls ----

void NotebookManagementPage::showSearch()
{
    m_searchBar->slideOpen();
    m_searchButton->hide();
}

void NotebookManagementPage::hideSearch()
{
    // Without this a repeated close request would send the list to its top and move the focus for
    // nothing.
    if (!m_searchBar->isOpen())
        return;
    // Shut before the refresh, which decides by the bar's isOpen() whether the search button comes
    // back.
    m_searchBar->slideShut();
    m_state->setSearchText(QString());
    refresh(Redraw::Filter);
    m_list->setFocus(Qt::OtherFocusReason);
}

void NotebookManagementPage::selectCategory(const QString &category)
{
    m_state->selectCategory(category);
    refresh(Redraw::Filter);
}

// Avoids refresh(): without a model reset the current row and the view's indexes stay valid. The
// key may be a reference into the state's own list, so toggling must leave the entries where they
// are.
void NotebookManagementPage::toggleExpand(const QString &key)
{
    m_state->toggleExpand(key);
    // The rows of the key change height: the view measures them again.
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->entry(row).key == key)
            Q_EMIT m_delegate->sizeHintChanged(m_model->index(row, 0));
    // Follows the size hints: this signal makes the rows repaint, with the turned fold mark and
    // the longer or shorter value.
    m_model->keyChanged(key);
}

// Pairs of an id and a label. The id also names the icon in showRowMenu(), where every id other
// than "edit" leads to the delete confirmation, so a new one needs a branch there and in
// pickRowMenuEntry().
QList<QPair<QString, QString>> NotebookManagementPage::rowMenuEntries() const
{
    return {{QStringLiteral("edit"), T::pick("编辑", "Edit")},
            {QStringLiteral("delete"), T::pick("删除", "Delete")}};
}

// Does by row number what a pick in the menu does. A row out of range or an unknown id does
// nothing.
void NotebookManagementPage::pickRowMenuEntry(int row, const QString &value)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // Copied, because the model returns a reference into a list that can be replaced later.
    const NotebookEntry entry = m_model->entry(row);
    if (value == u"edit")
        startNotebookTask(editData(entry));
    else if (value == u"delete")
        confirmDelete(entry);
}

void NotebookManagementPage::showRowMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const NotebookEntry entry = m_model->entry(row);
    const ColorScheme &s = ShellTheme::scheme();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &[value, label] : rowMenuEntries()) {
        const bool destructive = value == u"delete";
        QAction *action = menu->addAction(
            ShellTheme::icon(value, destructive ? s.error : s.onSurface, 20), label);
        action->setData(value);
        // The entry as it was when the menu opened: the list may change before the pick.
        connect(action, &QAction::triggered, this, [this, entry, value = value] {
            if (value == u"edit")
                startNotebookTask(editData(entry));
            else
                confirmDelete(entry);
        });
    }
    menu->popup(globalPos);
}

// ---- Changes ----

void NotebookManagementPage::finish(const NotebookState::Outcome &outcome)
{
    if (outcome.ok)
        ToastUtils::showInfo(outcome.message);
    else
        ToastUtils::showError(outcome.message);
    refresh();
}

QCoro::Task<void> NotebookManagementPage::reload()
{
    // The coroutine can resume after the page was destroyed, so every use of a member after a
    // co_await has to follow a check of this pointer.
    QPointer<NotebookManagementPage> self(this);
    // A share of its own keeps the state alive until the load has ended, even if the page and its
    // m_state are gone by then.
    const std::shared_ptr<NotebookState> state = m_state;
    // A QCoro task starts running when it is called, up to its first suspension. The refresh on
    // the next line therefore meets a load already begun and can show the progress view.
    auto loading = state->load();
    refresh();
    const std::optional<QString> error = co_await loading;
    if (!self)
        co_return;
    if (error)
        ToastUtils::showError(*error);
    refresh();
}

QCoro::Task<void> NotebookManagementPage::toggleAutoLoad()
{
    QPointer<NotebookManagementPage> self(this);
    const std::shared_ptr<NotebookState> state = m_state;
    auto toggling = state->toggleAutoLoad();
    // No outcome means there is nothing to tell; the button is then only set back, since the click
    // has already flipped the tick of its menu item.
    const std::optional<NotebookState::Outcome> outcome = co_await toggling;
    if (!self)
        co_return;
    if (outcome)
        finish(*outcome);
    else
        updateAutoLoadButton();
}

// Opens the dialog, waits for it and returns its entry. The result is empty when the dialog was
// left without saving or was destroyed while open. The function disposes of the screen, so callers
// must not use the pointer afterwards.
QCoro::Task<std::optional<NotebookEntry>>
NotebookManagementPage::runEditScreen(NotebookDataEditScreen *screen)
{
    // The callers make the screen a child of the page, so it is destroyed along with the page,
    // possibly during the wait.
    QPointer<NotebookDataEditScreen> guard(screen);
    auto closing = openAndWait(screen);
    const int code = co_await closing;
    std::optional<NotebookEntry> result;
    if (guard) {
        if (code == QDialog::Accepted)
            result = guard->result();
        // Deleted later and not here, as the coroutine may have been resumed from inside the
        // dialog's own closing. The result is copied out before.
        guard->deleteLater();
    }
    co_return result;
}

QCoro::Task<void> NotebookManagementPage::addData()
{
    QPointer<NotebookManagementPage> self(this);
    const std::shared_ptr<NotebookState> state = m_state;
    auto editing = runEditScreen(new NotebookDataEditScreen(
        T::pick("添加数据", "Add Data"), std::nullopt, state->chatId(), state->store(), this));
    const std::optional<NotebookEntry> entry = co_await editing;
    // Nothing is stored when the dialog was cancelled or the page went away while it was open.
    if (!self || !entry)
        co_return;
    // Runs on the state and not on the page: once begun, the addition can finish without the page,
    // and only the toast and the redraw are dropped.
    auto adding = state->addEntry(*entry);
    const NotebookState::Outcome outcome = co_await adding;
    if (self)
        finish(outcome);
}

// The parameter is a copy on purpose: a reference would have to stay valid across both waits,
// while a reload may replace the list it points into.
QCoro::Task<void> NotebookManagementPage::editData(NotebookEntry entry)
{
    QPointer<NotebookManagementPage> self(this);
    const std::shared_ptr<NotebookState> state = m_state;
    auto editing = runEditScreen(new NotebookDataEditScreen(
        T::pick("编辑数据", "Edit Data"), entry, state->chatId(), state->store(), this));
    const std::optional<NotebookEntry> updated = co_await editing;
    if (!self || !updated)
        co_return;
    // The entry as it was goes along with the new one, because the dialog allows the key and the
    // category to change as well as the value.
    auto storing = state->editEntry(entry, *updated);
    const NotebookState::Outcome outcome = co_await storing;
    if (self)
        finish(outcome);
}

// Takes the change by value, so that what it captured, such as the state and the entry to delete,
// lives in the coroutine until the wait is over. The page is needed only for reporting.
QCoro::Task<void> NotebookManagementPage::runConfirmed(QPointer<NotebookManagementPage> page,
                                                       Change change)
{
    auto changing = change();
    const NotebookState::Outcome outcome = co_await changing;
    if (page)
        page->finish(outcome);
}

// Shows the question without blocking and returns the open box, which deletes itself on closing; a
// caller must not hold the pointer beyond that. The change is not called before the user confirms.
QMessageBox *NotebookManagementPage::openConfirm(const QString &title, const QString &text,
                                                const QString &confirm, const char *name,
                                                Change change)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, this);
    // Texts can quote a category name: never read them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QLatin1String(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole);
    // Cancel answers Escape and is also the default button, so neither Escape nor a hasty Enter
    // deletes anything.
    box->setEscapeButton(cancel);
    QPushButton *accept = box->addButton(confirm, QMessageBox::AcceptRole);
    accept->setObjectName(QStringLiteral("confirmButton"));
    accept->setProperty("destructive", true);
    box->setDefaultButton(cancel);
    QPointer<NotebookManagementPage> self(this);
    // finished also comes when the box is cancelled or closed, so the clicked button decides; only
    // the confirm button starts the change.
    connect(box, &QMessageBox::finished, this, [self, box, accept, change = std::move(change)] {
        if (!self || box->clickedButton() != accept)
            return;
        startNotebookTask(runConfirmed(self, change));
    });
    box->open();
    return box;
}

// The callable owns a copy of the entry and a share of the state, so it does not depend on the
// list or the page staying as they are while the question is open.
QMessageBox *NotebookManagementPage::confirmDelete(const NotebookEntry &entry)
{
    const std::shared_ptr<NotebookState> state = m_state;
    return openConfirm(T::pick("确认删除", "Confirm Delete"),
                       T::pick("确认删除此数据？", "Confirm delete this data?"),
                       T::pick("删除", "Delete"), "confirmDeleteDialog",
                       [state, entry] { return state->deleteEntry(entry); });
}

// No category is captured: the state itself decides what to clear when the change runs.
QMessageBox *NotebookManagementPage::confirmClear()
{
    const std::shared_ptr<NotebookState> state = m_state;
    return openConfirm(clearTitle(), m_state->clearConfirmText(), T::pick("清空", "Clear"),
                       "confirmClearDialog", [state] { return state->clearCategoryData(); });
}

} // namespace vanti::ui
