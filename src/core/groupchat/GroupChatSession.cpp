// A group room's life, its fields and the page's operations on the record and the messages.
// The turn cycle is in GroupChatSession_turn.cpp.
#include "core/groupchat/GroupChatSession.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/groupchat/GroupTurnRules.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

namespace vanti {

using context_rows::hasMember;
using context_rows::textAt;

namespace {

// Soft-deletes the room's empty replies one after the other; the manager stays alive until
// the last delete has ended.
QCoro::Task<void> removeEmptyReplies(std::shared_ptr<MessageManager> manager, QStringList ids)
{
    qCInfo(lcStorage).noquote() << "Group room - empty replies to remove:" << ids.size();
    // The deletes run one at a time. One that throws ends the loop with the remaining ids
    // untouched, and the exception goes to the detached task that leave() started.
    for (const QString &id : std::as_const(ids)) {
        auto deleting = manager->deleteMessage(id);
        co_await std::move(deleting);
    }
}

} // namespace

// Construction reads fields and hooks up callbacks; the services and the loading wait for start().
// Roles are read from the record passed in, while the base class keeps just the part
// RecordUpdateQueue::heldPart() returns.
GroupChatSession::GroupChatSession(const Record &chatRecord, QObject *parent)
    : ChatSessionBase(RecordUpdateQueue::heldPart(chatRecord), parent),
      m_storage(std::make_shared<StorageService>())
{
    const Record &record = chatRecord;
    // The checks come before the lookup, so a record without a "roles" list leaves m_roles empty.
    if (record.is_object() && record.contains("roles") && record["roles"].is_array()) {
        for (const Record &role : record["roles"])
            m_roles << role;
    }
    // The background is picked once, from the roles and the current time, and stays the same while
    // the room is open. A record not flagged as a group chat gets none here.
    if (ChatServiceSettings::flag(record, "is_group_chat", false))
        m_backgroundImage = GroupTurnRules::backgroundFor(m_roles, Clock::nowMs());
    m_backgroundBlur = GroupTurnRules::number(record, "background_blur", 0.0);
    m_backgroundOpacity = GroupTurnRules::number(record, "background_opacity", 0.0);
    m_enableStreaming = ChatServiceSettings::flag(record, "enable_streaming", true);

    m_messageManager = MessageManager::forChat(chatId());
    // The manager is shared and can outlive the session, for example while removeEmptyReplies()
    // still holds it. The callback therefore carries its own copy of the guard, and a late
    // delivery does nothing.
    const auto alive = guard();
    m_messageManager->onMessagesChanged = [this, alive](const QList<Record> &messages) {
        if (alive)
            onMessagesDelivered(messages);
    };
    // isRequesting() follows the open cycles, so their changes are passed on as busyChanged(), the
    // signal setSending() also emits.
    connect(&cycles(), &RequestCycles::changed, this, &GroupChatSession::busyChanged);
}

GroupChatSession::~GroupChatSession()
{
    // The qualified name spells out that a destructor runs this class's version. After leave() it
    // finds the session already disposed and returns at once.
    GroupChatSession::dispose();
}

void GroupChatSession::start()
{
    // The set-up runs to its end before loading begins. The loading coroutine goes on after its
    // task object is dropped, and it reports its own failures, so there is nobody who has to await
    // it.
    _initServices();
    auto loading = _loadChatData();
    Q_UNUSED(loading);
}

void GroupChatSession::_initServices()
{
    // What was read before a failure stays in place. If the service could not be made,
    // m_chatService remains null and _getRoleResponse() tries again at the next turn.
    try {
        PreferenceStore::instance();
        // Group rooms have history limits of their own in the store; other records use the general
        // ones. Both end up in the same two fields, which _getRoleResponse() hands to the context
        // builder.
        if (ChatServiceSettings::flag(chatRecord(), "is_group_chat", false)) {
            m_historyCount = m_storage->getGroupChatHistoryCount();
            m_maxTokens = m_storage->getGroupChatMaxTokens();
        } else {
            m_historyCount = m_storage->getHistoryCount();
            m_maxTokens = m_storage->getMaxTokens();
        }
        m_enableTemperature = m_storage->getEnableTemperature();
        m_temperature = m_storage->getTemperature();
        m_chatService =
            AIServiceFactory::createChatService(GroupTurnRules::apiConfig(workingRecord()));
        Q_EMIT stateChanged();
        // A kept draft goes back into the input with the caret behind its last character: "hello"
        // gives caret 5.
        const QString draft = m_storage->getDraftMessage(chatId());
        if (!draft.isEmpty())
            Q_EMIT inputTextReplaced(draft, int(draft.size()));
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << "Group room - the set-up failed:" << describeError(e);
        ToastUtils::showError(QStringLiteral("初始化服务失败: ") + describeError(e));
    }
}

QCoro::Task<void> GroupChatSession::_loadChatData()
{
    if (chatId().isEmpty())
        co_return;
    const auto alive = guard();
    // The local copy keeps the manager alive across the waits even if the session is destroyed
    // meanwhile. The guard has to be tested after each wait before a member is touched.
    std::shared_ptr<MessageManager> manager = m_messageManager;
    try {
        auto refreshing = manager->refreshMessages();
        co_await std::move(refreshing);
        if (!alive)
            co_return;
        m_hasMoreMessages = manager->hasMore();
        Q_EMIT stateChanged();
        DbService db;
        const QString id = chatId();
        auto reading = db.getChatRecordData(id);
        const std::optional<Record> stored = co_await std::move(reading);
        if (!alive)
            co_return;
        // The stored switch replaces the one read from the constructor's record. A missing record
        // or a missing key counts as on.
        m_enableStreaming =
            ChatServiceSettings::flag(stored.value_or(Record::object()), "enable_streaming", true);
        Q_EMIT stateChanged();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Group room - loading failed:" << describeError(e);
        if (alive)
            ToastUtils::showError(T::pick("加载聊天记录失败: ", "Load chat record failed: ") +
                                  describeError(e));
    }
}

void GroupChatSession::dispose()
{
    // Both leave() and the destructor come through here. The check keeps the release of the
    // manager, which answers the forChat() of the constructor, from running twice.
    if (isDisposed())
        return;
    ChatSessionBase::dispose();
    MessageManager::releaseInstance(chatId());
    if (m_chatService) {
        m_chatService->dispose();
        m_chatService.reset();
    }
}

// Picks are laid over a copy of the record, then the removed keys are erased. A key is in at most
// one of the two sets, because selectMask() and selectApiConfig() take it out of the other one;
// the order of the two loops therefore does not matter.
Record GroupChatSession::workingRecord() const
{
    Record record = chatRecord();
    for (auto it = m_pendingChanges.begin(); it != m_pendingChanges.end(); ++it)
        record[it.key()] = it.value();
    for (const QString &key : m_pendingRemovals)
        record.erase(toStd(key));
    return record;
}

void GroupChatSession::setChatService(std::shared_ptr<AIService> service)
{
    m_chatService = std::move(service);
}

void GroupChatSession::onMessagesDelivered(const QList<Record> &messages)
{
    // A delivery replaces the whole list; nothing else in this class changes m_messages. Role
    // requests and "last_message" see new texts once they have been delivered here.
    m_messages = messages;
    m_hasMoreMessages = m_messageManager->hasMore();
    Q_EMIT messagesChanged();
    Q_EMIT stateChanged();
}

QCoro::Task<void> GroupChatSession::_updateChatMetadata()
{
    const auto alive = guard();
    // The picks are taken out before the first wait, so one made while the store is busy lands in
    // the emptied sets and goes with the next update instead of being cleared with this one.
    Record changes = std::exchange(m_pendingChanges, Record::object());
    QStringList removed = std::exchange(m_pendingRemovals, {});
    // The originals are moved into the queue below, so copies are kept for putting the picks back
    // after a failure.
    const Record picked = changes;
    const QStringList pickedRemovals = removed;
    // The switch is written from the field on each update and replaces a picked value, which
    // saveSettings() has set to the same. Without loaded messages "last_message" is not written
    // and the stored one stays.
    changes["enable_streaming"] = m_enableStreaming;
    if (!m_messages.isEmpty())
        changes["last_message"] =
            toStd(ThinkTagFilter::filter(textAt(m_messages.last(), "content")));
    std::shared_ptr<RecordUpdateQueue> queue = recordQueuePtr();
    try {
        auto updating = queue->update(std::move(changes), std::move(removed));
        co_await std::move(updating);
    } catch (...) {
        // The picks stay waiting for the next update, unless newer ones replaced them.
        if (alive) {
            // Both sets are checked because a newer pick may be the opposite one. If a mask failed
            // to store and was deselected meanwhile, the removal stands; if blur 2 failed and 5
            // was picked since, 5 stays.
            for (auto it = picked.begin(); it != picked.end(); ++it) {
                if (!m_pendingChanges.contains(it.key()) &&
                    !m_pendingRemovals.contains(toQ(it.key())))
                    m_pendingChanges[it.key()] = it.value();
            }
            for (const QString &key : pickedRemovals) {
                if (!m_pendingChanges.contains(toStd(key)) && !m_pendingRemovals.contains(key))
                    m_pendingRemovals << key;
            }
        }
        throw;
    }
    if (alive)
        Q_EMIT stateChanged();
}

void GroupChatSession::selectMask(std::optional<Record> mask)
{
    // Dropping the mask takes two steps: a pick not yet stored is forgotten, and the key is listed
    // for removal so that a mask already stored goes too. The contains() check lists it once.
    if (mask) {
        m_pendingChanges["mask"] = *mask;
        m_pendingRemovals.removeAll(QStringLiteral("mask"));
    } else {
        m_pendingChanges.erase("mask");
        if (!m_pendingRemovals.contains(QStringLiteral("mask")))
            m_pendingRemovals << QStringLiteral("mask");
    }
    Q_EMIT stateChanged();
}

void GroupChatSession::selectApiConfig(const Record &apiConfig)
{
    // The pick is noted before the service is made. If making it throws, the assignment is not
    // reached: the former service stays in use while the new config still waits to be stored.
    m_pendingChanges["api"] = apiConfig;
    m_pendingRemovals.removeAll(QStringLiteral("api"));
    try {
        m_chatService = AIServiceFactory::createChatService(apiConfig);
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << "Group room - the chat service was not made:"
                                  << describeError(e);
    }
    Q_EMIT stateChanged();
}

QCoro::Task<void> GroupChatSession::saveSettings(GroupRoomSettings settings)
{
    const auto alive = guard();
    m_pendingChanges["background_blur"] = settings.backgroundBlur;
    m_pendingChanges["background_opacity"] = settings.backgroundOpacity;
    m_pendingChanges["enable_streaming"] = settings.enableStreaming;
    m_pendingChanges["chat_display_ratio"] = 100.0;
    m_pendingChanges["system_prompt"] = toStd(settings.systemPrompt.trimmed());
    // The fields change before the wait, so the page shows the new look at once. If storing
    // throws, they keep the new values, and the picks wait for the next update.
    m_backgroundBlur = settings.backgroundBlur;
    m_backgroundOpacity = settings.backgroundOpacity;
    m_enableStreaming = settings.enableStreaming;
    Q_EMIT stateChanged();
    auto updating = _updateChatMetadata();
    co_await std::move(updating);
    if (!alive)
        co_return;
    // The service is rebuilt from the record as it is after the wait, including an API picked
    // meanwhile. A turn already running holds the old service itself and finishes with it. A
    // failed store skips this line.
    m_chatService = AIServiceFactory::createChatService(GroupTurnRules::apiConfig(workingRecord()));
}

void GroupChatSession::saveHistorySettings(int historyCount, int maxTokens)
{
    // The store is written first, so a throw leaves both fields as they were.
    m_storage->saveGroupChatSettings(historyCount, maxTokens);
    m_historyCount = historyCount;
    m_maxTokens = maxTokens;
    Q_EMIT stateChanged();
}

QCoro::Task<void> GroupChatSession::resetChat()
{
    const auto alive = guard();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    auto clearing = manager->clearMessages();
    co_await std::move(clearing);
    if (!alive)
        co_return;
    auto updating = _updateChatMetadata();
    co_await std::move(updating);
}

QCoro::Task<void> GroupChatSession::editMessage(Record message, QString text)
{
    const auto alive = guard();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !hasMember(message, "id"))
        co_return;
    std::shared_ptr<MessageManager> manager = m_messageManager;
    auto writing = manager->updateMessageContentById(textAt(message, "id"), trimmed);
    co_await std::move(writing);
    if (!alive)
        co_return;
    // The edited message may be the newest one, whose text the record repeats as "last_message",
    // so the record is stored again after the edit.
    auto updating = _updateChatMetadata();
    co_await std::move(updating);
}

