#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vanti {

// Fetches one web page for the model. Unlike the shared HTTP client it follows redirects
// itself, so that every hop is checked: only http and https, and (unless allowed) no address
// on this machine or the local network, checked on the addresses the host name resolves to.
// The check fails closed: a name that does not resolve is refused, and the connection goes to
// the address that was checked, so that the name cannot resolve elsewhere in between (DNS
// rebinding). The decoded body is capped.
class WebPageFetcher
{
public:
    // How names are resolved and which addresses are refused; tests replace both.
    struct Network
    {
        // The addresses of a host name; empty when it does not resolve. Blocking: it is called
        // on a worker thread.
        std::function<QList<QHostAddress>(const QString &host)> resolve;
        // Whether an address (and port) may not be fetched when local addresses are not allowed.
        std::function<bool(const QHostAddress &address, int port)> isRefused;
    };
    static Network systemNetwork();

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

    explicit WebPageFetcher(Network network = systemNetwork());
    ~WebPageFetcher();

    QCoro::Task<Result> fetch(QUrl url, int timeoutSeconds, bool allowLocalAddresses);

    // Loopback, private (RFC 1918, unique local), link-local, multicast, unspecified, carrier
    // grade NAT and broadcast addresses; IPv4-mapped IPv6 addresses count as their IPv4 form.
    static bool isLocalAddress(const QHostAddress &address);
    static bool isAllowedScheme(const QUrl &url);

private:
    struct Checked
    {
        QString refusal;                  // empty when the host may be visited
        std::optional<QHostAddress> pinned; // the checked address to connect to
    };
    // `pinned`: connect to this address, with the URL's host name for Host and the
    // certificate check.
    QCoro::Task<Result> fetchOne(const QUrl &url, int timeoutMs,
                                 std::optional<QHostAddress> pinned);
    QCoro::Task<Checked> checkHost(const QUrl &url, bool allowLocalAddresses);

    Network m_network;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace vanti
