/*
 * Runs the role list tab: it shows the stored roles as cards, filters and pins them, and starts
 * chatting, editing, deleting and importing. The page keeps a sorted copy of the stored roles in
 * m_roles. Actions look a role up there by id, change the copy or the store, and end in showRoles,
 * which filters the copy and picks the visible page. Edits and imports come back through callbacks
 * that hold a QPointer to the page, since dialogs and coroutines can outlast it. Nothing is
 * listed, created or edited until the first load has set m_loaded.
 */
#include "ui/roles/RoleListPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/roles/RoleList.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ChatPages.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageDialog.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/QRScanPage.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/roles/ImageToCardPage.h"
#include "ui/roles/RoleListView.h"
#include "ui/shell/MyHomePage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Caps both the search field and the list, so that the two keep the same width in a wide window.
constexpr int kRoleColumnWidth = 760;
// Preference key that records the dismissed swipe hint. A changed key would bring the hint back
// for users who have already dismissed it.
const char *const kSwipeHelpKey = "has_shown_swipe_help1";

// The failure of a link import that nobody waits for goes to the uncaught-error handler.
QCoro::Task<void> reportUncaught(QCoro::Task<void> task)
{
    // The text is carried out of the catch block and handed on afterwards, so the handler runs
    // when the exception is already finished with. An empty text counts as no failure.
    QString failure;
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty())
        ErrorHooks::handleUncaught(failure);
}

