#pragma once

#include "core/ai/AIService.h"
#include "core/platform/Json.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

// Turns an API config (a map whose values are all text) into a ready AIService. Stateless.
// Every service built belongs to the caller, who disposes of it.
class AIServiceFactory
{
public:
    // The chat service from the config's main keys; writes the chat line to the reasoning log.
    static std::unique_ptr<AIService> createChatService(const Record &config);
    // The service for side requests, from the summary keys with fallbacks to the main keys.
    static std::unique_ptr<AIService> createSummaryService(const Record &config);
    // The config with its main keys (provider, key, address, chat model) replaced by the
    // summary ones as createSummaryService reads them, and without the chat model parameters:
    // a chat request built from it goes where a side request goes.
    static Record summaryConfig(const Record &config);
    // The summary service, or an agent without tools when the config's "agentMode" is true
    // (the boolean, or the text "true" or "1"). A failure to build the agent is passed on.
    static QCoro::Task<std::unique_ptr<AIService>> createSummaryServiceAsync(Record config);
    // Whether the config's "agentMode" is the boolean true or the text "true" or "1".
    static bool isAgentMode(const Record &config);
    // The model names of the config's provider, through a temporary service.
    static QCoro::Task<QStringList> getModelList(Record config);

    // "max_tokens=4096&extra.mode=fast" -> {"max_tokens": "4096", "extra": {"mode": "fast"}}.
    // nullopt when a dotted key runs into a key that already holds text.
    static std::optional<Record> parseNestedQueryString(const QString &text);

    static QString defaultBaseUrl(AIApiSpec spec);
    static QString defaultSummaryModel(AIApiSpec spec);
    // Extra parameters as written in the reasoning log: {a: 1, b: {c: 2}}; none gives "null".
    static QString describeParams(const std::optional<Record> &params);

    static QString _getConfigValue(const Record &config, const QStringList &keys, const QString &fallback);
    static AIApiSpec _parseApiSpec(const QString &text);
    static QString _normalizeBaseUrl(const QString &url);
    static std::unique_ptr<AIService> _createServiceInstance(AIApiSpec spec, const QString &apiKey,
                                                             const QString &baseUrl,
                                                             const std::optional<Record> &extraParams,
                                                             const std::optional<QString> &model);
};

} // namespace vanti
