/*
 * Checks on a timer whether a role's configured hour is near and, if so, has an AI write moments
 * from that role's chats, stores them and may show a notification. A tick runs _onBackgroundFetch,
 * which awaits _checkAndGenerateMoments; that walks roles and their time groups and, for a due
 * group, generates, notifies and then stores today's date as lastRunDate. The stored date keeps a
 * group from running again the same day, so it is written only after generation succeeded. The
 * timer and two flags are process-wide, and initialize() must run before checks start by
 * themselves.
 */
#include "core/moments/MomentAutoScheduler.h"

#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/moments/MomentsChatSources.h"
#include "core/moments/MomentsDataService.h"
#include "core/moments/MomentsGenerationService.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsNotifier.h"
#include "core/moments/MomentsText.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/StorageService.h"

#include <QTimer>
#include <cmath>

namespace vanti {

namespace {

const QString kPrefix = QStringLiteral("MomentAutoScheduler - ");

bool g_initialized = false;
bool g_running = false;
QTimer *g_timer = nullptr;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A missing key, or a value that is not a JSON boolean such as 1 or "true", counts as false and
// does not throw.
bool isTrue(const Record &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Marks the one check run under way for as long as it lives.
struct RunMark
{
    RunMark() { g_running = true; }
    // The mark lives in the coroutine's frame, so it holds across each wait and is cleared on a
    // normal end, an early return or an exception alike.
    ~RunMark() { g_running = false; }
    // A copy would clear the flag when destroyed, while the run it stands for still goes on.
    RunMark(const RunMark &) = delete;
    RunMark &operator=(const RunMark &) = delete;
};

void startTimer()
{
    // The timer and its connection are made once; a later start reuses them, so a tick never fires
    // the check twice.
    if (!g_timer) {
        g_timer = new QTimer; // lives for the process
        QObject::connect(g_timer, &QTimer::timeout, [] {
            // The first tick comes after the shorter-lived first-check setting; from then on the
            // regular interval applies, read again at each tick so that a changed setting takes
            // effect.
            g_timer->setInterval(Intervals::current().momentsCheckMs);
            runDetached(MomentAutoScheduler::_onBackgroundFetch(QStringLiteral("periodic")), lcAi,
                        QStringLiteral("MomentAutoScheduler check failed:"));
        });
    }
    g_timer->setInterval(Intervals::current().momentsFirstCheckMs);
    g_timer->start();
}

} // namespace

void MomentAutoScheduler::_record(const QString &message)
{
    MomentsAutoLog::log(message);
}

void MomentAutoScheduler::_recordError(const QString &message, const QString &error)
{
    MomentsAutoLog::log(QStringLiteral("[ERROR] ") + message + QLatin1Char(' ') + error);
}

QString MomentAutoScheduler::formatReal(double value)
{
    // The JSON writer gives the shortest text that reads back to the same value, with a point.
    return QString::fromStdString(Record(value).dump());
}

// Both ends count: a target of 9.0 matches from 8.0 to 10.0, that is from 08:00 to 10:00.
bool MomentAutoScheduler::isInWindow(double hour, double currentHours)
{
    return std::abs(currentHours - hour) <= 1.0;
}

// Makes one short line of a moment's text, or none when the text is blank. Ten characters or fewer
// stay whole; of twelve, the first ten are kept and an ellipsis is added.
std::optional<QString> MomentAutoScheduler::notificationBody(const QString &content)
{
    QString text = content;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Runs of white space shrink to one space before counting, so a line break followed by spaces
    // uses up only one of the ten places.
    text = text.simplified();
    // Counting code points instead of UTF-16 units keeps the cut from splitting a surrogate pair.
    const QList<uint> points = text.toUcs4();
    if (points.size() <= 10)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 10)
           + QStringLiteral("…");
}

bool MomentAutoScheduler::isInitialized()
{
    return g_initialized;
}

QCoro::Task<void> MomentAutoScheduler::initialize()
{
    if (g_initialized) {
        _record(kPrefix + QStringLiteral("已初始化,跳过"));
        co_return;
    }
    _record(kPrefix + QStringLiteral("开始初始化"));
    try {
        // The desktop has no background runs: the check runs by a timer while the app runs.
        startTimer();
        // Set only once the timer has started: after a failure the flag stays false and a later
        // call may try again.
        g_initialized = true;
        _record(kPrefix + QStringLiteral("初始化完成"));
    } catch (const std::exception &e) {
        _recordError(kPrefix + QStringLiteral("初始化失败"), describeError(e));
        throw;
    }
}

// The outer end of a timer run. The task id only labels the log line, and a standard exception
// stops here in the log.
QCoro::Task<void> MomentAutoScheduler::_onBackgroundFetch(QString taskId)
{
    _record(kPrefix + QStringLiteral("后台任务触发: ") + taskId);
    try {
        auto checking = _checkAndGenerateMoments();
        co_await std::move(checking);
    } catch (const std::exception &e) {
        _recordError(kPrefix + QStringLiteral("后台任务执行失败"), describeError(e));
    }
}

QCoro::Task<void> MomentAutoScheduler::_checkAndGenerateMoments()
{
    // A run waits on chats and the AI, so another tick can come in the middle of it. That tick is
    // dropped, not queued.
    if (g_running) {
        _record(kPrefix + QStringLiteral("上一次检查仍在进行, 跳过本次检查"));
        co_return;
    }
    // Must follow the test above, which would otherwise see this run's own mark.
    const RunMark running;
    _record(kPrefix + QStringLiteral("开始检查所有角色配置"));
    try {
        // Shared ownership lets the coroutines called below hold the storage across their own
        // waits.
        auto storage = std::make_shared<StorageService>();
        const QList<Record> roles = storage->getRoleConfigs();
        // The time is read once, so all roles are judged by the moment the run began, and the date
        // stored later is that day's even if generation passes midnight.
        const QDateTime now = Clock::now().toLocalTime();
        // Hours as a fraction, seconds left out: 08:30 becomes 8.5.
        const double currentHours = now.time().hour() + now.time().minute() / 60.0;
        const QString today = now.toString(QStringLiteral("yyyy-MM-dd"));
        const QString current = formatReal(currentHours);
        _record(kPrefix + QStringLiteral("当前时间: ") + current + QStringLiteral(" 小时, 日期: ") + today);
        _record(kPrefix + QStringLiteral("角色配置数量: ") + QString::number(roles.size()));

        for (const Record &role : roles) {
            if (!role.is_object() || !role.contains("id")) {
                _record(kPrefix + QStringLiteral("跳过无效角色配置: 缺少id"));
                continue;
            }
            const QString id = json::toText(role["id"]);
            const QString name = json::getString(role, "name");
            const QString label = name.isEmpty() ? id : name;
            const QString rolePrefix = kPrefix + QStringLiteral("角色 ") + label;
            _record(kPrefix + QStringLiteral("检查角色: ") + id + QStringLiteral(", 名称: ") + name);

            Record config = storage->getMomentsAutoConfig(id);
            const Record groups = json::valueOrNull(config, "groups");
            _record(rolePrefix + QStringLiteral(" 自动配置: enabled=") + boolText(isTrue(config, "enabled"))
                    + QStringLiteral(", groups_count=")
                    + QString::number(groups.is_array() ? groups.size() : 0));
            // Tested before the shape of "groups", so a malformed list under a role that is
            // switched off does not stop the check.
            if (!isTrue(config, "enabled")) {
                _record(rolePrefix + QStringLiteral(" 自动生成未启用, 跳过"));
                continue;
            }
            // A missing list just means no groups. Another type throws to the outer handler, which
            // ends the check for the roles after this one too.
            if (!groups.is_null() && !groups.is_array())
                throw VantiError(QStringLiteral("\"groups\" is not a list"));
            const size_t groupCount = groups.is_array() ? groups.size() : 0;
            _record(rolePrefix + QStringLiteral(" 时间组数量: ") + QString::number(groupCount));
            // Limits a role to one notification per check, even when several of its groups are
            // due.
            bool notified = false;

            for (size_t i = 0; i < groupCount; ++i) {
                // Read afresh: the settings page may have changed the group since the run began.
                config = storage->getMomentsAutoConfig(id);
                // The count was fixed before the loop, but the list may have shrunk during a wait,
                // so the index is tested against the fresh one.
                const Record freshGroups = json::valueOrNull(config, "groups");
                if (!freshGroups.is_array() || i >= freshGroups.size())
                    break;
                const Record &group = freshGroups[i];
                if (!group.is_object())
                    throw VantiError(QStringLiteral("time group %1 is not an object").arg(i));
                const QString groupPrefix = rolePrefix + QStringLiteral(" 时间组 ") + QString::number(i);
                if (!isTrue(group, "enabled")) {
                    _record(groupPrefix + QStringLiteral(" 未启用, 跳过"));
                    continue;
                }
                const Record hour = json::valueOrNull(group, "hour");
                if (!hour.is_null() && !hour.is_number())
                    throw VantiError(QStringLiteral("\"hour\" of time group %1 is not a number").arg(i));
                // A missing or null hour means midnight, 0.0; a value of another type has already
                // thrown above.
                const double target = hour.is_number() ? hour.get<double>() : 0.0;
                const Record lastRun = json::valueOrNull(group, "lastRunDate");
                if (!lastRun.is_null() && !lastRun.is_string())
                    throw VantiError(QStringLiteral("\"lastRunDate\" of time group %1 is not text").arg(i));
                // No stored date means the group has not run yet; the null case is kept apart from
                // text for the log and for the comparison below.
                const QString lastRunDate = lastRun.is_string() ? toQ(lastRun.get_ref<const std::string &>()) : QString();
                const bool notify = isTrue(group, "notify");
                _record(groupPrefix + QStringLiteral(" 详情: hour=") + formatReal(target)
                        + QStringLiteral("h, notify=") + boolText(notify) + QStringLiteral(", lastRunDate=")
                        + (lastRun.is_string() ? lastRunDate : QStringLiteral("null")));

                // Only for the log line; isInWindow() makes the decision.
                const double diff = std::abs(currentHours - target);
                const bool inWindow = isInWindow(target, currentHours);
                _record(groupPrefix + (inWindow ? QStringLiteral(" 处于时间窗口: current=") : QStringLiteral(" 不在时间窗口: current="))
                        + current + QStringLiteral(", target=") + formatReal(target)
                        + QStringLiteral(", diff=") + formatReal(diff));
                if (!inWindow)
                    continue;
                // The window is two hours wide and can hold several checks. With a target of 9.0,
                // a success at 08:10 stores today's date, and a check at 08:40 stops here.
                if (lastRun.is_string() && lastRunDate == today) {
                    _record(rolePrefix + QStringLiteral(" 的时间组 ") + QString::number(i)
                            + QStringLiteral(" 今天已执行,跳过"));
                    continue;
                }
                _record(kPrefix + QStringLiteral("为角色 ") + label + QStringLiteral(" 生成朋友圈 (时间组 ")
                        + QString::number(i) + QStringLiteral(": ") + formatReal(target)
                        + QStringLiteral("h, 当前=") + current + QStringLiteral(")"));
                // Failures are caught per group: this one keeps its old date and can be tried
                // again, and the loop goes on with the next group.
                try {
                    auto generating = _generateMomentsForRole(id, role, storage);
                    const QList<Record> moments = co_await std::move(generating);
                    // An empty result sends no notification but still goes on to store the date,
                    // since finding nothing to post counts as a run.
                    if (notify && !moments.isEmpty() && !notified) {
                        const QString title = momentstext::roleTextOr(role, "name", "角色", "角色")
                                              + QStringLiteral(" 发布了新的朋友圈");
                        // _sendNotification() logs its own failures instead of throwing, so a
                        // notification that could not be shown does not keep the date from being
                        // stored. It also counts as sent for this role.
                        auto sending = _sendNotification(
                            title, notificationBody(json::getString(moments.first(), "content")));
                        co_await std::move(sending);
                        notified = true;
                    }
                    // Only this group's date changes: the rest of the config as stored now.
                    Record latest = storage->getMomentsAutoConfig(id);
                    // Indexing adds a null entry when "groups" is missing; the array test below
                    // then fails and nothing is saved.
                    Record &latestGroups = latest["groups"];
                    if (latestGroups.is_array() && i < latestGroups.size() && latestGroups[i].is_object()) {
                        latestGroups[i]["lastRunDate"] = toStd(today);
                        storage->saveMomentsAutoConfig(id, latest);
                    }
                    _record(kPrefix + QStringLiteral("已更新角色 ") + label + QStringLiteral(" 时间组 ")
                            + QString::number(i) + QStringLiteral(" 的lastRunDate=") + today);
                    _record(rolePrefix + QStringLiteral(" 朋友圈生成成功"));
                } catch (const std::exception &e) {
                    _recordError(rolePrefix + QStringLiteral(" 朋友圈生成失败"), describeError(e));
                }
            }
        }
        _record(kPrefix + QStringLiteral("检查完成"));
    } catch (const std::exception &e) {
        // The error ends here, so the caller sees a normal finish and the next tick starts a new
        // check.
        _recordError(kPrefix + QStringLiteral("检查过程出错"), describeError(e));
    }
}

// Gathers messages, has the AI write moments and stores them, then returns the stored ones. An
// empty list means there was nothing to post; a failure is logged and thrown on, and the caller
// relies on that difference when it decides about the date. The arguments are taken by value
// because they are used after waits.
QCoro::Task<QList<Record>> MomentAutoScheduler::_generateMomentsForRole(
    QString roleId, Record roleConfig, std::shared_ptr<StorageService> storage)
{
    try {
        // These settings are not per role: the message limit, image switch, API choice and chat
        // choice apply to each role alike.
        const Record settings = storage->getMomentsConfig();
        const int maxChatRecords = int(json::getInt(settings, "maxChatRecords", 20));
        const bool enableImages = isTrue(settings, "enableImageGeneration");
        const QString accessKey = json::getString(settings, "unsplashAccessKey");
        const Record apiId = json::valueOrNull(settings, "selectedApiId");
        const Record chatId = json::valueOrNull(settings, "selectedChatId");

        auto preparing = MomentsDataService::instance().initialize(*storage);
        co_await std::move(preparing);
        const std::shared_ptr<MomentsManager> manager = MomentsManager::forRole(roleId);

        // A chat choice that is not text is passed as none, which makes the reader walk the chat
        // list.
        auto reading = _getChatRecordsForRole(
            roleId, roleConfig, storage, maxChatRecords,
            chatId.is_string() ? std::optional<QString>(toQ(chatId.get_ref<const std::string &>())) : std::nullopt);
        const QList<Record> messages = co_await std::move(reading);
        // Returns before an API config is looked up or a service is made, so a role without
        // messages costs no AI request.
        if (messages.isEmpty()) {
            _record(kPrefix + QStringLiteral("角色 ") + roleId + QStringLiteral(" 没有新的聊天记录"));
            co_return QList<Record>();
        }
        const Record apiConfig = _getApiConfig(
            *storage, apiId.is_string() ? std::optional<QString>(toQ(apiId.get_ref<const std::string &>())) : std::nullopt);
        const std::shared_ptr<AIService> service =
            momentstext::sharedService(AIServiceFactory::createSummaryService(apiConfig));

        _record(kPrefix + QStringLiteral("调用MomentsGenerationService生成朋友圈"));
        QList<Record> moments;
        // This inner handler only adds a log line that names the AI step. The same error is logged
        // again by the outer handler and by the group's handler in the caller.
        try {
            auto generating = MomentsGenerationService::generateMomentsOrThrow(
                apiConfig, messages, enableImages, roleConfig, storage, service, accessKey);
            moments = co_await std::move(generating);
        } catch (const std::exception &e) {
            // A failed run is no run: passed on, it leaves the group's date as it was, so the
            // next check inside the window tries again. Only "nothing to post" spends the day.
            _recordError(kPrefix + QStringLiteral("AI生成失败"), describeError(e));
            throw;
        }
        // Storing comes before the return, so the caller notifies only about moments that the
        // manager has already taken.
        for (const Record &moment : std::as_const(moments)) {
            auto adding = manager->addMoment(moment);
            co_await std::move(adding);
        }
        _record(kPrefix + QStringLiteral("生成了 ") + QString::number(moments.size()) + QStringLiteral(" 条动态"));
        co_return moments;
    } catch (const std::exception &e) {
        _recordError(kPrefix + QStringLiteral("生成朋友圈失败"), describeError(e));
        throw;
    }
}

// Collects up to maxCount messages for a role, from the chosen chat if it yields some, else from
// the listed chats in turn. A limit of zero or less gives an empty list.
QCoro::Task<QList<Record>> MomentAutoScheduler::_getChatRecordsForRole(
    QString roleId, Record roleConfig, std::shared_ptr<StorageService> storage, int maxCount,
    std::optional<QString> chosenChatId)
{
    const QString roleName = json::getString(roleConfig, "name");
    QList<QList<Record>> chunks; // per chat, oldest first, in the order walked
    int collected = 0;
    if (chosenChatId && !chosenChatId->isEmpty() && maxCount > 0) {
        try {
            // Only a chat of this role feeds its moments.
            auto reading = MomentsChatSources::fromChatOfRole(storage, *chosenChatId, roleId, roleName,
                                                              std::nullopt, maxCount);
            QList<Record> messages = co_await std::move(reading);
            collected += int(messages.size());
            if (!messages.isEmpty())
                chunks.append(std::move(messages));
        } catch (const std::exception &e) {
            // A failed read leaves the count at 0, so the walk over the listed chats below takes
            // over.
            _recordError(kPrefix + QStringLiteral("读取指定对话失败"), describeError(e));
        }
    }
    // A fallback, not a top-up: if the chosen chat gave 3 of 20 messages, those 3 are all that is
    // used.
    if (collected == 0 && maxCount > 0) {
        auto listing = ChatMetaManager::instance().refreshChatRecords();
        const QList<Record> summaries = co_await std::move(listing);
        for (const Record &summary : summaries) {
            // Each chat may only fill what is left: with a limit of 20 and 12 messages from the
            // first, the next is asked for at most 8. An exception here is not caught and fails
            // the role's generation.
            auto reading = MomentsChatSources::fromChatOfRole(storage, json::getString(summary, "id"), roleId,
                                                              roleName, std::nullopt, maxCount - collected);
            QList<Record> messages = co_await std::move(reading);
            collected += int(messages.size());
            if (!messages.isEmpty())
                chunks.append(std::move(messages));
            if (collected >= maxCount)
                break;
        }
    }
    QList<Record> result;
    // Joins the chats in reverse of the walk while keeping the order inside each: chats walked as
    // A, B give B's messages, then A's. The first chat walked thus ends the list.
    for (auto it = chunks.crbegin(); it != chunks.crend(); ++it)
        result += *it;
    co_return result;
}

Record MomentAutoScheduler::_getApiConfig(const StorageService &storage,
                                          const std::optional<QString> &chosenId)
{
    if (chosenId && !chosenId->isEmpty()) {
        for (const Record &config : storage.getApiConfigs()) {
            if (json::getString(config, "id") == *chosenId && !config.empty())
                return config;
        }
    }
    // Reached when no id was chosen and also when the chosen id matches no stored config, for
    // instance after that config was removed.
    return storage.getDefaultApiConfig();
}

QCoro::Task<void> MomentAutoScheduler::_sendNotification(QString title, std::optional<QString> body)
{
    // The bus gives notifications ids of its own; this one only marks the log line.
    const qint64 id = Clock::nowMs() / 1000;
    try {
        const std::shared_ptr<MomentsNotifier> notifier = MomentsNotifier::installed();
        // Thrown so that a missing notifier is logged the same way as a failed notification.
        if (!notifier)
            throw VantiError(QStringLiteral("no notification service"));
        auto showing = notifier->notify(title, body);
        co_await std::move(showing);
        qCDebug(lcAi).noquote() << "moments notification" << id << "shown";
        _record(kPrefix + QStringLiteral("通知已发送: ") + title);
    } catch (const std::exception &e) {
        _recordError(kPrefix + QStringLiteral("发送通知失败"), describeError(e));
    }
}

// Stops the timer but keeps it, so a later initialize() starts the same one with the first-check
// interval again. A check already under way is not stopped, and its running mark stays.
void MomentAutoScheduler::resetForTests()
{
    g_initialized = false;
    if (g_timer)
        g_timer->stop();
}

} // namespace vanti
