// A voice call driven without its page: the real detector and runtime listening to a WAV file,
// the loopback server answering recognition, the chat stream and speech with MP3 tones, and the
// audio queue on the "null" output. Every wait is for a state, never for a time.
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Notifier.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/voice/AudioService.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/SpeechService.h"
#include "core/voice/TtsService.h"
#include "core/voice/VoiceCallSession.h"
#include "core/voice/WavFileSource.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;
using namespace Qt::StringLiterals;

namespace voice_call_test {

QByteArray chunk(const QString &content, bool finish = false)
{
    Record choice = {{"index", 0}, {"delta", {{"content", toStd(content)}}}};
    choice["finish_reason"] = finish ? Record("stop") : Record();
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

QByteArray wholeReply(const QString &content)
{
    return json::dumpUtf8(Record{
        {"choices", Record::array({Record{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", toStd(content)}}},
                                          {"finish_reason", "stop"}}})}});
}

std::vector<float> silence(double seconds)
{
    return std::vector<float>(std::size_t(seconds * 16000), 0.0f);
}

// 0.6 s of silence, the utterance, 1.2 s of silence (enough for the segment to close).
QByteArray utteranceWav()
{
    QFile file(fixturePath(u"voice/hello16k.wav"_s));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the utterance fixture is missing");
    const std::vector<float> hello = WavFileSource::decode(file.readAll());
    std::vector<float> audio = silence(0.6);
    audio.insert(audio.end(), hello.begin(), hello.end());
    const std::vector<float> tail = silence(1.2);
    audio.insert(audio.end(), tail.begin(), tail.end());
    return AudioUtils::float32ToWav(audio);
}

QString callAssetBase()
{
    return QFileInfo(qEnvironmentVariable("VANTI_TEST_VAD_MODEL")).absolutePath() + u'/';
}

QString spokenInput(const RecordedRequest &request)
{
    return json::getString(*json::tryParse(QString::fromUtf8(request.body)), "input");
}

} // namespace voice_call_test

using namespace voice_call_test;

class TestVoiceCall : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<AudioService> m_audio;
    QByteArray m_wav;
    int m_speechSources = 1;   // sources that carry the utterance; later ones are silent
    int m_sourcesMade = 0;
    WavFileSource::Pace m_pace = WavFileSource::Pace::AtOnce;
    int m_recognitionStatus = 200;
    QString m_recognized = u"hello"_s;
    QList<QByteArray> m_stream;
    int m_streamPauseMs = 5;
    int m_pauseAfterFirstMs = 0; // a longer pause after the first piece
    bool m_dropStream = false;
    QString m_whole = u"整句回答。"_s;
    int m_speechCount = 0;

    Record api() const
    {
        return Record{{"apiSpec", "openai"},
                      {"apiKey", "sk-test"},
                      {"apiBaseUrl", toStd(m_server->url(u"/v1"_s))},
                      {"chatModel", "m"},
                      {"speechModel", "tts-m"},
                      {"speechModelParams", "voice=v1"}};
    }
    static Record record()
    {
        return Record{{"id", "call-chat"}, {"role", {{"name", "Ann"}, {"language_params", ""}}}};
    }

    VoiceCallSession::Options options(QString runtime = qEnvironmentVariable("VANTI_TEST_ONNXRUNTIME"))
    {
        VoiceCallSession::Options o;
        o.runtimeLibrary = std::move(runtime);
        o.assetBase = callAssetBase();
        o.audio = m_audio.get();
        o.sourceFactory = [this]() -> std::unique_ptr<SampleSource> {
            ++m_sourcesMade;
            const bool speech = m_sourcesMade <= m_speechSources;
            return std::make_unique<WavFileSource>(
                speech ? m_wav : AudioUtils::float32ToWav(silence(0.5)), m_pace);
        };
        return o;
    }

