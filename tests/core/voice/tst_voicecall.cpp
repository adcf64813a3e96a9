// A voice call driven without its page: the real detector and runtime listening to a WAV file,
// the loopback server answering recognition, the chat stream and speech with MP3 tones, and the
// audio queue on the "null" output. Every wait is for a state, never for a time.
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/platform/VantiError.h"
#include "core/voice/AudioService.h"
#include "core/voice/MpvPlayer.h"
#include "core/voice/SampleSource.h"
#include "core/voice/VoiceCallSession.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/VoiceCallFixture.h"

#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;
using namespace Qt::StringLiterals;

// Runs whole call sessions against a fixture that holds the server's answers, the audio service
// and the sound sources. init() makes a fresh fixture for each test, which sets the fixture's
// fields first and then creates its session from options(), because the session works with what
// the fixture supplies. The usual path is start, answer, a heard utterance, recognition, chat,
// speech and listening again; answered() covers the first part. Results are read from the
// session's history and state, the requests the server recorded, and the toasts. Sessions are
// locals of the tests, so they are gone before cleanup() destroys the fixture.
class TestVoiceCall : public QObject
{
    Q_OBJECT

    std::unique_ptr<VoiceCallFixture> m_call;

    // There is no "stream_enabled" here, and a call without it streams. Tests that need the other
    // way set it to false.
    static Record record()
    {
        return Record{{"id", "call-chat"}, {"role", {{"name", "Ann"}, {"language_params", ""}}}};
    }

    VoiceCallSession::Options options(QString runtime = {}) { return m_call->options(std::move(runtime)); }
    Record api() const { return m_call->api(); }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const { return m_call->requestsTo(path); }
    static QString spokenInput(const RecordedRequest &request) { return VoiceCallFixture::spokenInput(request); }
    static QByteArray chunk(const QString &content, bool finish = false)
    {
        return VoiceCallFixture::chunk(content, finish);
    }

