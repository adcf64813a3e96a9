#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QThreadPool;

namespace vanti {

// HTTP requests on behalf of outside content (a model's tool call, a page's script), which
// must not reach this machine or the local network. Only http and https; the host name is
// resolved and every address it gives is checked (unless local addresses are allowed); the
// check fails closed, as a name that does not resolve is refused, and the connection goes to
// the address that was checked, with the name in Host and for the certificate, so the name
// cannot resolve elsewhere in between (DNS rebinding). Redirects are followed here, hop by hop
// and each hop checked, for GET and HEAD only; other methods get the 3xx as it is. The body
// is capped and the time-out covers the wait for the headers (the look-up of the name
// included) and every stall of the body.
class CheckedRequest
{
public:
    // How names are resolved and which addresses are refused; tests replace both.
    struct Network
    {
        // The addresses of a host name; empty when it does not resolve. Blocking: it is called
        // on a worker thread.
        std::function<QList<QHostAddress>(const QString &host)> resolve;
        // Whether an address (and port) may not be reached when local addresses are not allowed.
        std::function<bool(const QHostAddress &address, int port)> isRefused;
    };
    static Network systemNetwork();

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method = "GET";
        QUrl url;
        Headers headers;
        QByteArray body;
        int timeoutMs = 30'000;
        qint64 maxBodyBytes = 5 * 1024 * 1024;
        bool allowLocalAddresses = false;
    };

    struct Result
    {
        enum class Kind {
            Ok,             // any 2xx reply
            ConnectTimeout, // no reply headers within the time-out (its look-up included)
            ReceiveTimeout, // the body stalled for the time-out
            Status,         // a status outside 200-299 (body and headers kept)
            Connection,     // refused, unreachable, DNS failure
            Refused,        // a scheme or address that is not visited
            TooLarge,       // the body passed the cap
            Cancelled,      // cancelAll() ended it
            Other,
        };
        Kind kind = Kind::Other;
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        // The refusal or failure; for a 3xx that was not followed, its Location.
        QString message;
        QUrl url; // of the last hop
        Headers headers;
    };

    static constexpr int maxRedirects = 10;

    explicit CheckedRequest(Network network = systemNetwork());
    ~CheckedRequest();
    CheckedRequest(const CheckedRequest &) = delete;
    CheckedRequest &operator=(const CheckedRequest &) = delete;

    QCoro::Task<Result> send(Request request);
    // Ends every request under way (they answer Cancelled) and every later one.
    void cancelAll();

    // Loopback, private (RFC 1918, unique local), link-local, multicast, unspecified, carrier
    // grade NAT and broadcast addresses, and every address of this machine's own interfaces
    // (isOwnAddress); IPv4-mapped IPv6 addresses count as their IPv4 form.
    static bool isLocalAddress(const QHostAddress &address);
    // Whether an address is one of this machine's own interfaces, as they stand now (read
    // again once the last reading is older than ownAddressesMaxAgeMs). A machine with a
    // public address answers on it as on loopback. Safe on any thread.
    static bool isOwnAddress(const QHostAddress &address);
    static constexpr qint64 ownAddressesMaxAgeMs = 1000;
    // The threads that blocking name look-ups wait on: a small pool of their own, so that a
    // resolver that is slow or a page that names many hosts never holds up the file and CPU
    // work of the shared pool.
    static QThreadPool &lookupPool();
    static bool isAllowedScheme(const QUrl &url);
    // The address a host is written as, in any form a browser reads as one: dotted, short
    // ("127.1"), one number ("2130706433"), hexadecimal or octal parts, IPv6 with or without
    // brackets, with or without a trailing dot; nothing for a name.
    static std::optional<QHostAddress> literalAddress(const QString &host);
    // The names that always mean this machine ("localhost" and below it), with or without a
    // trailing dot: browsers answer them without asking the resolver.
    static bool isLocalName(const QString &host);

    // What the rule answers for a host and port: `refusal` is empty when it may be reached,
    // and `addresses` then holds what the host stands for (the address itself, or every
    // address of the name). A name is resolved through `network`, so this blocks: call it on a
    // lookupPool() thread for a name. A name that does not resolve is refused, `unresolved`
    // then: nothing could be checked.
    struct HostVerdict
    {
        QString refusal;
        QList<QHostAddress> addresses;
        bool unresolved = false;
    };
    static HostVerdict checkHostNow(const Network &network, const QString &host, int port);
    // The port an http(s) address goes to.
    static int portOf(const QUrl &url);

private:
    struct Checked
    {
        QString refusal;                    // empty when the host may be visited
        std::optional<QHostAddress> pinned; // the checked address to connect to
        bool timedOut = false;              // the look-up did not answer by the deadline
    };
    struct Pending;
    QCoro::Task<Result> sendOne(const Request &request, std::optional<QHostAddress> pinned,
                                QDeadlineTimer headersDeadline);
    QCoro::Task<Checked> checkHost(const QUrl &url, bool allowLocalAddresses,
                                   QDeadlineTimer deadline);

    Network m_network;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
};

} // namespace vanti
