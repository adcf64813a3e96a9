/*
 * Shows the deleted items in two tabs and runs restoring, deleting for good and emptying as
 * coroutines. The constructor builds the widgets, then starts a detached load that fills
 * m_conversations and m_roles and ends in showLists, which swaps the spinner for the tabs. A
 * card's button reports a row, the row picks a record from those lists, and the action asks first,
 * works through RecycleBinService and StorageService, reloads once the bin has changed and emits
 * actionFinished. As the page can be destroyed during a wait, the actions hold a QPointer to it
 * and their own copies of what they still need.
 */
#include "ui/backup/RecycleBinPage.h"

#include "core/backup/RecycleBinService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/SettingNames.h"
#include "core/storage/StorageService.h"
#include "ui/backup/RecycleBinListView.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/SettingsHooks.h"

#include <QCoroFuture>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

namespace vanti::ui {

namespace {

// The clock's milliseconds as decimal text, e.g. "1700000000000". Keep Both gives it to the
// restored item, so that the existing one keeps the shared id.
QString newMillisecondId()
{
    return QString::number(Clock::nowMs());
}

// Ids are compared and looked up as text. A record without "id" goes through as a JSON null
// instead of throwing.
QString idOf(const Record &item)
{
    return json::toText(json::valueOrNull(item, "id"));
}

void showRestoreFailed(const std::exception &e)
{
    ToastUtils::showError(T::pick("恢复失败: ", "Restore failed: ") + describeError(e));
}

// Saves the role list; completes once it is written and throws when it cannot be.
QCoro::Task<void> storeRoles(StorageService &storage, const QList<Record> &roles)
{
    // A refused save arrives as false, not as an exception. Turning it into a throw lets
    // _restoreRole treat both kinds of failure in one catch.
    QFuture<bool> written = storage.saveRoleConfigs(roles);
    if (!co_await written)
        throw VantiError(SettingNames::savingFailed(QStringLiteral("role_configs")));
}

// A restored item is stored: its file leaves the bin. When that removal fails the restore
// still stands; the file stays in the bin (logged) and can be deleted there.
QCoro::Task<void> finishRestore(QString path, QPointer<RecycleBinPage> page)
{
    // Caught here and not passed on: the item is already stored, and an exception reaching the
    // caller would be reported as a failed restore.
    try {
        QCoro::Task<void> removing = RecycleBinService::instance().deletePermanently(path);
        co_await removing;
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: restored, but the bin file stays" << e.what();
    }
    // The page may have closed while the file was being removed; the toast is dropped then. Both
    // parameters are taken by value, so they live as long as the coroutine.
    if (page)
        ToastUtils::showInfo(T::pick("数据已恢复", "Data restored"));
}

} // namespace

// The order matters: a QCoro task runs at once up to its first real wait, so the widgets and
// m_storage have to exist before _initializeServices is called on the last line.
RecycleBinPage::RecycleBinPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RecycleBinPage"));
    setWindowTitle(T::pick("回收站", "Recycle Bin"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *outer = PageTitleBar::layOutPage(this, windowTitle(), &bar);

    m_emptyButton = bar->addAction(QStringLiteral("delete_sweep"),
                                   T::pick("清空回收站", "Empty Recycle Bin"));
    m_emptyButton->setObjectName(QStringLiteral("emptyRecycleBinButton"));
    // Stays hidden until showLists finds at least one entry in either list.
    m_emptyButton->setVisible(false);
    connect(m_emptyButton, &QToolButton::clicked, this, [this] { runAction(_emptyRecycleBin()); });

    m_body = new QStackedWidget(this);
    outer->addWidget(m_body, 1);

    // Page 0 of m_body is the spinner, page 1 the tabs added further down. showLists switches by
    // these numbers, so the order of the two addWidget calls is fixed.
    m_body->addWidget(BusySpinner::loadingPage(m_body));

    auto *content = new QWidget(m_body);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = addReadableColumn(contentLayout, content, 820);
    m_tabs = new QTabBar(content);
    m_tabs->setObjectName(QStringLiteral("recycleBinTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(true);
    // A tab's index is passed straight to m_tabPages as the page index, so tabs and pages must be
    // added in the same order: 0 conversations, 1 roles.
    m_tabs->addTab(T::pick("对话", "Conversations"));
    m_tabs->addTab(T::pick("角色", "Roles"));
    column->addWidget(m_tabs);
    m_tabPages = new QStackedWidget(content);
    m_tabPages->addWidget(_buildConversationsTab());
    m_tabPages->addWidget(_buildRolesTab());
    column->addWidget(m_tabPages, 1);
    connect(m_tabs, &QTabBar::currentChanged, m_tabPages, &QStackedWidget::setCurrentIndex);
    m_body->addWidget(content);
    m_body->setCurrentIndex(0);

    m_storage = std::make_shared<StorageService>();
    runDetached(_initializeServices(), lcUi, QStringLiteral("Opening the recycle bin failed:"));
}

RecycleBinPage::~RecycleBinPage() = default;

// Registers a factory under the page's name; each call of it makes a new page without a parent,
// which starts loading by itself.
void RecycleBinPage::install()
{
    SettingsHooks::setPageFactory(QStringLiteral("RecycleBinPage"),
                                  [] { return new RecycleBinPage; });
}

// Builds one tab as a stack of two: page 0 is the "nothing here" text, page 1 the card list. The
// stack is also written through the last parameter, because showLists later picks the page by
// whether the list is empty.
QWidget *RecycleBinPage::buildTab(RecycleBinListView *view, const QString &icon,
                                  const QString &emptyText, QStackedWidget **stack)
{
    *stack = new QStackedWidget(this);
    QWidget *empty = cardlist::emptyPage(*stack, icon, 64, ShellTheme::scheme().outline, emptyText);
    (*stack)->addWidget(empty);
    // The view was created without a parent; from here on the stack owns it.
    view->setParent(*stack);
    (*stack)->addWidget(view);
    return *stack;
}

QWidget *RecycleBinPage::_buildConversationsTab()
{
    m_conversationsView = new RecycleBinListView(RecycleBinListModel::Kind::Conversations);
    m_conversationsView->setObjectName(QStringLiteral("deletedConversations"));
    m_conversationsView->setAccessibleName(T::pick("已删除的对话", "Deleted conversations"));
    // The row counts in m_conversations, which showLists hands to the model unchanged, so both
    // have the same order. The record is copied into the coroutine: a reload during the question
    // cannot swap the entry being acted on. A row out of range gives a default Record, not a
    // crash.
    connect(m_conversationsView, &RecycleBinListView::restoreRequested, this, [this](int row) {
        runAction(_restoreConversation(m_conversations.value(row)));
    });
    connect(m_conversationsView, &RecycleBinListView::deleteRequested, this, [this](int row) {
        runAction(_deletePermanently(m_conversations.value(row), Kind::Conversation));
    });
    return buildTab(m_conversationsView, QStringLiteral("delete"),
                    T::pick("回收站为空", "Recycle bin is empty"), &m_conversationsStack);
}

QWidget *RecycleBinPage::_buildRolesTab()
{
    m_rolesView = new RecycleBinListView(RecycleBinListModel::Kind::Roles);
    m_rolesView->setObjectName(QStringLiteral("deletedRoles"));
    m_rolesView->setAccessibleName(T::pick("已删除的角色", "Deleted roles"));
    // Rows index m_roles here, in step with the roles model in the same way.
    connect(m_rolesView, &RecycleBinListView::restoreRequested, this,
            [this](int row) { runAction(_restoreRole(m_roles.value(row))); });
    connect(m_rolesView, &RecycleBinListView::deleteRequested, this, [this](int row) {
        runAction(_deletePermanently(m_roles.value(row), Kind::Role));
    });
    return buildTab(m_rolesView, QStringLiteral("person_off"),
                    T::pick("回收站中没有角色", "No deleted roles in recycle bin"), &m_rolesStack);
}

// Takes an action that has already begun, since its coroutine started when the signal handler
// called it. The actions report the std::exceptions of their own work, so this message is for what
// escapes them.
void RecycleBinPage::runAction(QCoro::Task<void> action)
{
    runDetached(std::move(action), lcUi, QStringLiteral("A recycle bin action failed:"));
}

// Brings the widgets in line with the two lists; each load ends here, also a failed one with empty
// lists. With no conversations and two roles, the first tab shows its empty text, the second its
// cards, and the Empty button is visible.
void RecycleBinPage::showLists()
{
    m_conversationsView->entriesModel()->setEntries(m_conversations);
    m_rolesView->entriesModel()->setEntries(m_roles);
    m_conversationsStack->setCurrentIndex(m_conversations.isEmpty() ? 0 : 1);
    m_rolesStack->setCurrentIndex(m_roles.isEmpty() ? 0 : 1);
    m_emptyButton->setVisible(!m_conversations.isEmpty() || !m_roles.isEmpty());
    // Set before the signal, so that a listener finds the page loaded and the lists in place.
    // Later reloads leave the tabs on screen; the spinner does not come back.
    m_loading = false;
    m_body->setCurrentIndex(1);
    Q_EMIT listsLoaded();
}

// The first load: the database has to be ready before the lists are read.
QCoro::Task<void> RecycleBinPage::_initializeServices()
{
    QPointer<RecycleBinPage> self(this);
    try {
        co_await m_storage->ensureDatabaseInitialized();
        co_await _loadDeletedConversations();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: start-up failed" << e.what();
        if (self) {
            // Without this the page would stay on the spinner for good. Failures in reading the
            // bin are caught in _loadDeletedConversations, so this is mainly for a database that
            // could not be opened.
            m_conversations.clear();
            m_roles.clear();
            showLists();
        }
    }
}

// Loads both kinds, not just conversations. The result is gathered in locals, and the members
// change together after the wait, so the views are not left with one new and one old list.
QCoro::Task<void> RecycleBinPage::_loadDeletedConversations()
{
    QPointer<RecycleBinPage> self(this);
    QList<Record> conversations;
    QList<Record> roles;
    try {
        QCoro::Task<RecycleBinService::Listing> reading =
            RecycleBinService::instance().getDeletedItems(false);
        RecycleBinService::Listing listing = co_await reading;
        conversations = std::move(listing.conversations);
        roles = std::move(listing.roles);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: loading failed" << e.what();
        conversations.clear();
        roles.clear();
    }
    // The page may have been destroyed while the bin was read. Nothing waits after this check, so
    // the members can be used down to the end.
    if (!self)
        co_return;
    m_conversations = std::move(conversations);
    m_roles = std::move(roles);
    showLists();
}

// Asks what to do with an id that is already taken and returns the choice. The box is a child of
// the page and deletes itself on close.
QCoro::Task<RecycleBinPage::Conflict> RecycleBinPage::askConflict(Kind kind)
{
    const bool role = kind == Kind::Role;
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("idConflictBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(T::pick("ID冲突检测", "ID Conflict Detected"));
    box->setText(role ? T::pick("已存在相同ID的角色。您希望如何处理？",
                                "A role with the same ID already exists. What would you like to do?")
                      : T::pick("已存在相同ID的对话。您希望如何处理？",
                                "A conversation with the same ID already exists. What would you "
                                "like to do?"));
    box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *replace = box->addButton(
        role ? T::pick("替换现有角色", "Replace Existing") : T::pick("替换现有对话", "Replace Existing"),
        QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("replaceButton"));
    replace->setProperty("destructive", true);
    // Both ways on stand right of Cancel, the one that loses nothing last and default:
    // "Cancel | Replace Existing | Keep Both".
    QPushButton *keepBoth = box->addButton(
        role ? T::pick("保留两个角色", "Keep Both") : T::pick("保留两个对话", "Keep Both"),
        QMessageBox::YesRole);
    keepBoth->setObjectName(QStringLiteral("keepBothButton"));
    box->setDefaultButton(keepBoth);
    // Closing the box without a choice (Escape, the window's close) is a cancel.
    auto choice = std::make_shared<Conflict>(Conflict::Cancel);
    // The choice is held by a shared pointer because the lambda goes with the box, while the
    // coroutine still has to read the value afterwards.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [choice, replace, keepBoth](QAbstractButton *button) {
                         *choice = button == replace    ? Conflict::Replace
                                   : button == keepBoth ? Conflict::KeepBoth
                                                        : Conflict::Cancel;
                     });
    // The awaited number is ignored: for custom buttons QMessageBox gives no meaningful result
    // code, so the answer is taken from the click handler.
    QCoro::Task<int> waiting = openAndWait(box);
    co_await waiting;
    // Reads the coroutine's own pointer, neither the box nor the page, as both may be gone by now.
    co_return *choice;
}

// Static and working on copies, so it also completes when the page has closed. If adding the new
// entry throws, the old file is not touched; the exception goes to the restoring method, which
// reports it.
QCoro::Task<void> RecycleBinPage::backIntoBin(Record item, Kind kind, QString oldPath)
{
    // The new copy first, then the old file: the entry is never out of the bin.
    RecycleBinService &bin = RecycleBinService::instance();
    QCoro::Task<void> keeping =
        kind == Kind::Role ? bin.moveRoleToRecycleBin(item) : bin.moveToRecycleBin(item);
    co_await keeping;
    QCoro::Task<void> removing = bin.deletePermanently(oldPath);
    co_await removing;
}

// The callers have checked that the page exists, but a reload waits, so it is checked again before
// the signal. Emitting last means a listener already sees the fresh lists.
QCoro::Task<void> RecycleBinPage::endAction(bool reload)
{
    QPointer<RecycleBinPage> self(this);
    if (reload)
        co_await _loadDeletedConversations();
    if (self)
        Q_EMIT actionFinished();
}

// Steps: ask, read the record from the bin, look for a chat with its id, settle a conflict, store,
// then remove the bin file. Until that last step the file remains, so a failed step can be
// retried.
QCoro::Task<void> RecycleBinPage::_restoreConversation(Record entry)
{
    QPointer<RecycleBinPage> self(this);
    // Shares ownership of the service, which keeps it alive for the rest of the restore even if
    // the page is destroyed.
    const std::shared_ptr<StorageService> storage = m_storage;
    const QString path = json::getString(entry, "file_path");
    RecycleBinService &bin = RecycleBinService::instance();
    bool reload = false;
    try {
        QCoro::Task<bool> asking = askConfirm(
            this, QStringLiteral("restoreConversationBox"),
            T::pick("恢复对话", "Restore Conversation"),
            T::pick("确认恢复这个对话吗？", "Are you sure you want to restore this conversation?"),
            T::pick("恢复对话", "Restore Conversation"));
        const bool confirmed = co_await asking;
        // A declined question changes nothing, so the action ends without a reload.
        if (!confirmed || !storage) {
            if (self)
                Q_EMIT actionFinished();
            co_return;
        }
        QCoro::Task<Record> reading = bin.restoreConversation(path);
        Record record = co_await reading;
        // Not const: Keep Both changes it, and the clean-up after a failed save needs the id under
        // which the chat was really stored.
        QString id = idOf(record);
        // The page also opens after a failed start-up, so the database is made ready again before
        // it is queried.
        co_await storage->ensureDatabaseInitialized();
        // The row itself, not the summaries: those read as empty when they fail.
        std::optional<Record> existing = co_await storage->dbService().getChatRecordData(id);
        bool store = true;
        if (existing) {
            // The value that stands when the page has closed and nobody can be asked: the existing
            // chat is left alone and the item returns to the bin.
            Conflict choice = Conflict::Cancel;
            if (self)
                choice = co_await askConflict(Kind::Conversation);
            if (choice == Conflict::Cancel) {
                QCoro::Task<void> keeping = backIntoBin(record, Kind::Conversation, path);
                co_await keeping;
                store = false;
                reload = true;
            } else if (choice == Conflict::Replace) {
                co_await storage->deleteChatRecord(id);
                // The removal reports nothing: when the existing chat could not be put into
                // the bin it is still there, and storing now would mix the two chats.
                existing = co_await storage->dbService().getChatRecordData(id);
                if (existing)
                    throw VantiError(T::pick("现有对话无法移入回收站",
                                             "The existing conversation could not be moved to "
                                             "the recycle bin"));
            } else {
                // Both the variable and the record must change. With "42" taken and the clock at
                // 1700000000000, the chat is saved as "1700000000000" and the existing "42" is not
                // touched.
                id = newMillisecondId();
                record["id"] = toStd(id);
            }
        }
        if (store) {
            // C++ allows no co_await inside a catch block, so the exception is kept here and the
            // clean-up runs after the handler.
            std::exception_ptr failure;
            try {
                co_await storage->saveChatRecord(record);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The row is written before the messages: take a half-stored chat out again,
                // so that the entry in the bin stays the one copy and a retry meets no
                // conflict of its own making.
                try {
                    // Goes to the database directly: deleting through the storage service puts a
                    // chat into the bin, which would add a second entry. The id holds nothing else
                    // by now, as it was free, vacated by Replace or newly made.
                    co_await storage->dbService().deleteChatRecord(id);
                } catch (const std::exception &e) {
                    qCWarning(lcUi) << "RecycleBinPage: removing a half-restored chat failed"
                                    << e.what();
                }
                // The outer catch reports the save's error; a failure of the clean-up is merely
                // logged.
                std::rethrow_exception(failure);
            }
            QCoro::Task<void> finishing = finishRestore(path, self);
            co_await finishing;
            reload = true;
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: restoring a conversation failed" << e.what();
        if (self)
            showRestoreFailed(e);
    }
    if (self)
        co_await endAction(reload);
}

// Roles are stored as one list, so a restore reads the whole list, changes it in memory and writes
// it back. The other steps follow _restoreConversation.
QCoro::Task<void> RecycleBinPage::_restoreRole(Record entry)
{
    QPointer<RecycleBinPage> self(this);
    const std::shared_ptr<StorageService> storage = m_storage;
    const QString path = json::getString(entry, "file_path");
    RecycleBinService &bin = RecycleBinService::instance();
    bool reload = false;
    try {
        QCoro::Task<bool> asking = askConfirm(
            this, QStringLiteral("restoreRoleBox"), T::pick("恢复角色", "Restore Role"),
            T::pick("确认恢复这个角色吗？", "Are you sure you want to restore this role?"),
            T::pick("恢复角色", "Restore Role"));
        const bool confirmed = co_await asking;
        if (!confirmed || !storage) {
            if (self)
                Q_EMIT actionFinished();
            co_return;
        }
        QCoro::Task<Record> reading = bin.restoreRole(path);
        Record role = co_await reading;
        QList<Record> roles = storage->getRoleConfigs();
        // The list as it was before the change, kept for putting it back if the save is refused.
        QList<Record> before = roles;
        const QString id = idOf(role);
        // Used just to tell whether the id is taken. The iterator becomes invalid once roles is
        // assigned again below, hence the second search there.
        const auto position = std::find_if(roles.begin(), roles.end(),
                                           [&](const Record &r) { return idOf(r) == id; });
        bool store = true;
        if (position == roles.end()) {
            roles.append(role);
        } else {
            Conflict choice = Conflict::Cancel;
            if (self)
                choice = co_await askConflict(Kind::Role);
            if (choice == Conflict::Cancel) {
                QCoro::Task<void> keeping = backIntoBin(role, Kind::Role, path);
                co_await keeping;
                store = false;
                reload = true;
            } else {
                // The list may have changed while the question was open: looked up again.
                roles = storage->getRoleConfigs();
                // Must be refreshed together with roles; otherwise a rollback would also undo
                // changes made by others while the question was open.
                before = roles;
                const auto current = std::find_if(roles.begin(), roles.end(),
                                                  [&](const Record &r) { return idOf(r) == id; });
                // With roles 1 and 2 stored and 2 restored, Replace gives 1, restored 2 in the
                // same place; Keep Both gives 1, 2 and the restored role under a new id at the
                // end. If role 2 vanished during the question, Replace appends the restored one.
                if (choice == Conflict::Replace && current != roles.end()) {
                    *current = role;
                } else {
                    // A Replace whose target has vanished keeps its own id, since nothing holds it
                    // any more.
                    if (choice == Conflict::KeepBoth)
                        role["id"] = toStd(newMillisecondId());
                    roles.append(role);
                }
            }
        }
        if (store) {
            // Kept for after the handler, as the rollback has to wait and a catch block cannot.
            std::exception_ptr failure;
            try {
                co_await storeRoles(*storage, roles);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The store keeps a refused list in memory: the list goes back to what it
                // was, so that nothing shows a role that is not on disk (a retry then meets
                // no conflict of its own making).
                try {
                    // A second failure is caught and logged here, so that the rethrow below still
                    // reports the first one.
                    co_await storeRoles(*storage, before);
                } catch (const std::exception &e) {
                    qCWarning(lcUi) << "RecycleBinPage: the role list stays refused" << e.what();
                }
                std::rethrow_exception(failure);
            }
            QCoro::Task<void> finishing = finishRestore(path, self);
            co_await finishing;
            reload = true;
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: restoring a role failed" << e.what();
        if (self)
            showRestoreFailed(e);
    }
    if (self)
        co_await endAction(reload);
}

// Deletes the entry's file after a confirmation. The record comes by value, so its path remains
// valid through the question even if the lists are reloaded.
QCoro::Task<void> RecycleBinPage::_deletePermanently(Record entry, Kind kind)
{
    QPointer<RecycleBinPage> self(this);
    const bool role = kind == Kind::Role;
    bool reload = false;
    try {
        QCoro::Task<bool> asking = askConfirm(
            this, QStringLiteral("deletePermanentlyBox"), T::pick("永久删除", "Delete Permanently"),
            role ? T::pick("确认永久删除这个角色吗？此操作无法撤销。",
                           "Are you sure you want to permanently delete this role? This action "
                           "cannot be undone.")
                 : T::pick("确认永久删除这个对话吗？此操作无法撤销。",
                           "Are you sure you want to permanently delete this conversation? This "
                           "action cannot be undone."),
            T::pick("永久删除", "Delete Permanently"), true);
        const bool confirmed = co_await asking;
        if (confirmed) {
            QCoro::Task<void> removing =
                RecycleBinService::instance().deletePermanently(json::getString(entry, "file_path"));
            co_await removing;
            if (self)
                ToastUtils::showInfo(role ? T::pick("角色已永久删除", "Role permanently deleted")
                                          : T::pick("对话已永久删除",
                                                    "Conversation permanently deleted"));
            // Reached just after a successful deletion; a declined or failed one leaves the lists
            // as they are. In each case endAction still signals the end while the page exists.
            reload = true;
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: permanent deletion failed" << e.what();
        if (self)
            ToastUtils::showError(T::pick("永久删除失败: ", "Permanent deletion failed: ") +
                                  describeError(e));
    }
    if (self)
        co_await endAction(reload);
}

// Follows the same pattern as _deletePermanently, but for the bin as a whole, so it takes no
// entry.
QCoro::Task<void> RecycleBinPage::_emptyRecycleBin()
{
    QPointer<RecycleBinPage> self(this);
    bool reload = false;
    try {
        QCoro::Task<bool> asking = askConfirm(
            this, QStringLiteral("emptyRecycleBinBox"), T::pick("清空回收站", "Empty Recycle Bin"),
            T::pick("确认清空回收站吗？此操作将永久删除所有回收站中的对话，无法撤销。",
                    "Are you sure you want to empty the recycle bin? This will permanently "
                    "delete all conversations in the recycle bin and cannot be undone."),
            T::pick("清空回收站", "Empty Recycle Bin"), true);
        const bool confirmed = co_await asking;
        if (confirmed) {
            co_await RecycleBinService::instance().emptyRecycleBin();
            if (self)
                ToastUtils::showInfo(T::pick("回收站已清空", "Recycle bin emptied"));
            // The reload finds what is left in the bin; when both lists come back empty, showLists
            // hides the button that started this.
            reload = true;
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "RecycleBinPage: emptying failed" << e.what();
        if (self)
            ToastUtils::showError(T::pick("清空回收站失败: ", "Failed to empty recycle bin: ") +
                                  describeError(e));
    }
    if (self)
        co_await endAction(reload);
}

} // namespace vanti::ui
