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
// up: a name not checked yet is refused, and its check starts on a worker, so that the page's
// later requests to it are decided on what it resolved to. prepare() checks the names a
// document mentions before the document loads, so that its own scripts, styles and pictures
// are known when it asks for them. Verdicts are kept for the guard's life (one page view).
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
    // Checks the hosts of these addresses that have no verdict yet; answers when every one has,
    // or after `maxWaitMs` at the latest (the checks go on, and answer the later requests).
    static constexpr int maxPrepareWaitMs = 5000;
    QCoro::Task<void> prepare(QList<QUrl> urls, int maxWaitMs = maxPrepareWaitMs);
    // Whether `url` goes to a host that was checked and may be reached (http and https only).
    // Safe on any thread.
    bool isCheckedAllowed(const QUrl &url) const;

    // The http and https addresses written in a text (a page's document), at most `max`.
    static QList<QUrl> addressesIn(const QString &text, int max = 64);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace vanti
