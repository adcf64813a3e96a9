/*
 * Plays the remote side of a voice call: a loopback server answers speech recognition, chat and
 * speech synthesis with scripted replies, and recordings stand in for the microphone. The handlers
 * read the fixture's members when a request arrives, so a test can change texts, delays and
 * failures up to that moment. api() points the app at the server, options() supplies the session's
 * audio and sources, and requestsTo() with spokenInput() shows what was asked for.
 */
#include "tests/support/VoiceCallFixture.h"

#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/voice/AudioService.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/SpeechService.h"
#include "core/voice/TtsService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vanti::test {

VoiceCallFixture::VoiceCallFixture()
    : stream({chunk(QStringLiteral("第一句。（笑）")), chunk(QStringLiteral("第二句！"), true), "[DONE]"}),
      whole(QStringLiteral("整句回答。")), wav(utteranceWav()),
      m_server(std::make_unique<LoopbackServer>()), m_audio(std::make_unique<AudioService>())
{
    // Successive replies differ: the running count modulo 3 picks 'a', 'b' or 'c', so a count of 4
    // gives 'b'. A test may put its own function here, since the speech route calls whatever is
    // set.
    speechBody = [this] { return toneMp3(char('a' + (m_speechCount++ % 3))); };
    m_server->route("POST", "/v1/audio/transcriptions", [this](const RecordedRequest &) {
        ScriptedReply reply = recognitionStatus == 200
                                  ? ScriptedReply::json(json::dumpUtf8(Record{{"text", toStd(recognized)}}))
                                  : ScriptedReply::json(R"({"error":"bad key"})", recognitionStatus);
        reply.firstByteDelayMs = recognitionDelayMs;
        return reply;
    });
    m_server->route("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
        // The body is matched as plain text, so the exact spelling without a space selects the
        // streamed reply; anything else gets the whole one.
        if (!request.body.contains("\"stream\":true")) {
            ScriptedReply reply = ScriptedReply::json(wholeReply(whole));
            reply.firstByteDelayMs = wholeDelayMs;
            return reply;
        }
        ScriptedReply reply = ScriptedReply::sse(stream, streamPauseMs);
        reply.dropMidStream = dropStream;
        // The first chunk keeps its timing, so a test can look at the state after one piece of the
        // answer. The pause delays only the second chunk, while holdAfterFirst marks every later
        // one as held.
        if (pauseAfterFirstMs > 0 && reply.chunks.size() > 1)
            reply.chunks[1].delayMs = pauseAfterFirstMs;
        for (qsizetype i = 1; holdAfterFirst && i < reply.chunks.size(); ++i)
            reply.chunks[i].held = true;
        return reply;
    });
    m_server->route("POST", "/v1/audio/speech", [this](const RecordedRequest &) {
        ScriptedReply reply;
        reply.body = speechBody();
        reply.headers = {{"Content-Type", "audio/mpeg"}};
        return reply;
    });
}

// The audio queue goes before the server: nothing it plays is served any more.
VoiceCallFixture::~VoiceCallFixture()
{
    m_audio.reset();
    m_server.reset();
}

Record VoiceCallFixture::api() const
{
    return Record{{"apiSpec", "openai"},
                  {"apiKey", "sk-test"},
                  {"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                  {"chatModel", "m"},
                  {"speechModel", "tts-m"},
                  {"speechModelParams", "voice=v1"}};
}

// An empty runtimeLibrary means the path from the environment. The returned options point to this
// fixture's audio service and their factory captures the fixture, so the fixture must outlive the
// session that uses them.
VoiceCallSession::Options VoiceCallFixture::options(QString runtimeLibrary)
{
    VoiceCallSession::Options o;
    o.runtimeLibrary = runtimeLibrary.isEmpty() ? qEnvironmentVariable("VANTI_TEST_ONNXRUNTIME")
                                                : std::move(runtimeLibrary);
    o.assetBase = QFileInfo(qEnvironmentVariable("VANTI_TEST_VAD_MODEL")).absolutePath() + u'/';
    o.audio = m_audio.get();
    o.sourceFactory = [this]() -> std::unique_ptr<SampleSource> {
        // Counted before the comparison: with speechSources at 1 the first source plays wav and
        // every later one half a second of silence, so a session that opens its input again does
        // not hear the utterance twice.
        ++sourcesMade;
        const bool speech = sourcesMade <= speechSources;
        return std::make_unique<WavFileSource>(speech ? wav : AudioUtils::float32ToWav(silence(0.5)), pace);
    };
    return o;
}

QList<RecordedRequest> VoiceCallFixture::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_server->requests())
        if (r.path == path)
            out.append(r);
    return out;
}

QString VoiceCallFixture::spokenInput(const RecordedRequest &request)
{
    // A body that is not valid JSON gives an empty text rather than ending the test.
    const std::optional<Record> body = json::tryParse(QString::fromUtf8(request.body));
    return body ? json::getString(*body, "input") : QString();
}

QByteArray VoiceCallFixture::chunk(const QString &content, bool finish)
{
    Record choice = {{"index", 0}, {"delta", {{"content", toStd(content)}}}};
    // The reason is present in every chunk but stays an empty Record until the last one, where
    // "stop" marks the end of the answer.
    choice["finish_reason"] = finish ? Record("stop") : Record();
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

QByteArray VoiceCallFixture::wholeReply(const QString &content)
{
    return json::dumpUtf8(Record{
        {"choices", Record::array({Record{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", toStd(content)}}},
                                          {"finish_reason", "stop"}}})}});
}

std::vector<float> VoiceCallFixture::silence(double seconds)
{
    // The sample count is cut down to a whole number: at a rate of 16000, 0.5 seconds would be
    // 8000 zeros.
    return std::vector<float>(std::size_t(seconds * AudioUtils::sampleRate), 0.0f);
}

QByteArray VoiceCallFixture::utteranceWav(int copies)
{
    QFile file(fixturePath(QStringLiteral("voice/hello16k.wav")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the utterance fixture is missing");
    const std::vector<float> hello = WavFileSource::decode(file.readAll());
    // Silence on both sides lets the speech begin and end inside the recording. The copies follow
    // each other without an added gap, so 2 copies last 0.6 + 2 utterances + 1.2 seconds.
    std::vector<float> audio = silence(0.6);
    for (int i = 0; i < copies; ++i)
        audio.insert(audio.end(), hello.begin(), hello.end());
    const std::vector<float> tail = silence(1.2);
    audio.insert(audio.end(), tail.begin(), tail.end());
    return AudioUtils::float32ToWav(audio);
}

bool VoiceCallFixture::resetStorage()
{
    {
        // Lifts the disk guard for the clearing alone; the inner block ends the permission before
        // the wait below.
        const DiskGuard::Allowed preparing("a test's own preparation");
        PreferenceStore::instance().clear();
    }
    const bool stored = wait(SpeechService::setCacheClearProbability(0.0));
    // Removes speech files left by earlier tests, which could otherwise be used in place of a
    // request the test wants to see. The answer tells only whether the setting was stored.
    QDir(TtsService::cacheDir()).removeRecursively();
    return stored;
}

} // namespace vanti::test
