/*
 * Builds requests for one endpoint, with the bearer key added when there is one. Nothing is sent
 * here; callers pass the request to the shared HttpClient.
 */
#include "core/ai/openai/OpenAIClient.h"

namespace vanti {

OpenAIClient::OpenAIClient(QString apiKey, QString baseUrl, HttpClientOptions options)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)),
      m_http(std::make_shared<HttpClient>(std::move(options)))
{
}

// Goes through postBytes, so bodies serialised here and bodies serialised beforehand get the same
// URL and headers.
HttpRequest OpenAIClient::post(const QString &path, const Record &body) const
{
    return postBytes(path, json::dumpUtf8(body));
}

HttpRequest OpenAIClient::postBytes(const QString &path, const QByteArray &body) const
{
    HttpRequest request = HttpRequest::post(url(path), body);
    if (!m_apiKey.isEmpty())
        request.header("Authorization", "Bearer " + m_apiKey.toUtf8());
    return request;
}

HttpRequest OpenAIClient::get(const QString &path) const
{
    HttpRequest request = HttpRequest::get(url(path));
    if (!m_apiKey.isEmpty())
        request.header("Authorization", "Bearer " + m_apiKey.toUtf8());
    return request;
}

} // namespace vanti
