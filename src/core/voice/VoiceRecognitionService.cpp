/*
 * Turns recorded speech samples into text through one HTTP exchange. recognizeSpeech drives the
 * path: it encodes the samples as WAV, has buildRequest join address, key and form body, awaits
 * the client, then checks transport, status and JSON in that order. The static helpers work from
 * their arguments alone, so the client is the only state; the destructor and dispose both close
 * it. A failure at any step comes out as an exception, so a returned empty string means the
 * service answered with empty text.
 */
#include "core/voice/VoiceRecognitionService.h"

#include "core/net/HttpClient.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/voice/AudioUtils.h"

#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace vanti {

namespace {

// Serves as both the connect and the idle timeout, so it does not limit the length of the whole
// exchange.
constexpr int recognitionTimeoutMs = 30'000;
// A transcription is a short JSON text; anything far larger is not an answer.
constexpr qint64 maxReplyBytes = 8 * 1024 * 1024;

// An empty override counts as unset, so clearing the special speech setting brings the general one
// back.
QString settingOr(const Record &apiConfig, std::string_view key, std::string_view fallbackKey)
{
    const QString value = json::getString(apiConfig, key);
    return value.isEmpty() ? json::getString(apiConfig, fallbackKey) : value;
}

// A field name goes inside a quoted header parameter: quotes and line breaks are escaped as
// browsers do, so that a name from the user's settings cannot end the header or the part.
QByteArray quotedName(const QString &name)
{
    QByteArray out = name.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

QByteArray newBoundary()
{
    // Four 32-bit words become 32 hex digits. The WAV is not searched for the boundary, so only
    // this randomness keeps the two from colliding; hex digits also need no quoting in the header.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray raw(reinterpret_cast<const char *>(words), sizeof(words));
    return "----vanti-form-" + raw.toHex();
}

const char *httpErrorKind(HttpError::Kind kind)
{
    // Without a default label a compiler can warn when a new kind is added; the return below
    // covers values outside the enum.
    switch (kind) {
    case HttpError::Kind::None: return "none";
    case HttpError::Kind::Connection: return "connection";
    case HttpError::Kind::Timeout: return "timeout";
    case HttpError::Kind::Status: return "status";
    case HttpError::Kind::Incomplete: return "incomplete";
    case HttpError::Kind::Closed: return "closed";
    case HttpError::Kind::TooLarge: return "too large";
    }
    return "unknown";
}

} // namespace

VoiceRecognitionService::VoiceRecognitionService()
{
    HttpClientOptions options;
    options.connectTimeoutMs = recognitionTimeoutMs;
    options.idleTimeoutMs = recognitionTimeoutMs;
    options.maxBodyBytes = maxReplyBytes;
    // Shared, so that a recognition in flight can hold its own reference to the client.
    m_http = std::make_shared<HttpClient>(options);
}

VoiceRecognitionService::~VoiceRecognitionService()
{
    m_http->close();
}

void VoiceRecognitionService::dispose()
{
    m_http->close();
}

QString VoiceRecognitionService::endpoint(const Record &apiConfig)
{
    return settingOr(apiConfig, "asrApiUrl", "apiBaseUrl") + QStringLiteral("/audio/transcriptions");
}

QString VoiceRecognitionService::apiKey(const Record &apiConfig)
{
    return settingOr(apiConfig, "asrApiKey", "apiKey");
}

QList<QPair<QString, QString>> VoiceRecognitionService::formFields(const Record &apiConfig)
{
    QList<QPair<QString, QString>> fields;
    const QString model = json::getString(apiConfig, "asrModel");
    // The model goes in first, so a "model" pair in the parameters overrides it without moving it:
    // "language=en&model=m2&language=de" gives model=m2, then language=de.
    fields.append({QStringLiteral("model"), model.isEmpty() ? QStringLiteral("whisper-1") : model});
    const QString params = json::getString(apiConfig, "asrModelParams");
    // An empty parameter string splits into one empty piece, which the check for "=" skips.
    for (const QString &piece : params.split(QLatin1Char('&'))) {
        if (!piece.contains(QLatin1Char('=')))
            continue;
        // The "=" found above guarantees at least two parts, so both at() calls are in range.
        const QStringList parts = piece.split(QLatin1Char('='));
        const QString &name = parts.at(0);
        const QString &value = parts.at(1);
        auto existing = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto &field) { return field.first == name; });
        if (existing != fields.end())
            existing->second = value;
        else
            fields.append({name, value});
    }
    return fields;
}

