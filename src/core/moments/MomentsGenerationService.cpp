/*
 * Asks the AI service to write posts in a role's voice from its recent chat and turns the reply
 * into moment records. generateMomentsOrThrow runs the steps in order: build the prompt, await the
 * reply, parse it, draw display times, then look up a photo per post when images are on. The
 * records are returned, not stored, so saving them is up to the caller. generateMoments wraps the
 * same path and turns failures into an empty list.
 */
#include "core/moments/MomentsGenerationService.h"

#include "core/ai/AIService.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/moments/MomentsText.h"
#include "core/moments/PhotoSearchClient.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <QRandomGenerator>
#include <algorithm>
#include <functional>

namespace vanti {

namespace {

// 24 x 60 x 60 x 1000 milliseconds.
constexpr qint64 kDayMs = 86'400'000;

QString generatorTemplate(const StorageService &storage)
{
    return momentstext::promptTemplate(storage.getCustomPrompts(), "momentsGeneratorPrompt",
                                       PromptTemplates::momentsGeneratorPrompt());
}

QList<AIMessage> requestMessages(const Record &apiConfig, const Record &roleConfig,
                                 const QString &history, const QString &templateText)
{
    const QString roleName = momentstext::roleName(roleConfig);
    const QString prompt = PromptTemplates::evalWithTime(
        templateText,
        {{QStringLiteral("role_name"), roleName},
         {QStringLiteral("role_personality"),
          momentstext::roleTextOr(roleConfig, "personality", "性格开朗", "Open")},
         {QStringLiteral("role_settings"),
          momentstext::roleTextOr(roleConfig, "desp", "普通角色", "Normal")},
         {QStringLiteral("recent_chat_history"), history}});
    QList<AIMessage> messages;
    const QString system = json::getString(apiConfig, "apiSystemPrompt");
    // An empty system prompt adds no message, so the request then consists of the user prompt
    // alone.
    if (!system.isEmpty())
        messages.append(AIMessage{AIMessageRole::system,
                                  PromptTemplates::evalWithTime(
                                      system, {{QStringLiteral("char"), roleName},
                                               {QStringLiteral("user"), momentstext::userSpeaker()}}),
                                  std::nullopt});
    messages.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    return messages;
}

// The ids of the messages as a JSON list of texts, in message order.
std::string relatedRecords(const QList<Record> &chatMessages)
{
    Record ids = Record::array();
    for (const Record &message : chatMessages) {
        const Record id = message.is_object() ? json::valueOrNull(message, "id") : Record();
        // Messages without an id are skipped, so the list can be shorter than the history.
        if (!id.is_null())
            ids.push_back(toStd(json::toText(id)));
    }
    // The result is JSON text, not an array: the moment's field holds a string that readers have
    // to parse again.
    return json::dump(ids);
}

Record momentOf(const Record &roleConfig, const MomentsGenerationService::Post &post,
                const std::optional<QString> &photo, const QDateTime &displayTime,
                const std::string &related)
{
    const std::string roleName = toStd(momentstext::roleName(roleConfig));
    // Read once so that created_at and updated_at are identical in a new moment.
    const std::string built = toStd(Clock::nowIso());
    Record moment = Record::object();
    moment["role_name"] = roleName;
    moment["char"] = roleName;
    moment["role_avatar"] = toStd(json::getString(roleConfig, "avatar"));
    moment["content"] = toStd(post.content);
    moment["images"] = photo ? Record::array({toStd(*photo)}) : Record::array();
    moment["likes"] = Record::array();
    moment["comments"] = Record::array();
    // The display time is drawn from the past and differs from created_at, which tells when the
    // record was built.
    moment["timestamp"] = toStd(isotime::format(displayTime));
    moment["created_at"] = built;
    moment["updated_at"] = built;
    moment["related_chat_records"] = related;
    return moment;
}

QString failureLine()
{
    return QStringLiteral("MomentsGenerationService - 生成朋友圈失败: ");
}

} // namespace

QString MomentsGenerationService::_getModelName(const Record &apiConfig)
{
    // The summary model wins over the chat model; the default applies when both are empty.
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = json::toText(json::valueOrNull(apiConfig, key));
        if (!model.isEmpty())
            return model;
    }
    return momentstext::defaultModel(apiConfig);
}

