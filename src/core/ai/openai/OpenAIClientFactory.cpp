/*
 * Chooses key and base URL from a configuration, the image settings before the general ones, and
 * builds a client from them.
 */
#include "core/ai/openai/OpenAIClientFactory.h"

#include "core/ai/ProviderEndpoints.h"

#include <QRegularExpression>

namespace vanti {

std::shared_ptr<OpenAIClient> OpenAIClientFactory::createImageClient(const Record &config,
                                                                     const AIRequestLimits &limits)
{
    QString key = json::getString(config, "imageApiKey");
    if (key.isEmpty())
        key = json::getString(config, "apiKey");
    QString url = json::getString(config, "imageApiUrl");
    if (url.isEmpty())
        url = json::getString(config, "apiBaseUrl");
    if (url.isEmpty())
        url = ProviderEndpoints::openai();
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    // Request paths begin with a slash, so "host/v1//" is cut to "host/v1" to keep the joined URL
    // free of doubled slashes.
    url.remove(trailingSlashes);
    return std::make_shared<OpenAIClient>(key, url, limits.httpOptions());
}

} // namespace vanti
