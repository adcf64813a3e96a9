#pragma once

#include "core/ai/AIServiceFactory.h"
#include "core/ai/openai/OpenAIClient.h"

#include <memory>

namespace vanti {

// Builds the OpenAI-compatible client the role editor generates images with.
class OpenAIClientFactory
{
public:
    // Key: "imageApiKey", else "apiKey"; base URL: "imageApiUrl", else "apiBaseUrl", else the
    // OpenAI default; trailing slashes removed. "default" has no special meaning here. Its
    // replies are bounded as the AI replies are (the limits' reply size, kMaxAiReplyBytes
    // unless set).
    static std::shared_ptr<OpenAIClient> createImageClient(const Record &config,
                                                           const AIRequestLimits &limits = {});
};

} // namespace vanti
