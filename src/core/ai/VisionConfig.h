#pragma once

#include "core/platform/Json.h"

#include <optional>

namespace vanti {

// The API config for a model call with pictures, shared by every caller that sends images (a
// chat turn, a live page's request, the live page editor).
class VisionConfig
{
public:
    VisionConfig() = delete;

    // The API config with "chatModel" replaced by "visionModel", and the base URL, key and
    // provider by "visionApiUrl", "visionApiKey" and "visionApiSpec" where those are non-empty
    // texts. None when the config names no vision model.
    static std::optional<Record> of(const Record &apiConfig);
};

} // namespace vanti