// Builds one tappable card of the add menu: a push button without text of its own, with icon,
// title and subtitle laid out inside it. The name doubles as the style sheet's id selector, so it
// has to be a valid selector name.
QWidget *addMenuCard(QWidget *parent, const QString &name, const QString &icon,
                     const QString &title, const QString &subtitle)
{
    auto *card = new QPushButton(parent);
    card->setObjectName(name);
    card->setCursor(Qt::PointingHandCursor);
    // The button has no text, so assistive tools would find nothing to read without this name.
    card->setAccessibleName(title);
    // A push button computes its size hint from its own text and icon, not from a layout placed
    // inside it. Without this minimum the card would be too flat for its labels.
    card->setMinimumHeight(72);
    const auto &scheme = ShellTheme::scheme();
    card->setStyleSheet(QStringLiteral("QPushButton#%1 { background: %2; border: none; border-radius: 12px; }"
                                       "QPushButton#%1:hover { background: %3; }"
                                       "QLabel { color: %4; background: transparent; }")
                            .arg(name, scheme.surfaceContainer.name(),
                                 scheme.surfaceContainerHigh.name(), scheme.onSurface.name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 16, 10);
    auto *iconLabel = new QLabel(card);
    iconLabel->setPixmap(ShellTheme::icon(icon, ShellTheme::scheme().primary, 28).pixmap(28, 28));
    row->addWidget(iconLabel);
    auto *texts = new QVBoxLayout;
    auto *titleLabel = PlainText::label(title, card);
    QFont bold = titleLabel->font();
    bold.setWeight(QFont::DemiBold);
    titleLabel->setFont(bold);
    auto *subtitleLabel = PlainText::label(subtitle, card);
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    // The labels cover most of the button. Letting mouse events pass through them makes a click on
    // the text or icon count as a click on the card.
    for (QLabel *label : {iconLabel, titleLabel, subtitleLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return card;
}

} // namespace

// Wires the import flow to this page through hooks, then builds the widgets, sets their texts and
// loads the roles. The order matters: retranslate writes to widgets that buildUi creates, and the
// load ends in showRoles, which needs both the widgets and m_storage.
RoleListPage::RoleListPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RoleListPage"));
    CardImportFlow::Hooks hooks;
    QPointer<RoleListPage> self(this);
    // A closed page reports "not loaded" and an empty list, so an import that is still running
    // gets harmless answers instead of a dangling pointer.
    hooks.loaded = [self] { return self && self->m_loaded; };
    hooks.roles = [self] { return self ? self->m_roles : QList<Record>{}; };
    // This lambda is itself a coroutine, and its captures live in the closure, not in the
    // coroutine frame. The captured pointer is read only before the first suspension; code added
    // after the co_await should not rely on it without a local copy.
    hooks.askOverwrite = [self](QString name) -> QCoro::Task<bool> {
        auto asking = askConfirm(self.data(), QStringLiteral("roleExistsDialog"),
                                  T::pick("角色已存在", "Role already exists"),
                                  T::pick("已存在名为 ", "Role ") + name +
                                      T::pick(" 的角色，是否覆盖？",
                                              " already exists, do you want to overwrite it?"),
                                  T::pick("覆盖", "Overwrite"));
        co_return co_await asking;
    };
    hooks.askWorldBook = [self]() -> QCoro::Task<bool> {
        auto asking = askConfirm(
            self.data(), QStringLiteral("worldBookDialog"), T::pick("发现世界书", "Found world book"),
            T::pick("检测到角色卡中包含世界书，是否将其导入为知识库？",
                    "Detected world book in character card, do you want to import it as a "
                    "knowledge book?"),
            T::pick("导入", "Import"));
        co_return co_await asking;
    };
    hooks.showWorldBookImported = [self]() -> QCoro::Task<void> {
        auto showing = showNotice(
            self.data(), QStringLiteral("worldBookImportedDialog"), T::pick("导入成功", "Import Success"),
            T::pick("世界书已成功导入为知识库，向量化后可在角色属性中挂载",
                    "World book has been successfully imported as a knowledge book, and can be "
                    "mounted on the role attribute after vectorization"));
        co_await showing;
    };
    hooks.openEditor = [self](Record fields, bool confirmed) {
        if (self)
            self->openEditor(fields, confirmed);
    };
    // The storage is looked up when the hook is called, not when it is set, which is why m_storage
    // may be created after the import flow.
    hooks.storage = [self]() -> StorageService & { return *self->m_storage; };
    m_import = std::make_unique<CardImportFlow>(std::move(hooks));
    m_storage = std::make_unique<StorageService>();

    buildUi();
    retranslate();
    // The load contains no co_await and QCoro tasks start at once, so the roles are already in
    // place when the constructor returns.
    runDetached(_initStorageService(), lcRoles, QStringLiteral("Loading the roles failed:"));
}

RoleListPage::~RoleListPage() = default;

// Registers a factory, not a page: each call of it makes a new page without a parent, and whoever
// asked for it takes it over.
void RoleListPage::installTab()
{
    MyHomePage::setTabFactory(MyHomePage::Roles, [] { return new RoleListPage; });
}

// Creates the widgets and connections but leaves the titles, tooltips and placeholder empty;
// retranslate fills them, both at the start and after a language change.
void RoleListPage::buildUi()
{
    QVBoxLayout *content = PageTitleBar::layOutPage(this, QString(), &m_titleBar);
    m_titleBar->setLeading(PageTitleBar::Leading::None);
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), QString());
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &RoleListPage::openSearch);
    m_addButton = m_titleBar->addAction(QStringLiteral("add"), QString());
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { _showAddMenu(); });

    m_searchBar = new SlidingSearchBar(this);
    m_searchField = m_searchBar->field();
    m_searchField->setMaximumWidth(kRoleColumnWidth);
    // Each keystroke refilters the copy in memory; the store is not read again.
    connect(m_searchField, &QLineEdit::textChanged, this, &RoleListPage::setQuery);
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this, &RoleListPage::closeSearch);
    content->addWidget(m_searchBar);

    // The order in which pages are added fixes their indexes: 0 loading, 1 list, 2 empty text.
    // showRoles selects the last two by number, so a page inserted between them would show the
    // wrong one.
    m_body = new QStackedWidget(this);
    m_loadingPage = new QWidget(m_body);
    auto *loadingColumn = new QVBoxLayout(m_loadingPage);
    loadingColumn->addWidget(new BusySpinner(m_loadingPage), 0, Qt::AlignCenter);
    m_body->addWidget(m_loadingPage);

    auto *listPage = new QWidget(m_body);
    auto *listRow = new QHBoxLayout(listPage);
    listRow->setContentsMargins(0, 0, 0, 0);
    m_list = new RoleListView(listPage);
    // A layout centres a widget that is narrower than its cell. In a page 1000 wide, the list
    // takes 760 and leaves 120 free on each side.
    m_list->setMaximumWidth(kRoleColumnWidth);
    listRow->addWidget(m_list);
    m_body->addWidget(listPage);

    m_emptyText = new QLabel(m_body);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_emptyText->setWordWrap(true);
    m_emptyText->setContentsMargins(24, 100, 24, 0);
    m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(Qt::gray).name()));
    m_body->addWidget(m_emptyText);
    content->addWidget(m_body, 1);

    // The view sends an id rather than a row, because sorting and filtering move rows. An id that
    // is no longer in m_roles is ignored, here and in the other handlers.
    connect(m_list, &RoleListView::chatRequested, this, [this](const QString &id) {
        const int index = RoleList::indexOfId(m_roles, id);
        if (index >= 0)
            runDetached(_enterChatWithRole(m_roles[index]), lcRoles,
                        QStringLiteral("Entering the chat failed:"));
    });
    connect(m_list, &RoleListView::momentsRequested, this, &RoleListPage::_openMoments);
    connect(m_list, &RoleListView::pinRequested, this, &RoleListPage::_togglePinRole);
    connect(m_list, &RoleListView::editRequested, this, &RoleListPage::_handleEditRole);
    connect(m_list, &RoleListView::deleteRequested, this,
            [this](const QString &id) { _handleDeleteRole(id); });

    addSearchAndReloadKeys(this, [this] { openSearch(); }, [this] { refreshTab(); });
}

