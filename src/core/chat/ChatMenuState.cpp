/*
 * Answers the menu's questions from the chat session's fields and carries out its toggles. A
 * toggle first changes the field in memory, then sends only the affected key to the record queue
 * and waits for the result. The pin and switch toggles signal the change before that wait, while a
 * LivePage pin signals after it. Exceptions from the queue end as a logged warning and a false
 * answer, so callers check the returned value.
 */
#include "core/chat/ChatMenuState.h"

#include "core/chat/ChatMenuRules.h"
#include "core/chat/ChatSession.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"

namespace vanti {

namespace {

// What a failed store names in the log (named here: literals inside an awaited call trip the
// compiler's coroutine support).
constexpr const char *kPinsWhat = "pinned buttons";
constexpr const char *kLivePagePinsWhat = "pinned LivePages";

} // namespace

// The session is held by reference and not owned, so it must still exist whenever a method reads
// m_session.
ChatMenuState::ChatMenuState(ChatSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
}

QStringList ChatMenuState::menuIds() const
{
    return ChatMenuRules::visibleMenuIds(m_session.chatRecord());
}

QStringList ChatMenuState::pinnedButtonIds() const
{
    const ChatSessionFields &fields = m_session.fields();
    return ChatMenuRules::pinnedButtonIds(m_session.chatRecord(), fields.pinnedButtons,
                                          fields.showTopIcons);
}

bool ChatMenuState::isPinned(const QString &id) const
{
    return m_session.fields().pinnedButtons.contains(id);
}

bool ChatMenuState::showTopIcons() const
{
    return m_session.fields().showTopIcons;
}

bool ChatMenuState::autoSpeechEnabled() const
{
    return m_session.fields().autoSpeechEnabled;
}

bool ChatMenuState::isLivePagePinned(const QString &slug) const
{
    return m_session.fields().pinnedLivePageSlugs.contains(slug);
}

// The text behind `what` is read after the wait when a store fails, so it must outlive the call.
// The callers here pass string constants.
QCoro::Task<bool> ChatMenuState::store(Record changes, const char *what)
{
    // The queue outlives the session: a change asked for is stored also when the page closes.
    const std::shared_ptr<RecordUpdateQueue> queue = m_session.recordQueuePtr();
    // The call to the queue is inside the block as well, so an exception thrown before any waiting
    // also becomes false.
    try {
        auto storing = queue->update(std::move(changes));
        co_await std::move(storing);
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "A change of the chat's" << what << "was not stored:" << describeError(e);
        co_return false;
    }
}

QCoro::Task<bool> ChatMenuState::_togglePin(QString id)
{
    ChatSessionFields &fields = m_session.fields();
    // The new list is computed from the field and put back before any waiting, so a second press
    // made during the first store builds on the first one's result.
    fields.pinnedButtons = ChatMenuRules::togglePin(fields.pinnedButtons, id);
    Q_EMIT m_session.stateChanged();
    // The full list is written, not the single id, so the last store holds the final set of pins.
    Record changes{{"pinned_buttons", json::fromStringList(fields.pinnedButtons)}};
    auto storing = store(std::move(changes), kPinsWhat);
    co_return co_await std::move(storing);
}

// Shared by both switches: `field` selects which boolean to turn over, `key` is its name in the
// record and also the name used in the log, and `notice` makes the message.
QCoro::Task<bool> ChatMenuState::flip(bool ChatSessionFields::*field, const char *key,
                                      QString (*notice)(bool on))
{
    ChatSessionFields &fields = m_session.fields();
    fields.*field = !(fields.*field);
    // Copied before the wait. The field may be flipped again meanwhile, and the message must
    // report the value that this call stored.
    const bool on = fields.*field;
    Q_EMIT m_session.stateChanged();
    Record changes;
    changes[key] = on;
    auto storing = store(std::move(changes), key);
    const bool stored = co_await std::move(storing);
    // The user is told only after the store succeeded; a failure shows no message from here.
    if (stored)
        ToastUtils::showInfo(notice(on));
    co_return stored;
}

QCoro::Task<bool> ChatMenuState::_toggleTopIcons()
{
    return flip(&ChatSessionFields::showTopIcons, "show_top_icons", &ChatMenuRules::topIconsNotice);
}

QCoro::Task<bool> ChatMenuState::_toggleAutoSpeech()
{
    return flip(&ChatSessionFields::autoSpeechEnabled, "auto_speech_enabled",
                &ChatMenuRules::autoSpeechNotice);
}

QCoro::Task<bool> ChatMenuState::toggleLivePagePin(LivePageConfig page)
{
    // Taken before the wait because the session may be gone when the store answers. It is tested
    // before m_session is used again.
    const auto alive = m_session.guard();
    ChatSessionFields &fields = m_session.fields();
    // No signal follows here. stateChanged() waits until the page's configuration has been
    // inserted below, so a listener finds both the slug and its configuration.
    fields.pinnedLivePageSlugs = ChatMenuRules::togglePin(fields.pinnedLivePageSlugs, page.slug);
    Record changes{{"livepage_pinned_slugs", json::fromStringList(fields.pinnedLivePageSlugs)}};
    auto storing = store(std::move(changes), kLivePagePinsWhat);
    const bool stored = co_await std::move(storing);
    if (!stored || !alive)
        co_return stored;
    // Runs for an unpin as well as a pin, and fetches the fields anew after the wait.
    m_session.fields().livePageConfigs.insert(page.slug, page);
    Q_EMIT m_session.stateChanged();
    Q_EMIT livePagePinsStored();
    co_return true;
}

QCoro::Task<bool> ChatMenuState::setEnabledPromptIds(QStringList ids)
{
    return storeEnabledPromptIds(m_session.recordQueuePtr(), std::move(ids));
}

// Static and given shared ownership of the queue, so it uses neither this object nor the session
// while it waits.
QCoro::Task<bool> ChatMenuState::storeEnabledPromptIds(std::shared_ptr<RecordUpdateQueue> queue,
                                                       QStringList ids)
{
    const Record list = json::fromStringList(ids);
    try {
        // The edit captures the list by value because the queue runs it. A "config" of {"a": 1,
        // "enabledPromptIds": ["x"]} with the ids {"y"} becomes {"a": 1, "enabledPromptIds":
        // ["y"]}; a missing or non-object "config" starts as an empty object.
        RecordUpdateQueue::Edit edit = [list](Record &record) {
            Record config = record.contains("config") && record["config"].is_object()
                                ? record["config"]
                                : Record::object();
            config["enabledPromptIds"] = list;
            record["config"] = std::move(config);
        };
        auto storing = queue->updateWith(std::move(edit));
        co_await std::move(storing);
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "The chat's enabled prompts were not stored:" << describeError(e);
        co_return false;
    }
}

} // namespace vanti
