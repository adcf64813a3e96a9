#pragma once

#include "core/net/HttpClient.h"
#include "core/net/HttpRequest.h"
#include "core/platform/Json.h"

#include <QString>

namespace vanti {

// What differs between the senders of a speech request.
struct SpeechRequestOptions
{
    bool acceptMpeg = false;        // "Accept: audio/mpeg"
    bool mp3ResponseFormat = false; // "response_format": "mp3" last, over any parameter
};

// The request to an OpenAI-compatible speech endpoint ("/audio/speech") for one text, as the
// read-aloud service, the voice call and live pages send it.
class SpeechRequest
{
public:
    using Options = SpeechRequestOptions;

    // The config's "speechApiUrl" when set, else its "apiBaseUrl" (missing: empty).
    static QString baseUrl(const Record &apiConfig);
    // The config's "speechApiKey" when set, else its "apiKey".
    static QString apiKey(const Record &apiConfig);

    // {"model", "input", every top-level entry of the typed model parameters, then of the typed
    // language parameters, ["response_format": "mp3"]}: later entries replace earlier ones of
    // the same name, so the role's parameters win and a nested object is replaced whole. Throws
    // VantiError when a parameter text is malformed.
    static Record body(const Record &apiConfig, const Record &roleConfig, const QString &input,
                       const Options &options = {});

    // The speech client's limits: connect 30 s, idle 60 s, replies up to 64 MiB (no audio of
    // one message is larger), so a provider that never answers fails the request.
    static HttpClientOptions httpOptions();
    // "Speech synthesis failed: " in the user's language, before a failure's text.
    static QString failurePrefix();

    static HttpRequest build(const Record &apiConfig, const Record &roleConfig,
                             const QString &input, const Options &options = {});
};

} // namespace vanti
