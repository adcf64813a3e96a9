/*
 * Runs a chat page's work around its session. start() launches three detached start-up tasks
 * beside the session; the page then calls in for back presses, typing, paging, greetings and
 * reading aloud; dispose() closes everything. Coroutines that return to the session after a wait
 * take its guard beforehand and test it afterwards, because the page can close meanwhile. Drafts
 * are written while typing and on leaving, and dispose() makes the final choice to save or delete.
 * Ids of replies that streamed text are gathered throughout and used at the close to spare those
 * replies from the clean-up.
 */
#include "core/chat/ChatPageState.h"

#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatPageRules.h"
#include "core/chat/ChatSession.h"
#include "core/chat/CloudMessageDownloader.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/voice/SpeechService.h"

namespace vanti {

namespace {

// Lets a task run on by itself.
template <typename T> void detachTask(QCoro::Task<T> task)
{
    // A QCoro task starts at once and its coroutine keeps itself alive, so dropping the handle
    // does not stop it. An exception that leaves the coroutine then reaches no one, hence the try
    // blocks inside the start-up steps.
    Q_UNUSED(task);
}

// The page's storage facade once the set-up has made it, else a new one.
std::shared_ptr<StorageService> pageStorageOf(const ChatSession &session)
{
    return session.storageService() ? session.storageService() : std::make_shared<StorageService>();
}

} // namespace

const QString ChatPageState::kDefaultSince = QStringLiteral("2020-01-01T00:00:00Z");

ChatPageState::ChatPageState(ChatSession &session, QObject *parent)
    : QObject(parent), m_session(&session), m_alive(std::make_shared<bool>(true))
{
    connect(&session, &ChatSession::streamedText, this,
            [this](qint64 messageId, const QString &text) {
                // An empty piece does not count as a reply having text. Ids are kept as strings
                // because the clean-up takes them as a QStringList.
                if (!text.isEmpty())
                    m_streamedIds.insert(QString::number(messageId));
            });
}

ChatPageState::~ChatPageState()
{
    *m_alive = false;
}

void ChatPageState::start()
{
    // Each step runs on this stack up to its first real wait. The config refresh has therefore
    // read the chat record before the session starts.
    detachTask(_resetChatMetaData());
    detachTask(_checkChatHistories());
    m_session->start();
    detachTask(_triggerAutoDownload());
}

// ---- Going back ----

bool ChatPageState::popAttempted() const
{
    // The && keeps an unset time from being read. The bound is exclusive: after a press at 50000
    // ms, a second at 59999 still counts (9999 < 10000), one at 60000 does not.
    return m_firstBackPressMs && Clock::nowMs() - *m_firstBackPressMs < kPopWindowMs;
}

ChatPageState::BackOutcome ChatPageState::handleBack()
{
    // Tested first, so a press during a request does not open the window for the second press.
    if (m_session->isRequesting()) {
        ToastUtils::showWarning(T::pick("正在处理请求，请等待完成后再退出",
                                        "Processing request, please wait for completion before exiting"));
        return BackOutcome::WaitForRequest;
    }
    // A second press that comes too late lands here again and starts a new window.
    if (!popAttempted()) {
        m_firstBackPressMs = Clock::nowMs();
        Q_EMIT changed();
        ToastUtils::showInfo(T::pick("再按一次退出聊天", "Press again to exit chat"));
        return BackOutcome::PressAgain;
    }
    try {
        detachTask(m_session->speechService().stop());
    } catch (const std::exception &e) {
        qCInfo(lcUi) << "Stopping the read-aloud failed:" << e.what();
    }
    const QString text = m_session->inputText();
    if (!text.isEmpty())
        pageStorageOf(*m_session)->saveDraftMessage(m_session->chatId(), text);
    return BackOutcome::Leave;
}

// ---- Input and draft ----

void ChatPageState::_removeImage(int index)
{
    QStringList images = m_session->fields().selectedImages;
    if (index < 0 || index >= images.size())
        return;
    images.removeAt(index);
    m_session->setSelectedImages(images);
}

void ChatPageState::onTextChanged(const QString &text)
{
    m_session->setInputText(text);
    // Clearing the input leaves the stored draft as it is until dispose() settles it.
    if (text.isEmpty())
        return;
    ChatSessionFields &fields = m_session->fields();
    // This signal goes out only when the flag flips, not at every key.
    if (fields.showSuggestedReplies) {
        fields.showSuggestedReplies = false;
        Q_EMIT m_session->stateChanged();
    }
    // Batched by the preference store: typing writes no file per key, and the newest text is
    // the one stored.
    if (const auto &storage = m_session->storageService())
        storage->saveDraftMessage(m_session->chatId(), text);
}

// ---- Page operations ----

QCoro::Task<void> ChatPageState::_loadMoreMessages()
{
    ChatSessionFields &fields = m_session->fields();
    // isLoadingMore also acts as the lock: it is set before the first wait, so a second call
    // during the load returns here.
    if (!fields.hasMoreMessages || fields.isLoadingMore)
        co_return;
    const auto alive = m_session->guard();
    // The local shared pointer keeps the manager alive through the wait even if the session lets
    // go of it.
    std::shared_ptr<MessageManager> manager = m_session->messageManager();
    fields.isLoadingMore = true;
    Q_EMIT m_session->stateChanged();
    bool failed = false;
    try {
        auto loading = manager->loadMoreMessages();
        co_await std::move(loading);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Loading older messages failed:" << describeError(e);
        // Carried in a flag so that success and failure both pass the guard test and clear
        // isLoadingMore in one place. After a failure hasMoreMessages stays true and the user can
        // try again.
        failed = true;
    }
    if (!alive)
        co_return;
    ChatSessionFields &after = m_session->fields();
    after.isLoadingMore = false;
    if (failed)
        ToastUtils::showError(T::pick("加载历史消息失败", "Load history message failed"));
    else
        after.hasMoreMessages = manager->hasMore();
    Q_EMIT m_session->stateChanged();
}

QCoro::Task<void> ChatPageState::_selectAlternateGreeting(QString greeting)
{
    if (m_session->isLoading())
        co_return;
    // Closed before the write, so the picker is already gone while the greeting is stored, and a
    // failure does not bring it back.
    m_session->fields().showGreetingPicker = false;
    Q_EMIT m_session->stateChanged();
    // Built before the wait. What follows uses only locals and a toast, so this coroutine needs no
    // session guard.
    const Record message =
        ChatPageRules::greetingMessage(m_session->chatRecord(), greeting, Clock::nowIso());
    std::shared_ptr<MessageManager> manager = m_session->messageManager();
    try {
        auto adding = manager->addMessage(message);
        co_await std::move(adding);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Storing the greeting failed:" << describeError(e);
        ToastUtils::showError(T::pick("保存消息失败: ", "Saving the message failed: ")
                              + describeError(e));
    }
}

QCoro::Task<void> ChatPageState::toggleReadAloud(Record message)
{
    const auto alive = m_session->guard();
    const QString content = json::getString(message, "content");
    SpeechService &speech = m_session->speechService();
    // The background follows the speech: the talking video while the message is read.
    const auto setTalking = [this, alive](bool talking) {
        // Tested here, so that setTalking can be called after a wait without a separate check.
        if (!alive)
            return;
        if (talking)
            m_session->afterReply()._switchToTalkingVideo();
        else
            m_session->afterReply()._switchToStandingVideo();
    };
    // Playback is matched by text, so a message with the same content as the one being read also
    // stops it.
    if (speech.isPlaying(content)) {
        auto stopping = speech.stop();
        co_await std::move(stopping);
        setTalking(false);
        co_return;
    }
    const Record record = m_session->chatRecord();
    const Record role = record.value("role", Record::object());
    const QString filter = json::getString(role, "speech_content_filter", QStringLiteral("outside_brackets"));
    setTalking(true);
    try {
        auto speaking = speech.speak(content, record.value("api", Record::object()), role, filter);
        co_await std::move(speaking);
        // The speak completes once the message is heard; the video follows its end.
        if (alive) {
            m_session->afterReply().switchToStandingVideoWhenSpeechEnds();
            speech.onPlaybackFailure(
                this, [](const QString &message) { ToastUtils::showError(message); });
        }
    } catch (const std::exception &e) {
        setTalking(false);
        // The speech service words its failure whole (what failed and why).
        if (alive)
            ToastUtils::showError(describeError(e));
    }
}

// ---- Start-up steps ----

QCoro::Task<void> ChatPageState::_resetChatMetaData()
{
    const auto alive = m_session->guard();
    try {
        // A facade of its own: at start-up this runs before the session has started, when the
        // session's may not exist yet.
        StorageService storage;
        // Read before the first wait: the record is not copied (it holds the last reply).
        const Record &record = m_session->chatRecord();
        const std::optional<Record> changes = ChatPageRules::refreshedMetaData(
            record, storage.getApiConfigs(), storage.getRoleConfigs(), storage.getMaskConfigs());
        if (!changes)
            co_return;
        std::shared_ptr<RecordUpdateQueue> queue = m_session->recordQueuePtr();
        auto storing = queue->update(*changes);
        co_await std::move(storing);
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "Refreshing the chat's configs failed:" << describeError(e);
    }
    Q_UNUSED(alive);
}

QCoro::Task<void> ChatPageState::_checkChatHistories()
{
    const auto alive = m_session->guard();
    const QString chatId = m_session->chatId();
    QList<Record> histories;
    try {
        StorageService storage;
        auto reading = storage.getChatHistories(chatId);
        histories = co_await std::move(reading);
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "Reading the chat's topics failed:" << describeError(e);
        // A failed read leaves hasChatHistories at its earlier value.
        co_return;
    }
    if (!alive)
        co_return;
    m_session->fields().hasChatHistories = !histories.isEmpty();
    Q_EMIT m_session->stateChanged();
}

QCoro::Task<QString> ChatPageState::autoDownloadSince(QString chatId)
{
    try {
        DbService db;
        auto reading = db.onWorker([chatId](Database &database) -> QString {
            Statement st(database, "SELECT MAX(timestamp) FROM messages WHERE chat_id = ?");
            st.bind(1, chatId);
            // MAX() without matching rows still returns one row, holding NULL, so isNull() is what
            // detects an empty chat.
            if (!st.step() || st.isNull(0))
                return {};
            return st.text(0);
        });
        const QString newest = co_await std::move(reading);
        if (!newest.isEmpty())
            co_return newest;
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "Reading the newest message time failed:" << describeError(e);
    }
    co_return kDefaultSince;
}

QList<Record> ChatPageState::downloadedRows(const QList<Record> &downloaded)
{
    QList<Record> rows;
    for (const Record &message : downloaded) {
        if (!message.is_object())
            continue;
        // The cloud id is stored as uuid, not as the row's id. For example, a message with id a1,
        // role user, content hi and no deletion mark becomes a row with uuid a1, role user,
        // content hi, is_deleted 0 and is_synced 1. A deletion mark that came with the message is
        // carried over.
        Record row{{"role", json::valueOrNull(message, "role")},
                   {"content", json::valueOrNull(message, "content")},
                   {"timestamp", json::valueOrNull(message, "timestamp")},
                   {"uuid", json::valueOrNull(message, "id")},
                   {"is_deleted", message.value("is_deleted", Record(0))},
                   {"is_synced", 1}};
        rows << row;
    }
    return rows;
}

QCoro::Task<void> ChatPageState::_triggerAutoDownload()
{
    const auto alive = m_session->guard();
    const Record record = m_session->chatRecord();
    if (!json::getBool(record, "auto_sync_enabled", false))
        co_return;
    const QString chatId = m_session->chatId();
    std::shared_ptr<MessageManager> manager = m_session->messageManager();
    try {
        std::unique_ptr<CloudMessageDownloader> cloud = CloudMessageDownloader::create();
        if (!cloud)
            co_return;
        auto starting = cloud->init();
        co_await std::move(starting);
        if (!cloud->isReady())
            co_return;
        auto since = autoDownloadSince(chatId);
        const QString sinceText = co_await std::move(since);
        auto downloading = cloud->downloadUpdatedMessages(chatId, sinceText);
        const QList<Record> downloaded = co_await std::move(downloading);
        if (downloaded.isEmpty())
            co_return;
        DbService db;
        const QList<Record> rows = downloadedRows(downloaded);
        // Stored without testing the guard: the rows go into the database even if the page has
        // closed during the download. Only the refresh below needs the page.
        auto storing = db.saveChatMessages(chatId, rows);
        co_await std::move(storing);
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "Downloading the chat's cloud updates failed:"
                                    << describeError(e);
        co_return;
    }
    if (alive)
        detachTask(manager->refreshMessages());
}

// ---- Closing ----

void ChatPageState::dispose()
{
    if (m_disposed || !m_session)
        return;
    // Set before session.dispose(), so a call that comes back in from there returns at once.
    m_disposed = true;
    ChatSession &session = *m_session;
    // Taken before the session lets go of them: the clean-up works on the loaded list.
    std::shared_ptr<MessageManager> manager = session.messageManager();
    const QList<Record> messages = session.fields().messages;
    // A turn whose reply has brought nothing is taken back as the session goes: its text is
    // kept as the draft (unless a new one was typed), so that nothing is lost.
    QString text = session.inputText();
    if (text.isEmpty() && session.unansweredTurnText())
        text = *session.unansweredTurnText();
    // Fetched before session.dispose(), after which the session may no longer hold it.
    const std::shared_ptr<StorageService> storage = pageStorageOf(session);

    // Streams are cancelled and write what they received; services and speech are released.
    session.dispose();

    // The chat id is read after session.dispose(), so the session must keep it. Example: an empty
    // input with an unanswered turn "hi" saves "hi"; with no such turn the draft is deleted.
    if (!text.isEmpty())
        storage->saveDraftMessage(session.chatId(), text);
    else
        storage->deleteDraftMessage(session.chatId());

    // A reply that received text while the page closed keeps it: its loaded copy may still be
    // empty (stored writes trail the stream), so it is never selected.
    m_cleanup = _cleanupEmptyMessages(manager, messages, QStringList(m_streamedIds.begin(), m_streamedIds.end()));
}

std::optional<QCoro::Task<void>> ChatPageState::takeCleanup()
{
    // The exchange also empties the member, so a second call gets nullopt; moving from the
    // optional alone would leave it engaged.
    return std::exchange(m_cleanup, std::nullopt);
}

// Static and with parameters by value, so the running clean-up depends on neither the page nor the
// session.
QCoro::Task<void> ChatPageState::_cleanupEmptyMessages(std::shared_ptr<MessageManager> manager,
                                                       QList<Record> messages, QStringList keep)
{
    if (!manager)
        co_return;
    const QStringList ids = ChatPageRules::emptyRepliesToRemove(messages, keep);
    try {
        // One at a time; the first failure ends the loop, leaving the remaining empty replies
        // stored.
        for (const QString &id : ids) {
            auto deleting = manager->deleteMessage(id);
            co_await std::move(deleting);
        }
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "Removing empty replies failed:" << describeError(e);
    }
}

} // namespace vanti
