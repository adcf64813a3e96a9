#include "core/ai/AIServiceFactory.h"

#include "core/ai/ProviderEndpoints.h"
#include "core/ai/agent/AgentService.h"
#include "core/ai/anthropic/ClaudeService.h"
#include "core/ai/coze/CozeService.h"
#include "core/ai/gemini/GeminiService.h"
#include "core/ai/openai/OpenAIService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"

#include <QRegularExpression>

namespace vanti {

namespace {

QString chatSpecText(const Record &config)
{
    const QString spec = json::getString(config, "apiSpec");
    return spec.isEmpty() ? QStringLiteral("openai") : spec;
}

QString modelText(const std::optional<QString> &model)
{
    return model ? *model : QStringLiteral("null");
}

} // namespace

QString AIServiceFactory::_getConfigValue(const Record &config, const QStringList &keys, const QString &fallback)
{
    for (const QString &key : keys) {
        const QString value = json::getString(config, toStd(key));
        if (!value.isEmpty() && value != u"default")
            return value;
    }
    return fallback;
}

AIApiSpec AIServiceFactory::_parseApiSpec(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == u"gemini")
        return AIApiSpec::gemini;
    if (lower == u"claude")
        return AIApiSpec::claude;
    if (lower == u"coze")
        return AIApiSpec::coze;
    return AIApiSpec::openai;
}

QString AIServiceFactory::_normalizeBaseUrl(const QString &url)
{
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString out = url;
    out.remove(trailingSlashes);
    return out;
}

QString AIServiceFactory::defaultBaseUrl(AIApiSpec spec)
{
    switch (spec) {
    case AIApiSpec::gemini:
        return ProviderEndpoints::gemini();
    case AIApiSpec::claude:
        return ProviderEndpoints::claude();
    case AIApiSpec::coze:
        return ProviderEndpoints::coze();
    case AIApiSpec::openai:
        break;
    }
    return ProviderEndpoints::openai();
}

QString AIServiceFactory::defaultSummaryModel(AIApiSpec spec)
{
    switch (spec) {
    case AIApiSpec::gemini:
        return QStringLiteral("gemini-1.5-pro");
    case AIApiSpec::claude:
        return QStringLiteral("claude-3-haiku");
    case AIApiSpec::coze:
        return QStringLiteral("default-bot-id");
    case AIApiSpec::openai:
        break;
    }
    return QStringLiteral("gpt-4o-mini");
}

std::optional<Record> AIServiceFactory::parseNestedQueryString(const QString &text)
{
    // Split as a URL query: later pieces with the same key replace earlier values but keep the
    // first one's place.
    Record flat = Record::object();
    for (const QString &piece : text.split(u'&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf(u'=');
        auto decode = [](QString s) {
            s.replace(u'+', u' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8()));
        };
        const QString key = decode(eq < 0 ? piece : piece.left(eq));
        const QString value = eq < 0 ? QString() : decode(piece.mid(eq + 1));
        if (key.isEmpty())
            continue;
        flat[toStd(key)] = toStd(value);
    }

    Record result = Record::object();
    for (auto it = flat.begin(); it != flat.end(); ++it) {
        const QStringList segments = toQ(it.key()).split(u'.');
        Record *current = &result;
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            const std::string segment = toStd(segments[i]);
            auto found = current->find(segment);
            if (found == current->end()) {
                (*current)[segment] = Record::object();
                found = current->find(segment);
            }
            if (!found->is_object())
                return std::nullopt; // a dotted key under a key that holds text
            current = &*found;
        }
        (*current)[toStd(segments.last())] = it.value();
    }
    return result;
}

QString AIServiceFactory::describeParams(const std::optional<Record> &params)
{
    if (!params)
        return QStringLiteral("null");
    std::function<QString(const Record &)> describe = [&](const Record &map) -> QString {
        QStringList entries;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString value = it.value().is_object() ? describe(it.value()) : json::toText(it.value());
            entries << toQ(it.key()) + QStringLiteral(": ") + value;
        }
        return QStringLiteral("{") + entries.join(QStringLiteral(", ")) + QStringLiteral("}");
    };
    return describe(*params);
}

std::unique_ptr<AIService> AIServiceFactory::_createServiceInstance(AIApiSpec spec, const QString &apiKey,
                                                                    const QString &baseUrl,
                                                                    const std::optional<Record> &extraParams,
                                                                    const std::optional<QString> &model)
{
    switch (spec) {
    case AIApiSpec::gemini:
        return std::make_unique<GeminiService>(apiKey, baseUrl, model.value_or(QStringLiteral("gemini-1.5-pro")));
    case AIApiSpec::claude:
        return std::make_unique<ClaudeService>(apiKey, baseUrl);
    case AIApiSpec::coze:
        return std::make_unique<CozeService>(apiKey, baseUrl, model.value_or(QString()));
    case AIApiSpec::openai:
        break;
    }
    return std::make_unique<OpenAIService>(std::make_shared<OpenAIClient>(apiKey, baseUrl), extraParams);
}