    // The session started and answered: listening.
    void answered(VoiceCallSession &session)
    {
        // A failed check in here returns from this helper only, so callers must look at
        // QTest::currentTestFailed() before they go on.
        wait(session.start());
        QVERIFY(session.detectorReady());
        session.answer();
        // The source speaks at once, so the call may have left Listening before the first look.
        // Waiting does not pass, nor does Listening while the detector is not yet running;
        // Thinking or Answering does, since only a listening call gets there.
        QTRY_VERIFY_WITH_TIMEOUT(
            session.state() != CallState::Waiting &&
                (session.isListening() || session.state() != CallState::Listening),
            vanti::test::kWaitMs);
    }

private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        resetGlobals();
        // When this fails Qt Test does not run the test function, so no test meets a null fixture.
        QVERIFY(VoiceCallFixture::resetStorage());
        m_call = std::make_unique<VoiceCallFixture>();
    }

    void cleanup() { m_call.reset(); }

    void aTurnFromListeningBackToListening()
    {
        VoiceCallSession session(record(), api(), options());
        // Starts with the present state, because `changed` reports only what comes later.
        QList<CallState> states{session.state()};
        QStringList subtitles;
        connect(&session, &VoiceCallSession::changed, &session, [&] {
            // `changed` also fires for things other than the state, so repeats are skipped to
            // leave just the transitions.
            if (states.constLast() != session.state())
                states.append(session.state());
            // Empty subtitles are ignored, so the clearing at the end of a turn does not hide the
            // last sentence.
            if (!session.subtitle().isEmpty() && (subtitles.isEmpty() || subtitles.constLast() != session.subtitle()))
                subtitles.append(session.subtitle());
        });
        answered(session);
        if (QTest::currentTestFailed())
            return;
        // One row of the user and one of the assistant.
        QTRY_COMPARE_WITH_TIMEOUT(session.callHistory().size(), 2, vanti::test::kWaitMs);
        // The history is complete before the speech has been played, so the return to Listening
        // needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && states.size() >= 5,
                                 vanti::test::kWaitMs);
        // Only the first five are compared; what the call does after the turn is not part of this
        // test.
        QCOMPARE(states.mid(0, 5), (QList<CallState>{CallState::Waiting, CallState::Listening,
                                                      CallState::Thinking, CallState::Answering,
                                                      CallState::Listening}));
        const QList<RecordedRequest> speech = requestsTo("/v1/audio/speech");
        // The answer is "第一句。（笑）第二句！": each sentence is spoken by its own request, and the aside
        // in brackets is left out of the speech but kept in the history below.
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
        // No source speaks in this test, so the call stays in Listening and the wait for
        // isListening() cannot miss it.
        m_call->speechSources = 0;
        VoiceCallSession session(record(), api(), options());
        wait(session.start());
        session.playRingtone();
        // The ringtone must really be playing, or the checks on state and status would prove
        // nothing, nor would the one at the end that it has stopped.
        QTRY_VERIFY_WITH_TIMEOUT(m_call->audio().isPlaying(), vanti::test::kWaitMs);
        QCOMPARE(session.state(), CallState::Waiting);
        QVERIFY(session.statusText().isEmpty());
        session.answer();
        // Follows with no event loop in between, so it arrives while the first answer is still
        // connecting.
        session.answer();
        QCOMPARE(session.statusText(), u"Connecting..."_s);
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), vanti::test::kWaitMs);
        // A second run of the answer would have made a second source.
        QCOMPARE(m_call->sourcesMade, 1);
        QVERIFY(!m_call->audio().isPlaying());
    }

    void interruptDuringTheStream()
    {
        m_call->holdAfterFirst = true; // the rest of the answer waits for the interruption
        m_call->stream = {chunk(u"第一句。"_s), chunk(u"第二句。"_s), chunk(u"第三句。"_s, true), "[DONE]"};
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        // Waits until the first sentence was sent to speech and processing has ended. Only then
        // does isProcessing() right after interrupt() show that the interruption itself set it.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo("/v1/audio/speech").isEmpty() &&
                                     session.state() == CallState::Answering &&
                                     !session.isProcessing(),
                                 vanti::test::kWaitMs);
        session.interrupt();
        QVERIFY(session.isProcessing());
        m_call->server().releaseHeld(); // too late: nothing of it may be spoken
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), CallState::Listening, vanti::test::kWaitMs);
        QVERIFY(!m_call->audio().hasQueuedItems());
        QVERIFY(session.subtitle().isEmpty());
        // An interrupted answer leaves no assistant row, not even for the sentence already spoken.
        QCOMPARE(session.callHistory().size(), 1);
        QCOMPARE(json::getString(session.callHistory()[0], "role"), u"user"_s);
        // The state turns to Listening before the detector runs again, so this is a second wait.
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), vanti::test::kWaitMs);
        // Counted last, after the released pieces had time to arrive: only the first sentence was
        // ever requested.
        QCOMPARE(requestsTo("/v1/audio/speech").size(), 1);
    }

    void streamFailureFallsBackToTheWholeReply()
    {
        m_call->dropStream = true;
        // One full sentence and the beginning of another. The first is sent to speech at once; the
        // second never gets its end because the connection drops.
        m_call->stream = {chunk(u"第一句。第二"_s)};
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(session.callHistory().size(), 2, vanti::test::kWaitMs);
        // The row holds the whole reply alone, with nothing of the broken stream in front of it.
        QCOMPARE(json::getString(session.callHistory()[1], "content"), u"整句回答。"_s);
        bool informed = false;
        // Argument 1 of a toast is its text, argument 0 its kind. Other toasts may come as well,
        // so one match is enough.
        for (const QList<QVariant> &toast : toasts)
            informed |= toast.at(1).toString() == u"Streaming API failed, trying to use non-streaming API"_s;
        QVERIFY(informed);
        // One request for the sentence before the drop and one for the whole reply, in that order.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/audio/speech").size(), 2, vanti::test::kWaitMs);
        QCOMPARE(spokenInput(requestsTo("/v1/audio/speech")[1]), u"整句回答。"_s);
    }

    void wholeReplyWhenStreamingIsOff()
    {
        Record chat = record();
        chat["stream_enabled"] = false;
        QStringList subtitles;
        VoiceCallSession session(chat, api(), options());
        // Connected before the call is answered, so a subtitle shown at any point of the turn
        // would be caught.
        connect(&session, &VoiceCallSession::changed, &session, [&] {
            if (!session.subtitle().isEmpty())
                subtitles.append(session.subtitle());
        });
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/audio/speech").size(), 1, vanti::test::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), CallState::Listening, vanti::test::kWaitMs);
        // Counted again once the turn is over, because the wait above would be content with the
        // first of several requests.
        QCOMPARE(requestsTo("/v1/audio/speech").size(), 1);
        QVERIFY(subtitles.isEmpty());
    }

    void nothingToSpeakReturnsToListening()
    {
        // Both kinds of brackets, round and square, hold asides that are not spoken, so the reply
        // has text for the history but none for speech.
        m_call->stream = {chunk(u"（笑）"_s), chunk(u"【动作】"_s, true), "[DONE]"};
        m_call->recognized = QString();
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(session.callHistory().size(), 2, vanti::test::kWaitMs);
        // An empty recognition is still a user row, and the request is still sent.
        QCOMPARE(json::getString(session.callHistory()[0], "content"), QString());
        QCOMPARE(requestsTo("/v1/chat/completions").size(), 1);
        // With no audio queued there is no end of playback to bring the call back, so the return
        // to listening must happen without it.
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && session.isListening(),
                                 vanti::test::kWaitMs);
        QVERIFY(requestsTo("/v1/audio/speech").isEmpty());
    }

    // The queue runs dry while the reply still arrives: the call listens again, and a new
    // utterance replaces the old turn, whose connection closes and whose late pieces are dropped.
    void aNewTurnClosesTheOlderStream()
    {
        // Two sources speak: the second is made when the call listens again, and its utterance
        // begins the second turn.
        m_call->speechSources = 2;
        // Holds each stream open after its first sentence, so the queue empties while the reply is
        // unfinished.
        m_call->pauseAfterFirstMs = 30'000;
        m_call->stream = {chunk(u"第一句。"_s), chunk(u"迟到的句子。"_s, true), "[DONE]"};
        QSignalSpy started(&m_call->audio(), &AudioService::itemStarted);
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/chat/completions").size(), 2,
                                  vanti::test::kWaitMs);
        // Both streams are paused, so going down to one open connection means the older one was
        // closed and the newer one kept.
        QTRY_COMPARE_WITH_TIMEOUT(m_call->server().openConnections(), 1, vanti::test::kWaitMs);
        QCOMPARE(session.turnsStarted(), quint64(2));
        // Each answer's first sentence played (the second from the cache); the late sentence
        // of the closed stream never came.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, vanti::test::kWaitMs);
        // The same first argument means the same audio was played twice, which agrees with the
        // single speech request below.
        QCOMPARE(started.at(1).at(0).toString(), started.at(0).at(0).toString());
        QCOMPARE(requestsTo("/v1/audio/speech").size(), 1);
        QCOMPARE(spokenInput(requestsTo("/v1/audio/speech")[0]), u"第一句。"_s);
        // Two user rows, no answer of the replaced turn.
        QCOMPARE(session.callHistory().size(), 2);
        for (const Record &row : session.callHistory())
            QCOMPARE(json::getString(row, "role"), u"user"_s);
    }

    // A provider that goes silent fails each chat request after the call's idle time: a
    // stalled stream falls back to the whole reply, a stalled whole reply ends the turn, and
    // the call listens again with the connections closed.
    void aSilentProviderEndsTheTurn_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("stream stalls after a sentence, then the whole reply") << true;
        QTest::newRow("whole reply stalls") << false;
    }
    void aSilentProviderEndsTheTurn()
    {
        QFETCH(bool, streaming);
        // The server's pauses of 300 s are far longer than the idle time of 1 s set below, so it
        // is the call's timeout that ends each request.
        m_call->pauseAfterFirstMs = 300'000;
        m_call->stream = {chunk(u"第一句。"_s), chunk(u"迟到的句子。"_s, true), "[DONE]"};
        m_call->wholeDelayMs = 300'000;
        Record chat = record();
        chat["stream_enabled"] = streaming;
        VoiceCallSession::Options o = options();
        o.chatIdleTimeoutMs = 1000;
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        VoiceCallSession session(chat, api(), std::move(o));
        // Attached before the call is answered, so a turn that ends early is still counted.
        QSignalSpy finished(&session, &VoiceCallSession::turnFinished);
        answered(session);
        if (QTest::currentTestFailed())
            return;
        // When streaming, the stalled stream is the first request and the whole reply the second;
        // otherwise there is only the whole reply.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/v1/chat/completions").size(), streaming ? 2 : 1,
                                  vanti::test::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), vanti::test::kWaitMs);
        // Zero shows that the timed-out requests were really closed and not just ignored.
        QTRY_COMPARE_WITH_TIMEOUT(m_call->server().openConnections(), 0, vanti::test::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && session.isListening() &&
                                     !session.isProcessing(),
                                 vanti::test::kWaitMs);
        // Only the user row: neither the partial nor a whole answer.
        QCOMPARE(session.callHistory().size(), 1);
        // The stream gave one full sentence before it stalled, and that one was spoken. A stalled
        // whole reply gives nothing to speak.
        QCOMPARE(requestsTo("/v1/audio/speech").size(), streaming ? 1 : 0);
        bool informed = false;
        for (const QList<QVariant> &toast : toasts)
            informed |= toast.at(1).toString() == u"Streaming API failed, trying to use non-streaming API"_s;
        // The toast belongs to the fallback, so it must be absent when there was no stream to fall
        // back from.
        QCOMPARE(informed, streaming);
    }

    void recognitionFailureToastsAndListensAgain()
    {
        m_call->recognitionStatus = 401;
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        VoiceCallSession session(record(), api(), options());
        answered(session);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!toasts.isEmpty(), vanti::test::kWaitMs);
        // Only the opening is compared, since the rest tells the cause.
        QVERIFY2(toasts.constLast().at(1).toString().startsWith(u"语音识别出错，"_s),
                 qPrintable(toasts.constLast().at(1).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Listening && session.isListening(),
                                 vanti::test::kWaitMs);
        QVERIFY(!session.isProcessing());
        // Failed recognition stops the turn before the chat, unlike an empty recognition, which is
        // still sent.
        QVERIFY(requestsTo("/v1/chat/completions").isEmpty());
    }

    void hangUpWhileTheUserSpeaks()
    {
        // At real-time pace the utterance is still going on when its start is reported. Delivered
        // at once, it could be over before the hang-up.
        m_call->pace = WavFileSource::Pace::RealTime;
        VoiceCallSession session(record(), api(), options());
        QList<CallState> states;
        connect(&session, &VoiceCallSession::changed, &session, [&] { states.append(session.state()); });
        QSignalSpy closing(&session, &VoiceCallSession::closeRequested);
        wait(session.start());
        session.answer();
        // Made after answer() but before the event loop runs again, so no start of speech can be
        // missed.
        QSignalSpy speaking(&session, &VoiceCallSession::speechStarted);
        QTRY_VERIFY_WITH_TIMEOUT(session.isListening(), vanti::test::kWaitMs);
        // The detector hears speech: hang up in the middle of it.
        QVERIFY(speaking.wait(vanti::test::kWaitMs));
        session.hangUp();
        // Checked directly after hangUp(), so the state and the status must change inside the
        // call. closeRequested comes later, through the event loop.
        QCOMPARE(session.state(), CallState::Ended);
        QCOMPARE(session.statusText(), u"Call ended"_s);
        QVERIFY(closing.wait(vanti::test::kWaitMs));
        // The segment open at the hang-up is dropped: it starts no turn and is not sent to
        // recognition.
        QVERIFY(!states.contains(CallState::Thinking));
        QVERIFY(requestsTo("/v1/audio/transcriptions").isEmpty());
    }

    void detectorThatCannotLoad_data()
    {
        QTest::addColumn<bool>("chinese");
        // The status differs by moment: "ringing" is shown after start() and before Answer,
        // "answered" after it.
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
        // Set before the session exists, so every text it picks is in this language.
        T::setChinese(chinese);
        VoiceCallSession session(record(), api(), options(u"/nonexistent/libonnxruntime.so.1"_s));
        // start() completes even though the runtime cannot be loaded; the failure shows in
        // detectorReady() and the status, not as an exception.
        wait(session.start());
        QVERIFY(!session.detectorReady());
        QCOMPARE(session.statusText(), ringing);
        session.answer();
        QTRY_COMPARE_WITH_TIMEOUT(session.statusText(), answered, vanti::test::kWaitMs);
        // The state and the detector are separate: the call counts as Listening although nothing
        // is being heard.
        QCOMPARE(session.state(), CallState::Listening);
        QVERIFY(!session.isListening());
    }

    // Without a microphone the status line tells so, after the general text.
    void noMicrophoneTellsTheCause_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("status");
        // The cause follows in brackets that fit the language: a blank and ASCII brackets in
        // English, full-width ones without a blank in Chinese.
        QTest::newRow("en") << false << u"Voice detection error, please try again (No microphone found)"_s;
        QTest::newRow("zh") << true << u"语音检测出错，请重试（未找到麦克风）"_s;
    }
    void noMicrophoneTellsTheCause()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, status);
        T::setChinese(chinese);
        VoiceCallSession::Options o = options();
        o.sourceFactory = []() -> std::unique_ptr<SampleSource> {
            throw VantiError(T::pick("未找到麦克风", "No microphone found"));
        };
        VoiceCallSession session(record(), api(), o);
        wait(session.start());
        // Ready even so, because the source is asked for only after Answer. That is where the
        // exception turns into the status text.
        QVERIFY(session.detectorReady());
        session.answer();
        QTRY_COMPARE_WITH_TIMEOUT(session.statusText(), status, vanti::test::kWaitMs);
        QCOMPARE(session.state(), CallState::Listening);
        QVERIFY(!session.isListening());
    }

    // The ringtone that the player gives up on after it began (no audio output: libmpv reports
    // it on its event stream) is told, not left to ring in silence.
    void ringtoneFailureIsTold()
    {
        VoiceCallSession::Options o = options();
        // The playback check after the failure's "not playing" ends at once, with the test.
        o.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        VoiceCallSession session(record(), api(), o);
        wait(session.start());
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        session.playRingtone();
        QTRY_VERIFY_WITH_TIMEOUT(m_call->audio().isPlaying(), vanti::test::kWaitMs);
        // The failure is raised by hand on the player's own signal, for the entry now playing, so
        // the test does not depend on the machine's audio output.
        MpvPlayer &player = m_call->audio().player();
        Q_EMIT player.entryEnded(player.currentEntry(), MpvPlayer::EndReason::Error,
                                 u"audio output initialization failed"_s);
        // Checked without a wait: the toast is raised while the signal is being handled, and
        // exactly once.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toInt(), int(Notifier::Error));
        QCOMPARE(toasts[0][1].toString(), u"Ringtone playback error: audio output initialization failed"_s);
        // The failed ringtone does not end the call, which can still be answered.
        QCOMPARE(session.state(), CallState::Waiting);
    }

    // Answer pressed while the detector still loads: listening starts once it is ready, or the
    // status says it cannot when loading fails; nothing waits for a hang-up.
    void answeredWhileTheDetectorLoads_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("listens");
        QTest::newRow("loads") << QString() << true;
        QTest::newRow("cannot load") << u"/nonexistent/libonnxruntime.so.1"_s << false;
    }
    void answeredWhileTheDetectorLoads()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, listens);
        VoiceCallSession::Options o = options(runtime);
        // The pauses after Answer end at once: the call listens before the detector's loading
        // on its worker can have ended.
        o.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        VoiceCallSession session(record(), api(), o);
        QStringList statuses;
        // Whether it ever listened: the fixture's source speaks at once, so by the time a check
        // looks the call may be thinking about that utterance, which only a listening call hears.
        bool listened = false;
        // Collects every status, so an error that was shown only briefly is found as well.
        connect(&session, &VoiceCallSession::changed, &session, [&] {
            statuses << session.statusText();
            listened = listened || session.isListening() ||
                       session.state() == CallState::Thinking ||
                       session.state() == CallState::Answering;
        });
        bool started = false;
        // The session and the flag are parameters, not captures: parameters are kept in the
        // coroutine's frame, whereas captures would go with the temporary lambda at the first
        // suspension.
        runDetached(
            [](VoiceCallSession *call, bool *done) -> QCoro::Task<void> {
                auto starting = call->start();
                co_await std::move(starting);
                *done = true;
            }(&session, &started),
            lcVoice, u"starting the call"_s);
        // The event loop has not run since the start, so the end of the loading cannot have been
        // reported yet.
        QVERIFY(!started);
        QVERIFY(!session.detectorReady());
        session.answer();
        // With no pauses the call reaches Listening inside answer(), and the next check shows that
        // the detector is still not ready at that moment.
        QCOMPARE(session.state(), CallState::Listening);
        QVERIFY(!session.detectorReady());
        QTRY_VERIFY_WITH_TIMEOUT(started, vanti::test::kWaitMs);
        if (listens) {
            // Listening must begin by itself once loading ends, as Answer is not pressed again.
            QTRY_VERIFY_WITH_TIMEOUT(listened, vanti::test::kWaitMs);
            for (const QString &status : std::as_const(statuses))
                QVERIFY2(!status.startsWith(u"Voice detection error"_s), qPrintable(status));
        } else {
            // The status is waited for because it may change only after start() has returned.
            QTRY_COMPARE_WITH_TIMEOUT(session.statusText(),
                                      u"Voice detection error, please try again"_s,
                                      vanti::test::kWaitMs);
            QVERIFY(!session.isListening());
        }
    }

    void patTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("left");
        QTest::newRow("capitals, blank, slash") << u"a<PAT />b"_s << u"ab"_s;
        QTest::newRow("no slash") << u"<pat>hi"_s << u"hi"_s;
        // Blanks are allowed on both sides of the slash, and the whole tag goes: "x<Pat / >y"
        // leaves "xy".
        QTest::newRow("blanks around the slash") << u"x<Pat / >y"_s << u"xy"_s;
        // All tags are removed, not only the first, and the text between them is joined.
        QTest::newRow("three tags") << u"<pat/>a<pat>b<PAT />"_s << u"ab"_s;
        // The name must end after "pat". A longer word that begins with it is ordinary text and
        // stays as it is.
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
