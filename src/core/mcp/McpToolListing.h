#pragma once

#include "core/mcp/McpClient.h"

#include <QObject>
#include <exception>
#include <memory>
#include <optional>

namespace vanti {

// One tool listing that the caller waits for only so long: when the time runs out the caller
// goes on without the tools and the request finishes on its own in the background.
class McpToolListing : public QObject
{
    Q_OBJECT
public:
    // The tools, or nullopt when `timeoutMs` passed first. Throws what the listing throws when
    // it fails in time.
    static QCoro::Task<std::optional<QList<McpToolInfo>>> listWithin(std::shared_ptr<McpClient> client,
                                                                     int timeoutMs);

Q_SIGNALS:
    void finished();

private:
    static QCoro::Task<void> drive(std::shared_ptr<McpToolListing> state, std::shared_ptr<McpClient> client);

    bool m_done = false;
    QList<McpToolInfo> m_tools;
    std::exception_ptr m_error;
};

} // namespace vanti
