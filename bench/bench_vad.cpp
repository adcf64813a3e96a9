// Voice activity detection and recognition requests:
// - the real-time factor of the detector's analysis (the model on one thread, three windows per
//   96 ms frame, and the segmenter) over 60 s of audio, target 0.05 or less, shown as "rtf";
// - a 10 s segment from samples to the recognition request body (preparation, WAV encoding,
//   the multipart form), target 5 ms.
// The utterance is read from the checkout's tests/fixtures/voice (or VANTI_TEST_FIXTURES_DIR),
// wherever the bench runs.
#include "core/voice/AudioUtils.h"
#include "core/voice/OnnxRuntimeLoader.h"
#include "core/voice/SileroVadModel.h"
#include "core/voice/SpeechSegmenter.h"
#include "core/voice/VoiceRecognitionService.h"
#include "core/voice/WavFileSource.h"

#include "bench/BenchSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace vanti;

namespace {

std::vector<float> utterance()
{
    QString dir = qEnvironmentVariable("VANTI_TEST_FIXTURES_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(VANTI_BENCH_FIXTURES_DIR);
    QFile file(dir + QStringLiteral("/voice/hello16k.wav"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the utterance %s", qPrintable(file.fileName()));
    return WavFileSource::decode(file.readAll());
}

// A minute of talk: the utterance, then a pause of 1.5 s, over and over.
std::vector<float> minuteOfTalk()
{
    const std::vector<float> speech = utterance();
    std::vector<float> audio;
    const std::size_t minute = 60 * std::size_t(AudioUtils::sampleRate);
    while (audio.size() < minute) {
        audio.insert(audio.end(), speech.begin(), speech.end());
        audio.resize(audio.size() + std::size_t(AudioUtils::sampleRate) * 3 / 2, 0.0F);
    }
    audio.resize(minute);
    return audio;
}

void BM_VadRealTimeFactor(benchmark::State &state)
{
    const OnnxRuntime &runtime = OnnxRuntimeLoader::load(QStringLiteral(VANTI_BENCH_ONNXRUNTIME));
    SileroVadModel model(runtime, QStringLiteral(VANTI_BENCH_VAD_MODEL));
    const std::vector<float> audio = minuteOfTalk();
    const VadSettings settings;
    const auto frame = std::size_t(settings.frameSamples);
    double seconds = 0;
    int segments = 0;
    for (auto _ : state) {
        model.reset();
        SpeechSegmenter segmenter(settings);
        segments = 0;
        QElapsedTimer timer;
        timer.start();
        for (std::size_t at = 0; at + frame <= audio.size(); at += frame) {
            const std::span<const float> piece(audio.data() + at, frame);
            if (!segmenter.push(piece, model.frameProbability(piece)).segment.empty())
                ++segments;
        }
        seconds += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["rtf"] = seconds / double(state.iterations()) / 60.0;
    state.counters["segments"] = segments;
}
BENCHMARK(BM_VadRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SegmentToRequestBody(benchmark::State &state)
{
    std::vector<float> segment(10 * std::size_t(AudioUtils::sampleRate));
    for (std::size_t i = 0; i < segment.size(); ++i)
        segment[i] = 0.05F * std::sin(float(i) * 0.07F); // quiet: the amplified path
    const Record api{{"apiBaseUrl", "http://127.0.0.1:9"},
                     {"apiKey", "k"},
                     {"asrModelParams", "language=zh&temperature=0"}};
    for (auto _ : state) {
        const QByteArray wav = AudioUtils::float32ToWav(AudioUtils::analyzeSamples(segment));
        const HttpRequest request = VoiceRecognitionService::buildRequest(wav, api);
        benchmark::DoNotOptimize(request.body.constData());
    }
}
BENCHMARK(BM_SegmentToRequestBody)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vanti::bench::runInTemporaryHome(argc, argv);
}
