#pragma once

#include "core/ai/AIService.h"
#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

// Limits a caller puts on every request of a service it has built; an unset time keeps the
// provider client's own, an unset size is kMaxAiReplyBytes.
struct AIRequestLimits
{
    std::optional<int> connectTimeoutMs; // until the request has been sent
    std::optional<int> idleTimeoutMs;    // longest silence of the provider, before or within the reply
    std::optional<qint64> maxReplyBytes; // longest reply body, streamed or whole

    qint64 replyBytes() const { return maxReplyBytes.value_or(kMaxAiReplyBytes); }

    void applyTo(int &connectTimeoutMs, int &idleTimeoutMs) const;
    HttpClientOptions httpOptions() const;
};

// Turns an API config (a map whose values are all text) into a ready AIService. Stateless.
// Every service built belongs to the caller, who disposes of it.
class AIServiceFactory
{
public:
    // The chat service from the config's main keys; writes the chat line to the reasoning log.
    static std::unique_ptr<AIService> createChatService(const Record &config,
                                                        const AIRequestLimits &limits = {});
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

    // The most segments a dotted parameter key may have: the maps it makes nest no deeper than
    // any record read from text may (copying, printing and freeing a record recurse per level).
    static constexpr int kMaxParamsDepth = json::kMaxDepth;

    // "max_tokens=4096&extra.mode=fast" -> {"max_tokens": "4096", "extra": {"mode": "fast"}}.
    // nullopt when a dotted key runs into a key that already holds text, or has more than
    // kMaxParamsDepth segments.
    static std::optional<Record> parseNestedQueryString(const QString &text);
    // Whether a key of the text has more than kMaxParamsDepth segments (once decoded); such a
    // text is refused where a config is saved or imported.
    static bool paramsNestTooDeep(const QString &text);
    // The user's message for such a text.
    static QString paramsTooDeepText();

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
                                                             const std::optional<QString> &model,
                                                             const AIRequestLimits &limits = {});
};

} // namespace vanti