std::unique_ptr<AIService> AIServiceFactory::createChatService(const Record &config)
{
    const AIApiSpec spec = _parseApiSpec(chatSpecText(config));
    const QString apiKey = _getConfigValue(config, {QStringLiteral("apiKey")}, QString());
    const QString baseUrl = _normalizeBaseUrl(_getConfigValue(config, {QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    std::optional<QString> model;
    if (spec == AIApiSpec::gemini)
        model = _getConfigValue(config, {QStringLiteral("chatModel")}, QStringLiteral("gemini-1.5-pro"));
    else if (spec == AIApiSpec::coze)
        model = _getConfigValue(config, {QStringLiteral("chatModel")}, QStringLiteral("default-bot-id"));

    std::optional<Record> extra;
    const QString paramsText = _getConfigValue(config, {QStringLiteral("chatModelParams")}, QString());
    if (!paramsText.isEmpty()) {
        extra = parseNestedQueryString(paramsText);
        if (!extra)
            qCInfo(lcAi) << "chatModelParams could not be parsed; sending no extra parameters";
    }

    // The key is masked: a log line never shows more than a quarter of it.
    ThinkingLog::log(T::pick(QStringLiteral("初始化聊天模型实例，使用的API规范: %1，使用的Base URL: %2，使用的API Key: %3...，使用的模型: %4，额外参数: %5"),
                             QStringLiteral("Init chat model instance, using API specification: %1, using Base URL: %2, using API Key: %3... , using model: %4, extra parameters: %5"))
                         .arg(toText(spec), baseUrl, maskSecret(apiKey), modelText(model), describeParams(extra)));
    return _createServiceInstance(spec, apiKey, baseUrl, extra, model);
}

Record AIServiceFactory::summaryConfig(const Record &config)
{
    const QString specText =
        _getConfigValue(config, {QStringLiteral("summaryApiSpec"), QStringLiteral("apiSpec")}, QStringLiteral("openai"));
    const AIApiSpec spec = _parseApiSpec(specText);
    Record summary = config.is_object() ? config : Record::object();
    summary["apiSpec"] = toStd(specText);
    summary["apiKey"] = toStd(_getConfigValue(config, {QStringLiteral("summaryApiKey"), QStringLiteral("apiKey")}, QString()));
    summary["apiBaseUrl"] = toStd(
        _getConfigValue(config, {QStringLiteral("summaryApiUrl"), QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    summary["chatModel"] = toStd(_getConfigValue(config, {QStringLiteral("summaryModel"), QStringLiteral("chatModel")},
                                                 defaultSummaryModel(spec)));
    summary.erase("chatModelParams");
    return summary;
}

std::unique_ptr<AIService> AIServiceFactory::createSummaryService(const Record &config)
{
    const Record summary = summaryConfig(config);
    const AIApiSpec spec = _parseApiSpec(json::getString(summary, "apiSpec"));
    const QString apiKey = json::getString(summary, "apiKey");
    const QString baseUrl = _normalizeBaseUrl(json::getString(summary, "apiBaseUrl"));
    const QString model = json::getString(summary, "chatModel");
    ThinkingLog::log(T::pick(QStringLiteral("初始化总结模型实例，使用的API规范: %1，使用的Base URL: %2，使用的API Key: %3...，使用的模型: %4"),
                             QStringLiteral("Init summary model instance, using API specification: %1, using Base URL: %2, using API Key: %3... , using model: %4"))
                         .arg(toText(spec), baseUrl, maskSecret(apiKey), model));
    return _createServiceInstance(spec, apiKey, baseUrl, std::nullopt, model);
}

bool AIServiceFactory::isAgentMode(const Record &config)
{
    if (!config.is_object() || !config.contains("agentMode"))
        return false;
    const Record &flag = config["agentMode"];
    return flag.is_boolean() ? flag.get<bool>() : (flag.is_string() && (flag == "true" || flag == "1"));
}

QCoro::Task<std::unique_ptr<AIService>> AIServiceFactory::createSummaryServiceAsync(Record config)
{
    if (isAgentMode(config))
        co_return AgentService::fromConfig(config);
    co_return createSummaryService(config);
}

QCoro::Task<QStringList> AIServiceFactory::getModelList(Record config)
{
    const AIApiSpec spec = _parseApiSpec(chatSpecText(config));
    const QString apiKey = _getConfigValue(config, {QStringLiteral("apiKey")}, QString());
    const QString baseUrl = _normalizeBaseUrl(_getConfigValue(config, {QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    std::optional<QString> model;
    if (spec == AIApiSpec::gemini)
        model = _getConfigValue(config, {QStringLiteral("chatModel")}, QStringLiteral("gemini-1.5-pro"));
    else if (spec == AIApiSpec::coze)
        model = _getConfigValue(config, {QStringLiteral("chatModel")}, QStringLiteral("default-bot-id"));
    std::unique_ptr<AIService> service = _createServiceInstance(spec, apiKey, baseUrl, std::nullopt, model);
    QStringList models;
    try {
        models = co_await service->getModelList();
    } catch (...) {
        service->dispose();
        throw;
    }
    service->dispose();
    co_return models;
}

} // namespace vanti