// Sets every text that depends on the language. It ends in showRoles because the empty-page text
// is chosen there, together with the query.
void RoleListPage::retranslate()
{
    m_titleBar->setTitle(T::pick("角色列表", "Role list"));
    m_searchButton->setToolTip(T::pick("搜索角色", "Search roles") + QStringLiteral(" (Ctrl+F)"));
    m_addButton->setToolTip(T::pick("添加角色", "Add role"));
    m_searchField->setPlaceholderText(T::pick("搜索角色...", "Search role..."));
    showRoles();
}

void RoleListPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// Replaces m_roles with the stored roles, sorted, and redraws. It serves the first load, the
// manual reload and the refresh after a delete or a saved image card.
QCoro::Task<void> RoleListPage::_initStorageService()
{
    QPointer<RoleListPage> self(this);
    QList<Record> loaded;
    // A failed read is logged and leaves the list empty, but still counts as loaded. The page then
    // leaves the spinner for the empty text, and a later reload can try again.
    try {
        loaded = m_storage->getRoleConfigs();
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << "Reading the roles failed:" << describeError(e);
    }
    RoleList::sortRoles(loaded);
    m_roles = loaded;
    m_loaded = true;
    showRoles();
    // The hint is about swiping a card, so it waits until there is one; with several roles it is
    // not offered here.
    if (m_roles.size() == 1)
        _checkAndShowSwipeHelp();
    co_return;
}

void RoleListPage::refreshTab()
{
    runDetached(_initStorageService(), lcRoles, QStringLiteral("Loading the roles failed:"));
}

// Starts the import without waiting for it. Dropping the task object does not stop a QCoro
// coroutine, so the import goes on and its failure goes through reportUncaught.
void RoleListPage::importFromUrl(const QString &url)
{
    auto running = reportUncaught(m_import->processUrlResource(url));
    Q_UNUSED(running);
}

// Judges by the filtered list in the view, as showRoles does: with three roles and a query that
// matches none of them, the answer is Empty, not List.
RoleListPage::Body RoleListPage::body() const
{
    if (!m_loaded)
        return Body::Loading;
    return m_list->roles().isEmpty() ? Body::Empty : Body::List;
}

QList<Record> RoleListPage::_getFilteredRoles() const
{
    return RoleList::filterRoles(m_roles, m_query);
}