QString MomentsGenerationService::_buildChatHistory(const QList<Record> &chatMessages,
                                                    const Record &roleConfig)
{
    return momentstext::chatLines(chatMessages, momentstext::userSpeaker(),
                                  momentstext::roleName(roleConfig));
}

// Gives nullopt for a reply of the wrong shape and an empty list for a valid "[]". The caller
// throws on the first and accepts the second as no posts.
std::optional<QList<MomentsGenerationService::Post>>
MomentsGenerationService::parsePosts(const QString &reply)
{
    // Code block marks are stripped first, since a model may wrap its JSON in them and the parser
    // would reject that.
    const std::optional<Record> parsed = json::tryParse(MarkdownUtils::cleanCodeBlocks(reply));
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    QList<Post> posts;
    for (const Record &element : *parsed) {
        // One bad element rejects the whole reply, so a partly readable answer produces no moments
        // at all.
        if (!element.is_object())
            return std::nullopt;
        const auto content = element.find("content");
        const auto keywords = element.find("search_keywords");
        if (content == element.end() || !content->is_string() || keywords == element.end()
            || !keywords->is_string())
            return std::nullopt;
        posts.append(Post{toQ(content->get_ref<const std::string &>()),
                          toQ(keywords->get_ref<const std::string &>())});
    }
    return posts;
}

QCoro::Task<std::optional<QString>> MomentsGenerationService::_getUnsplashImage(QString keywords,
                                                                              QString accessKey)
{
    // No request is sent without a key.
    if (accessKey.isEmpty())
        co_return std::nullopt;
    const PhotoSearchClient client;
    auto searching = client.search(keywords, accessKey, 1);
    const PhotoSearchReply reply = co_await std::move(searching);
    if (!reply.ok()) {
        // A failed search is logged and gives no photo instead of throwing, so the post is still
        // made without one.
        qCInfo(lcAi).noquote() << "MomentsGenerationService - no photo:"
                               << (reply.error.isEmpty() ? QString::number(reply.status)
                                                         : reply.error);
        co_return std::nullopt;
    }
    // Has to come before the random pick, which needs at least one photo for a valid index.
    if (reply.photos.isEmpty())
        co_return std::nullopt;
    const FoundPhoto &photo =
        reply.photos.at(qsizetype(QRandomGenerator::global()->bounded(int(reply.photos.size()))));
    if (photo.regular.isEmpty())
        co_return std::nullopt;
    co_return photo.regular;
}

// Draws count random times between the role's newest moment, or a day ago if that is later, and
// now. The list holds exactly count entries, newest first, and equal times are possible.
QCoro::Task<QList<QDateTime>> MomentsGenerationService::_generateMomentTimes(
    std::shared_ptr<StorageService> storage, QString roleKey, int count)
{
    const qint64 now = Clock::nowMs();
    qint64 start = now - kDayMs;
    try {
        auto reading = storage->getRoleMoments(roleKey, 1, 0);
        const QList<Record> newest = co_await std::move(reading);
        if (!newest.isEmpty()) {
            const auto parsed = isotime::parse(json::getString(newest.first(), "timestamp"));
            // Only a newer start narrows the window: a moment from 3 hours ago leaves 3 hours, one
            // from 30 hours ago leaves the full 24.
            if (parsed && parsed->time.toMSecsSinceEpoch() > start)
                start = parsed->time.toMSecsSinceEpoch();
        }
    } catch (const std::exception &e) {
        // An unreadable newest moment is not fatal; start is still a day ago.
        qCWarning(lcAi).noquote() << "MomentsGenerationService - newest moment unreadable:"
                                  << describeError(e);
    }
    // Keeps the range positive. When the newest moment is stamped at or after now, the range is 1
    // and each offset below truncates to 0, so the times equal that stamp.
    const qint64 range = now - start > 0 ? now - start : 1;
    QList<qint64> times;
    for (int i = 0; i < count; ++i) {
        const double u = QRandomGenerator::global()->generateDouble();
        // u is at least 0 and below 1, so the result stays before start + range. With a range of
        // 7,200,000 ms and u = 0.25 the time is 1,800,000 ms, or 30 minutes, after start.
        times.append(start + qint64(u * double(range)));
    }
    // Descending, so the first post of the reply gets the latest time.
    std::sort(times.begin(), times.end(), std::greater<>());
    QList<QDateTime> out;
    for (qint64 ms : times)
        out.append(QDateTime::fromMSecsSinceEpoch(ms));
    co_return out;
}

