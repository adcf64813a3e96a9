#include "core/net/PageRequestGuard.h"

#include <QCoroSignal>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>
#include <chrono>
#include <optional>
#include <vector>

namespace vanti {

namespace {

// The key of a verdict: the rule depends on the port as well as the host.
QString hostKey(const QString &host, int port)
{
    return host.toLower() + QLatin1Char(' ') + QString::number(port);
}

struct HostToCheck
{
    QString host;
    int port = 0;
};

} // namespace

struct PageRequestGuard::State
{
    CheckedRequest::Network network;
    mutable QMutex mutex;
    // A verdict per host and port; no value while its check runs.
    QHash<QString, std::optional<bool>> verdicts;

    void record(const QString &host, int port, bool allowed)
    {
        QMutexLocker lock(&mutex);
        verdicts.insert(hostKey(host, port), allowed);
    }
};

PageRequestGuard::PageRequestGuard(CheckedRequest::Network network)
    : m_state(std::make_shared<State>())
{
    m_state->network = std::move(network);
}

PageRequestGuard::~PageRequestGuard() = default;

bool PageRequestGuard::allows(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (!CheckedRequest::isAllowedScheme(url))
        return false;
    const QString host = url.host();
    if (host.isEmpty())
        return false;
    const int port = CheckedRequest::portOf(url);
    // An address or a local name is decided without a lookup.
    if (CheckedRequest::literalAddress(host) || CheckedRequest::isLocalName(host))
        return CheckedRequest::checkHostNow(m_state->network, host, port).refusal.isEmpty();
    const QString key = hostKey(host, port);
    {
        QMutexLocker lock(&m_state->mutex);
        const auto it = m_state->verdicts.constFind(key);
        if (it != m_state->verdicts.cend())
            return it->value_or(false);
        m_state->verdicts.insert(key, std::nullopt);
    }
    // Refused for now; the page's next request to it gets the verdict.
    QThreadPool::globalInstance()->start([state = m_state, host, port] {
        state->record(host, port,
                      CheckedRequest::checkHostNow(state->network, host, port).refusal.isEmpty());
    });
    return false;
}

bool PageRequestGuard::isCheckedAllowed(const QUrl &url) const
{
    if (!CheckedRequest::isAllowedScheme(url) || url.host().isEmpty())
        return false;
    const QString host = url.host();
    const int port = CheckedRequest::portOf(url);
    if (CheckedRequest::literalAddress(host) || CheckedRequest::isLocalName(host))
        return CheckedRequest::checkHostNow(m_state->network, host, port).refusal.isEmpty();
    QMutexLocker lock(&m_state->mutex);
    return m_state->verdicts.value(hostKey(host, port)).value_or(false);
}

QCoro::Task<void> PageRequestGuard::prepare(QList<QUrl> urls, int maxWaitMs)
{
    auto hosts = std::make_shared<std::vector<HostToCheck>>();
    {
        QSet<QString> seen;
        QMutexLocker lock(&m_state->mutex);
        for (const QUrl &url : std::as_const(urls)) {
            const QString host = url.host();
            if (!CheckedRequest::isAllowedScheme(url) || host.isEmpty() ||
                CheckedRequest::literalAddress(host) || CheckedRequest::isLocalName(host))
                continue;
            const int port = CheckedRequest::portOf(url);
            const QString key = hostKey(host, port);
            // A check under way (started by a request) is made again here, to be awaited.
            const auto it = m_state->verdicts.constFind(key);
            if ((it != m_state->verdicts.cend() && it->has_value()) || seen.contains(key))
                continue;
            seen.insert(key);
            hosts->push_back(HostToCheck{host, port});
        }
    }
    if (hosts->empty())
        co_return;
    // The names are looked up side by side on workers; each verdict is kept as it comes, also
    // after the wait below has given up (the lookups hold what they need).
    QFuture<void> checking = QtConcurrent::map(*hosts, [state = m_state, hosts](HostToCheck &item) {
        state->record(
            item.host, item.port,
            CheckedRequest::checkHostNow(state->network, item.host, item.port).refusal.isEmpty());
    });
    if (checking.isFinished())
        co_return;
    // A resolver that does not answer holds nothing up for longer than this: what is still
    // unknown then is refused until its check answers.
    QFutureWatcher<void> watcher;
    watcher.setFuture(checking);
    if (!checking.isFinished()) {
        auto finishing =
            qCoro(&watcher, &QFutureWatcher<void>::finished, std::chrono::milliseconds(maxWaitMs));
        co_await std::move(finishing);
    }
}

QList<QUrl> PageRequestGuard::addressesIn(const QString &text, int max)
{
    static const QRegularExpression address(QStringLiteral(R"(https?://[^\s"'<>()\\`{}|^]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QList<QUrl> urls;
    QSet<QString> hosts;
    auto matches = address.globalMatch(text);
    while (matches.hasNext() && urls.size() < max) {
        const QUrl url(matches.next().captured(0));
        if (!url.isValid() || url.host().isEmpty())
            continue;
        const QString key = hostKey(url.host(), CheckedRequest::portOf(url));
        if (hosts.contains(key))
            continue;
        hosts.insert(key);
        urls << url;
    }
    return urls;
}

} // namespace vanti