    QList<RecordedRequest> requestsTo(const QByteArray &path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : m_server->requests())
            if (r.path == path)
                out.append(r);
        return out;
    }

    // The session started and answered: listening.
    void answered(VoiceCallSession &session)
    {
        wait(session.start());
        QVERIFY(session.detectorReady());
        session.answer();
        QTRY_VERIFY_WITH_TIMEOUT(session.state() != CallState::Waiting &&
                                     (session.isListening() || session.state() != CallState::Listening),
                                 60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        m_wav = utteranceWav();
    }

    void init()
    {
        resetGlobals();
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().clear();
        }
        QVERIFY(wait(SpeechService::setCacheClearProbability(0.0)));
        QDir(TtsService::cacheDir()).removeRecursively();
        m_audio = std::make_unique<AudioService>();
        m_speechSources = 1;
        m_sourcesMade = 0;
        m_pace = WavFileSource::Pace::AtOnce;
        m_recognitionStatus = 200;
        m_recognized = u"hello"_s;
        m_stream = {chunk(u"第一句。（笑）"_s), chunk(u"第二句！"_s, true), "[DONE]"};
        m_streamPauseMs = 5;
        m_pauseAfterFirstMs = 0;
        m_dropStream = false;
        m_whole = u"整句回答。"_s;
        m_speechCount = 0;
        m_server = std::make_unique<LoopbackServer>();
        m_server->route("POST", "/v1/audio/transcriptions", [this](const RecordedRequest &) {
            if (m_recognitionStatus != 200)
                return ScriptedReply::json(R"({"error":"bad key"})", m_recognitionStatus);
            return ScriptedReply::json(json::dumpUtf8(Record{{"text", toStd(m_recognized)}}));
        });
        m_server->route("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
            if (!request.body.contains("\"stream\":true"))
                return ScriptedReply::json(wholeReply(m_whole));
            ScriptedReply reply = ScriptedReply::sse(m_stream, m_streamPauseMs);
            reply.dropMidStream = m_dropStream;
            if (m_pauseAfterFirstMs > 0 && reply.chunks.size() > 1)
                reply.chunks[1].delayMs = m_pauseAfterFirstMs;
            return reply;
        });
        m_server->route("POST", "/v1/audio/speech", [this](const RecordedRequest &) {
            ScriptedReply reply;
            reply.body = toneMp3(char('a' + (m_speechCount++ % 3)));
            reply.headers = {{"Content-Type", "audio/mpeg"}};
            return reply;
        });
    }

    void cleanup()
    {
        m_audio.reset();
        m_server.reset();
    }

    void aTurnFromListeningBackToListening()
    {
        VoiceCallSession session(record(), api(), options());
        QList<CallState> states{session.state()};
        QStringList subtitles;
        connect(&session, &VoiceCallSession::changed, &session, [&] {
            if (states.constLast() != session.state())
                states.append(session.state());
            if (!session.subtitle().isEmpty() && (subtitles.isEmpty() || subtitles.constLast() != session.subtitle()))
                subtitles.append(session.subtitle());
        });
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(session.callHistory().size(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && states.size() >= 5, 60000);
        QCOMPARE(states.mid(0, 5), (QList<CallState>{CallState::Waiting, CallState::Listening,
                                                      CallState::Thinking, CallState::Answering,
                                                      CallState::Listening}));
        const QList<RecordedRequest> speech = requestsTo("/v1/audio/speech");
        QCOMPARE(speech.size(), 2);
        QCOMPARE(spokenInput(speech[0]), u"第一句。"_s);
        QCOMPARE(spokenInput(speech[1]), u"第二句！"_s);
        QCOMPARE(json::getString(session.callHistory()[0], "content"), u"hello"_s);
        QCOMPARE(json::getString(session.callHistory()[1], "role"), u"assistant"_s);
        QCOMPARE(json::getString(session.callHistory()[1], "content"), u"第一句。（笑）第二句！"_s);
        QCOMPARE(subtitles.constLast(), u"第二句！"_s);
        QCOMPARE(requestsTo("/v1/audio/transcriptions").size(), 1);
    }

    void answerTwiceRunsOnceAndTheRingtoneChangesNothing()
    {
        m_speechSources = 0;
        VoiceCallSession session(record(), api(), options());
        wait(session.start());
        session.playRingtone();
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isPlaying(), 60000);
        QCOMPARE(session.state(), CallState::Waiting);
        QVERIFY(session.statusText().isEmpty());
        session.answer();
        session.answer();
        QCOMPARE(session.statusText(), u"Connecting..."_s);
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), 60000);
        QCOMPARE(m_sourcesMade, 1);
        QVERIFY(!m_audio->isPlaying());
    }

    void interruptDuringTheStream()
    {
        m_streamPauseMs = 1500;
        m_stream = {chunk(u"第一句。"_s), chunk(u"第二句。"_s), chunk(u"第三句。"_s, true), "[DONE]"};
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo("/v1/audio/speech").isEmpty() &&
                                     session.state() == CallState::Answering && !session.isProcessing(),
                                 60000);
        session.interrupt();
        QVERIFY(session.isProcessing());
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), CallState::Listening, 60000);
        QVERIFY(!m_audio->hasQueuedItems());
        QVERIFY(session.subtitle().isEmpty());
        QCOMPARE(session.callHistory().size(), 1);
        QCOMPARE(json::getString(session.callHistory()[0], "role"), u"user"_s);
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), 60000);
        QCOMPARE(requestsTo("/v1/audio/speech").size(), 1);
    }

    void streamFailureFallsBackToTheWholeReply()
    {
        m_dropStream = true;
        m_stream = {chunk(u"第一句。第二"_s)};
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(session.callHistory().size(), 2, 60000);
        QCOMPARE(json::getString(session.callHistory()[1], "content"), u"整句回答。"_s);
        bool informed = false;
        for (const QList<QVariant> &toast : toasts)
            informed |= toast.at(1).toString() == u"Streaming API failed, trying to use non-streaming API"_s;
        QVERIFY(informed);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/audio/speech").size(), 2, 60000);
        QCOMPARE(spokenInput(requestsTo("/v1/audio/speech")[1]), u"整句回答。"_s);
    }

    void wholeReplyWhenStreamingIsOff()
    {
        Record chat = record();
        chat["stream_enabled"] = false;
        QStringList subtitles;
        VoiceCallSession session(chat, api(), options());
        connect(&session, &VoiceCallSession::changed, &session, [&] {
            if (!session.subtitle().isEmpty())
                subtitles.append(session.subtitle());
        });
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/audio/speech").size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), CallState::Listening, 60000);
        QCOMPARE(requestsTo("/v1/audio/speech").size(), 1);
        QVERIFY(subtitles.isEmpty());
    }

    void nothingToSpeakReturnsToListening()
    {
        m_stream = {chunk(u"（笑）"_s), chunk(u"【动作】"_s, true), "[DONE]"};
        m_recognized = QString();
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(session.callHistory().size(), 2, 60000);
        // An empty recognition is still a user row, and the request is still sent.
        QCOMPARE(json::getString(session.callHistory()[0], "content"), QString());
        QCOMPARE(requestsTo("/v1/chat/completions").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && session.isListening(), 60000);
        QVERIFY(requestsTo("/v1/audio/speech").isEmpty());
    }

    // The queue runs dry while the reply still arrives: the call listens again, and a new
    // utterance replaces the old turn, whose connection closes and whose late pieces are dropped.
    void aNewTurnClosesTheOlderStream()
    {
        m_speechSources = 2;
        m_pauseAfterFirstMs = 30'000;
        m_stream = {chunk(u"第一句。"_s), chunk(u"迟到的句子。"_s, true), "[DONE]"};
        QSignalSpy started(m_audio.get(), &AudioService::itemStarted);
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/chat/completions").size(), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 1, 60000);
        QCOMPARE(session.turnsStarted(), quint64(2));
        // Each answer's first sentence played (the second from the cache); the late sentence
        // of the closed stream never came.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 60000);
        QCOMPARE(started.at(1).at(0).toString(), started.at(0).at(0).toString());
        QCOMPARE(requestsTo("/v1/audio/speech").size(), 1);
        QCOMPARE(spokenInput(requestsTo("/v1/audio/speech")[0]), u"第一句。"_s);
        // Two user rows, no answer of the replaced turn.
        QCOMPARE(session.callHistory().size(), 2);
        for (const Record &row : session.callHistory())
            QCOMPARE(json::getString(row, "role"), u"user"_s);
    }

    void recognitionFailureToastsAndListensAgain()
    {
        m_recognitionStatus = 401;
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!toasts.isEmpty(), 60000);
        QVERIFY2(toasts.constLast().at(1).toString().startsWith(u"语音识别出错，"_s),
                 qPrintable(toasts.constLast().at(1).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && session.isListening(), 60000);
        QVERIFY(!session.isProcessing());
        QVERIFY(requestsTo("/v1/chat/completions").isEmpty());
    }

    void hangUpWhileTheUserSpeaks()
    {
        m_pace = WavFileSource::Pace::RealTime;
        VoiceCallSession session(record(), api(), options());
        QList<CallState> states;
        connect(&session, &VoiceCallSession::changed, &session, [&] { states.append(session.state()); });
        QSignalSpy closing(&session, &VoiceCallSession::closeRequested);
        wait(session.start());
        session.answer();
        QSignalSpy speaking(&session, &VoiceCallSession::speechStarted);
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), 60000);
        // The detector hears speech: hang up in the middle of it.
        QVERIFY(speaking.wait(60000));
        session.hangUp();
        QCOMPARE(session.state(), CallState::Ended);
        QCOMPARE(session.statusText(), u"Call ended"_s);
        QVERIFY(closing.wait(30000));
        QVERIFY(!states.contains(CallState::Thinking));
        QVERIFY(requestsTo("/v1/audio/transcriptions").isEmpty());
    }

    void detectorThatCannotLoad_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("ringing");
        QTest::addColumn<QString>("answered");
        QTest::newRow("en") << false
                            << u"VAD voice detection is not available in the current environment, possibly due to App Store version restrictions"_s
                            << u"Voice detection error, please try again"_s;
        QTest::newRow("zh") << true << u"VAD语音检测在当前环境不可用，可能是App Store版本限制"_s
                            << u"语音检测出错，请重试"_s;
    }
    void detectorThatCannotLoad()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, ringing);
        QFETCH(QString, answered);
        T::setChinese(chinese);
        VoiceCallSession session(record(), api(), options(u"/nonexistent/libonnxruntime.so.1"_s));
        wait(session.start());
        QVERIFY(!session.detectorReady());
        QCOMPARE(session.statusText(), ringing);
        session.answer();
        QTRY_COMPARE_WITH_TIMEOUT(session.statusText(), answered, 60000);
        QCOMPARE(session.state(), CallState::Listening);
        QVERIFY(!session.isListening());
    }

    void patTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("left");
        QTest::newRow("capitals, blank, slash") << u"a<PAT />b"_s << u"ab"_s;
        QTest::newRow("no slash") << u"<pat>hi"_s << u"hi"_s;
        QTest::newRow("blanks around the slash") << u"x<Pat / >y"_s << u"xy"_s;
        QTest::newRow("three tags") << u"<pat/>a<pat>b<PAT />"_s << u"ab"_s;
        QTest::newRow("not a tag") << u"<patter>"_s << u"<patter>"_s;
    }
    void patTags()
    {
        QFETCH(QString, text);
        QFETCH(QString, left);
        QCOMPARE(VoiceCallSession::removePatTags(text), left);
    }
};

VANTI_REGISTER_TEST(TestVoiceCall)
#include "tst_voicecall.moc"
