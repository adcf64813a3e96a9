/*
 * Derives the config for a call with pictures from a copy of the API config, so entries without a
 * vision counterpart carry over unchanged.
 */
#include "core/ai/VisionConfig.h"

#include "core/ai/ContextRows.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// The value as a non-empty text, or nothing.
std::optional<QString> nonEmptyText(const Record &map, const char *key)
{
    if (!context_rows::hasMember(map, key))
        return std::nullopt;
    const QString text = context_rows::textAt(map, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

std::optional<Record> VisionConfig::of(const Record &apiConfig)
{
    const std::optional<QString> model = nonEmptyText(apiConfig, "visionModel");
    if (!model)
        return std::nullopt;
    Record config = apiConfig;
    config["chatModel"] = toStd(*model);
    const std::pair<const char *, const char *> keys[] = {{"visionApiUrl", "apiBaseUrl"},
                                                          {"visionApiKey", "apiKey"},
                                                          {"visionApiSpec", "apiSpec"}};
    // A missing or empty vision entry leaves the chat value in the copy: with only visionModel
    // set, the call keeps the chat apiBaseUrl, apiKey and apiSpec.
    for (const auto &[from, to] : keys) {
        if (const auto value = nonEmptyText(apiConfig, from))
            config[to] = toStd(*value);
    }
    return config;
}

} // namespace vanti