// The one place that brings the view in line with m_roles, m_query and m_loaded. Code that changes
// any of these has to call it afterwards, or the screen keeps the old state.
void RoleListPage::showRoles()
{
    if (!m_loaded) {
        m_body->setCurrentWidget(m_loadingPage);
        return;
    }
    m_list->setRoles(_getFilteredRoles());
    // Two reasons for an empty list get two texts: a query without a match, or no roles at all.
    // The text is set even while the list is visible, when nobody sees it.
    m_emptyText->setText(
        !m_query.isEmpty()
            ? T::pick("没有找到匹配的角色", "No matching role found")
            : T::pick("角色是聊天时AI扮演的身份\n可点击右上角添加",
                      "Role is AI identity\nCan be added by clicking the top right corner"));
    m_body->setCurrentIndex(m_list->roles().isEmpty() ? 2 : 1);
}

void RoleListPage::openSearch()
{
    m_searching = true;
    m_searchButton->hide();
    m_searchBar->slideOpen();
}

void RoleListPage::closeSearch()
{
    // Closing twice does nothing the second time, so the focus is not pulled to the list when no
    // search was open.
    if (!m_searching)
        return;
    m_searching = false;
    m_searchBar->slideShut();
    // The filter is dropped directly, so the full list returns without depending on a change
    // signal from the field.
    setQuery(QString());
    m_searchButton->show();
    m_list->setFocus();
}

void RoleListPage::setQuery(const QString &query)
{
    m_query = query;
    showRoles();
}

// Flips the pin in the copy, resorts and redraws, then writes the same value to the store.
void RoleListPage::_togglePinRole(const QString &id)
{
    const int index = RoleList::indexOfId(m_roles, id);
    if (index < 0)
        return;
    // The pin is stored as the text "true" or "false", not as a JSON boolean. A missing or
    // different value counts as unpinned, so the first toggle writes "true".
    const bool pinned = json::getString(m_roles[index], "is_pinned") == QLatin1String("true");
    const std::string value = pinned ? "false" : "true";
    m_roles[index]["is_pinned"] = value;
    // Sorting can move the role, so index must not be used from here on; the write below finds the
    // role by id. It changes only the pin field, leaving the rest of the stored role as it is.
    RoleList::sortRoles(m_roles);
    showRoles();
    // The list shows the pin at once; the stored list follows on a worker.
    runDetached(RoleList::updateStored(*m_storage, id,
                                       [value](Record &role) { role["is_pinned"] = value; }),
                lcRoles, QStringLiteral("Storing the pin failed:"));
}

// Takes over a role confirmed in the editor. The store comes first: if it throws, the list is
// unchanged and the user sees the error. The copy then gets the record the store handed back, not
// the one passed in.
void RoleListPage::applyEditorSave(const Record &config, bool replaceSameName)
{
    try {
        const RoleList::SaveResult stored = RoleList::saveToStore(*m_storage, config, replaceSameName);
        const bool wasEmpty = m_roles.isEmpty();
        RoleList::applySave(m_roles, stored.config, replaceSameName);
        showRoles();
        // Only the step from no role to one triggers the hint. It is put off to the next turn of
        // the event loop, so the save callback finishes first, and the count is checked again
        // because it may have changed by then.
        if (wasEmpty && m_roles.size() == 1) {
            QPointer<RoleListPage> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->m_roles.size() == 1)
                    self->_checkAndShowSwipeHelp();
            });
        }
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << "Storing the role failed:" << describeError(e);
        ToastUtils::showError(describeError(e));
    }
}

// Opens the editor for an existing or imported record, or for a new role when config is empty. A
// confirmed import overwrite travels along in the callback, where it decides together with the
// kind of save whether a role of the same name is replaced.
void RoleListPage::openEditor(const std::optional<Record> &config, bool importOverwriteConfirmed)
{
    QPointer<RoleListPage> self(this);
    RolePages::EditorCallbacks callbacks;
    callbacks.onSave = [self, importOverwriteConfirmed](const Record &saved, RoleSaveKind kind) {
        if (self)
            self->applyEditorSave(saved, RoleList::replacesSameName(kind, importOverwriteConfirmed));
    };
    RolePages::openEditor(this, config, std::move(callbacks));
}

void RoleListPage::_handleEditRole(const QString &id)
{
    if (!m_loaded)
        return;
    const int index = RoleList::indexOfId(m_roles, id);
    if (index < 0)
        return;
    openEditor(m_roles[index], false);
}

