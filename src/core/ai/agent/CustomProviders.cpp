/*
 * Picks an API family from a configuration and makes the chat models that talk to it. The factory
 * turns the config's texts into one provider object, which holds the key, base URL, model and HTTP
 * client. For each send, createChatModel checks the key and then calls the family's
 * buildChatModel, which passes the stored values to a new model object. Defaults are settled in
 * two places: the chat model in the factory, the base URL in effectiveBaseUrl, apart from the
 * local server's, which the factory fills in.
 */
#include "core/ai/agent/CustomProviders.h"

#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/ProviderEndpoints.h"
#include "core/ai/anthropic/AnthropicAgentModel.h"
#include "core/ai/gemini/GeminiAgentModel.h"
#include "core/ai/openai/OpenAIAgentModel.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QUrl>

namespace vanti {

AgentProvider::AgentProvider(Family family, QString apiKey, std::optional<QString> baseUrl, QString model)
    : m_family(family), m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)),
      m_http(std::make_shared<HttpClient>(AIRequestLimits{}.httpOptions()))
{
    // Strict parsing refuses malformed text here, so a bad URL fails when the provider is made and
    // not at the first send. An absent or empty base URL passes.
    if (m_baseUrl && !m_baseUrl->isEmpty() && !QUrl(*m_baseUrl, QUrl::StrictMode).isValid())
        throw VantiError(QStringLiteral("Invalid base URL: %1").arg(*m_baseUrl));
}

// Puts a new client in place of the old one; whoever still holds the old shared pointer goes on
// using that client.
void AgentProvider::setHttpOptions(HttpClientOptions options)
{
    m_http = std::make_shared<HttpClient>(std::move(options));
}

std::unique_ptr<AgentChatModel> AgentProvider::createChatModel() const
{
    // The key is checked before the family's hook runs, so buildChatModel is not reached while a
    // required key is empty.
    if (requiresKey() && m_apiKey.isEmpty()) {
        throw AIServiceError(AIError::make(AIError::Kind::Request,
                                           keyName() + QStringLiteral(" is required for ") + displayName()
                                               + QStringLiteral(" provider")));
    }
    return buildChatModel();
}

CustomOpenAIProvider::CustomOpenAIProvider(QString apiKey, std::optional<QString> baseUrl, QString model, bool keyRequired)
    : AgentProvider(Family::OpenAI, std::move(apiKey), std::move(baseUrl), std::move(model)), m_keyRequired(keyRequired)
{
}

QString CustomOpenAIProvider::effectiveBaseUrl() const
{
    return baseUrl().value_or(ProviderEndpoints::openai());
}

std::unique_ptr<AgentChatModel> CustomOpenAIProvider::buildChatModel() const
{
    return std::make_unique<OpenAIAgentModel>(apiKey(), effectiveBaseUrl(), model());
}

CustomAnthropicProvider::CustomAnthropicProvider(QString apiKey, std::optional<QString> baseUrl, QString model)
    : AgentProvider(Family::Anthropic, std::move(apiKey), std::move(baseUrl), std::move(model))
{
}

QString CustomAnthropicProvider::effectiveBaseUrl() const
{
    return baseUrl().value_or(ProviderEndpoints::claude());
}

std::unique_ptr<AgentChatModel> CustomAnthropicProvider::buildChatModel() const
{
    return std::make_unique<AnthropicAgentModel>(apiKey(), effectiveBaseUrl(), model());
}

CustomGoogleProvider::CustomGoogleProvider(QString apiKey, std::optional<QString> baseUrl, QString model)
    : AgentProvider(Family::Google, std::move(apiKey), std::move(baseUrl), std::move(model))
{
}

QString CustomGoogleProvider::effectiveBaseUrl() const
{
    return baseUrl().value_or(ProviderEndpoints::gemini());
}

std::unique_ptr<AgentChatModel> CustomGoogleProvider::buildChatModel() const
{
    return std::make_unique<GeminiAgentModel>(apiKey(), effectiveBaseUrl(), model());
}

QString CustomProviderFactory::defaultModel(const QString &apiSpec)
{
    const QString family = apiSpec.toLower();
    if (family == u"claude" || family == u"anthropic")
        return QStringLiteral("claude-3-haiku-20240307");
    if (family == u"gemini" || family == u"google")
        return QStringLiteral("gemini-1.5-pro");
    if (family == u"ollama")
        return QStringLiteral("llama2");
    return QStringLiteral("gpt-4o-mini");
}

std::shared_ptr<AgentProvider> CustomProviderFactory::createProvider(const QString &apiSpec, const QString &apiKey,
                                                                     const std::optional<QString> &baseUrl,
                                                                     const std::optional<QString> &model)
{
    // Compared in lower case, so "Claude" and "claude" select the same family.
    const QString family = apiSpec.toLower();
    const QString chatModel = model.value_or(defaultModel(family));
    if (family == u"claude" || family == u"anthropic")
        return std::make_shared<CustomAnthropicProvider>(apiKey, baseUrl, chatModel);
    if (family == u"gemini" || family == u"google")
        return std::make_shared<CustomGoogleProvider>(apiKey, baseUrl, chatModel);
    // A configured key is dropped here, and with keyRequired false createChatModel accepts the
    // empty one.
    if (family == u"ollama")
        return std::make_shared<CustomOpenAIProvider>(QString(), baseUrl ? baseUrl : ollamaBaseUrl(), chatModel, false);
    // Any unlisted spec lands here too and is handled as OpenAI, with the given key and base URL.
    return std::make_shared<CustomOpenAIProvider>(apiKey, baseUrl, chatModel);
}

std::shared_ptr<AgentProvider> CustomProviderFactory::createFromConfig(const Record &config)
{
    // A key with a null value counts as absent, and a config that is not an object yields every
    // default. {"apiSpec": "gemini", "chatModel": null} gives a Google provider with
    // "gemini-1.5-pro".
    auto text = [&config](const char *key) -> std::optional<QString> {
        if (!config.is_object() || !config.contains(key) || config[key].is_null())
            return std::nullopt;
        return json::toText(config[key]);
    };
    return createProvider(text("apiSpec").value_or(QStringLiteral("openai")), text("apiKey").value_or(QString()),
                          text("apiBaseUrl"), text("chatModel"));
}

} // namespace vanti
