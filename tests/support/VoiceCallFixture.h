#pragma once

#include "core/platform/Json.h"
#include "core/voice/VoiceCallSession.h"
#include "core/voice/WavFileSource.h"
#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace vanti {
class AudioService;
}

namespace vanti::test {

// The world around a voice call, for its tests and benchmarks: a loopback server answering
// recognition, the chat (streamed and whole) and speech on "/v1", an audio queue of its own,
// and session options whose detector listens to WAV audio with the real runtime and model.
// The public fields say what the routes and sources give; change them before the call needs them.
class VoiceCallFixture
{
public:
    VoiceCallFixture();
    ~VoiceCallFixture();
    VoiceCallFixture(const VoiceCallFixture &) = delete;
    VoiceCallFixture &operator=(const VoiceCallFixture &) = delete;

    // Recognition.
    int recognitionStatus = 200;
    QString recognized = QStringLiteral("hello");
    int recognitionDelayMs = 0;
    // The streamed reply: SSE payloads, a pause before each, an optional longer pause before
    // the second, and a connection cut after the last. Held, the pieces after the first wait
    // for server().releaseHeld().
    QList<QByteArray> stream;
    int streamPauseMs = 5;
    int pauseAfterFirstMs = 0;
    bool holdAfterFirst = false;
    bool dropStream = false;
    // The whole reply and a pause before it.
    QString whole;
    int wholeDelayMs = 0;
    // The speech body of each synthesis request (by default the three tones in turn).
    std::function<QByteArray()> speechBody;

    // What the detector hears: the first `speechSources` sources play `wav`, later ones 0.5 s
    // of silence.
    QByteArray wav;
    int speechSources = 1;
    int sourcesMade = 0;
    WavFileSource::Pace pace = WavFileSource::Pace::AtOnce;

    LoopbackServer &server() const { return *m_server; }
    AudioService &audio() const { return *m_audio; }

    // An OpenAI-style config on the server, with a speech model and voice.
    Record api() const;
    // Detector, runtime (the fetched one unless given), assets and audio queue of the fixture.
    VoiceCallSession::Options options(QString runtimeLibrary = {});
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;

    // The "input" of a speech request.
    static QString spokenInput(const RecordedRequest &request);
    // One SSE payload of an OpenAI-style stream.
    static QByteArray chunk(const QString &content, bool finish = false);
    // An OpenAI-style whole reply.
    static QByteArray wholeReply(const QString &content);
    static std::vector<float> silence(double seconds);
    // `copies` times the utterance fixture, after 0.6 s and before 1.2 s of silence (enough for
    // the segment to close), as 16 kHz WAV.
    static QByteArray utteranceWav(int copies = 1);
    // Clears the preference store and the voice call's audio cache, and keeps the cache sweep
    // from running (it would race with the test's files). False when the setting was not stored.
    static bool resetStorage();

private:
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<AudioService> m_audio;
    int m_speechCount = 0;
};

} // namespace vanti::test