QCoro::Task<QList<Record>> MomentsGenerationService::generateMomentsOrThrow(
    Record apiConfig, QList<Record> chatMessages, bool enableImages, Record roleConfig,
    std::shared_ptr<StorageService> storage, std::shared_ptr<AIService> aiService,
    QString accessKey)
{
    // Both pointers are dereferenced below, so this check must stay ahead of the first use.
    if (!storage || !aiService)
        throw VantiError(QString::fromLatin1("no storage or AI service"));
    const QString history = _buildChatHistory(chatMessages, roleConfig);
    AIChatRequest request;
    request.model = _getModelName(apiConfig);
    request.messages = requestMessages(apiConfig, roleConfig, history, generatorTemplate(*storage));
    auto asking = aiService->createChatCompletion(std::move(request));
    const AIChatResponse response = co_await std::move(asking);

    const std::optional<QList<Post>> posts = parsePosts(response.content);
    if (!posts)
        throw VantiError(QString::fromLatin1("the reply is not a list of posts"));
    // An empty list is a valid answer and ends here, before the storage is read for times.
    if (posts->isEmpty())
        co_return QList<Record>();

    // Asks for as many times as there are posts, which is what makes times.at(i) valid in the loop
    // below.
    auto timing =
        _generateMomentTimes(storage, momentstext::roleKey(roleConfig), int(posts->size()));
    const QList<QDateTime> times = co_await std::move(timing);
    // Built once from the whole history: the moments of one reply share the same related ids.
    const std::string related = relatedRecords(chatMessages);
    QList<Record> moments;
    for (qsizetype i = 0; i < posts->size(); ++i) {
        std::optional<QString> photo;
        // Photos are fetched one after another, so the wait grows with the number of posts. A post
        // without a photo gets an empty images list.
        if (enableImages && !accessKey.isEmpty()) {
            auto looking = _getUnsplashImage(posts->at(i).searchKeywords, accessKey);
            photo = co_await std::move(looking);
        }
        moments.append(momentOf(roleConfig, posts->at(i), photo, times.at(i), related));
    }
    co_return moments;
}

// An empty result can mean a failure or a reply without posts. Callers that must tell them apart
// use generateMomentsOrThrow.
QCoro::Task<QList<Record>> MomentsGenerationService::generateMoments(
    Record apiConfig, QList<Record> chatMessages, bool enableImages, Record roleConfig,
    std::shared_ptr<StorageService> storage, std::shared_ptr<AIService> aiService,
    QString accessKey)
{
    try {
        auto generating = generateMomentsOrThrow(
            std::move(apiConfig), std::move(chatMessages), enableImages, std::move(roleConfig),
            std::move(storage), std::move(aiService), std::move(accessKey));
        // The await has to stay inside the try, because an exception from the inner task is
        // rethrown here.
        co_return co_await std::move(generating);
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote().nospace() << failureLine() << describeError(e);
    }
    co_return QList<Record>();
}

} // namespace vanti
