#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace vanti {

// One photo of a search: the addresses of its small and regular sizes, its description (or
// its alternative text) and its author's name; a missing field is empty.
struct FoundPhoto
{
    QString small;
    QString regular;
    QString description;
    QString user;
};

struct PhotoSearchReply
{
    enum class Outcome {
        Ok,     // status 200 with a result list
        Status, // the service answered with another status
        Failed, // no usable answer: no connection, time-out, a reply that is no result list
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;
    // Why it failed, without the request's address or the access key.
    QString error;
    QList<FoundPhoto> photos;
    qint64 total = 0;      // all matches, not only this page's
    qint64 totalPages = 0;

    bool ok() const { return outcome == Outcome::Ok; }
};

// The image search service's photo search ("/search/photos", the access key as "client_id").
// Parameters are encoded, the connection times out (15 s to connect, 30 s without data), and
// the access key shows in no log line and no error text.
class PhotoSearchClient
{
public:
    // The service's address: the stored override of the image search base address, else the
    // public https one.
    static QUrl configuredBaseUrl();

    explicit PhotoSearchClient(QUrl baseUrl = configuredBaseUrl());

    // The query string holds, in this order, "page", "per_page" and "lang" (each when given),
    // "query" (as given, blanks included) and "client_id". Never throws.
    QCoro::Task<PhotoSearchReply> search(QString query, QString accessKey, int page = 1,
                                         std::optional<int> perPage = std::nullopt,
                                         std::optional<QString> lang = std::nullopt) const;

private:
    QUrl m_baseUrl;
};

} // namespace vanti
