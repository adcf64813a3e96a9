#pragma once

#include "core/ai/agent/AgentChatModel.h"
#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QString>
#include <memory>
#include <optional>

namespace vanti {

// Where agent mode finds a model: the key, the base URL and the chat model of one API family.
// The configured model and base URL stay for the provider's life; a chat model is built from
// them for every send.
class AgentProvider
{
public:
    enum class Family { OpenAI, Anthropic, Google };

    virtual ~AgentProvider() = default;

    Family family() const { return m_family; }
    const QString &apiKey() const { return m_apiKey; }
    const std::optional<QString> &baseUrl() const { return m_baseUrl; }
    const QString &model() const { return m_model; }
    // The base URL requests go to: the configured one, else the family's default.
    virtual QString effectiveBaseUrl() const = 0;
    virtual QString displayName() const = 0;
    virtual QString keyName() const = 0;
    virtual bool requiresKey() const { return true; }

    // The chat model for one send. Throws AIServiceError when the provider needs a key and has
    // none ("<KEY_NAME> is required for <Display> provider").
    std::unique_ptr<AgentChatModel> createChatModel() const;

    // The HTTP client every send of this provider goes through.
    const std::shared_ptr<HttpClient> &http() const { return m_http; }
    void setHttpOptions(HttpClientOptions options);

protected:
    AgentProvider(Family family, QString apiKey, std::optional<QString> baseUrl, QString model);
    virtual std::unique_ptr<AgentChatModel> buildChatModel() const = 0;

private:
    Family m_family;
    QString m_apiKey;
    std::optional<QString> m_baseUrl;
    QString m_model;
    std::shared_ptr<HttpClient> m_http;
};

class CustomOpenAIProvider : public AgentProvider
{
public:
    CustomOpenAIProvider(QString apiKey, std::optional<QString> baseUrl, QString model, bool keyRequired = true);
    QString effectiveBaseUrl() const override;
    QString displayName() const override { return QStringLiteral("OpenAI"); }
    QString keyName() const override { return QStringLiteral("OPENAI_API_KEY"); }
    bool requiresKey() const override { return m_keyRequired; }

protected:
    std::unique_ptr<AgentChatModel> buildChatModel() const override;

private:
    bool m_keyRequired;
};

class CustomAnthropicProvider : public AgentProvider
{
public:
    CustomAnthropicProvider(QString apiKey, std::optional<QString> baseUrl, QString model);
    QString effectiveBaseUrl() const override;
    QString displayName() const override { return QStringLiteral("Custom Anthropic"); }
    QString keyName() const override { return QStringLiteral("ANTHROPIC_API_KEY"); }

protected:
    std::unique_ptr<AgentChatModel> buildChatModel() const override;
};

class CustomGoogleProvider : public AgentProvider
{
public:
    CustomGoogleProvider(QString apiKey, std::optional<QString> baseUrl, QString model);
    QString effectiveBaseUrl() const override;
    QString displayName() const override { return QStringLiteral("Custom Google"); }
    QString keyName() const override { return QStringLiteral("GEMINI_API_KEY"); }

protected:
    std::unique_ptr<AgentChatModel> buildChatModel() const override;
};

// Turns an API config into the provider of its family.
class CustomProviderFactory
{
public:
    // Reads "apiSpec" (absent: "openai"), "apiKey", "apiBaseUrl" and "chatModel"; only an
    // absent key selects a default, an empty text is passed on as it is. Throws VantiError
    // when the base URL cannot be read as a URL.
    static std::shared_ptr<AgentProvider> createFromConfig(const Record &config);
    static std::shared_ptr<AgentProvider> createProvider(const QString &apiSpec, const QString &apiKey,
                                                         const std::optional<QString> &baseUrl,
                                                         const std::optional<QString> &model);
    // The family's default chat model ("gpt-4o-mini" for any family not listed).
    static QString defaultModel(const QString &apiSpec);
    // The local server used for "ollama" when no base URL is configured.
    static QString ollamaBaseUrl() { return QStringLiteral("http://localhost:11434"); }
};

} // namespace vanti
