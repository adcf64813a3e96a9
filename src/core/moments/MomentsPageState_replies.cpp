// The user's comments and the role's answers to them: submitting a comment, the role's reply
// with its typing delay, and the rewrite of one of the role's answers.
#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsPageState.h"
#include "core/moments/MomentsText.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <algorithm>

namespace vanti {

namespace {

// Between storing the user's comment and emptying the input. With the two waits below, at least
// 100 + 200 + 800 = 1100 ms pass between storing the comment and asking the model.
constexpr int kSubmitPauseMs = 100;
// Between the success toast and the start of the reply.
constexpr int kReplyStartMs = 200;
// Taken inside the reply, after the moment is already marked as replying.
constexpr int kThinkingPauseMs = 800;
constexpr int kTypingBaseMs = 300;
constexpr int kTypingPerCharMs = 50;
// Caps the part that grows with the length, not the whole delay; the base comes on top.
constexpr int kTypingCapMs = 1500;
// Cuts only the log line; the request uses the full template.
constexpr qsizetype kTemplateLogCut = 100;

void note(const QString &line)
{
    ThinkingLog::log(line);
}

// The moment of the list with that id, if any.
std::optional<Record> findMoment(const QList<Record> &moments, const QString &momentId)
{
    // Returns a copy, so the caller can keep it across waits while the manager's list changes.
    for (const Record &moment : moments) {
        if (json::getString(moment, "id") == momentId)
            return moment;
    }
    return std::nullopt;
}

QList<Record> commentsOf(const Record &moment)
{
    // A moment whose comments are missing or not an array counts as having none, so callers need
    // no check of their own.
    QList<Record> comments;
    const Record list = json::valueOrNull(moment, "comments");
    if (list.is_array()) {
        for (const Record &comment : list)
            comments.append(comment);
    }
    return comments;
}

// "user: content" per comment, oldest first.
QString commentLines(const QList<Record> &comments)
{
    QStringList lines;
    // Two comments give "Ann: hi" and "Bo: hello" on separate lines, without a line break at the
    // end; an empty list gives an empty string.
    for (const Record &comment : comments)
        lines << json::getString(comment, "user") + QStringLiteral(": ")
                     + json::getString(comment, "content");
    return lines.join(QLatin1Char('\n'));
}

// What a request needs of the page, held by the request itself: the page may close while the
// model answers, and the answer is stored all the same.
struct ReplyContext
{
    // Shared ownership: closing the page drops its own references, while these keep the objects
    // alive until the request ends.
    std::shared_ptr<MomentsManager> manager;
    std::shared_ptr<StorageService> storage;
    std::shared_ptr<AIService> service;
    // The config and the role are copies, so a settings change during the request does not mix old
    // and new values.
    Record apiConfig;
    Record roleConfig;
    QString model;
};

// What a request takes from the page when it starts. Its model: the summary model, else the chat
// model (a "default" counts as none), else the provider family's default.
ReplyContext contextOf(const MomentsPageState &page)
{
    // Must run while the page is certainly there, so both requests call it before their first
    // wait.
    return ReplyContext{page.momentsManager(), page.storage(), page.aiService(), page.apiConfig(),
                        page.roleConfig(),
                        page._getConfigValue({QString::fromLatin1("summaryModel"),
                                              QString::fromLatin1("chatModel")},
                                             page._getDefaultModel())};
}

// The parameters are taken by value because a coroutine outlives the call expression; references
// could dangle once it waits. No related records give an empty string, which promptValues turns
// into a "no chat context" line.
QCoro::Task<QString> chatContext(std::shared_ptr<StorageService> storage, QString momentId,
                                 QString userSpeaker, QString roleName)
{
    auto reading = storage->getRelatedChatRecords(momentId);
    const QList<Record> related = co_await std::move(reading);
    co_return related.isEmpty() ? QString()
                                : momentstext::chatLines(related, userSpeaker, roleName);
}

// The reply and the rewrite share this template, so a change to it affects both.
QString templateText(const StorageService &storage)
{
    return momentstext::promptTemplate(storage.getCustomPrompts(), "momentsCommentReplyPrompt",
                                       PromptTemplates::momentsCommentReplyPrompt());
}

// The prompt's variables; `rewrite` adds "char" (the role's name).
TemplateValues promptValues(const Record &roleConfig, const Record &moment,
                            const QString &existing, const QString &userComment,
                            const QString &chatLines, bool rewrite)
{
    const QString roleName = momentstext::roleName(roleConfig);
    TemplateValues values{
        {QStringLiteral("role_name"), roleName},
        {QStringLiteral("role_personality"),
         momentstext::roleTextOr(roleConfig, "personality", "性格开朗", "Open")},
        {QStringLiteral("role_settings"),
         momentstext::roleTextOr(roleConfig, "desp", "普通角色", "Normal")},
        {QStringLiteral("moment_content"), json::getString(moment, "content")},
        {QStringLiteral("existing_comments"), existing},
        {QStringLiteral("user_comment"), userComment},
        {QStringLiteral("chat_context"),
         chatLines.isEmpty()
             ? T::pick("没有相关聊天记录", "No chat context")
             : T::pick("相关聊天记录:\n", "Related chat records:\n") + chatLines},
    };
    // A plain reply leaves "char" out of the list, so a template that uses it gets a value from
    // here only on a rewrite.
    if (rewrite)
        values.append({QStringLiteral("char"), roleName});
    return values;
}

// Builds the request from the prompt (the log lines of both requests), sends it and answers the
// trimmed reply.
QCoro::Task<QString> askModel(ReplyContext context, QString prompt)
{
    note(T::pick("最终提示词: ", "Final prompt: ") + prompt);
    note(T::pick("使用模型: ", "Use model: ") + context.model);
    AIChatRequest request;
    request.model = context.model;
    const QString system = json::getString(context.apiConfig, "apiSystemPrompt");
    // The API's own system prompt is optional. When set, it is evaluated with just the role's name
    // and the user's name, not with the variables of the comment template, and goes before the
    // user message.
    if (!system.isEmpty()) {
        const QString evaluated = PromptTemplates::evalWithTime(
            system, {{QString::fromLatin1("char"), momentstext::roleName(context.roleConfig)},
                     {QString::fromLatin1("user"), momentstext::userSpeaker()}});
        note(T::pick("添加API系统提示词: ", "Add API system prompt: ") + evaluated);
        request.messages.append(AIMessage{AIMessageRole::system, evaluated, std::nullopt});
    }
    request.messages.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    note(T::pick("发送AI请求...", "Sending AI request..."));
    auto asking = context.service->createChatCompletion(std::move(request));
    const AIChatResponse response = co_await std::move(asking);
    // An answer of nothing but spaces becomes empty here, which both callers treat as "no
    // comment".
    const QString answer = response.content.trimmed();
    note(T::pick("AI响应内容: ", "AI response content: ") + answer);
    co_return answer;
}

// Makes a long answer take longer to appear, up to a limit. 10 characters give 300 + 500 = 800 ms;
// from 30 characters on it is 300 + 1500 = 1800 ms; an empty answer gives 300 ms. The product is
// computed in 64 bits and capped before it is narrowed to int.
int typingDelayMs(const QString &answer)
{
    return kTypingBaseMs
           + int(std::min<qint64>(qint64(answer.size()) * kTypingPerCharMs, kTypingCapMs));
}

} // namespace

QString MomentsPageState::_getConfigValue(const QStringList &keys, const QString &fallback) const
{
    // Before the AI service has been set up there is no config to look in.
    if (m_apiConfig.is_null())
        return fallback;
    return AIServiceFactory::_getConfigValue(m_apiConfig, keys, fallback);
}

QString MomentsPageState::_getDefaultModel() const
{
    return momentstext::defaultModel(m_apiConfig);
}

// Stores the draft as a comment, then closes the input, tells the user and starts the role's
// reply. If the page closes during one of the two pauses, the comment is already stored but no
// reply is requested.
QCoro::Task<void> MomentsPageState::_submitComment(QString momentId)
{
    // The trimmed text is fixed here; the same text is stored and later given to the reply.
    const QString text = m_commentDrafts.value(momentId).trimmed();
    if (text.isEmpty()) {
        warning(T::pick("请输入评论内容", "Please enter comment content"));
        co_return;
    }
    if (!m_isInitialized)
        co_return;
    const auto alive = m_lifetime.guard();
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    try {
        auto adding = manager->addComment(momentId, text);
        co_await std::move(adding);
        co_await delay(kSubmitPauseMs);
        if (!alive)
            co_return;
        // Emptied only after the comment was stored, so a failed store leaves the draft for
        // another try.
        m_commentDrafts.remove(momentId);
        m_commentingMomentId.reset();
        Q_EMIT commentDraftChanged(momentId);
        Q_EMIT commentingChanged();
        info(T::pick("评论发表成功", "Comment published success"));
        co_await delay(kReplyStartMs);
        if (!alive)
            co_return;
        // Detached, so submitting ends here and does not wait for the model.
        runDetached(_generateAIReply(momentId, text), lcAi,
                    QString::fromLatin1("MomentsPageState - reply failed:"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "发表评论失败: " << describeError(e);
        if (alive)
            error(T::pick("评论发表失败，请重试", "Comment published failed, please try again"));
    }
}

// Writes the role's answer to one comment: pause, collect the moment with its comments and related
// chat, ask the model, wait as if typing, then store. Failures are written to the thinking log and
// show no toast, because the user did not ask for this step directly.
QCoro::Task<void> MomentsPageState::_generateAIReply(QString momentId, QString comment)
{
    // One reply per moment at a time: a comment submitted while the role is still answering under
    // the same moment gets no reply of its own. Other moments are not blocked.
    if (!m_aiService || m_replyingMoments.value(momentId))
        co_return;
    const auto alive = m_lifetime.guard();
    ThinkingLog::clear();
    note(T::pick("开始生成AI评论", "Start generating AI comment"));
    note(T::pick("动态ID: ", "Moment ID: ") + momentId);
    note(T::pick("用户评论: ", "User comment: ") + comment);
    setReplying(momentId, true);

    // Taken before the first pause, since the page may close during it.
    const ReplyContext context = contextOf(*this);
    const QString roleName = momentstext::roleName(context.roleConfig);
    try {
        co_await delay(kThinkingPauseMs);
        // The manager's list is the page's list; it stays readable after the page closed.
        const std::optional<Record> moment = findMoment(context.manager->loadedMoments(), momentId);
        if (!moment)
            throw VantiError(T::pick("动态不存在", "Moment not found"));
        note(T::pick("动态内容: ", "Moment content: ") + json::getString(*moment, "content"));

        const QList<Record> comments = commentsOf(*moment);
        const QString existing =
            comments.isEmpty()
                ? T::pick("这是第一条评论", "This is the first comment")
                : T::pick("之前的评论:\n", "Previous comments:\n") + commentLines(comments);
        note(existing);

        auto reading = chatContext(context.storage, momentId, momentstext::userSpeaker(), roleName);
        const QString chat = co_await std::move(reading);
        note(chat.isEmpty() ? T::pick("没有相关聊天记录", "No chat context")
                            : T::pick("相关聊天记录ID: ", "Related chat records: ") + chat);

        const QString templ = templateText(*context.storage);
        // A template of 250 characters is logged as its first 100 followed by "...".
        note(T::pick("使用评论回复模板: ", "Use comment reply template: ")
             + (templ.size() > kTemplateLogCut ? leftUnits(templ, kTemplateLogCut) + QString::fromLatin1("...")
                                               : templ));
        const QString prompt = PromptTemplates::evalWithTime(
            templ, promptValues(context.roleConfig, *moment, existing, comment, chat, false));
        auto asking = askModel(context, prompt);
        const QString answer = co_await std::move(asking);

        const int typing = typingDelayMs(answer);
        note(T::pick("模拟打字延迟: ", "Typing delay: ") + QString::number(typing)
             + QString::fromLatin1("ms"));
        co_await delay(typing);

        // An empty answer is logged and not stored, so no blank comment appears.
        if (answer.isEmpty()) {
            note(T::pick("评论内容不能为空", "Comment content empty"));
        } else {
            note(T::pick("开始添加AI评论", "Start adding AI comment"));
            try {
                // Stored under the role's name, which marks the comment as the role's and not the
                // user's.
                auto adding = context.manager->addComment(momentId, answer, roleName);
                co_await std::move(adding);
                note(T::pick("AI评论添加成功", "AI comment added success"));
            } catch (const std::exception &e) {
                note(T::pick("AI评论添加失败: ", "AI comment add failed: ") + describeError(e));
            }
        }
        note(T::pick("AI评论生成成功", "AI comment generated success"));
    } catch (const std::exception &e) {
        note(T::pick("AI评论生成失败: ", "AI comment generated failed: ") + describeError(e));
    }
    // Also reached after a failure, so the moment can be answered again.
    if (alive)
        setReplying(momentId, false);
}

// Replaces one comment of the role with a new answer. It works out which user comment to answer,
// shows the model the other comments, and writes the result over the old row. Unlike the first
// reply it has no pauses, and it tells failures in toasts, because the user asked for it and is
// waiting.
QCoro::Task<void> MomentsPageState::_regenerateAIComment(QString momentId, int index)
{
    if (!m_isInitialized || !m_aiService) {
        error(T::pick("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    // The flag is shared with _generateAIReply, so a reply and a rewrite cannot run for the same
    // moment at once.
    if (m_replyingMoments.value(momentId)) {
        warning(T::pick("正在生成回复中，请稍候", "Generating reply in progress, please wait"));
        co_return;
    }
    const auto alive = m_lifetime.guard();
    ThinkingLog::clear();
    note(T::pick("开始重新生成AI评论: ", "Start regenerating AI comment: ") + momentId
         + QString::fromLatin1(" - ") + QString::number(index));
    setReplying(momentId, true);

    const ReplyContext context = contextOf(*this);
    const QString roleName = momentstext::roleName(context.roleConfig);
    try {
        const std::optional<Record> moment = findMoment(context.manager->loadedMoments(), momentId);
        if (!moment)
            throw VantiError(T::pick("动态不存在", "Moment not found"));
        const QList<Record> comments = commentsOf(*moment);
        // Valid positions run from 0 to size - 1: with three comments, 2 is accepted and 3 is
        // refused.
        if (index < 0 || index >= comments.size()) {
            error(T::pick("评论不存在", "Comment does not exist"));
            note(T::pick("评论不存在: 索引 ", "Comment does not exist: index ")
                 + QString::number(index) + T::pick(" 超出范围 ", " out of range ")
                 + QString::number(comments.size()));
            // This early return skips the reset at the end of the method, so the flag must be
            // cleared here or the moment would stay blocked.
            if (alive)
                setReplying(momentId, false);
            co_return;
        }
        // The comment is named by its row id from here on: a deletion while the model answers
        // shifts the indexes, and the answer must not land on another comment.
        const qint64 commentId = json::getInt(comments[index], "id", -1);
        note(T::pick("当前评论总数: ", "Current comment count: ") + QString::number(comments.size()));

        const QString me = MomentsManager::userFeedName();
        std::optional<QString> userComment;
        // Searches for the comment the role was answering: the nearest one of the user's before
        // it. With user comments at 0 and 2 and the role's at 3, position 2 is taken.
        for (int i = index - 1; i >= 0 && !userComment; --i) {
            if (json::getString(comments[i], "user") == me) {
                userComment = json::getString(comments[i], "content");
                note(T::pick("找到前面的用户评论 (索引 ", "Find previous user comment (index ")
                     + QString::number(i) + QString::fromLatin1("): ") + *userComment);
            }
        }
        // Looks further down only when nothing was found above; the test of userComment in the
        // condition also stops the loop at the first hit.
        for (qsizetype i = index + 1; i < comments.size() && !userComment; ++i) {
            if (json::getString(comments[i], "user") == me) {
                userComment = json::getString(comments[i], "content");
                note(T::pick("找到后面的用户评论 (索引 ", "Find next user comment (index ")
                     + QString::number(i) + QString::fromLatin1("): ") + *userComment);
            }
        }
        // The user may have no comment left under this moment, for example after deleting it. The
        // prompt still needs one, so a neutral sentence takes its place.
        if (!userComment) {
            userComment = T::pick("很有趣的动态", "Interesting moment");
            note(T::pick("未找到用户评论，使用默认内容: ", "No user comment found, use default content: ")
                 + *userComment);
        }
        note(T::pick("动态内容: ", "Moment content: ") + json::getString(*moment, "content"));

        // The comment being rewritten is taken out, so the model does not see its old answer among
        // the previous comments. If it was the only one, the prompt says this is the first
        // comment.
        QList<Record> others = comments;
        others.removeAt(index);
        const QString otherLines = commentLines(others);
        note(others.isEmpty() ? T::pick("没有其他历史评论", "No other comments")
                              : T::pick("其他历史评论 (", "Other comments (")
                                    + QString::number(others.size())
                                    + QString::fromUtf8("条):\n") + otherLines);
        const QString existing =
            others.isEmpty() ? T::pick("这是第一条评论", "This is the first comment")
                             : T::pick("之前的评论:\n", "Previous comments:\n") + otherLines;

        auto reading = chatContext(context.storage, momentId, QString::fromUtf8("用户"), roleName);
        const QString chat = co_await std::move(reading);

        const QString templ = templateText(*context.storage);
        note(T::pick("使用评论回复模板: ", "Use comment reply template: ") + templ);
        // The final true adds the "char" variable, which the first reply does not pass.
        const QString prompt = PromptTemplates::evalWithTime(
            templ, promptValues(context.roleConfig, *moment, existing, *userComment, chat, true));
        auto asking = askModel(context, prompt);
        const QString answer = co_await std::move(asking);

        // The old comment stays as it is when the model returns nothing.
        if (answer.isEmpty()) {
            note(T::pick("评论内容不能为空", "Comment content empty"));
            if (alive)
                error(T::pick("评论内容不能为空", "Comment content empty"));
        } else {
            note(T::pick("开始更新AI评论", "Start updating AI comment"));
            try {
                // Addressed by row id, so the right comment is changed even if others were removed
                // meanwhile. False means this comment itself is gone; the answer is then dropped,
                // and an open page is told.
                auto updating = context.manager->updateCommentById(momentId, commentId, answer);
                const bool found = co_await std::move(updating);
                if (found) {
                    note(T::pick("AI评论更新成功", "AI comment updated success"));
                } else if (alive) {
                    error(T::pick("评论不存在", "Comment does not exist"));
                }
            } catch (const std::exception &e) {
                note(T::pick("AI评论更新失败: ", "AI comment update failed: ") + describeError(e));
                if (alive)
                    error(T::pick("评论更新失败，请重试", "Comment update failed, please try again"));
            }
        }
        note(T::pick("AI评论重新生成成功", "AI comment regenerated success"));
    } catch (const std::exception &e) {
        note(T::pick("AI评论重新生成失败: ", "AI comment regenerated failed: ") + describeError(e));
        if (alive)
            error(T::pick("AI评论重新生成失败，请重试", "AI comment regenerated failed, please try again"));
    }
    // Clears the flag after success and failure alike. The guard comes first because a destroyed
    // page has no flag to clear.
    if (alive)
        setReplying(momentId, false);
}

} // namespace vanti