QByteArray VoiceRecognitionService::multipartBody(const QByteArray &wav,
                                                  const QList<QPair<QString, QString>> &fields,
                                                  const QByteArray &boundary)
{
    QByteArray body;
    // The 512 bytes are only a guess for headers and fields; longer ones make the array grow.
    body.reserve(wav.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += wav;
    // This line break belongs to the next delimiter and not to the audio; without it the boundary
    // would not be recognised.
    body += "\r\n";
    for (const auto &[name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + quotedName(name) + "\"\r\n\r\n";
        // Only names are escaped: a value is the content of its part and goes out as plain UTF-8.
        body += value.toUtf8();
        body += "\r\n";
    }
    // The two extra dashes mark the end of the form.
    body += "--" + boundary + "--\r\n";
    return body;
}

HttpRequest VoiceRecognitionService::buildRequest(const QByteArray &wav, const Record &apiConfig)
{
    // Body and Content-Type header must carry the same boundary, so it is made once here; the
    // header names it without the leading dashes.
    const QByteArray boundary = newBoundary();
    HttpRequest request =
        HttpRequest::post(QUrl(endpoint(apiConfig)), multipartBody(wav, formFields(apiConfig), boundary),
                          "multipart/form-data; boundary=" + boundary);
    request.header("Authorization", "Bearer " + apiKey(apiConfig).toUtf8());
    return request;
}

QCoro::Task<QString> VoiceRecognitionService::recognizeSpeech(std::vector<float> samples,
                                                              Record apiConfig)
{
    // Stands before the try block, so this message reaches the caller without the prefix added
    // below.
    if (samples.empty())
        throw VantiError(T::pick("语音数据为空", "Voice data empty"));
    // The peak is only logged; a value near 0 points to a silent input.
    float peak = 0;
    for (const float s : samples)
        peak = std::max(peak, std::abs(s));
    qCInfo(lcVoice) << "Recognising" << samples.size() << "samples, peak" << peak;

    // This copy keeps the client alive if the service is destroyed while the coroutine waits.
    // Nothing after the wait touches a member, and the arguments are taken by value for the same
    // reason.
    const std::shared_ptr<HttpClient> http = m_http;
    try {
        // Counted now because the samples are moved away on the next line.
        const qsizetype count = qsizetype(samples.size());
        const QByteArray wav = AudioUtils::float32ToWav(AudioUtils::analyzeSamples(std::move(samples)));
        // A WAV no longer than its header holds no sample.
        if (wav.size() <= AudioUtils::wavHeaderBytes)
            throw VantiError(T::pick("WAV文件创建失败或为空", "WAV file creation failed or empty"));
        const HttpRequest request = buildRequest(wav, apiConfig);
        qCInfo(lcVoice).nospace() << "Recognition request to " << request.url.toString()
                                  << ", fields " << formFields(apiConfig) << ", " << wav.size()
                                  << " bytes of WAV, "
                                  << double(count) / AudioUtils::sampleRate << " s";
        auto fetching = http->fetch(request);
        const HttpResponse response = co_await std::move(fetching);
        // A status error passes through here, so that the next check can report the code together
        // with the body, which usually says why the service refused.
        if (response.error && response.error.kind != HttpError::Kind::Status) {
            qCWarning(lcVoice) << "Recognition transport error:" << httpErrorKind(response.error.kind)
                               << response.error.message << "reply status" << response.status
                               << "POST" << request.url.toString();
            throw VantiError(response.error.message);
        }
        // Any code but 200 is a failure, other 2xx codes included.
        if (response.status != 200) {
            throw VantiError(QStringLiteral("语音识别失败: %1 - %2")
                                 .arg(response.status)
                                 .arg(QString::fromUtf8(response.body)));
        }
        // The order matters: "text" is looked up only in an object and read only when present. An
        // empty string is accepted.
        const std::optional<Record> reply = json::tryParse(response.body);
        if (!reply || !reply->is_object() || !reply->contains("text") || !(*reply)["text"].is_string())
            throw VantiError(T::pick("识别结果中没有文本", "The recognition reply holds no text"));
        co_return json::getString(*reply, "text");
    } catch (const std::exception &e) {
        // The exceptions thrown inside the block land here too, so each gets the prefix exactly
        // once.
        qCWarning(lcVoice) << "Speech recognition failed:" << describeError(e);
        throw VantiError(QStringLiteral("语音识别出错: ") + exceptionText(e));
    }
}

} // namespace vanti
