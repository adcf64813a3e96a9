#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QString>
#include <memory>

namespace vanti {

// The connection to one OpenAI-compatible endpoint: base URL, bearer key and HTTP client.
class OpenAIClient
{
public:
    OpenAIClient(QString apiKey, QString baseUrl, HttpClientOptions options = {});

    const QString &apiKey() const { return m_apiKey; }
    const QString &baseUrl() const { return m_baseUrl; }
    const std::shared_ptr<HttpClient> &http() const { return m_http; }

    QUrl url(const QString &path) const { return QUrl(m_baseUrl + path); }
    HttpRequest post(const QString &path, const Record &body) const;
    // The same with the body already serialised.
    HttpRequest postBytes(const QString &path, const QByteArray &body) const;
    HttpRequest get(const QString &path) const;

private:
    QString m_apiKey;
    QString m_baseUrl;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace vanti
