#pragma once

#include "core/ai/AIService.h"
#include "core/platform/LifetimeToken.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace vanti::prepared_request {

// Fills in the rest of a request (its messages, from rows read on the UI thread); runs on the
// worker, so it must own everything it reads.
using Completion = std::function<void(AIChatRequest &)>;

// Builds a streamed request off the UI thread: `complete` (when set) and then the service's
// prepareStream() run on a worker, and the prepared request comes back here to be opened with
// openPreparedStream(). Nothing comes back when the owner behind `alive` went away meanwhile:
// the caller then ends quietly and opens no request. The service stays alive for the work.
QCoro::Task<std::optional<AIService::PreparedStream>>
prepareOnWorker(std::shared_ptr<AIService> service, AIChatRequest request,
                LifetimeToken::Guard alive, Completion complete = {});

} // namespace vanti::prepared_request
