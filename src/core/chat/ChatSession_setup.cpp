// The set-up of a chat session's services: storage, memory, MCP servers, moments, the budget,
// the generation settings, the chat, summary and vision services (agents with tools in agent
// mode), knowledge recall, the draft and the view settings kept in the record.
#include "core/chat/ChatSession.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/ai/VisionConfig.h"
#include "core/ai/agent/AgentService.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/ChatToolsBuilder.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/mcp/McpServerService.h"
#include "core/memory/MemoryService.h"
#include "core/moments/MomentsManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"

namespace vanti {

namespace {

Record apiConfigOf(const Record &record)
{
    if (record.is_object()) {
        const auto it = record.find("api");
        if (it != record.end() && it->is_object())
            return *it;
    }
    return Record::object();
}

// The services of one set-up run, made before any of them replaces the session's.
struct AiServices
{
    std::shared_ptr<AIService> chat;
    std::shared_ptr<AIService> summary;
    std::shared_ptr<AIService> vision; // none: the session keeps the one it has
};

QCoro::Task<AiServices> makeAiServices(Record api, QList<AgentTool> tools)
{
    AiServices out;
    const std::optional<Record> vision = VisionConfig::of(api);
    if (AIServiceFactory::isAgentMode(api)) {
        auto chatAgent = AgentService::fromConfigWithChat(api, tools);
        out.chat = co_await std::move(chatAgent);
        auto summary = AIServiceFactory::createSummaryServiceAsync(api);
        out.summary = co_await std::move(summary);
        if (vision) {
            auto visionAgent = AgentService::fromConfigWithChat(*vision, tools);
            out.vision = co_await std::move(visionAgent);
        }
    } else {
        out.chat = AIServiceFactory::createChatService(api);
        out.summary = AIServiceFactory::createSummaryService(api);
        if (vision)
            out.vision = AIServiceFactory::createChatService(*vision);
    }
    co_return out;
}

} // namespace

QCoro::Task<void> ChatSession::_initServices()
{
    const auto alive = guard();
    const quint64 generation = ++m_setupGeneration;
    m_settingUp = true;
    try {
        auto steps = initServicesSteps(generation);
        co_await std::move(steps);
    } catch (const std::exception &e) {
        const QString text = describeError(e);
        qCWarning(lcAi).noquote() << "ChatSession - the set-up failed:" << text;
        if (alive && generation == m_setupGeneration)
            ToastUtils::showError(T::pick("聊天初始化失败: ", "Chat set-up failed: ") + text);
    }
    // The last run to start ends the set-up: a send that waited for it goes now, or learns
    // that it cannot.
    if (alive && generation == m_setupGeneration) {
        m_settingUp = false;
        Q_EMIT stateChanged();
    }
}

QCoro::Task<void> ChatSession::initServicesSteps(quint64 generation)
{
    const auto alive = guard();
    // A later run (the language changed again) takes over; this one stops at its next wait.
    const auto current = [this, alive, generation] {
        return alive && generation == m_setupGeneration;
    };

    // Services. The MCP server service starts reading its servers now.
    PreferenceStore::instance();
    m_storage = std::make_shared<StorageService>();
    m_memory = std::make_shared<MemoryService>();
    if (m_mcpServerService)
        m_mcpServerService->dispose();
    m_mcpServerService = std::make_shared<McpServerService>();

    // The settings the set-up reads, kept as they are now for the waits below.
    Record record = chatRecord();

    // Moments of the chat's role.
    if (record.contains("role") && record["role"].is_object()
        && context_rows::hasMember(record["role"], "id"))
        m_momentsManager = MomentsManager::forRole(context_rows::textAt(record["role"], "id"));

    // Budget.
    m_fields.globalMaxTokens = m_storage->getMaxTokens();
    m_fields.globalHistoryCount = m_storage->getHistoryCount();
    const ChatServiceSettings::Budget budget = ChatServiceSettings::budgetFor(
        record, m_fields.globalMaxTokens, m_fields.globalHistoryCount);
    m_fields.maxTokens = budget.maxTokens;
    m_fields.historyCount = budget.historyCount;

    // Generation settings.
    m_fields.enableTemperature = m_storage->getEnableTemperature();
    m_fields.temperature = m_storage->getTemperature();
    m_fields.customPrompts = m_storage->getCustomPrompts();

    auto rebuilding = rebuildAiServices(record, current);
    if (!co_await std::move(rebuilding))
        co_return;
    m_ready = true;
    const Record api = apiConfigOf(record);

    // Knowledge recall of the role.
    if (record.contains("role") && record["role"].is_object()) {
        const Record &role = record["role"];
        const QStringList selected = context_rows::hasMember(role, "enabled_knowledge_books")
                                         ? m_storage->getSelectedKnowledgeBooks()
                                         : QStringList();
        m_fields.knowledge =
            ChatServiceSettings::knowledgeFor(role, api, selected, m_fields.knowledge);
    }

    Q_EMIT stateChanged();

    // Draft; text typed while the set-up ran is not replaced.
    const QString draft = m_storage->getDraftMessage(chatId());
    if (!draft.isEmpty() && m_inputText.isEmpty())
        replaceInputText(draft);

    // Pinned buttons; a record without them is stored once with the defaults.
    bool writeBack = false;
    m_fields.pinnedButtons = ChatServiceSettings::pinnedButtons(record, &writeBack);
    if (writeBack)
        recordQueue().updateDetached(
            Record{{"pinned_buttons", json::fromStringList(m_fields.pinnedButtons)}});

    // Switches.
    m_fields.autoSpeechEnabled = ChatServiceSettings::flag(record, "auto_speech_enabled", false);
    m_fields.showTopIcons = ChatServiceSettings::flag(record, "show_top_icons", true);

    // Pinned live pages: only ever added here.
    for (const QString &slug : ChatServiceSettings::pinnedLivePageSlugs(record)) {
        if (!m_fields.pinnedLivePageSlugs.contains(slug))
            m_fields.pinnedLivePageSlugs << slug;
    }
    Q_EMIT stateChanged();

    // Live page configs, pinned ones first, neither awaited.
    auto pinned = loadLivePages(true);
    Q_UNUSED(pinned);
    auto all = loadLivePages(false);
    Q_UNUSED(all);
}

QCoro::Task<void> ChatSession::_rebuildAiServices()
{
    const auto alive = guard();
    const quint64 generation = m_setupGeneration;
    auto rebuilding = rebuildAiServices(chatRecord(), [this, alive, generation] {
        return alive && generation == m_setupGeneration;
    });
    co_await std::move(rebuilding);
}

QCoro::Task<bool> ChatSession::rebuildAiServices(Record record, std::function<bool()> current)
{
    // The AI services, made whole before any replaces the session's: a request under way keeps
    // the service it started on.
    const Record api = apiConfigOf(record);
    QList<AgentTool> tools;
    if (AIServiceFactory::isAgentMode(api)) {
        // One need of the MCP tools: each server is listed once for both roads below.
        if (m_mcpServerService)
            m_mcpServerService->listAfresh();
        auto building = _createChatTools(record);
        tools = co_await std::move(building);
        if (!current())
            co_return false;
        // The tools of every active server come too; each name is offered once.
        if (std::shared_ptr<McpServerService> mcp = m_mcpServerService) {
            auto listing = mcp->activeTools();
            const QList<AgentTool> active = co_await std::move(listing);
            if (!current())
                co_return false;
            tools = ChatToolsBuilder::uniqueByName(tools + active);
        }
    }
    auto making = makeAiServices(api, tools);
    AiServices services = co_await std::move(making);
    if (!current())
        co_return false;
    m_chatService = std::move(services.chat);
    m_summaryService = std::move(services.summary);
    // Without a vision model the old vision service goes too: pictures never go to a provider
    // the chat no longer uses.
    m_visionService = std::move(services.vision);
    co_return true;
}

QCoro::Task<QList<AgentTool>> ChatSession::_createChatTools(std::optional<Record> chatRecord)
{
    const Record record = chatRecord ? *chatRecord : this->chatRecord();
    std::shared_ptr<StorageService> storage =
        m_storage ? m_storage : std::make_shared<StorageService>();
    auto building = ChatToolsBuilder::createChatTools(record, storage, m_mcpServerService);
    const QList<AgentTool> tools = co_await std::move(building);
    co_return ChatToolsBuilder::uniqueByName(tools);
}

QCoro::Task<void> ChatSession::loadLivePages(bool pinnedOnly)
{
    const auto alive = guard();
    auto storage = std::make_shared<StorageService>();
    QList<LivePageConfig> configs;
    try {
        auto reading = storage->getLivePages();
        const QList<Record> rows = co_await std::move(reading);
        for (const Record &row : rows) {
            try {
                configs << LivePageConfig::fromJson(row);
            } catch (const std::exception &e) {
                qCInfo(lcStorage) << "A live page row could not be read:" << e.what();
            }
        }
    } catch (const std::exception &e) {
        qCInfo(lcStorage).noquote() << "ChatSession - live pages not loaded:" << describeError(e);
        co_return;
    }
    if (!alive)
        co_return;
    for (const LivePageConfig &config : std::as_const(configs)) {
        if (!pinnedOnly || m_fields.pinnedLivePageSlugs.contains(config.slug))
            m_fields.livePageConfigs.insert(config.slug, config);
    }
    Q_EMIT stateChanged();
}

} // namespace vanti
