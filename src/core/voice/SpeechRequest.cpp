/*
 * Assembles the HTTP request for one speech synthesis from an API config, a role config and the
 * input text. build() joins the address, the JSON body and the headers; body() lays the typed
 * parameters of the config and then of the role over the model and input. It holds no state and
 * sends nothing itself.
 */
#include "core/voice/SpeechRequest.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/voice/SpeechParams.h"

namespace vanti {

namespace {

// Assigns member by member without merging nested objects. With "voice=a&speed=1" from the model
// and then "voice=b" from the role, the body ends with voice "b" and speed 1.
void mergeTopLevel(Record &body, const Record &params)
{
    for (auto it = params.begin(); it != params.end(); ++it)
        body[it.key()] = it.value();
}

} // namespace

QString SpeechRequest::baseUrl(const Record &apiConfig)
{
    const QString speech = json::getString(apiConfig, "speechApiUrl");
    return speech.isEmpty() ? json::getString(apiConfig, "apiBaseUrl") : speech;
}

QString SpeechRequest::apiKey(const Record &apiConfig)
{
    const QString speech = json::getString(apiConfig, "speechApiKey");
    return speech.isEmpty() ? json::getString(apiConfig, "apiKey") : speech;
}

Record SpeechRequest::body(const Record &apiConfig, const Record &roleConfig, const QString &input,
                           const Options &options)
{
    Record body = Record::object();
    body["model"] = json::valueOrNull(apiConfig, "speechModel");
    body["input"] = toStd(input);
    // Merged after model and input, so a parameter named "input" or "model" replaces the value set
    // above.
    mergeTopLevel(body, SpeechParams::convertMapValuesToAppropriateTypes(
                            SpeechParams::parse(json::getString(apiConfig, "speechModelParams"))));
    mergeTopLevel(body, SpeechParams::convertMapValuesToAppropriateTypes(
                            SpeechParams::parse(json::getString(roleConfig, "language_params"))));
    if (options.mp3ResponseFormat) {
        // Last, so that it replaces a parameter of that name.
        body.erase("response_format");
        body["response_format"] = "mp3";
    }
    return body;
}

HttpClientOptions SpeechRequest::httpOptions()
{
    constexpr qint64 maxAudioBytes = 64LL * 1024 * 1024;
    // The values are positional and the first two are milliseconds, so their order must follow the
    // fields of HttpClientOptions.
    return HttpClientOptions{30'000, 60'000, {}, maxAudioBytes};
}

QString SpeechRequest::failurePrefix()
{
    return T::pick("语音合成失败：", "Speech synthesis failed: ");
}

HttpRequest SpeechRequest::build(const Record &apiConfig, const Record &roleConfig,
                                 const QString &input, const Options &options)
{
    // The path is joined to the base as plain text, so the base must supply everything before it.
    // body() may throw here, before a request exists.
    HttpRequest request = HttpRequest::post(QUrl(baseUrl(apiConfig) + QStringLiteral("/audio/speech")),
                                            json::dumpUtf8(body(apiConfig, roleConfig, input, options)));
    request.header("Authorization", "Bearer " + apiKey(apiConfig).toUtf8());
    if (options.acceptMpeg)
        request.header("Accept", "audio/mpeg");
    return request;
}

} // namespace vanti
