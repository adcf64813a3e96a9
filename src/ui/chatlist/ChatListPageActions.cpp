// The chat list's quick actions: copying a chat's last messages (with the offer to delete
// the last one), recovering chats kept in the older file layout, and importing chats stored
// in the cloud.
#include "ui/chatlist/ChatListPage.h"

#include "core/backup/CloudChatSource.h"
#include "core/chatlist/ChatListQuickActions.h"
#include "core/chatlist/ChatListState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chatlist/CloudImportDialog.h"
#include "ui/common/BusyDialog.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PlainText.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

namespace vanti::ui {

namespace {

// A busy dialog that is closed once, whichever way the action ends; closing it never closes
// anything else.
class BusyScope
{
public:
    // The box opens as soon as the scope is built, so the code that follows already runs with it
    // on screen. The destructor closes it on each way out of the block: normal end, co_return or
    // exception.
    explicit BusyScope(QWidget *parent) : m_dialog(BusyDialog::open(parent)) {}
    ~BusyScope() { close(); }
    void close()
    {
        // The pointer is null if the dialog is already gone, for example destroyed together with
        // its parent window.
        if (m_dialog)
            m_dialog->finish();
        // Clearing makes a second close() do nothing. The actions below call close() early, before
        // a toast or a question, and the destructor then calls it again.
        m_dialog.clear();
    }

private:
    QPointer<BusyDialog> m_dialog;
};

// Builds the question but doesn't show it: the caller opens it, either by awaiting openAndWait()
// or with open() and a finished handler. Until it is deleted, the box belongs to the parent
// widget.
QMessageBox *question(QWidget *parent, const QString &title, const QString &text,
                      const QString &no, const QString &yes)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("quickActionQuestion"));
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(title);
    PlainText::keepPlain(box);
    box->setText(text);
    box->addButton(no, QMessageBox::RejectRole)->setObjectName(QStringLiteral("noButton"));
    box->addButton(yes, QMessageBox::AcceptRole)->setObjectName(QStringLiteral("yesButton"));
    return box;
}

QString importFailedText(const std::exception &e)
{
    return T::pick("导入失败: ", "Import failed: ") + describeError(e);
}

// Gives cloudEntries() the ids of the chats the list already knows, so that cloud chats can be
// compared with the local ones. A set keeps that lookup cheap and drops duplicate ids.
QSet<QString> localChatIds(const ChatListState &state)
{
    QSet<QString> ids;
    for (const Record &summary : state.chatRecords())
        ids.insert(json::getString(summary, "id"));
    return ids;
}

} // namespace

// Reads up to ten messages, puts their text on the clipboard and, only if that worked, asks
// whether to delete the last one. The arguments are taken by value because they must outlive each
// suspension; a reference could dangle after the first co_await.
QCoro::Task<void> ChatListPage::_copyLastMessagesToClipboard(QString chatId, QString title)
{
    // The page can be destroyed while a co_await is pending. After each one, check this pointer
    // before using the page or its members.
    QPointer<ChatListPage> self(this);
    // Set inside the try block but acted on after it, so that the busy dialog is gone before the
    // question opens. An empty chat or a failed read leaves it false, and no question follows.
    bool offerDelete = false;
    {
        BusyScope busy(window());
        try {
            StorageService storage;
            auto reading = storage.getChatMessagesPaginated(chatId, 10);
            const QList<Record> messages = co_await reading;
            busy.close();
            if (messages.isEmpty()) {
                ToastUtils::showWarning(QStringLiteral("该对话暂无消息记录"));
            } else {
                QApplication::clipboard()->setText(
                    ChatListQuickActions::copyText(title, messages, Clock::now()));
                ToastUtils::showInfo(ChatListQuickActions::copiedToast(messages.size()));
                offerDelete = true;
            }
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "ChatListPage - copying the last messages failed:" << e.what();
            busy.close();
            ToastUtils::showError(QStringLiteral("复制聊天记录失败: ") + QString::fromUtf8(e.what()));
        }
    }
    // The read may have taken a while: a page that is gone or hidden by now doesn't bring up a
    // question.
    if (offerDelete && self && self->isVisible()) {
        QMessageBox *box = question(this, QStringLiteral("删除最后一条消息"),
                                    QStringLiteral("复制成功！是否删除最后一条消息？\n\n"
                                                   "这个功能可以用于特殊情况下的修复。"),
                                    QStringLiteral("取消"), QStringLiteral("删除"));
        m_question = box;
        auto answering = openAndWait(box);
        const int answer = co_await answering;
        // The page is checked again because the question may have stayed open for long. With any
        // answer but Accepted the chat stays as it is.
        if (self && answer == QDialog::Accepted) {
            auto deleting = _deleteLastMessage(chatId);
            co_await deleting;
        }
    }
    // Sent after success, failure and a refused question alike, so a listener learns that the
    // whole action is over. It is skipped only when the page no longer exists.
    if (self)
        Q_EMIT quickActionFinished();
}