void RoleListPage::_openMoments(const QString &id)
{
    const int index = RoleList::indexOfId(m_roles, id);
    if (index < 0)
        return;
    QPointer<RoleListPage> self(this);
    // Each change is shown in the list first and then written. The returned task lets the moments
    // page wait for the write and learn of its failure.
    RolePages::openMoments(this, m_roles[index], [self](Record changed) {
        if (self)
            self->showMomentsChange(changed);
        return storeMomentsChange(self, std::move(changed));
    });
}

// Swaps the record in place without sorting again, so the card keeps its position.
void RoleListPage::showMomentsChange(const Record &changed)
{
    const int at = RoleList::indexOfId(m_roles, json::getString(changed, "id"));
    if (at < 0)
        return;
    m_roles[at] = changed;
    showRoles();
}

// Puts the stored record back into the list after a failed write, undoing what showMomentsChange
// displayed. If the store no longer has the role, or reading fails too, the list stays as it is.
void RoleListPage::showStoredRole(const QString &id)
{
    const int at = RoleList::indexOfId(m_roles, id);
    if (at < 0)
        return;
    try {
        if (const std::optional<Record> stored = m_storage->getRoleConfig(id)) {
            m_roles[at] = *stored;
            showRoles();
        }
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << "Reading the stored role failed:" << describeError(e);
    }
}

QCoro::Task<void> RoleListPage::storeMomentsChange(QPointer<RoleListPage> page, Record changed)
{
    // A store of the write's own: it goes on when the list page closes meanwhile. The moments
    // page tells the outcome, so it waits for the file.
    StorageService storage;
    const QString changedId = json::getString(changed, "id");
    bool stored = false;
    try {
        // The whole stored record is replaced, unlike the pin update, which sets one field. Fields
        // absent from the changed record are gone afterwards.
        auto storing = RoleList::updateStored(
            storage, changedId, [changed](Record &role) { role = changed; },
            StorageService::WriteWait::Written);
        stored = co_await std::move(storing);
    } catch (...) {
        // The page may have closed during the wait, so the pointer is tested before the list is
        // rolled back. The exception goes on either way, because the caller reports it.
        if (page)
            page->showStoredRole(changedId);
        throw;
    }
    // An update that found nothing to change is no exception in itself, so it is turned into one
    // here; otherwise the caller would take it for a success.
    if (!stored)
        throw VantiError(T::pick("角色已不存在", "The role no longer exists"));
}

void RoleListPage::_handleCreateRole()
{
    if (m_loaded)
        openEditor(std::nullopt, false);
}

