#pragma once

#include "core/net/HttpRequest.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

namespace vanti {

class HttpClient;

// Turns one spoken segment into text through the OpenAI-compatible transcription endpoint of
// an API config ("/audio/transcriptions"). The segment is encoded as WAV in memory and sent as
// a multipart form; nothing of the user's voice is written to disk.
class VoiceRecognitionService
{
public:
    VoiceRecognitionService();
    ~VoiceRecognitionService();
    VoiceRecognitionService(const VoiceRecognitionService &) = delete;
    VoiceRecognitionService &operator=(const VoiceRecognitionService &) = delete;

    // The recognised text (empty when the service heard nothing). Throws VantiError "Voice data
    // empty" for no samples, and for every later failure "语音识别出错: " followed by the
    // failure's text ("Exception: 语音识别失败: 401 - <body>" for a refused request).
    QCoro::Task<QString> recognizeSpeech(std::vector<float> samples, Record apiConfig);
    // Ends a recognition in flight and refuses new ones.
    void dispose();

    // "asrApiUrl" when set, else "apiBaseUrl", followed by "/audio/transcriptions".
    static QString endpoint(const Record &apiConfig);
    // "asrApiKey" when set, else "apiKey".
    static QString apiKey(const Record &apiConfig);
    // The text fields after the file: "model" ("asrModel", else "whisper-1"), then each
    // name=value pair of "asrModelParams" (split at "&", pieces without "=" skipped, text after
    // a second "=" dropped, nothing decoded); a pair of a name already present replaces its
    // value in place.
    static QList<QPair<QString, QString>> formFields(const Record &apiConfig);
    // The multipart body: the WAV as the file "audio.wav" (application/octet-stream), then the
    // text fields, each part separated by `boundary`.
    static QByteArray multipartBody(const QByteArray &wav,
                                    const QList<QPair<QString, QString>> &fields,
                                    const QByteArray &boundary);
    // The whole request for the samples as they are sent (already prepared and encoded).
    static HttpRequest buildRequest(const QByteArray &wav, const Record &apiConfig);

private:
    std::shared_ptr<HttpClient> m_http;
};

} // namespace vanti
