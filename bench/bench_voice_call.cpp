// One turn of a voice call over loopback HTTP, with the real detector and runtime listening to
// 10 s of speech (the utterance fixture ten times over) and the audio queue on the "null" output:
// - BM_SpeechEndToRecognitionRequest: from the end of the speech (the call turns to thinking,
//   as the detector's segment arrives) to the recognition request arriving whole at the server.
//   Claim: at most 50 ms.
// - BM_SentenceToEnqueue: from the server writing a streamed sentence to its audio file being
//   queued (the subtitle is set in the same step, just before the file goes to the queue), with
//   a fresh sentence each time so that it is synthesised, never taken from the cache.
//   Claim: at most the synthesis latency + 30 ms; the synthesis latency alone is
//   BM_SynthesisOnly (the same server and speech reply).
// The fixtures are read from the checkout's tests/fixtures (or VANTI_TEST_FIXTURES_DIR),
// wherever the bench runs.
#include "bench/BenchSupport.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/PathUtils.h"
#include "core/voice/AudioService.h"
#include "core/voice/TtsService.h"
#include "core/voice/VoiceCallSession.h"
#include "tests/support/VoiceCallFixture.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <optional>

using namespace vanti;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The moments of one turn.
struct TurnTimes
{
    std::optional<SteadyClock::time_point> thinking;
    std::optional<SteadyClock::time_point> recognitionRequest;
    std::optional<SteadyClock::time_point> chatRequest;
    std::optional<SteadyClock::time_point> enqueued;
    qsizetype recognitionBodyBytes = 0;
};

int g_turn = 0;

// Runs one call from answering to the first sentence's enqueue and disposes it; empty times
// when the turn did not get that far within a minute.
TurnTimes runTurn(test::VoiceCallFixture &call)
{
    ++g_turn;
    // A sentence no earlier turn had, so that it is synthesised.
    call.stream = {test::VoiceCallFixture::chunk(QStringLiteral("第%1句。").arg(g_turn), true), "[DONE]"};
    call.sourcesMade = 0;
    TurnTimes times;
    VoiceCallSession::Options options = call.options();
    // The pauses of the call (answering, listening) are not part of either claim.
    options.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    VoiceCallSession session(Record{{"id", "bench-call"}, {"role", {{"name", "Ann"}, {"language_params", ""}}}},
                             call.api(), std::move(options));
    QEventLoop loop;
    QObject::connect(&session, &VoiceCallSession::changed, &loop, [&] {
        if (!times.thinking && session.state() == CallState::Thinking)
            times.thinking = SteadyClock::now();
        if (!times.enqueued && !session.subtitle().isEmpty()) {
            times.enqueued = SteadyClock::now();
            loop.quit();
        }
    });
    QObject::connect(&call.server(), &test::LoopbackServer::requestReceived, &loop,
                     [&](const test::RecordedRequest &request) {
                         if (request.path == "/v1/audio/transcriptions" && !times.recognitionRequest) {
                             times.recognitionRequest = SteadyClock::now();
                             times.recognitionBodyBytes = request.body.size();
                         } else if (request.path == "/v1/chat/completions" && !times.chatRequest) {
                             times.chatRequest = SteadyClock::now();
                         }
                     });
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    QCoro::waitFor(session.start());
    if (!session.detectorReady())
        qFatal("the voice detector cannot load: check VANTI_TEST_ONNXRUNTIME and VANTI_TEST_VAD_MODEL");
    session.answer();
    loop.exec();
    session.dispose();
    return times;
}

double seconds(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::unique_ptr<test::VoiceCallFixture> g_call;

test::VoiceCallFixture &call()
{
    if (!g_call) {
        g_call = std::make_unique<test::VoiceCallFixture>();
        g_call->wav = test::VoiceCallFixture::utteranceWav(10);
    }
    return *g_call;
}

void BM_SpeechEndToRecognitionRequest(benchmark::State &state)
{
    test::VoiceCallFixture &fixture = call();
    qsizetype bodyBytes = 0;
    for (auto _ : state) {
        const TurnTimes times = runTurn(fixture);
        if (!times.thinking || !times.recognitionRequest) {
            state.SkipWithError("the turn did not reach the recognition request");
            break;
        }
        state.SetIterationTime(seconds(*times.thinking, *times.recognitionRequest));
        bodyBytes = times.recognitionBodyBytes;
    }
    // 16-bit samples at 16 kHz: the length of the speech the request carries.
    state.counters["speech_s"] = double(bodyBytes) / 32000.0;
}
BENCHMARK(BM_SpeechEndToRecognitionRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SentenceToEnqueue(benchmark::State &state)
{
    test::VoiceCallFixture &fixture = call();
    for (auto _ : state) {
        const TurnTimes times = runTurn(fixture);
        if (!times.chatRequest || !times.enqueued) {
            state.SkipWithError("the turn did not queue its sentence");
            break;
        }
        state.SetIterationTime(seconds(*times.chatRequest, *times.enqueued));
    }
}
BENCHMARK(BM_SentenceToEnqueue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SynthesisOnly(benchmark::State &state)
{
    test::VoiceCallFixture &fixture = call();
    TtsService tts;
    const Record role{{"name", "Ann"}, {"language_params", ""}};
    for (auto _ : state) {
        ++g_turn;
        const QString text = QStringLiteral("第%1句。").arg(g_turn);
        const QString path = QCoro::waitFor(tts.generateAudio(text, fixture.api(), role));
        benchmark::DoNotOptimize(path.constData());
    }
    tts.dispose();
}
BENCHMARK(BM_SynthesisOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    qputenv("VANTI_AUDIO_OUTPUT", "null");
    if (qEnvironmentVariableIsEmpty("VANTI_TEST_ONNXRUNTIME"))
        qputenv("VANTI_TEST_ONNXRUNTIME", VANTI_BENCH_ONNXRUNTIME);
    if (qEnvironmentVariableIsEmpty("VANTI_TEST_VAD_MODEL"))
        qputenv("VANTI_TEST_VAD_MODEL", VANTI_BENCH_VAD_MODEL);
    if (qEnvironmentVariableIsEmpty("VANTI_TEST_FIXTURES_DIR"))
        qputenv("VANTI_TEST_FIXTURES_DIR", VANTI_BENCH_FIXTURES_DIR);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    {
        QCoreApplication app(argc, argv);
        PathUtils::init();
        if (!test::VoiceCallFixture::resetStorage())
            qFatal("the speech cache setting could not be stored");
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // The fixture's server and audio queue go before the application object.
        g_call.reset();
    }
    PreferenceStore::setInstance(nullptr);
    return 0;
}
