/*
 * Runs the moments page of one role without widgets: start-up, the page's flags and drafts,
 * generation runs, the stored settings and shutdown. start() launches a coroutine that opens the
 * storage, reads the settings, takes the role's manager, builds the AI service and then fetches
 * the moments; each step uses what the earlier ones set. The manager hands new lists to a
 * listener, which keeps them in m_moments and signals the page. Coroutines take a guard from
 * m_lifetime and check it after a wait, because close() or the destructor may have run meanwhile.
 */
#include "core/moments/MomentsPageState.h"

#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/moments/MomentsChatSources.h"
#include "core/moments/MomentsDataService.h"
#include "core/moments/MomentsGenerationService.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsText.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"

#include <QCoroTimer>
#include <chrono>

namespace vanti {

namespace {

// A missing key and an explicit null both come back as "not chosen", so callers test one state
// instead of two.
std::optional<QString> textOrNone(const Record &config, const char *key)
{
    const Record value = json::valueOrNull(config, key);
    if (value.is_null())
        return std::nullopt;
    return json::toText(value);
}

// The default delay function: a real timer that suspends the coroutine and leaves the event loop
// running.
QCoro::Task<void> pauseFor(int ms)
{
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_await std::move(sleeping);
}

} // namespace

MomentsPageState::MomentsPageState(Record roleConfig, QObject *parent)
    : QObject(parent), m_roleConfig(std::move(roleConfig)), m_currentRoleConfig(m_roleConfig),
      m_delay(&pauseFor)
{
}

// Closing here covers a page destroyed without a close() call; after an earlier close() it does
// nothing.
MomentsPageState::~MomentsPageState()
{
    close();
}

void MomentsPageState::setDelayFunction(DelayFunction delay)
{
    m_delay = std::move(delay);
}

QCoro::Task<void> MomentsPageState::delay(int ms)
{
    // A copy: the page may be gone when the pause ends.
    const DelayFunction pause = m_delay;
    auto pausing = pause(ms);
    co_await std::move(pausing);
}

// Built from the config the page was opened with, not from the working copy, so an edit of the
// role on the page cannot change the key between taking the manager at start-up and releasing it
// in close().
QString MomentsPageState::roleKey() const
{
    return momentstext::roleKey(m_roleConfig);
}

// False as well while start-up has not yet taken the manager.
bool MomentsPageState::hasMore() const
{
    return m_momentsManager && m_momentsManager->hasMore();
}

// Replaces the working copy only; m_roleConfig, from which the key and the requests are made,
// stays as it was. The signal goes out even when the new config equals the old one.
void MomentsPageState::setCurrentRoleConfig(Record config)
{
    m_currentRoleConfig = std::move(config);
    Q_EMIT currentRoleConfigChanged();
}

// Like the two setters below, signals only a real change and does nothing once the page is closed,
// so a late caller cannot wake the view.
void MomentsPageState::setSharing(bool sharing)
{
    if (m_isSharing == sharing || isClosed())
        return;
    m_isSharing = sharing;
    Q_EMIT flagsChanged();
}

void MomentsPageState::setLoading(bool loading)
{
    if (m_isLoading == loading || isClosed())
        return;
    m_isLoading = loading;
    Q_EMIT flagsChanged();
}

void MomentsPageState::setGenerating(bool generating)
{
    if (m_isGenerating == generating || isClosed())
        return;
    m_isGenerating = generating;
    Q_EMIT flagsChanged();
}

// Stores false instead of removing the entry; a moment without an entry reads as false too, so
// both mean "not replying". The signal carries the moment's id, so the view can refresh that one
// moment.
void MomentsPageState::setReplying(const QString &momentId, bool replying)
{
    if (isClosed())
        return;
    m_replyingMoments.insert(momentId, replying);
    Q_EMIT replyingChanged(momentId);
}

// The check reads a member of the page, so it covers a closed page but not a destroyed one. A
// coroutine that has waited asks its own guard before it calls this.
void MomentsPageState::info(const QString &text) const
{
    if (!isClosed())
        ToastUtils::showInfo(text);
}

void MomentsPageState::warning(const QString &text) const
{
    if (!isClosed())
        ToastUtils::showWarning(text);
}

void MomentsPageState::error(const QString &text) const
{
    if (!isClosed())
        ToastUtils::showError(text);
}

// ---- Drafts and the comment input ----

void MomentsPageState::setCommentDraft(const QString &momentId, const QString &text)
{
    // No signal here: the text comes from the input itself, and commentDraftChanged is kept for
    // drafts the state empties.
    m_commentDrafts.insert(momentId, text);
}

void MomentsPageState::toggleCommentInput(const QString &momentId)
{
    // At most one input is open. With "a" open, toggling "b" moves the input to "b", and toggling
    // "b" again closes it. The drafts of both stay.
    if (m_commentingMomentId == momentId)
        m_commentingMomentId.reset();
    else
        m_commentingMomentId = momentId;
    Q_EMIT commentingChanged();
}

void MomentsPageState::cancelComment(const QString &momentId)
{
    m_commentingMomentId.reset();
    m_commentDrafts.remove(momentId);
    Q_EMIT commentDraftChanged(momentId);
    Q_EMIT commentingChanged();
}

// ---- Start-up ----

void MomentsPageState::start()
{
    // The task is not awaited by the caller; an exception that got out of it would be logged under
    // this text.
    runDetached(_initializeServices(), lcStorage,
                QStringLiteral("CharacterMomentsPage - start-up failed:"));
}

// Brings the page up step by step. The settings and AI steps handle their own exceptions, so a
// failure there does not stop the moments from loading; a failed storage preparation or refresh
// ends start-up and leaves m_isInitialized false.
QCoro::Task<void> MomentsPageState::_initializeServices()
{
    const auto alive = m_lifetime.guard();
    try {
        m_storage = std::make_shared<StorageService>();
        auto preparing = MomentsDataService::instance().initialize(*m_storage);
        co_await std::move(preparing);
        if (!alive)
            co_return;
        // Must come before the AI service is built, which looks for the API config by the
        // selectedApiId read here.
        co_await _loadMomentsConfig();
        if (!alive)
            co_return;

        const QString key = roleKey();
        ThinkingLog::log(T::pick("初始化朋友圈管理器，参数 - 角色ID: ",
                                 "Initialize moments manager, parameter - role ID: ")
                         + key);
        m_momentsManager = MomentsManager::forRole(key);
        // The manager may outlive the page (a failed start-up keeps it): the listener checks.
        m_momentsManager->setOnMomentsChanged([this, alive](const QList<Record> &moments) {
            if (!alive)
                return;
            m_moments = moments;
            Q_EMIT momentsChanged();
        });
        co_await _initializeAIService();
        if (!alive)
            co_return;
        // A local reference keeps the manager alive during the wait, even if the page and its
        // member go away.
        const std::shared_ptr<MomentsManager> manager = m_momentsManager;
        auto refreshing = manager->refreshMoments();
        co_await std::move(refreshing);
        if (!alive)
            co_return;
        // Both flags are set directly and told with one signal, so the view does not see a page
        // that has finished loading but is not yet initialized.
        m_isInitialized = true;
        m_isLoading = false;
        Q_EMIT flagsChanged();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace()
            << "CharacterMomentsPage - 服务初始化失败: " << describeError(e);
        // The loading state ends although start-up failed; operations that need m_isInitialized
        // then refuse.
        if (alive)
            setLoading(false);
    }
}

// Copies the stored values into m_settings. A failed read is logged and goes no further, so
// start-up continues.
QCoro::Task<void> MomentsPageState::_loadMomentsConfig()
{
    try {
        const Record config = m_storage->getMomentsConfig();
        m_settings.maxChatRecords = int(json::getInt(config, "maxChatRecords", 20));
        m_settings.enableImageGeneration = json::getBool(config, "enableImageGeneration");
        m_settings.unsplashAccessKey = json::getString(config, "unsplashAccessKey");
        m_settings.selectedApiId = textOrNone(config, "selectedApiId");
        m_settings.selectedChatId = textOrNone(config, "selectedChatId");
        Q_EMIT settingsChanged();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "加载朋友圈配置失败: " << describeError(e);
    }
    // Nothing is awaited in this function; the co_return is what makes it a coroutine, so that it
    // can return a Task.
    co_return;
}

// Builds the service for the chosen API config, at start-up and again after each settings change.
QCoro::Task<void> MomentsPageState::_initializeAIService()
{
    try {
        Record chosen;
        if (m_settings.selectedApiId) {
            for (const Record &config : m_storage->getApiConfigs()) {
                if (json::getString(config, "id") == *m_settings.selectedApiId) {
                    chosen = config;
                    break;
                }
            }
        }
        // Reached when no API was chosen, and also when the chosen id matches none of the stored
        // configs.
        if (chosen.is_null())
            chosen = m_storage->getDefaultApiConfig();
        std::shared_ptr<AIService> service = momentstext::sharedService(AIServiceFactory::createSummaryService(chosen));
        // Config and service are replaced together, after the service was built. If building it
        // throws, the earlier pair stays in use and the two still match.
        m_apiConfig = std::move(chosen);
        m_aiService = std::move(service);
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote().nospace()
            << "CharacterMomentsPage - AI服务初始化失败: " << describeError(e);
    }
    co_return;
}

// ---- Generation ----

QCoro::Task<QList<Record>> MomentsPageState::_getChatRecordsForRole()
{
    // Only what was said after the newest moment was made.
    std::optional<qint64> cutOff;
    // Without moments there is no cut-off. The same holds when the first moment's time cannot be
    // parsed.
    if (!m_moments.isEmpty()) {
        if (const auto parsed = isotime::parse(json::getString(m_moments.first(), "created_at")))
            cutOff = parsed->microsSinceEpoch();
    }
    try {
        auto collecting = MomentsChatSources::forGeneration(
            m_storage, roleKey(), json::getString(m_roleConfig, "name"),
            m_settings.selectedChatId, cutOff, m_settings.maxChatRecords);
        co_return co_await std::move(collecting);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "获取聊天记录失败: " << describeError(e);
    }
    // A failed read ends as an empty list, which the caller reports as "no new chat records"
    // instead of as an error.
    co_return QList<Record>();
}

QCoro::Task<void> MomentsPageState::_generateNewMoments()
{
    if (!m_isInitialized || !m_aiService) {
        error(T::pick("服务未初始化，请重试", "Service not initialized, please try again"));
        co_return;
    }
    // One run at a time, whatever started it (the chip, the empty view, F5): a second run
    // would store a second set of posts, and the first to end would clear the other's flag.
    if (m_isGenerating)
        co_return;
    const auto alive = m_lifetime.guard();
    ThinkingLog::clear();
    ThinkingLog::log(T::pick("开始生成朋友圈动态", "Start generating moments"));
    // There is no wait between the test of the flag above and this line, so two runs cannot both
    // pass the test.
    setGenerating(true);
    info(T::pick("刷新中...", "Refreshing..."));

    // What the run needs, held by the run itself: the page may close while it waits.
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    const std::shared_ptr<StorageService> storage = m_storage;
    const std::shared_ptr<AIService> service = m_aiService;
    const Record apiConfig = m_apiConfig;
    const Record roleConfig = m_roleConfig;
    const Settings settings = m_settings;
    try {
        auto collecting = _getChatRecordsForRole();
        const QList<Record> sources = co_await std::move(collecting);
        // No model request is made without new messages.
        if (sources.isEmpty()) {
            if (alive)
                info(T::pick("暂无新动态（没有新的聊天记录）", "No new moments (no new chat records)"));
        } else {
            auto generating = MomentsGenerationService::generateMoments(
                apiConfig, sources, settings.enableImageGeneration, roleConfig, storage, service,
                settings.unsplashAccessKey);
            const QList<Record> moments = co_await std::move(generating);
            if (moments.isEmpty()) {
                if (alive)
                    info(T::pick("未能生成新的动态内容", "Failed to generate new moments"));
            } else {
                ThinkingLog::log(T::pick("===== 开始插入数据库 =====",
                                         "===== Start inserting database log ====="));
                // Stored one after another, each awaited before the next. If the third of five
                // throws, the first two have already been added and the last two are not tried.
                for (const Record &moment : moments) {
                    auto adding = manager->addMoment(moment);
                    co_await std::move(adding);
                }
                ThinkingLog::log(T::pick("===== 插入数据库完成 =====",
                                         "===== Inserting database log success ====="));
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote().nospace() << "生成朋友圈动态失败: " << describeError(e);
        if (alive)
            error(T::pick("生成动态失败，请重试", "Failed to generate new moments, please try again"));
    }
    // Reached after success, an empty result and a failure alike, so the flag cannot stay set on
    // an open page.
    if (alive)
        setGenerating(false);
}

// ---- Settings and clear all ----

QCoro::Task<void> MomentsPageState::applySettings(Settings settings)
{
    const auto alive = m_lifetime.guard();
    m_settings = std::move(settings);
    Q_EMIT settingsChanged();
    co_await _saveMomentsConfig();
    if (!alive)
        co_return;
    co_await _initializeAIService();
}

QCoro::Task<void> MomentsPageState::_saveMomentsConfig()
{
    try {
        // Filled before the wait, so the values written are those of this moment even if
        // m_settings changes while saving.
        StorageService::MomentsConfigValues values;
        values.enableImageGeneration = m_settings.enableImageGeneration;
        values.maxChatRecords = m_settings.maxChatRecords;
        values.selectedApiId = m_settings.selectedApiId;
        values.selectedChatId = m_settings.selectedChatId;
        values.unsplashAccessKey = m_settings.unsplashAccessKey;
        const std::shared_ptr<StorageService> storage = m_storage;
        auto saving = storage->saveMomentsConfig(values);
        co_await std::move(saving);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "保存朋友圈配置失败: " << describeError(e);
    }
}

// Shows the loading state while the manager empties the role's moments; success and failure both
// end it.
QCoro::Task<void> MomentsPageState::_clearAllMoments()
{
    if (!m_isInitialized) {
        error(T::pick("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    const auto alive = m_lifetime.guard();
    setLoading(true);
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    try {
        auto clearing = manager->clearAllMoments();
        co_await std::move(clearing);
        if (alive)
            info(T::pick("朋友圈已清空", "Moments cleared"));
    } catch (const std::exception &e) {
        if (alive)
            error(T::pick("清空朋友圈失败: ", "Clear moments failed: ") + describeError(e));
    }
    if (alive)
        setLoading(false);
}

// ---- Disposal ----

void MomentsPageState::close()
{
    if (isClosed())
        return;
    // Comes first: from here on the guards read false and the setters and toasts are silent, so
    // the cleanup below reaches no view.
    m_lifetime.end();
    m_commentDrafts.clear();
    m_replyingMoments.clear();
    // Drops only the page's reference. A running request holds its own and can finish.
    m_aiService.reset();
    // Released under the same key it was taken with. After a start-up that did not complete, the
    // manager is not released here.
    if (m_isInitialized)
        MomentsManager::releaseInstance(roleKey());
}

} // namespace vanti
