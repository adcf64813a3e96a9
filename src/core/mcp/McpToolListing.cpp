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

QCoro::Task<std::optional<QList<McpToolInfo>>> McpToolListing::listWithin(std::shared_ptr<McpClient> client,
                                                                          int timeoutMs)
{
    auto state = std::make_shared<McpToolListing>();
    // Detached: it keeps the state and the client alive until the request is over.
    drive(state, std::move(client));
    if (!state->m_done) {
        auto waiting = qCoro(state.get(), &McpToolListing::finished, std::chrono::milliseconds(timeoutMs));
        co_await waiting;
    }
    if (!state->m_done)
        co_return std::nullopt;
    if (state->m_error)
        std::rethrow_exception(state->m_error);
    co_return state->m_tools;
}

} // namespace vanti