// Asks for a typed confirmation and deletes on acceptance. It returns at once with the open
// dialog, or null for an unknown id; the dialog deletes itself on closing, so callers must not
// keep the pointer.
TypedConfirmDialog *RoleListPage::_handleDeleteRole(const QString &id)
{
    if (RoleList::indexOfId(m_roles, id) < 0)
        return nullptr;
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.instruction = T::pick("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    texts.hint = T::pick("请输入delete确认", "Please enter the delete word");
    texts.mismatchWarning = T::pick("输入的确认词不正确", "Incorrect confirmation word");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("roleDeleteConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RoleListPage> self(this);
    connect(dialog, &QDialog::accepted, this, [self, id] {
        if (!self)
            return;
        // The lambda captures nothing and takes its values as parameters. Those are copied into
        // the coroutine frame, whereas captures would vanish with the closure when this handler
        // returns.
        auto deleting = [](QPointer<RoleListPage> page, QString roleId) -> QCoro::Task<void> {
            auto removing = page->m_storage->deleteRoleConfig(roleId);
            co_await removing;
            if (page) {
                // The reload runs only after the deletion has finished; started earlier, it could
                // read the deleted role back into the list.
                auto reloading = page->_initStorageService();
                co_await reloading;
            }
        };
        runDetached(deleting(self, id), lcRoles, QStringLiteral("Deleting the role failed:"));
    });
    dialog->open();
    return dialog;
}

// Continues the role's latest single chat, or offers to create one when there is none. The role is
// taken by value because a reference into m_roles could go stale while the coroutine waits.
QCoro::Task<void> RoleListPage::_enterChatWithRole(Record role)
{
    QPointer<RoleListPage> self(this);
    const QString roleId = json::getString(role, "id");
    auto reading = m_storage->getChatConfigs();
    const QList<Record> chats = co_await reading;
    // The page can be destroyed during the wait, and the lines below use its members and pass it
    // as a parent.
    if (!self)
        co_return;
    const QString chatId = RoleList::latestSingleChatId(chats, roleId);
    if (!chatId.isEmpty()) {
        auto loading = m_storage->getLatestChatRecordById(chatId);
        const Record record = co_await loading;
        if (self)
            ChatPages::openChat(record);
        co_return;
    }
    // The dialog stores the new chat before it hands it over.
    ChatRecordDialog::open(
        this,
        [self](const Record &record) {
            if (self)
                ChatPages::openChat(record);
        },
        roleId);
}

// Shows the hint until it has been acknowledged. The preference is set in the callback handed over
// with the OK label, not when the hint appears, so an unacknowledged hint can come up again.
void RoleListPage::_checkAndShowSwipeHelp()
{
    if (PreferenceStore::instance().boolean(QString::fromLatin1(kSwipeHelpKey)))
        return;
    ToastUtils::showPersistent(
        T::pick("可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡",
                "You can edit role, chat and message by swiping left and right"),
        T::pick("知道了", "OK"),
        [] { PreferenceStore::instance().setBoolLater(QString::fromLatin1(kSwipeHelpKey), true); });
}

QCoro::Task<void> RoleListPage::_handleImport()
{
    FilePicker::Request request;
    request.title = T::pick("导入角色卡", "Import role card");
    // Both spellings of the extensions are listed because name filters can be case-sensitive on
    // some platforms.
    request.nameFilters = {T::pick("角色卡 (*.png *.json *.PNG *.JSON)",
                                   "Role cards (*.png *.json *.PNG *.JSON)")};
    QString path;
    try {
        auto picking = FilePicker::openFile(this, request);
        path = co_await picking;
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("选择文件时发生错误: ", "Select file error: ") + exceptionText(e));
        co_return;
    }
    // An empty path means that no file was chosen, which ends the import without a message.
    if (path.isEmpty())
        co_return;
    auto importing = m_import->importFile(path);
    co_await importing;
}

QCoro::Task<void> RoleListPage::_handleImageToCard()
{
    QPointer<RoleListPage> self(this);
    FilePicker::Request request;
    request.title = T::pick("选择图片", "Select image");
    request.nameFilters = {T::pick("图片", "Images") +
                           QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.bmp)")};
    QString path;
    try {
        auto picking = FilePicker::openFile(this, request);
        path = co_await picking;
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("选择图片失败: ", "Pick image failed: ") + exceptionText(e));
        co_return;
    }
    // Besides an empty choice, this covers a page that closed while the picker was open;
    // openImageToCard is a member and needs it alive.
    if (path.isEmpty() || !self)
        co_return;
    openImageToCard(path);
}

// Opens the page that makes a role card from an image. When it reports a saved role, the list is
// read again from the store, since the callback carries no record to merge.
ImageToCardPage *RoleListPage::openImageToCard(const QString &localImagePath)
{
    ImageToCardPage::Inputs inputs;
    inputs.localImagePath = localImagePath;
    auto *page = new ImageToCardPage(std::move(inputs));
    QPointer<RoleListPage> self(this);
    page->setOnRoleSaved([self] {
        if (self)
            self->refreshTab();
    });
    // The navigator around this page is preferred, then the application's one; without either, the
    // page opens in a dialog of its own. The add menu is shown by the same rule.
    if (AppNavigator *navigator = AppNavigator::of(this) ? AppNavigator::of(this) : AppNavigator::instance())
        navigator->push(page);
    else
        PageDialog::open(page, this);
    return page;
}

