#pragma once

#include "core/net/CheckedRequest.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

namespace vanti {

// Decides at once on each request a web page makes itself (the engine asks and waits for the
// answer), by CheckedRequest's rule: http and https (and data and blob, which stay inside the
// page), to a host whose every address is outside this machine and the local network. What a
// name stands for is not known at once, and the engine must not be held while it is looked
// up: a name not checked yet is refused, and its check starts on a look-up thread
// (CheckedRequest::lookupPool()), so that the page's later requests to it are decided on what
// it resolved to. prepare() checks the names a document mentions before the document loads,
// so that its own scripts, styles and pictures are known when it asks for them. A page holds
// at most maxPendingChecks checks at once (a new name past it is refused without a check, and
// checked when the page asks for it again later), and the guard keeps maxVerdicts verdicts
// (past it the oldest goes, and its host is checked again when asked for); otherwise a verdict
// holds for the guard's life (one page view). The engine looks a name up again to connect, so
// a name whose answer changes after its check (DNS rebinding) is not caught.
class PageRequestGuard
{
public:
    explicit PageRequestGuard(CheckedRequest::Network network = CheckedRequest::systemNetwork());
    ~PageRequestGuard();
    PageRequestGuard(const PageRequestGuard &) = delete;
    PageRequestGuard &operator=(const PageRequestGuard &) = delete;

    // Whether the page may request `url` now. Never waits: a name without a verdict yet is
    // refused (and checked meanwhile). Safe on any thread.
    bool allows(const QUrl &url);
    // Checks of names under way at once, per guard (page view), and verdicts kept.
    static constexpr int maxPendingChecks = 64;
    static constexpr int maxVerdicts = 1024;
    // Checks the hosts of these addresses that have no verdict yet (as many as the bound on
    // pending checks leaves room for); answers when every one has, or after `maxWaitMs` at the
    // latest (the checks go on, and answer the later requests).
    static constexpr int maxPrepareWaitMs = 5000;
    QCoro::Task<void> prepare(QList<QUrl> urls, int maxWaitMs = maxPrepareWaitMs);
    // What is known of the host of an http or https address: allowed, refused (this machine
    // or the local network), or unchecked (its name did not resolve, or its check has not
    // answered). Any other address is refused. Safe on any thread.
    enum class Verdict
    {
        Allowed,
        Refused,
        Unchecked,
    };
    Verdict verdictOf(const QUrl &url) const;

    // The http and https addresses written in a text (a page's document), at most `max`.
    static QList<QUrl> addressesIn(const QString &text, int max = maxPendingChecks);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace vanti
