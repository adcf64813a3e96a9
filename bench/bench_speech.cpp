// Read-aloud and the voice call's queue on the "null" audio output (it plays in real time, so
// the figures are the player's own latencies):
// - a cached speak until its first audio is on its way (what the user waits for after pressing
//   the speaker of a message heard before), target 150 ms;
// - the silence between two queued sentences: from the end of the first to the start of the
//   second, target 50 ms.
// The MP3 fixtures are read from the checkout's tests/fixtures/voice (or
// VANTI_TEST_FIXTURES_DIR), wherever the bench runs.
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/PathUtils.h"
#include "core/voice/AudioService.h"
#include "core/voice/MpvPlayer.h"
#include "core/voice/SpeechService.h"

#include "bench/BenchSupport.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

QByteArray fixture(const QString &name)
{
    QString dir = qEnvironmentVariable("VANTI_TEST_FIXTURES_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(VANTI_BENCH_FIXTURES_DIR);
    QFile file(dir + QStringLiteral("/voice/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}

// The longest a step may take before the bench goes on without it.
constexpr qint64 kStepLimitMs = 10000;

const Record &apiConfig()
{
    static const Record api{{"apiBaseUrl", "http://127.0.0.1:9/v1"},
                            {"speechModel", "tts-m"},
                            {"speechModelParams", "voice=v1"}};
    return api;
}

} // namespace

static void BM_CachedSpeakToFirstAudio(benchmark::State &state)
{
    const Record role = Record::object();
    const QString text = QStringLiteral("Hello there");
    const QString name = SpeechService::cacheFileName(apiConfig(), Record{{"language_params", ""}}, text);
    QFile cached(PathUtils::speechCachePath() + QLatin1Char('/') + name);
    if (!cached.open(QIODevice::WriteOnly) || cached.write(fixture(QStringLiteral("tone-a.mp3"))) <= 0)
        state.SkipWithError("cannot write the cached speech");
    cached.close();
    SpeechService service;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(service.speak(text, apiConfig(), role, QStringLiteral("outside_brackets")));
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        QCoro::waitFor(service.stop());
        bench::spinUntil([&service] { return !service.player().isPlaying(); }, kStepLimitMs);
    }
}
BENCHMARK(BM_CachedSpeakToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

static void BM_GapBetweenQueuedSentences(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.mp3"));
    const QString second = dir.filePath(QStringLiteral("second.mp3"));
    for (const QString &path : {first, second}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(fixture(QStringLiteral("tone-c.mp3"))) <= 0)
            state.SkipWithError("cannot write the sentences");
    }
    AudioService audio;
    qint64 firstEnded = -1;
    qint64 secondStarted = -1;
    QString playing;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&audio, &AudioService::itemStarted, [&](const QString &path) {
        playing = path;
        if (path == second)
            secondStarted = clock.nsecsElapsed();
    });
    QObject::connect(&audio, &AudioService::playingStateChanged, [&](bool on) {
        if (!on && playing == first && firstEnded < 0)
            firstEnded = clock.nsecsElapsed();
    });
    for (auto _ : state) {
        firstEnded = secondStarted = -1;
        playing.clear();
        QCoro::waitFor(audio.enqueue(first));
        QCoro::waitFor(audio.enqueue(second));
        bench::spinUntil([&] { return secondStarted >= 0 && !audio.hasQueuedItems(); },
                         kStepLimitMs);
        state.SetIterationTime(double(secondStarted - firstEnded) / 1e9);
    }
}
BENCHMARK(BM_GapBetweenQueuedSentences)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv, [] {
        MpvPlayer::useCNumericLocale();
        MpvPlayer::setAudioOutput(QStringLiteral("null"));
        PathUtils::init();
        PreferenceStore::instance().setDouble(QStringLiteral("speech_cache_clear_probability"), 0.0);
    });
}