// Builds the add menu as a page with one card per way to get a role. It returns null before the
// roles are loaded, because creating and importing compare against them.
QWidget *RoleListPage::_showAddMenu()
{
    if (!m_loaded)
        return nullptr;
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("roleAddMenu"));
    // A plain widget paints no background unless told to. The colours come from the theme at the
    // moment the menu opens.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, ShellTheme::scheme().surface);
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurface);
    page->setPalette(palette);
    PageTitleBar *bar = nullptr;
    QVBoxLayout *content = PageTitleBar::layOutPage(page, T::pick("添加角色", "Add role"), &bar);
    bar->setLeading(PageTitleBar::Leading::Close);
    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    content->addLayout(column);
    content->addStretch(1);

    QPointer<RoleListPage> self(this);
    QPointer<QWidget> menu(page);
    // Wraps an entry's action so that the menu goes back first and the action starts afterwards.
    // What the action opens then belongs to the list page, not to a menu that is closing.
    const auto closeThen = [menu, bar](std::function<void()> action) {
        return [menu, bar, action] {
            if (bar)
                bar->goBack();
            action();
        };
    };
    struct Entry
    {
        const char *name;
        const char *icon;
        QString title;
        QString subtitle;
        std::function<void()> action;
    };
    const QList<Entry> entries{
        {"createCard", "add", T::pick("创建", "Create"),
         T::pick("手动创建一个新的角色", "Create a new role manually"),
         [self] { if (self) self->_handleCreateRole(); }},
        {"importCard", "import", T::pick("导入", "Import"),
         T::pick("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式",
                 "Import role configuration from file, support role card V1/V2, PNG/JSON format"),
         [self] {
             if (self)
                 runDetached(self->_handleImport(), lcRoles, QStringLiteral("Import failed:"));
         }},
        {"scanCard", "qr", T::pick("扫码", "Scan QR"),
         T::pick("扫描二维码导入角色卡(链接)", "Scan QR code to import role card (link)"),
         [self] {
             if (!self)
                 return;
             auto scan = [](QPointer<RoleListPage> page) -> QCoro::Task<void> {
                 auto *scanner = new QRScanPage(page);
                 // The scanned text is read from the dialog after it has closed, so it must not
                 // delete itself on closing. The deletion is done by hand once the text has been
                 // copied out.
                 scanner->setAttribute(Qt::WA_DeleteOnClose, false);
                 auto waiting = openAndWait(scanner);
                 co_await waiting;
                 const auto text = scanner->scannedText();
                 scanner->deleteLater();
                 // No text means that the scan was ended without a result; then nothing is
                 // imported.
                 if (page && text) {
                     auto importing = page->m_import->processScanResult(*text);
                     co_await importing;
                 }
             };
             runDetached(scan(self), lcRoles, QStringLiteral("Scanning failed:"));
         }},
        {"imageToCard", "image", T::pick("一键图片转角色卡", "One click image to role card"),
         T::pick("用AI识别人物和场景，自动生成角色卡",
                 "Use AI to recognize people and scenes, automatically generate role cards"),
         [self] {
             if (self)
                 runDetached(self->_handleImageToCard(), lcRoles, QStringLiteral("Image to card failed:"));
         }},
        {"usageNotice", "lightbulb", T::pick("使用须知", "Usage notice"),
         T::pick("请在遵守当地法律和角色卡作者意愿的前提下使用本软件",
                 "Please use this software in accordance with local laws and the wishes of the "
                 "role card author"),
         {}},
    };
    for (const Entry &entry : entries) {
        QWidget *card = addMenuCard(page, QString::fromLatin1(entry.name),
                                    QString::fromLatin1(entry.icon), entry.title, entry.subtitle);
        // The usage notice has an empty action and stays unconnected: a click neither closes the
        // menu nor calls an empty function, which would throw.
        if (entry.action)
            connect(static_cast<QPushButton *>(card), &QPushButton::clicked, page,
                    closeThen(entry.action));
        column->addWidget(card);
    }
    if (AppNavigator *navigator = AppNavigator::of(this) ? AppNavigator::of(this) : AppNavigator::instance())
        navigator->push(page);
    else
        PageDialog::open(page, this);
    return page;
}

} // namespace vanti::ui
