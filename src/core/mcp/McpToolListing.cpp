#include "core/mcp/McpToolListing.h"

#include <chrono>
#include <qcoro/qcorosignal.h>

namespace vanti {

QCoro::Task<void> McpToolListing::drive(std::shared_ptr<McpToolListing> state, std::shared_ptr<McpClient> client)
{
    try {
        auto listing = client->listTools();
        state->m_tools = co_await listing;
    } catch (...) {
        state->m_error = std::current_exception();
    }
    state->m_done = true;
    Q_EMIT state->finished();
}

std::shared_ptr<McpToolListing> McpToolListing::start(std::shared_ptr<McpClient> client, int timeoutMs)
{
    auto state = std::make_shared<McpToolListing>();
    state->m_deadline = QDeadlineTimer(std::max(0, timeoutMs));
    // Detached: it keeps the state and the client alive until the request is over.
    drive(state, std::move(client));
    return state;
}

QCoro::Task<std::optional<QList<McpToolInfo>>> McpToolListing::wait(std::shared_ptr<McpToolListing> listing)
{
    // The deadline decides, not the timer: a coarse timer may wake a little early.
    while (!listing->m_done && !listing->m_deadline.hasExpired()) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(1, listing->m_deadline.remainingTime()));
        auto waiting = qCoro(listing.get(), &McpToolListing::finished, left);
        co_await waiting;
    }
    if (!listing->m_done)
        co_return std::nullopt;
    if (listing->m_error)
        std::rethrow_exception(listing->m_error);
    // A copy for each caller: what co_return is given is moved from.
    QList<McpToolInfo> tools = listing->m_tools;
    co_return tools;
}

QCoro::Task<std::optional<QList<McpToolInfo>>> McpToolListing::listWithin(std::shared_ptr<McpClient> client,
                                                                          int timeoutMs)
{
    auto waiting = wait(start(std::move(client), timeoutMs));
    co_return co_await std::move(waiting);
}

} // namespace vanti
