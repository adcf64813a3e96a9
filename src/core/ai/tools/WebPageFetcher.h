#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

namespace vanti {

// Fetches one web page for the model. Unlike the shared HTTP client it follows redirects
// itself, so that every hop is checked: only http and https, and (unless allowed) no address
// on this machine or the local network, checked on the addresses the host name resolves to.
// The decoded body is capped.
class WebPageFetcher
{
public:
    struct Result
    {
        enum class Kind {
            Ok,             // any 2xx reply, body in `body`
            ConnectTimeout, // no reply headers within the time-out
            ReceiveTimeout, // the body stalled for the time-out
            Status,         // a status outside 200-299
            Connection,     // refused, unreachable, DNS failure
            Refused,        // a scheme or address this fetcher does not visit
            TooLarge,       // the body passed the cap
            Other,
        };
        Kind kind = Kind::Other;
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QString message;
    };

    static constexpr qint64 maxBodyBytes = 5 * 1024 * 1024;
    static constexpr int maxRedirects = 10;

    WebPageFetcher();
    ~WebPageFetcher();

    QCoro::Task<Result> fetch(QUrl url, int timeoutSeconds, bool allowLocalAddresses);

    // Loopback, private (RFC 1918, unique local), link-local, multicast, unspecified, carrier
    // grade NAT and broadcast addresses; IPv4-mapped IPv6 addresses count as their IPv4 form.
    static bool isLocalAddress(const QHostAddress &address);
    static bool isAllowedScheme(const QUrl &url);

private:
    QCoro::Task<Result> fetchOne(const QUrl &url, int timeoutMs);
    // Empty when the host may be visited, else the reason.
    QCoro::Task<QString> checkHost(const QUrl &url, bool allowLocalAddresses);

    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace vanti