QCoro::Task<bool> GroupChatSession::deleteMessage(Record message)
{
    const auto alive = guard();
    if (!hasMember(message, "id"))
        co_return false;
    std::shared_ptr<MessageManager> manager = m_messageManager;
    auto deleting = manager->deleteMessage(textAt(message, "id"));
    co_await std::move(deleting);
    if (alive) {
        auto updating = _updateChatMetadata();
        co_await std::move(updating);
    }
    // The message is deleted even when the session went away during the wait, so the answer is
    // still true; just the record update is skipped.
    co_return true;
}

QCoro::Task<void> GroupChatSession::loadMoreMessages()
{
    // The flag refuses a second call while a page is loading, so repeated scrolling to the top
    // cannot request it twice.
    if (!m_hasMoreMessages || m_isLoadingMore)
        co_return;
    const auto alive = guard();
    m_isLoadingMore = true;
    Q_EMIT stateChanged();
    std::shared_ptr<MessageManager> manager = m_messageManager;
    try {
        auto loading = manager->loadMoreMessages();
        co_await std::move(loading);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Group room - an older page failed:" << describeError(e);
        if (alive)
            ToastUtils::showError(T::pick("加载历史消息失败", "Load history message failed"));
    }
    // A failed page also arrives here. The loading flag is cleared either way, so the user can try
    // again.
    if (!alive)
        co_return;
    m_hasMoreMessages = manager->hasMore();
    m_isLoadingMore = false;
    Q_EMIT stateChanged();
}

void GroupChatSession::inputTextChanged(const QString &text)
{
    // This runs while the user types, so a draft that cannot be kept is logged without a toast.
    try {
        if (text.isEmpty())
            m_storage->deleteDraftMessage(chatId());
        else
            m_storage->saveDraftMessage(chatId(), text);
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "Group room - the draft was not kept:" << describeError(e);
    }
}

void GroupChatSession::leave(const QString &inputText)
{
    if (isDisposed())
        return;
    if (!inputText.isEmpty())
        inputTextChanged(inputText);
    // Replies without text are those of turns still waiting for their first words, since their
    // rows are stored before the request. User messages are left alone, and so are rows without an
    // id, which could not be deleted. The removal task gets its own hold on the manager, so it can
    // go on after dispose() below.
    QStringList empty;
    for (const Record &message : std::as_const(m_messages)) {
        if (textAt(message, "role") != QLatin1String("user") && hasMember(message, "id") &&
            textAt(message, "content").isEmpty())
            empty << textAt(message, "id");
    }
    if (!empty.isEmpty())
        runDetached(removeEmptyReplies(m_messageManager, empty), lcStorage,
                    QStringLiteral("Group room - removing empty replies failed:"));
    dispose();
}

} // namespace vanti