// Finds the last message by reading a page of one, deletes it by id and then brings the chat's
// record into line. It doesn't emit quickActionFinished on any path;
// _copyLastMessagesToClipboard() does that once this task ends.
QCoro::Task<void> ChatListPage::_deleteLastMessage(QString chatId)
{
    QPointer<ChatListPage> self(this);
    BusyScope busy(window());
    try {
        StorageService storage;
        auto reading = storage.getChatMessagesPaginated(chatId, 1);
        const QList<Record> last = co_await reading;
        // From here on the deletion runs without the busy dialog. If a later step throws, the
        // close() in the handler finds nothing left to close.
        busy.close();
        if (last.isEmpty()) {
            ToastUtils::showWarning(QStringLiteral("该对话暂无消息记录"));
            co_return;
        }
        // Deletion works by id, so a message without one ends the action here, before anything is
        // written.
        const QString messageId = json::getString(last.first(), "id");
        if (messageId.isEmpty()) {
            ToastUtils::showError(QStringLiteral("无法获取消息ID"));
            co_return;
        }
        auto deleting = storage.deleteChatMessage(chatId, messageId);
        co_await deleting;
        ChatMetaManager &meta = ChatMetaManager::instance();
        // The record is fetched whole and only two fields are replaced, so that its other fields
        // go back into storage as they were read.
        auto fetching = meta.getChatRecord(chatId);
        Record record = co_await fetching;
        record["updated_at"] = Clock::nowIso().toStdString();
        // The row's preview follows: the message that is now the newest.
        auto newest = storage.getLastChatMessage(chatId);
        const std::optional<Record> previous = co_await newest;
        // This must come after the deletion, or the preview would still be the removed message.
        // For a chat that held a single message, previous is empty and the preview becomes an
        // empty string.
        record["last_message"] =
            previous ? ThinkTagFilter::filter(json::getString(*previous, "content")).toStdString()
                     : std::string();
        auto updating = meta.updateChatRecord(record);
        co_await updating;
        ToastUtils::showInfo(QStringLiteral("已删除最后一条消息"));
        if (self)
            self->refreshList();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatListPage - deleting the last message failed:" << e.what();
        busy.close();
        ToastUtils::showError(QStringLiteral("删除消息失败: ") + QString::fromUtf8(e.what()));
    }
}

// Looks only at names and opens no file: "12.json" counts, "12.json.bak" and "12.JSON" don't. A
// missing folder means there is nothing to recover.
bool ChatListPage::_checkOldChatFilesExist()
{
    try {
        const QDir folder(PathUtils::documentsPath() + QStringLiteral("/chats"));
        if (!folder.exists())
            return false;
        const QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return std::any_of(entries.begin(), entries.end(), [](const QString &name) {
            return name.endsWith(QLatin1String(".json"));
        });
    } catch (const std::exception &e) {
        // A folder that cannot be read counts as having no old files, so the long press simply
        // opens the search.
        qCWarning(lcUi) << "ChatListPage - the old chat folder cannot be read:" << e.what();
        return false;
    }
}

