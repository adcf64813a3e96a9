/*
 * Builds AI services from a config map. The spec text picks the provider, and the key, base URL
 * and model are then read with fallbacks that may depend on it. createChatService(),
 * createSummaryService() and getModelList() all end in _createServiceInstance(), the one switch
 * over providers, while agent mode is looked at in createSummaryServiceAsync() alone. Extra
 * parameters come as a query text with dotted keys: flatParams() decodes it,
 * parseNestedQueryString() builds a tree of nodes, and paramRecord() turns the tree into nested
 * maps.
 */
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

#include <QHash>
#include <QRegularExpression>
#include <unordered_map>
#include <vector>

namespace vanti {

namespace {

QString chatSpecText(const Record &config)
{
    // The text "default" is not skipped here as _getConfigValue() skips it, but the result is the
    // same: _parseApiSpec() takes an unknown text as openai.
    const QString spec = json::getString(config, "apiSpec");
    return spec.isEmpty() ? QStringLiteral("openai") : spec;
}

QString modelText(const std::optional<QString> &model)
{
    return model ? *model : QStringLiteral("null");
}

} // namespace

// Overwrites a time-out only when a limit is given, so the defaults already in the caller's
// options stand otherwise. Plain int references let it fill HttpClientOptions and CozeOptions
// alike.
void AIRequestLimits::applyTo(int &connect, int &idle) const
{
    if (connectTimeoutMs)
        connect = *connectTimeoutMs;
    if (idleTimeoutMs)
        idle = *idleTimeoutMs;
}

HttpClientOptions AIRequestLimits::httpOptions() const
{
    HttpClientOptions options;
    applyTo(options.connectTimeoutMs, options.idleTimeoutMs);
    options.maxBodyBytes = replyBytes();
    return options;
}

// Keys are tried in order and the first usable value wins. An empty value or the exact text
// "default" counts as not set: with summaryModel "default" and chatModel "m1", asking for both in
// that order gives "m1". The fallback is returned as it is, without these checks.
QString AIServiceFactory::_getConfigValue(const Record &config, const QStringList &keys, const QString &fallback)
{
    for (const QString &key : keys) {
        const QString value = json::getString(config, toStd(key));
        if (!value.isEmpty() && value != u"default")
            return value;
    }
    return fallback;
}

// Case is ignored, so "Claude" and "claude" are the same. Any other text, the empty one included,
// means openai, so a misspelt spec raises no error.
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
    // Takes off the whole run of slashes at the end, so "host/v1//" becomes "host/v1" and a path
    // added with its own slash does not double it. The expression is static to be compiled once.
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
    // Leaves the switch so that the return below serves both openai and a value outside the enum.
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

namespace {

// One "key=value" piece decoded as a URL query decodes it ("+" is a blank).
QString decodeQueryPart(QString s)
{
    // Must come before the percent decoding, or an encoded plus would turn into a blank too:
    // "a%2Bb+c" gives "a+b c".
    s.replace(u'+', u' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8()));
}

// The pieces of a parameter text as decoded keys and values; a later piece with the same key
// replaces the earlier value but keeps the first one's place. Linear: keys are found through a
// hash, as a text of thousands of keys must not take seconds.
std::vector<std::pair<QString, QString>> flatParams(const QString &text)
{
    std::vector<std::pair<QString, QString>> flat;
    QHash<QString, size_t> placeOf;
    for (const QStringView piece : QStringView(text).split(u'&')) {
        if (piece.isEmpty())
            continue;
        // The first "=" splits the piece and later ones belong to the value: "a=b=c" is key "a"
        // with value "b=c". A piece without "=" is a key with an empty value, and "=x" is dropped
        // for its empty key.
        const qsizetype eq = piece.indexOf(u'=');
        QString key = decodeQueryPart((eq < 0 ? piece : piece.left(eq)).toString());
        QString value = eq < 0 ? QString() : decodeQueryPart(piece.mid(eq + 1).toString());
        if (key.isEmpty())
            continue;
        // Keys are compared after decoding, so "%61=1&b=2&a=3" gives a=3 and then b=2.
        if (const auto place = placeOf.constFind(key); place != placeOf.cend()) {
            flat[*place].second = std::move(value);
        } else {
            // The size before the append is the index the new entry will get. The key is copied
            // here first, as the next line moves it away.
            placeOf.insert(key, flat.size());
            flat.emplace_back(std::move(key), std::move(value));
        }
    }
    return flat;
}

// The nested maps while they are built: nodes in one array, each map's keys in their order and
// found through a hash.
struct ParamNode
{
    std::optional<std::string> text; // a value; else a map
    // Each child is an index into the node array, which stays right when the array grows and moves
    // its nodes.
    std::vector<std::pair<std::string, size_t>> members;
    std::unordered_map<std::string, size_t> placeOf;
};

// Appends a member the object does not hold yet.
void appendNewMember(Record &object, std::string key, Record value)
{
    object.get_ref<Record::object_t &>().emplace(std::move(key), std::move(value));
}

// Builds the record for node `at` and everything below it. A leaf becomes a string whatever it
// looks like, so "n=5" gives the text "5" and not a number.
Record paramRecord(const std::vector<ParamNode> &nodes, size_t at)
{
    const ParamNode &node = nodes[at];
    if (node.text)
        return Record(*node.text);
    Record map = Record::object();
    for (const auto &[key, child] : node.members)
        appendNewMember(map, key, paramRecord(nodes, child)); // depth bounded by the parse
    return map;
}

} // namespace

// Applies the same depth rule to the same decoded keys as parseNestedQueryString(), so a caller
// can tell a text refused for its depth from one refused because its keys clash.
bool AIServiceFactory::paramsNestTooDeep(const QString &text)
{
    for (const auto &entry : flatParams(text)) {
        // A key has one more segment than it has dots. With a limit of 3, "a.b.c" has 2 dots and
        // passes, while "a.b.c.d" makes 4 segments and is too deep.
        if (entry.first.count(u'.') + 1 > kMaxParamsDepth)
            return true;
    }
    return false;
}

QString AIServiceFactory::paramsTooDeepText()
{
    // The text speaks of dots, not levels, so the number shown is one less than the depth limit.
    return T::pick(QStringLiteral("参数嵌套过深（键中的点最多 %1 个）"),
                   QStringLiteral("The parameters nest too deeply (at most %1 dots in a key)"))
        .arg(kMaxParamsDepth - 1);
}

// Turns "a.b=1&a.c=2" into {a: {b: "1", c: "2"}}. The answer is empty when a key is too deep or
// lies below a key that holds text, and one such key refuses the whole text. An empty text is not
// a failure and gives an empty map.
std::optional<Record> AIServiceFactory::parseNestedQueryString(const QString &text)
{
    std::vector<ParamNode> nodes(1); // the top map
    for (const auto &[key, value] : flatParams(text)) {
        // Empty segments are kept as keys of their own, so ".a=1" puts "a" in a map under the
        // empty key.
        const QStringList segments = key.split(u'.');
        // Checked before the key adds any node, which bounds the recursion in paramRecord().
        if (segments.size() > kMaxParamsDepth)
            return std::nullopt;
        size_t current = 0;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            std::string segment = toStd(segments[i]);
            const bool last = i + 1 == segments.size();
            auto found = nodes[current].placeOf.find(segment);
            size_t child = 0;
            if (found == nodes[current].placeOf.end()) {
                child = nodes.size();
                // Growing the array may move its nodes, so the parent is reached again through its
                // index below and no reference to it is held across this call.
                nodes.emplace_back();
                // The hash takes a copy; the ordered list on the next line then takes the segment
                // itself.
                nodes[current].placeOf.emplace(segment, child);
                nodes[current].members.emplace_back(std::move(segment), child);
            } else {
                child = found->second;
                // "a=1&a.b=2" is refused here, as "a" already holds text. The other order,
                // "a.b=2&a=1", is accepted: "a" is then the last segment and its map gives way to
                // the text "1".
                if (!last && nodes[child].text)
                    return std::nullopt; // a dotted key under a key that holds text
            }
            if (last) {
                // A value replaces whatever the key held, a map included, in its place.
                nodes[child].text = toStd(value);
                // The old children stay in the array, but nothing points to them any more, so
                // paramRecord() does not reach them.
                nodes[child].members.clear();
                nodes[child].placeOf.clear();
            }
            current = child;
        }
    }
    return paramRecord(nodes, 0);
}

// Gives the text for the log line in createChatService(): "null" without parameters, "{}" for an
// empty map, and nested maps in braces of their own.
QString AIServiceFactory::describeParams(const std::optional<Record> &params)
{
    if (!params)
        return QStringLiteral("null");
    // Parsed parameters nest at most kMaxParamsDepth deep, which bounds the recursion.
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

// What a provider's constructor does not take is dropped here: extraParams reach OpenAIService
// alone, and the model goes just to the gemini and coze services. A new setting has to be passed
// on in each case that needs it.
std::unique_ptr<AIService> AIServiceFactory::_createServiceInstance(AIApiSpec spec, const QString &apiKey,
                                                                    const QString &baseUrl,
                                                                    const std::optional<Record> &extraParams,
                                                                    const std::optional<QString> &model,
                                                                    const AIRequestLimits &limits)
{
    switch (spec) {
    case AIApiSpec::gemini:
        return std::make_unique<GeminiService>(apiKey, baseUrl, model.value_or(QStringLiteral("gemini-1.5-pro")),
                                               limits.httpOptions());
    case AIApiSpec::claude:
        return std::make_unique<ClaudeService>(apiKey, baseUrl, limits.httpOptions());
    case AIApiSpec::coze: {
        CozeOptions options;
        // CozeOptions has time-out fields of its own, so they are filled directly instead of
        // through httpOptions(), and the reply limit is set separately.
        limits.applyTo(options.connectTimeoutMs, options.idleTimeoutMs);
        options.maxReplyBytes = limits.replyBytes();
        return std::make_unique<CozeService>(apiKey, baseUrl, model.value_or(QString()), options);
    }
    case AIApiSpec::openai:
        break;
    }
    return std::make_unique<OpenAIService>(std::make_shared<OpenAIClient>(apiKey, baseUrl, limits.httpOptions()),
                                           extraParams);
}

std::unique_ptr<AIService> AIServiceFactory::createChatService(const Record &config,
                                                               const AIRequestLimits &limits)
{
    const AIApiSpec spec = _parseApiSpec(chatSpecText(config));
    const QString apiKey = _getConfigValue(config, {QStringLiteral("apiKey")}, QString());
    // The fallback URL depends on the provider, so the spec has to be parsed before this.
    const QString baseUrl = _normalizeBaseUrl(_getConfigValue(config, {QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    // Stays unset for openai and claude, whose services are made without a model; the log line
    // then shows "null".
    std::optional<QString> model;
    if (spec == AIApiSpec::gemini)
        model = _getConfigValue(config, {QStringLiteral("chatModel")}, QStringLiteral("gemini-1.5-pro"));
    else if (spec == AIApiSpec::coze)
        model = _getConfigValue(config, {QStringLiteral("chatModel")}, QStringLiteral("default-bot-id"));

    std::optional<Record> extra;
    const QString paramsText = _getConfigValue(config, {QStringLiteral("chatModelParams")}, QString());
    if (!paramsText.isEmpty()) {
        // A text that cannot be parsed does not stop the service from being made: `extra` is
        // simply left unset, as if no parameters had been given.
        extra = parseNestedQueryString(paramsText);
        if (!extra)
            qCInfo(lcAi) << "chatModelParams could not be parsed; sending no extra parameters";
    }

    // The key is masked: a log line never shows more than a quarter of it.
    ThinkingLog::log(T::pick(QStringLiteral("初始化聊天模型实例，使用的API规范: %1，使用的Base URL: %2，使用的API Key: %3...，使用的模型: %4，额外参数: %5"),
                             QStringLiteral("Init chat model instance, using API specification: %1, using Base URL: %2, using API Key: %3... , using model: %4, extra parameters: %5"))
                         .arg(toText(spec), baseUrl, maskSecret(apiKey), modelText(model), describeParams(extra)));
    return _createServiceInstance(spec, apiKey, baseUrl, extra, model, limits);
}

// Rewrites a config so that the plain chat keys hold the summary settings. Each summary key falls
// back to its chat key and then to a default: with apiKey "k", chatModel "m1" and summaryModel
// "m2", the result has apiKey "k" and chatModel "m2".
Record AIServiceFactory::summaryConfig(const Record &config)
{
    const QString specText =
        _getConfigValue(config, {QStringLiteral("summaryApiSpec"), QStringLiteral("apiSpec")}, QStringLiteral("openai"));
    const AIApiSpec spec = _parseApiSpec(specText);
    // Works on a copy, so the caller's config is unchanged and settings not named below are
    // carried over. Anything but an object starts as an empty one, as the assignments by key need
    // an object or null.
    Record summary = config.is_object() ? config : Record::object();
    summary["apiSpec"] = toStd(specText);
    summary["apiKey"] = toStd(_getConfigValue(config, {QStringLiteral("summaryApiKey"), QStringLiteral("apiKey")}, QString()));
    // The chat URL comes before the provider's default even when summaryApiSpec names a different
    // provider; the default is used when neither key is set.
    summary["apiBaseUrl"] = toStd(
        _getConfigValue(config, {QStringLiteral("summaryApiUrl"), QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    summary["chatModel"] = toStd(_getConfigValue(config, {QStringLiteral("summaryModel"), QStringLiteral("chatModel")},
                                                 defaultSummaryModel(spec)));
    // Without this, a service built from the result by createChatService() would take on the
    // chat's extra parameters.
    summary.erase("chatModelParams");
    return summary;
}

std::unique_ptr<AIService> AIServiceFactory::createSummaryService(const Record &config)
{
    // Every fallback is settled in this call, so the values below are read directly from the chat
    // keys.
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
    // Must come first: reading a missing key from a const record with the brackets below is
    // undefined.
    if (!config.is_object() || !config.contains("agentMode"))
        return false;
    const Record &flag = config["agentMode"];
    // A boolean counts as it is, and a text counts only as exactly "true" or "1". "TRUE" and the
    // number 1 both leave agent mode off.
    return flag.is_boolean() ? flag.get<bool>() : (flag.is_string() && (flag == "true" || flag == "1"));
}

// The config is taken by value so that the coroutine holds its own copy, whatever happens to the
// caller's.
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
    // Owned by the coroutine, so the service stays alive while its model list is awaited. No extra
    // parameters are passed, as chatModelParams is not read here.
    std::unique_ptr<AIService> service = _createServiceInstance(spec, apiKey, baseUrl, std::nullopt, model);
    QStringList models;
    // dispose() has to run on both ways out: the handler calls it and passes the same exception on
    // to whoever awaits the list, and the line after the handler covers success.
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
