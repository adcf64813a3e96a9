/*
 * Extends a story or rewrites part of it with one AI request per run, and puts the reply into the
 * reader's story. initialize() reads the story's settings and builds the service; the generate
 * functions then pack their arguments into a Run, and run() turns that into log lines, a prompt, a
 * request and a call to applyReply(). The two continuations that must not overlap go through
 * guarded(), which adds the busy flag. The reader may close while a request is on its way, so the
 * state is held by QPointer and tested with gone(), whose flag dispose() sets.
 */
#include "core/stories/StoryGenerator.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryPromptText.h"

#include <QTimer>
#include <algorithm>
#include <limits>

namespace vanti {

namespace {

// The label follows the chosen language; the value is appended as it stands, so story text and
// replies show up unchanged in both languages.
void log(const char *zh, const char *en, const QString &value = {})
{
    ThinkingLog::log(T::pick(QString::fromUtf8(zh), QString::fromUtf8(en)) + value);
}

QString number(qint64 n)
{
    return QString::number(n);
}

// A stored count as the reader takes it: a whole number, kept within what doubling can hold.
int storedCount(const Record &value, const char *key)
{
    // Text or a fraction, such as "6" or 6.0, throws. initialize() catches and logs that, and the
    // step further down that builds the service is not reached.
    if (!value.is_number_integer())
        throw VantiError(QStringLiteral("%1 is not a whole number").arg(QLatin1String(key)));
    // run() doubles the context size as an int: the limit is 1073741823, which doubled gives
    // 2147483646 and still fits. A stored 5000000000 becomes 1073741823 and a stored -3 becomes 0.
    constexpr qint64 kMax = std::numeric_limits<int>::max() / 2;
    return int(std::clamp<qint64>(value.get<qint64>(), 0, kMax));
}

QString notInitializedText()
{
    return T::pick("AI服务未初始化", "AI service not initialized");
}

QString positionMissingText()
{
    return T::pick("找不到当前对话位置", "Error finding current talk position");
}

void reportPositionMissing()
{
    ThinkingLog::log(positionMissingText());
    ToastUtils::showError(positionMissingText());
}

// Removes a service from the list of those with a request on the way when the run leaves.
struct InFlight
{
    // Refers to the generator's own list. run() holds a shared_ptr to the generator for longer
    // than this object lives, so the list cannot go first.
    QList<std::shared_ptr<AIService>> &list;
    std::shared_ptr<AIService> service;
    InFlight(QList<std::shared_ptr<AIService>> &l, std::shared_ptr<AIService> s)
        : list(l), service(std::move(s))
    {
        list.append(service);
    }
    // Runs on a normal exit and also when the awaited request throws. removeOne() takes out a
    // single match, so with two runs on the same service the list goes from two entries to one and
    // the other run stays listed.
    ~InFlight() { list.removeOne(service); }
    // A copy would take out a second entry when destroyed, and that entry could belong to another
    // run.
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

} // namespace

// ---- Set-up ----

QCoro::Task<void> StoryGenerator::initialize(StoryReaderState &state)
{
    // Everything read here is in memory already (the story was decoded on opening, the configs
    // live in the preference store): one step, no wait.
    try {
        // Settings are applied as they are read: an error midway keeps those set before it and
        // skips the rest.
        StorageService storage;
        const Record &data = state.storyData();
        std::optional<Record> found;
        if (data.contains("selectedApiId") && !data["selectedApiId"].is_null()) {
            const QString wanted = json::toText(data["selectedApiId"]);
            // An id that matches no stored config leaves `found` empty, so a story whose config
            // has been deleted ends up with the default one below, and the state takes over that
            // config's id.
            for (const Record &config : storage.getApiConfigs()) {
                if (json::getString(config, "id") == wanted) {
                    found = config;
                    break;
                }
            }
            if (found) {
                m_apiConfig = found;
                state.selectedApiId = wanted;
            }
        }
        // A missing key leaves the state's value alone, while a null sets the default: 10 here, 6
        // for the talks per run below.
        if (data.contains("contextCount")) {
            const Record &value = data["contextCount"];
            state.contextSize = value.is_null() ? 10 : storedCount(value, "contextCount");
        }
        if (data.contains("lastGenerateCount")) {
            const Record &value = data["lastGenerateCount"];
            state.talksPerRun = value.is_null() ? 6 : storedCount(value, "lastGenerateCount");
        }
        if (data.contains("lastSelectedRoles")) {
            const Record &value = data["lastSelectedRoles"];
            if (!value.is_null() && !value.is_array())
                throw VantiError(QStringLiteral("lastSelectedRoles is not a list"));
            QStringList ids;
            // Keeps the first of equal ids and their order, so a, b, a gives a, b. A null leaves
            // the list empty, which clears the selection.
            if (value.is_array()) {
                for (const Record &id : value) {
                    const QString text = json::toText(id);
                    if (!ids.contains(text))
                        ids.append(text);
                }
            }
            state.chosenRoleIds = ids;
        }
        if (!found) {
            const Record config = storage.getDefaultApiConfig(); // throws when there is none
            m_apiConfig = config;
            state.selectedApiId = json::getString(config, "id");
        }
        // Has to follow both lookups. The config is set by now, because getDefaultApiConfig()
        // throws when there is none.
        m_aiService =
            std::shared_ptr<AIService>(AIServiceFactory::createSummaryService(*m_apiConfig));
        // Read once here. getPrompt() and run() work on these copies, so a later change in the
        // store is not seen until initialize() runs again.
        m_customPrompts = storage.getCustomPrompts();
        m_roleConfigs = storage.getRoleConfigs();
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("初始化故事AI服务失败: ") + describeError(e);
    }
    // Emitted after success and failure alike. A failure shows up to the user later, when run()
    // finds no service and raises a toast.
    Q_EMIT state.buttonChanged();
    co_return;
}

// ---- StoryGeneration ----

void StoryGenerator::continueStory(StoryReaderState &state)
{
    // The caller does not wait for the run. Passing the address lets the coroutine hold a
    // QPointer, which turns null if the state is destroyed meanwhile.
    runDetached(generateStoryEndingDirect(&state), lcAi, QStringLiteral("故事续写失败: "));
}

void StoryGenerator::customContinue(StoryReaderState &)
{
    // Calling an empty std::function throws std::bad_function_call. The callbacks are empty before
    // the page installs them and again after dispose().
    if (dialogs.customContinue)
        dialogs.customContinue();
}

void StoryGenerator::rewriteFrom(StoryReaderState &, const QString &identity)
{
    if (dialogs.rewriteFrom)
        dialogs.rewriteFrom(identity);
}

void StoryGenerator::rewriteSingle(StoryReaderState &, const Record &talk, const QString &identity)
{
    if (dialogs.rewriteSingle)
        dialogs.rewriteSingle(talk, identity);
}

void StoryGenerator::dispose()
{
    // First, so that a run woken by the closing connection touches nothing.
    m_disposed = true;
    dialogs = {};
    // Iterates over a copy: disposing a service can wake its run, whose InFlight then removes an
    // entry from m_inFlight during the loop. The copy also keeps the services alive until the loop
    // is done.
    const auto running = m_inFlight;
    for (const std::shared_ptr<AIService> &service : running)
        service->dispose();
    if (m_aiService)
        m_aiService->dispose();
}

// ---- Entry points ----

QCoro::Task<void> StoryGenerator::generateStoryEndingDirect(QPointer<StoryReaderState> state)
{
    // guarded() makes the same test, but the lines below already read from the state.
    if (gone(state))
        co_return;
    Run r;
    // Remembered roles make this a custom ending with an empty suggestion, so that the role
    // restriction reaches the prompt. Two chosen roles and talksPerRun 6 give CustomEnding with
    // count 6; no chosen roles give a plain Ending.
    r.kind = state->chosenRoleIds.isEmpty() ? Kind::Ending : Kind::CustomEnding;
    r.count = state->talksPerRun;
    r.roleIds = state->chosenRoleIds;
    auto running = guarded(std::move(state), std::move(r));
    co_await running;
}

// Reads nothing from the state itself, so the test for a closed reader is left to guarded().
QCoro::Task<void>
StoryGenerator::generateCustomStoryEndingWithRoles(QPointer<StoryReaderState> state, int count,
                                                   QString suggestion, QStringList roleIds)
{
    Run r;
    r.kind = Kind::CustomEnding;
    r.count = count;
    r.suggestion = std::move(suggestion);
    r.roleIds = std::move(roleIds);
    auto running = guarded(std::move(state), std::move(r));
    co_await running;
}

// A continuation with the busy flag around it: a second one while it runs starts nothing.
QCoro::Task<void> StoryGenerator::guarded(QPointer<StoryReaderState> state, Run r)
{
    // No wait lies between this test and setGenerating(true), so two calls on the same thread
    // cannot both get through.
    if (gone(state) || state->isGenerating())
        co_return;
    // Keeps the generator alive across the wait even if its owner lets go. The generator has to be
    // owned by a shared_ptr, or shared_from_this() throws.
    const auto self = shared_from_this();
    state->setGenerating(true);
    auto running = run(state, std::move(r));
    co_await running;
    // run() handles errors of the generation in its own catch, so a failed run gets here too and
    // frees the button. The state may have gone during the wait.
    if (!gone(state))
        state->setGenerating(false);
}

// Goes straight to run() and neither tests nor sets the busy flag, so a caller that wants one
// continuation at a time has to see to that itself.
QCoro::Task<void> StoryGenerator::generateStoryEnding(QPointer<StoryReaderState> state, int count)
{
    Run r;
    r.kind = Kind::Ending;
    r.count = count;
    auto running = run(std::move(state), std::move(r));
    co_await running;
}

// Stays a CustomEnding even when the suggestion and the role list are empty; run() then sets no
// role restriction and logs that the choice is left to the AI. The busy flag is not touched here
// either.
QCoro::Task<void> StoryGenerator::generateStoryEndingWithSuggestionAndRoles(
    QPointer<StoryReaderState> state, int count, QString suggestion, QStringList roleIds)
{
    Run r;
    r.kind = Kind::CustomEnding;
    r.count = count;
    r.suggestion = std::move(suggestion);
    r.roleIds = std::move(roleIds);
    auto running = run(std::move(state), std::move(r));
    co_await running;
}

// The identity, not an index, names the talk to start from: run() looks it up before asking and
// applyReply() looks it up again once the reply is there.
QCoro::Task<void> StoryGenerator::generateRewriteWithRoles(QPointer<StoryReaderState> state,
                                                           QString identity, int count,
                                                           QString suggestion, QStringList roleIds)
{
    Run r;
    r.kind = Kind::Rewrite;
    r.identity = std::move(identity);
    r.count = count;
    r.suggestion = std::move(suggestion);
    r.roleIds = std::move(roleIds);
    auto running = run(std::move(state), std::move(r));
    co_await running;
}

// The talk is a copy that supplies the text and role for the prompt; the place to replace is found
// by identity. The count keeps its 0, which is not put into the prompt of a single rewrite.
QCoro::Task<void> StoryGenerator::generateSingleRewrite(QPointer<StoryReaderState> state,
                                                        Record talk, QString identity,
                                                        QString suggestion)
{
    Run r;
    r.kind = Kind::Single;
    r.talk = std::move(talk);
    r.identity = std::move(identity);
    r.suggestion = std::move(suggestion);
    auto running = run(std::move(state), std::move(r));
    co_await running;
}

// ---- Prompt and request ----

QString StoryGenerator::getPrompt(const QString &key, const QString &builtIn) const
{
    const std::string k = toStd(key);
    // Before set-up the stored prompts are an empty object, so the built-in text is returned.
    if (m_customPrompts.is_object() && m_customPrompts.contains(k))
        return json::toText(m_customPrompts[k]);
    return builtIn;
}

QList<AIMessage> StoryGenerator::buildStoryMessages(const Record &storyData, const QString &prompt)
{
    QList<AIMessage> messages;
    // contains() comes first because operator[] on a const JSON object must not be asked for a key
    // it lacks. A null prompt is treated like a missing one.
    if (storyData.is_object() && storyData.contains("system_prompt") &&
        !storyData["system_prompt"].is_null()) {
        const QString system = json::toText(storyData["system_prompt"]);
        if (!system.isEmpty())
            messages.append(AIMessage{AIMessageRole::system, system, std::nullopt});
    }
    messages.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    return messages;
}

QString StoryGenerator::requestModel() const
{
    if (m_apiConfig && m_apiConfig->is_object() && m_apiConfig->contains("chatModel") &&
        !(*m_apiConfig)["chatModel"].is_null())
        return json::toText((*m_apiConfig)["chatModel"]);
    return QStringLiteral("gpt-4o-mini");
}

// ---- One run ----

QCoro::Task<void> StoryGenerator::run(QPointer<StoryReaderState> state, Run r)
{
    if (gone(state))
        co_return;
    const auto self = shared_from_this();
    // The case after a failed initialize(). It is handled before an id is registered, so there is
    // nothing to undo.
    if (!m_aiService) {
        ToastUtils::showError(notInitializedText());
        co_return;
    }
    const bool ending = r.kind == Kind::Ending || r.kind == Kind::CustomEnding;
    const bool custom = r.kind == Kind::CustomEnding || r.kind == Kind::Rewrite;
    // An ending has no talk of its own to mark, so its key is made from the clock, such as
    // story_ending_1700000000000. A rewrite uses the talk's identity. The same key must be removed
    // again when the run ends with the reader still open.
    const QString key =
        ending ? QStringLiteral("story_ending_") + number(Clock::nowMs()) : r.identity;
    state->addGeneratingId(key);
    ThinkingLog::clear();

    try {
        // Refers to the state's own story, so it is used only up to the request. During the wait
        // the story may change or go away, and applyReply() therefore reads it afresh.
        const Record &data = state->storyData();
        const Record meta = story::meta(data);
        const int talkCount = story::talkCount(data);
        const QString count = number(r.count);
        const QStringList names = StoryPromptText::selectedRoleNames(data, r.roleIds);

        // The opening lines.
        switch (r.kind) {
        case Kind::Ending:
            log("===== 开始生成故事结尾 =====", "===== Start generating story ending =====");
            break;
        case Kind::CustomEnding:
            log("===== 开始自定义故事续写 =====",
                "===== Start generating custom story continuation =====");
            break;
        case Kind::Rewrite:
            log("===== 开始重写后续对话 =====", "===== Start generating rewrite =====");
            break;
        case Kind::Single:
            log("===== 开始重写单句对话 =====",
                "===== Start generating rewrite single sentence =====");
            break;
        }
        if (ending) {
            const bool named = meta.contains("name") && !meta["name"].is_null();
            log("故事名称", "Story name",
                named ? json::toText(meta["name"]) : T::pick("未命名故事", "Unnamed Story"));
            log("要求生成句数: ", "Generate count: ", count);
        } else {
            log("对话ID: ", "Talk ID: ", r.identity);
            if (r.kind == Kind::Rewrite)
                log("要求生成句数: ", "Generate count: ", count);
            else
                log("当前对话内容: ", "Current talk text: ", story::talkText(r.talk));
        }
        if (custom)
            log("续写要求: ", "Suggestion: ", r.suggestion);
        else if (r.kind == Kind::Single)
            log("重写要求: ", "Rewrite suggestion: ", r.suggestion);
        if (custom)
            log("角色条数: ", "Role count: ", number(r.roleIds.size()));

        // Where the chosen talk lies now; it is looked up again when the reply is there.
        int position = talkCount;
        // Endings keep the position at the talk count, behind the last talk. For a rewrite the
        // talk may already have been deleted; this exit skips the clean-up at the end of the
        // function, so it removes the key itself.
        if (!ending) {
            const std::optional<int> found = story::indexOfTalk(story::talks(data), r.identity);
            if (!found) {
                reportPositionMissing();
                state->removeGeneratingId(key);
                co_return;
            }
            position = *found;
            log("对话位置索引: ", "Current talk index: ", number(position));
        }

        const QString contextCount = number(qint64(state->contextSize) * 2);
        if (r.kind == Kind::Ending)
            log("使用上下文条数: ", "Use context count: ", contextCount);
        if (ending)
            log("故事总对话数量: ", "Story total talk count: ", number(talkCount));
        if (r.kind == Kind::CustomEnding)
            log("使用上下文条数: ", "Use context count: ", contextCount);

        // Endings ask for twice the setting, rewrites for the setting itself: a contextSize of 10
        // gives 20 for an ending and 10 for a rewrite.
        const QString contextText =
            ending ? StoryPromptText::buildContextText(data, talkCount, state->contextSize * 2)
                   : StoryPromptText::buildContextText(data, position, state->contextSize);
        log("上下文文本长度: ", "Context text length: ", number(contextText.size()));

        // The values common to the kinds come first; the assignments below add to them and may
        // replace an entry such as roles_list, so the order matters.
        Record vars = StoryPromptText::buildStoryContext(data, m_roleConfigs);
        vars["context_text"] = toStd(contextText);
        if (r.kind == Kind::Single) {
            // The name is looked up in the story's current role list; a talk whose role is not
            // found there gets the unknown-role name instead.
            const std::optional<Record> role = story::roleOfTalk(story::roles(data), r.talk);
            const QString roleName =
                role ? json::getString(*role, "name") : story::unknownRoleName();
            const bool isAside = story::isAside(r.talk);
            vars["current_role_name"] = toStd(roleName);
            vars["current_text"] = toStd(story::talkText(r.talk));
            vars["suggestion"] = toStd(r.suggestion);
            vars["is_aside"] = isAside;
            log("当前角色: ", "Current role: ", roleName);
            log("是否为旁白: ", "Is aside: ",
                isAside ? QStringLiteral("Yes") : QStringLiteral("No"));
        } else {
            // The template takes text, so the count goes in as a string. A plain ending gets no
            // suggestion entry at all.
            vars["count"] = toStd(count);
            if (r.kind != Kind::Ending)
                vars["suggestion"] = toStd(r.suggestion);
            // Narrows the role list to the chosen names and adds the matching restriction. With no
            // roles chosen, roles_list stays as buildStoryContext() left it and no restriction is
            // set.
            if (custom && !r.roleIds.isEmpty()) {
                vars["roles_list"] = toStd(names.join(QStringLiteral("、")));
                vars["role_restriction"] = toStd(StoryPromptText::roleRestriction(names));
            }
            if (r.kind == Kind::Ending)
                log("故事角色列表: ", "Story role list: ", json::getString(vars, "roles_list"));
            else if (r.roleIds.isEmpty())
                log("未指定角色，由AI自动决定", "Not set special role");
            else
                ThinkingLog::log(StoryPromptText::roleRestriction(names));
        }

        QString templateText;
        // Both kinds of ending share one template; what sets them apart lies in the variables,
        // namely the suggestion and the role restriction.
        switch (r.kind) {
        case Kind::Ending:
        case Kind::CustomEnding:
            templateText = getPrompt(QStringLiteral("storyEndingPrompt"),
                                     PromptTemplates::storyEndingPrompt());
            break;
        case Kind::Rewrite:
            templateText = getPrompt(QStringLiteral("storySubsequentRewritePrompt"),
                                     PromptTemplates::storySubsequentRewritePrompt());
            break;
        case Kind::Single:
            templateText = getPrompt(QStringLiteral("storySingleRewritePrompt"),
                                     PromptTemplates::storySingleRewritePrompt());
            break;
        }
        const QString prompt = PromptTemplates::evalWithConditions(templateText, vars);
        log("最终提示词: ", "Final prompt: ", prompt);

        AIChatRequest request;
        request.model = requestModel();
        request.messages = buildStoryMessages(data, prompt);
        request.temperature = 0.8;
        log("使用模型: ", "Use model: ", request.model);
        log("发送AI请求...", "Sending AI request...");

        QString reply;
        {
            // The block ends once the reply is in, so the service is off the list before the reply
            // is applied. `flight` holds its own shared_ptr, so initialize() may replace
            // m_aiService during the wait without destroying the service in use.
            const InFlight flight(m_inFlight, m_aiService);
            auto asking = flight.service->createChatCompletion(std::move(request));
            const AIChatResponse response = co_await std::move(asking);
            reply = response.content.trimmed();
        }
        if (gone(state))
            co_return; // the reader closed: nothing is applied or saved
        log("AI响应内容: ", "AI response content: ", reply);

        applyReply(state, r, reply);
    } catch (const std::exception &e) {
        // Closing the reader closes the connection, which can arrive here as an exception; a
        // closed reader gets no toast for it.
        if (gone(state))
            co_return;
        reportFailure(r.kind, e);
    }
    // Undoes addGeneratingId() after an applied reply and after a reported failure alike.
    if (!gone(state))
        state->removeGeneratingId(key);
}

// Applies a reply (trimmed) to the story as it is now, with its log lines and toasts.
void StoryGenerator::applyReply(const QPointer<StoryReaderState> &state, const Run &r,
                                const QString &reply)
{
    const bool ending = r.kind == Kind::Ending || r.kind == Kind::CustomEnding;
    const QString count = number(r.count);
    // The story as it is now: talks may have been deleted or edited meanwhile.
    const Record roles = story::roles(state->storyData());
    // Stays empty for an empty reply, so the tests below treat that like a reply without a
    // readable talk unless they look at `reply` itself.
    QList<Record> talks;
    if (!reply.isEmpty()) {
        // The parser writes its own lines (start, length, count, each talk); a single
        // rewrite adds its own reading of the count.
        talks = StoryPromptText::parseGeneratedTalks(reply, roles);
        if (r.kind == Kind::Single) {
            log("开始解析重写的对话内容...", "Start parsing rewrite dialog content...");
            ThinkingLog::log(T::isChinese() ? QStringLiteral("解析结果: %1句").arg(talks.size())
                                            : QStringLiteral("Parse result: %1").arg(talks.size()));
        }
    }

    std::optional<int> now;
    // The position is needed only when there is something to place. Past this block `now` is set
    // for a rewrite that has talks, which is what makes each *now below valid.
    if (!ending && !talks.isEmpty()) {
        now = story::indexOfTalk(story::talks(state->storyData()), r.identity);
        if (!now) {
            reportPositionMissing();
            return;
        }
    }

    if (r.kind == Kind::Single) {
        // One talk has to come back for one talk. None, as from an empty reply, or two and more
        // leave the story untouched.
        if (talks.size() != 1) {
            log("重写失败", "Rewrite failed");
            ToastUtils::showError(T::pick("重写失败", "Rewrite failed"));
        } else {
            const Record &talk = talks.first();
            log("重写内容: ", "Rewrite content: ", story::talkText(talk));
            // The story is changed before the save is started, and the save is not awaited: the
            // success toast speaks of the change in the reader, not of a finished write.
            state->replaceTalk(*now, talk);
            runDetached(state->saveStoryData(), lcStorage, QStringLiteral("保存故事数据失败: "));
            log("重写成功", "Rewrite success");
            ToastUtils::showInfo(T::pick("重写成功", "Rewrite success"));
        }
        log("单句对话重写完成", "Rewrite single sentence done");
    } else {
        const QString emptyText =
            T::pick("生成失败：AI返回空内容", "Generation failed: the AI returned empty content");
        const QString noneText = T::pick("解析生成的对话失败，请重试",
                                         "Reading the generated dialogue failed, please try again");
        // The empty reply is tested first because it also has no talks; the other way round both
        // cases would show the message about unreadable dialogue.
        if (reply.isEmpty()) {
            ThinkingLog::log(emptyText);
            ToastUtils::showError(emptyText);
        } else if (talks.isEmpty()) {
            ThinkingLog::log(noneText);
            ToastUtils::showError(noneText);
        } else {
            const QString got = number(talks.size());
            // Too few talks is a warning, not a failure: with 6 asked for and 4 parsed, the toast
            // names both numbers and the 4 are still applied. A surplus is applied whole and
            // without a warning.
            if (talks.size() < r.count) {
                ThinkingLog::log(
                    T::isChinese()
                        ? QStringLiteral("解析结果警告：实际生成 %1 句，少于要求的 %2 句")
                              .arg(got, count)
                        : QStringLiteral("Parsing generated talks result warning: ") + got);
                ToastUtils::showWarning(
                    T::isChinese()
                        ? QStringLiteral("AI生成了 %1 句对话，少于要求的 %2 句").arg(got, count)
                        : QStringLiteral("AI generated %1 sentences, less than required %2 "
                                         "sentences")
                              .arg(got, count));
            }
            if (ending) {
                log("开始保存生成的对话到故事数据...",
                    "Start saving generated talks to story data...");
                state->appendTalks(talks);
                runDetached(state->saveStoryData(), lcStorage,
                            QStringLiteral("保存故事数据失败: "));
                log("对话已添加到故事中，自动显示第一条新对话",
                    "Dialog added to story and display first new dialog");
                // After the frame that shows the longer story.
                QTimer::singleShot(0, state.data(), [state] {
                    if (state && state->readPosition() < state->talkCount())
                        state->showNextTalk();
                });
            } else {
                log("开始替换后续对话...", "Start replacing subsequent dialog");
                ThinkingLog::log(T::isChinese()
                                     ? QStringLiteral("删除从位置 %1 开始的所有对话").arg(*now)
                                     : QStringLiteral("Delete all dialogs from position: ") +
                                           number(*now));
                // Uses the position found after the reply, not the one the prompt was built with:
                // if one earlier talk was deleted during the wait, a talk that was at 7 is now
                // replaced from 6 on.
                state->replaceTalksFrom(*now, talks);
                runDetached(state->saveStoryData(), lcStorage,
                            QStringLiteral("保存故事数据失败: "));
                log("后续对话重写完成", "Subsequent dialog rewrite completed");
                ToastUtils::showInfo(T::isChinese()
                                         ? QStringLiteral("已改写生成 %1 句新对话").arg(got)
                                         : QStringLiteral("Generated %1 new dialogs").arg(got));
            }
        }
        if (ending)
            log("故事结尾生成完成", "Story ending generated");
        else
            log("后续对话重写完成", "Subsequent dialog rewrite completed");
    }
}

// run() calls this after its test for a closed reader, so the toasts belong to a reader that is
// still open.
void StoryGenerator::reportFailure(Kind kind, const std::exception &e)
{
    const QString text = failureText(e);
    switch (kind) {
    case Kind::Ending:
        log("故事结尾生成失败: ", "Story ending generated failed: ", text);
        // Both endings share the toast below; the log line above belongs to the plain ending
        // alone.
        [[fallthrough]];
    case Kind::CustomEnding:
        ToastUtils::showError(T::pick("故事结尾生成失败: ", "Story ending generated failed: ") +
                              text);
        break;
    case Kind::Rewrite:
        log("后续对话重写失败: ", "Subsequent dialog rewrite failed: ", text);
        ToastUtils::showError(T::pick("后续对话重写失败: ", "Subsequent dialog rewrite failed: ") +
                              text);
        break;
    case Kind::Single:
        log("单句对话重写失败: ", "Rewrite single sentence failed: ", text);
        ToastUtils::showError(T::pick("单句对话重写失败: ", "Rewrite single sentence failed: ") +
                              text);
        break;
    }
}

} // namespace vanti
