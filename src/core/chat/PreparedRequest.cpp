/*
 * Runs the completion and then prepareStream() in one worker job that owns the request and shares
 * the service, then passes the result on if the owner is still there.
 */
#include "core/chat/PreparedRequest.h"

#include "core/platform/Worker.h"

namespace vanti::prepared_request {

QCoro::Task<std::optional<AIService::PreparedStream>>
prepareOnWorker(std::shared_ptr<AIService> service, AIChatRequest request,
                LifetimeToken::Guard alive, Completion complete)
{
    auto preparing = worker::run([service, request = std::move(request),
                                  complete = std::move(complete)]() mutable {
        if (complete)
            complete(request);
        return service->prepareStream(std::move(request));
    });
    AIService::PreparedStream prepared = co_await std::move(preparing);
    // The owner may go away during the wait, so the guard is checked after it.
    if (!alive)
        co_return std::nullopt;
    co_return std::move(prepared);
}

} // namespace vanti::prepared_request
