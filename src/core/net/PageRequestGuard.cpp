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
#include <deque>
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

// What a check found; Pending while it runs.
enum class Found : quint8
{
    Pending,
    Allowed,
    Refused,
    Unresolved,
};

Found foundBy(const CheckedRequest::HostVerdict &verdict)
{
    if (verdict.refusal.isEmpty())
        return Found::Allowed;
    return verdict.unresolved ? Found::Unresolved : Found::Refused;
}

// An address or a local name is decided without a look-up.
bool decidedAtOnce(const QString &host)
{
    return CheckedRequest::literalAddress(host) || CheckedRequest::isLocalName(host);
}

} // namespace

struct PageRequestGuard::State
{
    CheckedRequest::Network network;
    mutable QMutex mutex;
    // What is known per host and port.
    QHash<QString, Found> verdicts;
    // The keys of the decided verdicts, oldest first.
    std::deque<QString> decided;
    // Checks queued or running.
    int pending = 0;

    // Takes a check of `key` on, unless the page has as many under way as it may. Under the
    // lock.
    bool reserve(const QString &key)
    {
        if (pending >= maxPendingChecks)
            return false;
        ++pending;
        if (!verdicts.contains(key))
            verdicts.insert(key, Found::Pending);
        return true;
    }

    void check(const HostToCheck &item)
    {
        const Found found = foundBy(CheckedRequest::checkHostNow(network, item.host, item.port));
        const QString key = hostKey(item.host, item.port);
        QMutexLocker lock(&mutex);
        --pending;
        const auto it = verdicts.constFind(key);
        if (it == verdicts.cend() || *it == Found::Pending)
            decided.push_back(key);
        verdicts.insert(key, found);
        while (decided.size() > size_t(maxVerdicts)) {
            verdicts.remove(decided.front());
            decided.pop_front();
        }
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
    if (decidedAtOnce(host))
        return CheckedRequest::checkHostNow(m_state->network, host, port).refusal.isEmpty();
    const QString key = hostKey(host, port);
    {
        QMutexLocker lock(&m_state->mutex);
        const auto it = m_state->verdicts.constFind(key);
        if (it != m_state->verdicts.cend())
            return *it == Found::Allowed;
        // Past the bound the name is refused unchecked: a later request asks again.
        if (!m_state->reserve(key))
            return false;
    }
    // Refused for now; the page's next request to it gets the verdict.
    CheckedRequest::lookupPool().start(
        [state = m_state, item = HostToCheck{host, port}] { state->check(item); });
    return false;
}

PageRequestGuard::Verdict PageRequestGuard::verdictOf(const QUrl &url) const
{
    if (!CheckedRequest::isAllowedScheme(url) || url.host().isEmpty())
        return Verdict::Refused;
    const QString host = url.host();
    const int port = CheckedRequest::portOf(url);
    if (decidedAtOnce(host)) {
        return CheckedRequest::checkHostNow(m_state->network, host, port).refusal.isEmpty()
                   ? Verdict::Allowed
                   : Verdict::Refused;
    }
    QMutexLocker lock(&m_state->mutex);
    switch (m_state->verdicts.value(hostKey(host, port), Found::Pending)) {
    case Found::Allowed: return Verdict::Allowed;
    case Found::Refused: return Verdict::Refused;
    case Found::Pending:
    case Found::Unresolved: break;
    }
    return Verdict::Unchecked;
}

QCoro::Task<void> PageRequestGuard::prepare(QList<QUrl> urls, int maxWaitMs)
{
    auto hosts = std::make_shared<std::vector<HostToCheck>>();
    {
        QSet<QString> seen;
        QMutexLocker lock(&m_state->mutex);
        for (const QUrl &url : std::as_const(urls)) {
            const QString host = url.host();
            if (!CheckedRequest::isAllowedScheme(url) || host.isEmpty() || decidedAtOnce(host))
                continue;
            const int port = CheckedRequest::portOf(url);
            const QString key = hostKey(host, port);
            // A check under way (started by a request) is made again here, to be awaited.
            const auto it = m_state->verdicts.constFind(key);
            if ((it != m_state->verdicts.cend() && *it != Found::Pending) || seen.contains(key))
                continue;
            if (!m_state->reserve(key))
                break;
            seen.insert(key);
            hosts->push_back(HostToCheck{host, port});
        }
    }
    if (hosts->empty())
        co_return;
    // The names are looked up side by side on the look-up threads; each verdict is kept as it
    // comes, also after the wait below has given up (the look-ups hold what they need).
    QFuture<void> checking =
        QtConcurrent::map(&CheckedRequest::lookupPool(), *hosts,
                          [state = m_state, hosts](const HostToCheck &item) { state->check(item); });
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