// A long press has two meanings: with old chat files present it offers their recovery, otherwise
// it opens the search as usual.
void ChatListPage::_onSearchLongPress()
{
    if (!isVisible())
        return;
    if (!_checkOldChatFilesExist()) {
        openSearch();
        return;
    }
    QMessageBox *box = question(this, T::pick("从旧版存储恢复聊天数据", "Recover old chats"),
                                T::pick("检测到旧版聊天文件，是否立即恢复？",
                                        "Old chat files detected. Do you want to recover now?"),
                                T::pick("取消", "Cancel"), T::pick("确定", "Confirm"));
    m_question = box;
    QPointer<ChatListPage> self(this);
    // This method is no coroutine, so the answer arrives through the signal. With the page as
    // context object, the connection ends when the page is destroyed.
    connect(box, &QDialog::finished, this, [self](int result) {
        if (self && result == QDialog::Accepted) {
            // A QCoro task starts at once and runs on after its handle is dropped, so nobody has
            // to await it here. _recoverOldChats() catches its own storage errors and reports them
            // by toast.
            auto recovering = self->_recoverOldChats();
            Q_UNUSED(recovering);
        }
    });
    // Nothing awaits this box, so it must free itself; otherwise each long press would leave a
    // closed box behind as a child of the page.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QCoro::Task<void> ChatListPage::_recoverOldChats()
{
    QPointer<ChatListPage> self(this);
    {
        BusyScope busy(window());
        try {
            StorageService storage;
            auto loading = storage.loadChatMetaAndMessagesFromFiles();
            const int recovered = co_await loading;
            busy.close();
            // The count decides the message: 0 gives the warning and leaves the list alone, 3
            // gives "Successfully recovered 3 chat records" and reloads it.
            if (recovered < 1) {
                ToastUtils::showWarning(
                    T::pick("未找到可恢复的聊天记录", "No recoverable chat records found"));
            } else {
                ToastUtils::showInfo(T::pick(QStringLiteral("已成功恢复 %1 个聊天记录"),
                                             QStringLiteral("Successfully recovered %1 chat records"))
                                         .arg(recovered));
                if (self)
                    self->refreshList();
            }
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "ChatListPage - recovery failed:" << e.what();
            busy.close();
            ToastUtils::showError(T::pick("恢复聊天数据失败: ", "Recover chat data failed: ") +
                                  QString::fromUtf8(e.what()));
        }
    }
    if (self)
        Q_EMIT quickActionFinished();
}

CloudImportDialog *ChatListPage::cloudDialog() const
{
    return m_cloudDialog;
}

// Runs in three stages: list the cloud chats under a busy dialog, let the user choose, then hand
// the choice to _importSelectedCloudChats().
QCoro::Task<void> ChatListPage::_openCloudImportDialog()
{
    QPointer<ChatListPage> self(this);
    // Stays empty when the cloud is not configured, has no chats, fails or the page is gone. One
    // check after the block then covers all these cases.
    QList<Record> entries;
    {
        BusyScope busy(window());
        try {
            const std::unique_ptr<CloudChatSource> source = CloudChatSource::create();
            if (source) {
                // init() has to finish before isConfigured() is asked below. A null source skips
                // it and ends in the same "not configured" message.
                auto starting = source->init();
                co_await starting;
            }
            if (!source || !source->isConfigured()) {
                busy.close();
                ToastUtils::showError(T::pick("连接失败: Cloud sync not configured",
                                              "Connection failed: Cloud sync not configured"));
            } else {
                auto listing = source->listChats();
                const QList<Record> chats = co_await listing;
                busy.close();
                if (chats.isEmpty())
                    ToastUtils::showInfo(T::pick("云端没有已备份的对话信息", "No Chat On Cloud yet"));
                else if (self)
                    entries = ChatListQuickActions::cloudEntries(chats, localChatIds(*self->m_state));
            }
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "ChatListPage - listing the cloud chats failed:" << e.what();
            busy.close();
            ToastUtils::showError(importFailedText(e));
        }
    }
    if (!entries.isEmpty() && self && self->isVisible()) {
        auto *dialog = new CloudImportDialog(entries, this);
        m_cloudDialog = dialog;
        // Read when Import closes it (the dialog deletes itself afterwards).
        QSet<QString> chosen;
        // Capturing chosen by reference works because it lives in the coroutine's frame, which is
        // kept while the dialog is awaited. The dialog is the context object, so the connection
        // ends with it.
        connect(dialog, &QDialog::accepted, dialog, [dialog, &chosen] { chosen = dialog->chosenIds(); });
        auto answering = openAndWait(dialog);
        const int answer = co_await answering;
        // Accepting with nothing ticked counts as a cancel: no overwrite question and no success
        // toast.
        if (self && answer == QDialog::Accepted && !chosen.isEmpty()) {
            auto importing = self->_importSelectedCloudChats(entries, chosen);
            co_await importing;
        }
    }
    if (self)
        Q_EMIT quickActionFinished();
}

// Stores the chosen chats, asking first if some exist locally. Like _deleteLastMessage(), it
// leaves quickActionFinished to its caller, also when it returns early.
QCoro::Task<void> ChatListPage::_importSelectedCloudChats(QList<Record> entries,
                                                         QSet<QString> chosen)
{
    QPointer<ChatListPage> self(this);
    const QList<Record> picked = ChatListQuickActions::chosenEntries(entries, chosen);
    if (ChatListQuickActions::anyExists(picked)) {
        // One question for all the chosen chats that are here already.
        QMessageBox *box = question(this, T::pick("导入", "Import"),
                                    T::pick("是否要覆盖现有配置？", "Overwrite existing config"),
                                    T::pick("取消", "Cancel"), T::pick("覆盖", "Overwrite"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_question = box;
        auto answering = openAndWait(box);
        const int answer = co_await answering;
        // Refusing drops the whole import, not just the chats that exist: with five chosen and one
        // already here, Cancel stores none of the five.
        if (!self || answer != QDialog::Accepted)
            co_return;
    }
    BusyScope busy(window());
    try {
        StorageService storage;
        auto importing = ChatListQuickActions::importCloudChats(storage, picked);
        co_await importing;
        // The order matters: the chats are stored first, then the manager rereads its records, and
        // only then does the page reload its list.
        auto refreshing = ChatMetaManager::instance().refreshChatRecords();
        co_await refreshing;
        busy.close();
        if (self)
            self->refreshList();
        ToastUtils::showInfo(T::pick("成功", "Success"));
    } catch (const std::exception &e) {
        // What was stored before the failure stays stored.
        qCWarning(lcUi) << "ChatListPage - importing cloud chats failed:" << e.what();
        busy.close();
        if (self)
            self->refreshList();
        ToastUtils::showError(importFailedText(e));
    }
}

} // namespace vanti::ui
