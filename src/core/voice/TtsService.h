#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>

namespace vanti {

// Turns one sentence of a voice-call reply into an MP3 file in the documents folder's
// "audio_cache" and answers its path; the call queues that path for playback. One service per
// call.
//
// Two ways of handling a reply: the standard way checks that the audio is MP3 and keeps it as
// "<key>.mp3", looked up again for the same sentence and voice; the fallback way keeps any reply
// unchecked as "fallback_<key>.mp3", never read back. The first failure of the standard way
// switches the service to the fallback way for the rest of the call.
//
// While the "vanti.voice" logging category has debug output on, a raw copy of every reply goes
// to "audio_debug" in the documents folder, for looking at what a provider sent.
class TtsService
{
public:
    // Connect 30 s, idle 60 s: a provider that never answers fails the sentence.
    explicit TtsService(HttpClientOptions http = defaultHttpOptions());
    ~TtsService();
    TtsService(const TtsService &) = delete;
    TtsService &operator=(const TtsService &) = delete;

    static HttpClientOptions defaultHttpOptions();

    // The path of an MP3 file of the sentence. Throws VantiError with the user's message on
    // failure. roleConfig is the chat's role config (an empty object when it has none).
    QCoro::Task<QString> generateAudio(QString text, Record apiConfig, Record roleConfig,
                                       bool enableSpeechFilter = true);

    // Whether the fallback way is in use (for the rest of the call).
    bool usesFallback() const;
    // Ends every request in flight (each fails its sentence); the service is not used afterwards.
    void dispose();

    // What of a sentence is spoken: status-bar blocks, live page tags, bracketed asides (not
    // nested) and pictographs removed; not trimmed at the end.
    static QString preprocess(const QString &text);
    // The compact JSON {text, model, languageParams, speechModelParams} naming a sentence's
    // audio, in that order, parameter members in the order of their first appearance. No
    // endpoint address or key: a file made through another provider address is reused.
    static QByteArray cacheKeyText(const Record &apiConfig, const Record &roleConfig,
                                   const QString &preprocessedText);
    // SHA-1 of the key text in hex (40 digits).
    static QString cacheKey(const Record &apiConfig, const Record &roleConfig,
                            const QString &preprocessedText);
    // Whether the bytes look like MP3: an ID3 tag or a frame sync in the first 1024 bytes.
    static bool isValidMp3(const QByteArray &bytes);

    static QString cacheDir(); // documents/audio_cache
    static QString debugDir(); // documents/audio_debug

    // Run when a call starts: with the speech cache's sweep probability, deletes the audio
    // cache's files older than its sweep days. Answers how many went; never throws.
    static QCoro::Task<int> sweepCache();

    // The client and the fallback flag, shared with the requests in flight.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vanti
