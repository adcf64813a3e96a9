/*
 * Carries a request as plain values: get and post build a starting one, chained calls change it in
 * place, and HttpClient reads it when sending.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

namespace vanti {

// One outgoing HTTP request, built fluently:
//   HttpRequest::post(url, body).header("Authorization", "Bearer " + key)
struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Not sent when the method is exactly "GET": HttpClient then calls the manager's get, which
    // takes no body.
    QByteArray body;

    static HttpRequest get(const QUrl &url)
    {
        HttpRequest r;
        r.url = url;
        return r;
    }
    static HttpRequest post(const QUrl &url, const QByteArray &body,
                            const QByteArray &contentType = "application/json")
    {
        HttpRequest r;
        r.method = "POST";
        r.url = url;
        r.body = body;
        // Goes in as an ordinary header, so a later header("content-type", ...) replaces it
        // instead of adding a second.
        r.headers.append({"Content-Type", contentType});
        return r;
    }

    // Sets a header, replacing one of the same name (names compare case-insensitively).
    HttpRequest &header(const QByteArray &name, const QByteArray &value)
    {
        for (auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                h.second = value;
                return *this;
            }
        }
        headers.append({name, value});
        return *this;
    }

    // Appends, so a repeated name stays twice. Encoding first keeps delimiters and plus signs
    // inside a value: "a&b+c" goes in as "a%26b%2Bc".
    HttpRequest &queryItem(const QString &name, const QString &value)
    {
        QUrlQuery query(url);
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
        url.setQuery(query);
        return *this;
    }

    // Null when absent, which is how HttpClient decides to add its default; a header set to "" is
    // not null and suppresses it.
    QByteArray headerValue(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

} // namespace vanti
