/*
 * Runs what follows a finished reply as one chain of coroutines on the session's state.
 * _handleResponseComplete awaits memory extraction, then the event checks, then speech, and opens
 * a live page last. The chain can be suspended while the session is disposed, so each coroutine
 * takes the session's guard before its first wait and tests it before touching members again. The
 * talking and standing video switches share m_speechFollower, the connections that wait for the
 * end of the current speech; starting or ending a speech drops them first.
 */
#include "core/chat/ChatAfterReply.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/ai/filters/JsonExtractor.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatEventChecks.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/ChatSession.h"
#include "core/events/EventChecker.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/voice/SpeechService.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <utility>

namespace vanti {

namespace {

// The switches that are off unless they are exactly true.
bool exactlyTrue(const Record &record, const char *key)
{
    return ChatServiceSettings::flag(record, key, false);
}

// Clamped before the cast, so a stored 5000000000 becomes 2147483647 instead of wrapping to an
// unrelated number.
int intSetting(const Record &record, const char *key, int fallback)
{
    return int(std::clamp<qint64>(json::getInt(record, key, fallback), INT_MIN, INT_MAX));
}

// A missing key, null, "", {} and [] count as empty. Numbers and booleans count as filled, even 0
// and false.
bool nonEmpty(const Record &map, const char *key)
{
    if (!map.is_object() || !map.contains(key))
        return false;
    const Record &value = map[key];
    if (value.is_null())
        return false;
    // The JSON library's empty() is false for every string, even "", so strings need the second
    // test on their text.
    if (value.is_string() || value.is_object() || value.is_array())
        return !value.empty() && !(value.is_string() && value.get_ref<const std::string &>().empty());
    return true;
}

// The last loaded message when it is the assistant's.
const Record *lastAssistantMessage(const QList<Record> &messages)
{
    // The pointer leads into the caller's list and holds only until that list changes.
    if (messages.isEmpty() || context_rows::textAt(messages.last(), "role") != QLatin1String("assistant"))
        return nullptr;
    return &messages.last();
}

void logSkippedExtraction()
{
    ThinkingLog::log(T::pick("自动提取记忆已关闭，跳过记忆提取",
                             "Auto extract memory is off, skip memory extraction"));
}

// The id is taken by value and the service is a local, so both stay in the coroutine's frame until
// the count is back.
QCoro::Task<int> userTurnCount(QString chatId)
{
    DbService db;
    auto counting = db.getUserMessagesCount(chatId);
    co_return co_await std::move(counting);
}

} // namespace

ChatAfterReply::ChatAfterReply(ChatSession &session, ChatEventChecks &events)
    : QObject(nullptr), m_session(session), m_events(events)
{
}

QCoro::Task<void> ChatAfterReply::_handleResponseComplete()
{
    // Guard and id are taken before the first wait. Once the guard reads false the session must
    // not be touched, and this object belongs to it.
    const auto alive = m_session.guard();
    const QString chatId = m_session.chatId();

    // Memories, containing their own failures.
    auto extracting = extractMemories();
    co_await std::move(extracting);
    if (!alive)
        co_return;

    Q_EMIT inputFocusRequested();
    const std::shared_ptr<StorageService> storage =
        m_session.storageService() ? m_session.storageService() : std::make_shared<StorageService>();
    storage->clearSentDraft(chatId);

    // Tied to the session: a disposed session stops here.
    co_await QCoro::sleepFor(m_eventCheckDelay);
    if (!alive)
        co_return;

    auto checking = m_events.checkCompletionsAfterReply();
    co_await std::move(checking);
    if (!alive)
        co_return;

    auto speaking = speakReply();
    co_await std::move(speaking);
    if (!alive)
        co_return;

    launchLivePage();
}

// With trigger 5 and minimum 6, turn 5 is too early, 6 to 9 are no multiples of 5, and turn 10 is
// the first one due. With the defaults 1 and 6, each turn from the sixth on is due.
bool ChatAfterReply::extractionDue(const Record &chatRecord, int userTurns)
{
    // A trigger below 1 cannot come from the settings page; it counts as 1.
    const int trigger = std::max(1, intSetting(chatRecord, "memory_extraction_trigger", 1));
    const int minimum = intSetting(chatRecord, "memory_extraction_min_messages", 6);
    return userTurns >= minimum && userTurns % trigger == 0;
}

// Decides whether an extraction runs at all. Long-term memory switched off ends it silently, while
// automatic extraction switched off and a count that is not due both log the skip.
QCoro::Task<void> ChatAfterReply::extractMemories()
{
    const auto alive = m_session.guard();
    // A copy, so the switches, the trigger and the minimum come from the same settings even if the
    // chat is edited while the turns are counted.
    const Record record = m_session.chatRecord();
    if (!exactlyTrue(record, "long_term_memory_enabled"))
        co_return;
    if (!ChatServiceSettings::flag(record, "auto_extract_memory", true)) {
        logSkippedExtraction();
        co_return;
    }
    int userTurns = 0;
    try {
        auto counting = userTurnCount(m_session.chatId());
        userTurns = co_await std::move(counting);
    } catch (const std::exception &e) {
        if (alive)
            ThinkingLog::log(QStringLiteral("Error extracting memory: ") + describeError(e));
        co_return;
    }
    if (!alive)
        co_return;
    if (!extractionDue(record, userTurns)) {
        logSkippedExtraction();
        co_return;
    }
    // Raised to 1 just as in extractionDue, so runExtraction works with the same trigger that made
    // the turn due.
    const int trigger = std::max(1, intSetting(record, "memory_extraction_trigger", 1));
    const int minimum = intSetting(record, "memory_extraction_min_messages", 6);
    auto running = runExtraction(trigger, minimum);
    co_await std::move(running);
}

QString ChatAfterReply::memoryExtractionSystemText(const Record &customPrompts,
                                                   const QStringList &memories)
{
    const QString templateText = ChatContextBuilder::processPromptTemplate(
        customPrompts, QStringLiteral("memoryExtractorPrompt"),
        PromptTemplates::memoryExtractorPrompt());
    // The Chinese form stops at the hour, the English one goes down to the minute.
    const QString time = Clock::now().toString(
        T::isChinese() ? QStringLiteral("yyyy年MM月dd日HH点") : QStringLiteral("yyyy/MM/dd HH:mm"));
    return PromptTemplates::evalWithTime(templateText,
                                         {{QStringLiteral("memories"), memories.join(u'\n')},
                                          {QStringLiteral("current_time"), time}});
}

// Gives one line per message, for example "Dialog: User: Hi", then "Assistant: Hello, extract
// result (json):". Any role other than user is labelled as the assistant. The closing words ask
// the model to go on with the JSON.
QString ChatAfterReply::memoryExtractionDialogText(const QList<Record> &dialog)
{
    const QString user = T::pick("用户：", "User:");
    const QString assistant = T::pick("助手：", "Assistant:");
    QStringList lines;
    for (const Record &message : dialog) {
        const bool isUser = context_rows::textAt(message, "role") == QLatin1String("user");
        lines << (isUser ? user : assistant) + u' '
                     + ThinkTagFilter::filter(context_rows::textAt(message, "content"));
    }
    return T::pick("对话：", "Dialog: ") + lines.join(u'\n')
           + T::pick("，提取结果（json）：", ", extract result (json):");
}

// A single entry is shown in full, several only as their number. The caller passes a list with at
// least one entry.
QString ChatAfterReply::rememberedText(const QStringList &entries)
{
    if (entries.size() == 1)
        return T::pick("记住了：", "Remembered: ") + entries.first();
    const QString count = QString::number(entries.size());
    return T::pick(QStringLiteral("记住了") + count + QStringLiteral("条新信息"),
                   QStringLiteral("Remembered ") + count + QStringLiteral(" new information"));
}

// Asks the summary model for new memories and saves the JSON list it returns. With a live session,
// success and failure both run on to the end, where the cycle is closed; the early returns are
// taken only when the session is gone.
QCoro::Task<void> ChatAfterReply::runExtraction(int trigger, int minimum)
{
    const auto alive = m_session.guard();
    const QString chatId = m_session.chatId();
    // Its own request cycle: the turn's may end meanwhile without clearing this one.
    const RequestCycles::Id cycle = m_session.cycles().open(true);
    try {
        const Record *api = context_rows::mapAt(m_session.chatRecord(), "api");
        const Record apiConfig = api ? *api : Record::object();
        // A fresh summary service, kept for the chat's later side requests.
        const std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(apiConfig);
        m_session.setSummaryService(service);
        const std::shared_ptr<MemoryService> memory =
            m_session.memoryService() ? m_session.memoryService() : std::make_shared<MemoryService>();
        auto reading = memory->getEnabledMemories(chatId);
        const QStringList memories = co_await std::move(reading);
        if (!alive)
            co_return;

        // Read after the wait, so messages added meanwhile are included. The reference is not used
        // past the next wait, because mid() copies the part that is needed.
        const QList<Record> &messages = m_session.fields().messages;
        // Counts messages, not user turns. With minimum 6, trigger 10 and 14 loaded messages, the
        // dialog starts at index 4 and holds the last 10; with fewer than 10 loaded it starts at 0
        // and takes them all.
        const qsizetype count = std::max(minimum, trigger);
        const QList<Record> dialog = messages.mid(std::max<qsizetype>(0, messages.size() - count));
        AIChatRequest request;
        request.model = EventChecker::summaryModelOf(apiConfig);
        AIMessage system;
        system.role = AIMessageRole::system;
        system.content = memoryExtractionSystemText(m_session.fields().customPrompts, memories);
        AIMessage user;
        user.role = AIMessageRole::user;
        user.content = memoryExtractionDialogText(dialog);
        request.messages = {system, user};
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        if (!alive)
            co_return;

        if (!response.content.isEmpty()) {
            // The thinking part is filtered out first, since JSON in it could otherwise be taken
            // for the answer.
            const std::optional<Record> found =
                JsonExtractor::extractFirstJson(ThinkTagFilter::filter(response.content));
            // Only a list is accepted. An empty one is a valid answer meaning nothing new, so it
            // is neither logged nor saved.
            if (!found || !found->is_array()) {
                ThinkingLog::log(QStringLiteral("Error parsing memory data: ")
                                 + (found ? QStringLiteral("the reply is not a JSON list")
                                          : QStringLiteral("no JSON value in the reply")));
            } else if (!found->empty()) {
                QStringList entries;
                for (const Record &entry : *found)
                    entries << json::toText(entry);
                // The save options are read from the session's current record, so a change made
                // during the request counts.
                auto saving = memory->saveMemory(chatId, entries,
                                                 json::getBool(m_session.chatRecord(),
                                                               "add_time_to_memory", true),
                                                 intSetting(m_session.chatRecord(), "max_memories", 1000));
                const MemorySaveResult saved = co_await std::move(saving);
                if (!alive)
                    co_return;
                // Nothing was remembered when the write failed: no notice then.
                if (!saved.saved)
                    ThinkingLog::log(QStringLiteral("Error saving memory: ") + saved.error);
                else if (!saved.update)
                    ToastUtils::showInfo(rememberedText(entries));
            }
        }
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        ThinkingLog::log(QStringLiteral("Error extracting memory: ") + describeError(e));
    }
    // The cycles belong to the session, so there is nothing to close once it is gone.
    if (alive)
        m_session.cycles().close(cycle);
}

void ChatAfterReply::_switchToTalkingVideo()
{
    // A new speech: the end of an earlier one no longer switches the video.
    dropSpeechFollower();
    if (m_session.isDisposed())
        return;
    // Set before both signals, so that a listener reading the field finds the new value.
    m_session.fields().isTalking = true;
    Q_EMIT m_session.stateChanged();
    Q_EMIT backgroundVideoRequested(true);
}

void ChatAfterReply::_switchToStandingVideo()
{
    // Dropped even for a disposed session, so no speech signal reaches this object afterwards. It
    // also makes the switch happen once when both speech signals arrive for the same end.
    dropSpeechFollower();
    if (m_session.isDisposed())
        return;
    m_session.fields().isTalking = false;
    Q_EMIT m_session.stateChanged();
    Q_EMIT backgroundVideoRequested(false);
}

void ChatAfterReply::dropSpeechFollower()
{
    // The member is emptied before the loop starts, which then walks its own copy. This may run
    // inside a slot of one of these very connections, and Qt allows disconnecting there.
    for (const QMetaObject::Connection &connection : std::exchange(m_speechFollower, {}))
        disconnect(connection);
}

// Either of two signals can end the speech, and whichever comes first switches the video and drops
// both connections.
void ChatAfterReply::switchToStandingVideoWhenSpeechEnds()
{
    dropSpeechFollower();
    if (m_session.isDisposed())
        return;
    SpeechService &speech = m_session.speechService();
    // With no playback there is no end to wait for, so the idle video comes back at once.
    if (!speech.hasPlayback()) {
        _switchToStandingVideo();
        return;
    }
    m_speechFollower << connect(&speech, &SpeechService::playingStateChanged, this, [this](bool playing) {
        if (!playing)
            _switchToStandingVideo();
    });
    // A speech that began and ended inside the speaker's lock is never reported as playing.
    m_speechFollower << connect(&speech, &SpeechService::speechEnded, this,
                                &ChatAfterReply::_switchToStandingVideo);
}

// Speaks only when speech is on, the last message is the assistant's, the role has language
// parameters and the api map names a speech model. Otherwise it returns before the video is
// touched.
QCoro::Task<void> ChatAfterReply::speakReply()
{
    const auto alive = m_session.guard();
    if (!m_session.fields().autoSpeechEnabled)
        co_return;
    const Record *last = lastAssistantMessage(m_session.fields().messages);
    if (!last)
        co_return;
    // The copy stays in the coroutine's frame, which keeps the role and api pointers into it valid
    // while the speech is awaited.
    const Record record = m_session.chatRecord();
    const Record *role = context_rows::mapAt(record, "role");
    const Record *api = context_rows::mapAt(record, "api");
    if (!role || !api || !nonEmpty(*role, "language_params") || context_rows::textAt(*api, "speechModel").isEmpty())
        co_return;
    // Copied out now, because last points into the session's messages, which may change once the
    // signals below go out or the wait begins.
    const QString content = context_rows::textAt(*last, "content");
    QString filter = context_rows::textAt(*role, "speech_content_filter");
    if (filter.isEmpty())
        filter = QStringLiteral("outside_brackets");

    // From here on, each way out with a live session must lead back to the idle video: a failure
    // switches at once, a normal return leaves it to the speech signals.
    _switchToTalkingVideo();
    try {
        // Completes once the reply is heard: the turn ends while it is still being read.
        auto speaking = m_session.speechService().speak(content, *api, *role, filter);
        co_await std::move(speaking);
    } catch (const std::exception &e) {
        // Only logged, as for any failing speech: the work goes on.
        qCInfo(lcAi).noquote() << "Reading the reply aloud failed:" << describeError(e);
        if (alive)
            _switchToStandingVideo();
        co_return;
    }
    if (alive)
        switchToStandingVideoWhenSpeechEnds();
}

// Runs without a wait, so the pointers into the messages and the configs stay valid throughout and
// no guard is needed.
void ChatAfterReply::launchLivePage()
{
    try {
        const Record record = m_session.chatRecord();
        if (!exactlyTrue(record, "auto_launch_livepage"))
            return;
        // The messages are looked up anew, since the event checks and the speech lie between this
        // step and the stored reply.
        const Record *last = lastAssistantMessage(m_session.fields().messages);
        if (!last)
            return;
        const QString content = context_rows::textAt(*last, "content");
        if (!LivePageExtractor::hasLivePageTag(content))
            return;
        const QList<Record> tags = LivePageExtractor::extractFromContent(content);
        if (tags.isEmpty())
            return;
        // Only the first tag counts. If its slug has no entry in the chat's configs nothing opens,
        // and later tags are not tried.
        const QString slug = json::getString(tags.first(), "slug");
        const auto config = m_session.fields().livePageConfigs.constFind(slug);
        if (config == m_session.fields().livePageConfigs.constEnd())
            return;
        // The request carries its own copies of name, code and data, so it does not depend on the
        // reply or the config after the signal.
        ChatLivePageRequest request;
        request.slug = slug;
        request.name = config->name;
        request.htmlCode = config->htmlCode;
        request.data = json::valueOrNull(tags.first(), "data");
        request.chatId = m_session.chatId();
        request.environment = m_session._buildChatEnvironment();
        const Record *api = context_rows::mapAt(record, "api");
        request.apiConfig = api ? *api : Record();
        Q_EMIT livePageRequested(request);
    } catch (const std::exception &e) {
        qCInfo(lcAi).noquote() << "Opening the reply's live page failed:" << describeError(e);
    }
}

} // namespace vanti
