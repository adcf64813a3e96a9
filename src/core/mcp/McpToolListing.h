#pragma once

#include "core/mcp/McpClient.h"

#include <QDeadlineTimer>
#include <QObject>
#include <exception>
#include <memory>
#include <optional>

namespace vanti {

// One tool listing of one server, which its callers wait for only so long: the time limit is
// the listing's own, counted from its start, so a caller that joins a listing under way waits
// no longer than the one that started it. When the time runs out the callers go on without the
// tools and the request finishes on its own in the background.
class McpToolListing : public QObject
{
    Q_OBJECT
public:
    // Starts listing the tools through `client`; the listing keeps the client alive until the
    // request is over.
    static std::shared_ptr<McpToolListing> start(std::shared_ptr<McpClient> client, int timeoutMs);
    // The tools, or nullopt when the listing's time ran out first. Throws what the listing
    // throws when it fails in time.
    static QCoro::Task<std::optional<QList<McpToolInfo>>> wait(std::shared_ptr<McpToolListing> listing);
    // start() and wait() in one.
    static QCoro::Task<std::optional<QList<McpToolInfo>>> listWithin(std::shared_ptr<McpClient> client,
                                                                     int timeoutMs);

    bool isDone() const { return m_done; }
    // Neither done nor past its time: a caller who asks now may still get the tools.
    bool isUnderWay() const { return !m_done && !m_deadline.hasExpired(); }

Q_SIGNALS:
    void finished();

private:
    static QCoro::Task<void> drive(std::shared_ptr<McpToolListing> state, std::shared_ptr<McpClient> client);

    QDeadlineTimer m_deadline;
    bool m_done = false;
    QList<McpToolInfo> m_tools;
    std::exception_ptr m_error;
};

} // namespace vanti
