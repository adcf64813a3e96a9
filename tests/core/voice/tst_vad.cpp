// The voice activity detector on the real inference runtime and model, fed from WAV audio built
// in code around a recorded utterance: where segments start and end, misfires, noise, stopping
// in the middle of speech, and a runtime that cannot be loaded.
#include "core/platform/VantiError.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/VoiceActivityDetector.h"
#include "core/voice/WavFileSource.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;

namespace {

// Builds test audio as float samples, plays it to the detector through a WAV source and compares
// the emitted segments with positions noted while building. Listening ties this together: it
// encodes the audio, keeps a decoded copy for comparison, and owns the detector with a spy on each
// of its signals. A test starts the detector, waits for the source to deliver everything, stops
// it, and only then reads the spies. The runtime and model come from environment variables, and
// initTestCase loads the utterance the audio is built around.
constexpr int vadRate = AudioUtils::sampleRate;

// Truncates toward zero, so a limit of 150 ms checked through this still admits a deviation just
// under 151 ms. The product is an int, so the count must stay at or below 2,147,483 samples.
int millisOf(int samples)
{
    return samples * 1000 / vadRate;
}

std::vector<float> silentMs(int milliseconds)
{
    // The cast comes first, so the whole product is computed in std::size_t and not in int.
    return std::vector<float>(std::size_t(milliseconds) * vadRate / 1000, 0.0F);
}

std::vector<float> whiteNoise(int milliseconds, float amplitude, quint32 seed)
{
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    QRandomGenerator random(seed);
    std::vector<float> noise(std::size_t(milliseconds) * vadRate / 1000);
    // bounded(2.0) lies in [0, 2), so a sample lies in [-amplitude, amplitude): for 0.03 that is
    // from -0.03 up to just below 0.03.
    for (float &s : noise)
        s = amplitude * float(random.bounded(2.0) - 1.0);
    return noise;
}

void appendAudio(std::vector<float> &audio, const std::vector<float> &part)
{
    // `part` must not be `audio` itself, since a vector cannot insert a range of its own elements.
    audio.insert(audio.end(), part.begin(), part.end());
}

QString vadRuntimeLibrary()
{
    return qEnvironmentVariable("VANTI_TEST_ONNXRUNTIME");
}

QString vadAssetBase()
{
    // The detector takes a directory with a trailing slash, not the model file: "/m/x.onnx" in the
    // variable becomes "/m/".
    return QFileInfo(qEnvironmentVariable("VANTI_TEST_VAD_MODEL")).absolutePath() + u'/';
}

// Listens to `audio` delivered at once; `finished` tells when the source has delivered it all.
struct Listening
{
    std::vector<float> heard; // the samples as the detector receives them (after 16-bit WAV)
    // Reset whenever the detector asks for a source, so a second run does not see the first run's
    // value.
    bool finished = false;
    std::unique_ptr<VoiceActivityDetector> detector;
    std::unique_ptr<QSignalSpy> starts;
    std::unique_ptr<QSignalSpy> ends;
    std::unique_ptr<QSignalSpy> errors;

    // The source factory keeps `this`, so a Listening must stay where it was constructed.
    explicit Listening(const std::vector<float> &audio, QString library = vadRuntimeLibrary())
    {
        const QByteArray wav = AudioUtils::float32ToWav(audio);
        // Decoding the same bytes the source will get applies the same 16-bit rounding, which is
        // what lets offsetOf compare samples for exact equality.
        heard = WavFileSource::decode(wav);
        detector = std::make_unique<VoiceActivityDetector>(
            [this, wav]() -> std::unique_ptr<SampleSource> {
                // Runs once per start. The WAV bytes are captured by value because the
                // constructor's local is gone by then.
                finished = false;
                auto source = std::make_unique<WavFileSource>(wav);
                QObject::connect(source.get(), &SampleSource::finished, [this] { finished = true; });
                return source;
            },
            std::move(library));
        // The spies are attached before any start, so they see the signals of the first run from
        // its beginning.
        starts = std::make_unique<QSignalSpy>(detector.get(), &VoiceActivityDetector::speechStart);
        ends = std::make_unique<QSignalSpy>(detector.get(), &VoiceActivityDetector::speechEnd);
        errors = std::make_unique<QSignalSpy>(detector.get(), &VoiceActivityDetector::error);
    }

    void start(const VadSettings &settings = {})
    {
        // A failed start leaves wait() as an exception, which the failure tests catch as
        // VantiError.
        wait(detector->startListening(settings, vadAssetBase()));
    }

    // Lets the source deliver everything, then stops: stopping analyses what is still queued,
    // so every frame has been judged when this returns.
    bool hearAll(const VadSettings &settings = {})
    {
        start(settings);
        // On a timeout the detector is left running and the caller's QVERIFY fails the test.
        if (!QTest::qWaitFor([this] { return finished; }, vanti::test::kWaitMs))
            return false;
        detector->stopListening();
        return true;
    }

    // `i` must be below ends->count(). The samples are the signal's first argument.
    std::vector<float> segment(int i) const { return ends->at(i).at(0).value<std::vector<float>>(); }

    // Where a delivered segment lies in what was heard: frames start at multiples of the frame
    // size, so only those offsets are tried. -1 when it is not found.
    int offsetOf(const std::vector<float> &segment, int frameSamples = 1536) const
    {
        // Adding the sizes, not subtracting them, keeps the unsigned arithmetic from wrapping when
        // the segment is longer than what was heard. The first match wins, and an empty segment
        // matches at 0, so callers that could get one check for it.
        for (std::size_t at = 0; at + segment.size() <= heard.size(); at += std::size_t(frameSamples)) {
            if (std::equal(segment.begin(), segment.end(), heard.begin() + qsizetype(at)))
                return int(at);
        }
        return -1;
    }
};

} // namespace

class TestVad : public QObject
{
    Q_OBJECT

    std::vector<float> m_utterance;

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test skips the remaining test functions when initTestCase fails, so a missing library
        // is reported once, here.
        QVERIFY2(QFile::exists(vadRuntimeLibrary()), "VANTI_TEST_ONNXRUNTIME names no runtime library");
        QFile file(fixturePath(QStringLiteral("voice/hello16k.wav")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_utterance = WavFileSource::decode(file.readAll());
        // At least 0.9 s of sound is needed; the misfire case also cuts the stretch from 100 to
        // 200 ms out of it.
        QVERIFY(m_utterance.size() > std::size_t(vadRate) * 9 / 10);
    }

    void findsTwoUtterances()
    {
        std::vector<float> audio = silentMs(600);
        // The size before and after appending the utterance gives its first sample and the one
        // past its last, the reference for the checks below.
        const int firstStart = int(audio.size());
        appendAudio(audio, m_utterance);
        const int firstEnd = int(audio.size());
        appendAudio(audio, silentMs(1200));
        const int secondStart = int(audio.size());
        appendAudio(audio, m_utterance);
        const int secondEnd = int(audio.size());
        appendAudio(audio, silentMs(1200));

        Listening listening(audio);
        // Twice on one detector: every start begins afresh, so both runs cut alike.
        for (int run = 0; run < 2; ++run) {
            // Spies keep adding up, so without clearing the second run would count four starts.
            listening.starts->clear();
            listening.ends->clear();
            QVERIFY(listening.hearAll());
            QCOMPARE(listening.errors->count(), 0);
            QCOMPARE(listening.starts->count(), 2);
            QCOMPARE(listening.ends->count(), 2);
            const int truth[2][2] = {{firstStart, firstEnd}, {secondStart, secondEnd}};
            for (int i = 0; i < 2; ++i) {
                const std::vector<float> segment = listening.segment(i);
                const int start = listening.offsetOf(segment);
                QVERIFY2(start >= 0, "the segment is not a stretch of the audio");
                const int end = start + int(segment.size());
                // The segment is expected to open 96 ms before the speech. Speech at 600 ms gives
                // 504 ms, and starts from about 354 to 654 ms pass.
                const int expectedStart = truth[i][0] - vadRate * 96 / 1000;
                QVERIFY2(std::abs(millisOf(start - expectedStart)) <= 150,
                         qPrintable(QStringLiteral("segment %1 starts at %2 ms, speech at %3 ms")
                                        .arg(i).arg(millisOf(start)).arg(millisOf(truth[i][0]))));
                // With the next check this brackets the end: for speech ending at 1600 ms the
                // segment must end after 1350 ms and no later than 2518 ms. The 1200 ms of silence
                // that follows leaves room for this.
                QVERIFY2(end <= truth[i][1] + vadRate * 918 / 1000,
                         qPrintable(QStringLiteral("segment %1 ends at %2 ms, speech at %3 ms")
                                        .arg(i).arg(millisOf(end)).arg(millisOf(truth[i][1]))));
                QVERIFY2(end > truth[i][1] - vadRate / 4, "the segment misses the end of the speech");
            }
        }
    }

    void noSpeechNoEvent_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("5 s of silence") << 0;
        QTest::newRow("5 s of white noise at 0.03") << 1;
        QTest::newRow("100 ms of speech is a misfire") << 2;
    }
    void noSpeechNoEvent()
    {
        QFETCH(int, kind);
        std::vector<float> audio;
        if (kind == 0) {
            audio = silentMs(5000);
        } else if (kind == 1) {
            audio = whiteNoise(5000, 0.03F, 20240601);
        } else {
            // The burst has silence on both sides, so it is judged as finished speech and not as a
            // segment still open at the stop.
            audio = silentMs(600);
            appendAudio(audio, std::vector<float>(m_utterance.begin() + vadRate / 10, m_utterance.begin() + vadRate / 5));
            appendAudio(audio, silentMs(1200));
        }
        Listening listening(audio);
        QVERIFY(listening.hearAll());
        QCOMPARE(listening.errors->count(), 0);
        // This holds for the burst too: a start is announced only once speech has lasted longer
        // than 100 ms, not at its first frame.
        QCOMPARE(listening.starts->count(), 0);
        QCOMPARE(listening.ends->count(), 0);
    }

    void stopDuringSpeech_data()
    {
        QTest::addColumn<bool>("submitOnPause");
        QTest::newRow("delivers the segment") << true;
        QTest::newRow("drops it when asked to") << false;
    }
    void stopDuringSpeech()
    {
        QFETCH(bool, submitOnPause);
        // Speech to the very end: the segment is still open when listening stops.
        std::vector<float> audio = silentMs(600);
        appendAudio(audio, m_utterance);
        Listening listening(audio);
        VadSettings settings;
        settings.submitUserSpeechOnPause = submitOnPause;
        listening.start(settings);
        QVERIFY(listening.starts->wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(listening.finished, vanti::test::kWaitMs);
        listening.detector->stopListening();
        QVERIFY(!listening.detector->isListening());
        // Checked without returning to the event loop, so the open segment must be delivered
        // inside stopListening() itself.
        QCOMPARE(listening.ends->count(), submitOnPause ? 1 : 0);
        if (submitOnPause) {
            const std::vector<float> segment = listening.segment(0);
            // Must precede offsetOf, which finds an empty segment at 0.
            QVERIFY(!segment.empty());
            QVERIFY(listening.offsetOf(segment) >= 0);
        }
        // Nothing arrives afterwards.
        listening.detector->stopListening();
        // Runs whatever was still queued, so a segment delivered late or by the second stop would
        // be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(listening.ends->count(), submitOnPause ? 1 : 0);
    }

    void stopWhileStarting()
    {
        std::vector<float> audio = silentMs(600);
        appendAudio(audio, m_utterance);
        Listening listening(audio);
        // The task is held, not awaited, so the stop arrives while the start is under way. Waiting
        // for it afterwards shows that it still completes.
        auto starting = listening.detector->startListening({}, vadAssetBase());
        listening.detector->stopListening();
        wait(std::move(starting));
        QVERIFY(!listening.detector->isListening());
        QVERIFY(!listening.finished); // the source was never started
        QCOMPARE(listening.starts->count(), 0);
    }

    void runtimeThatCannotLoad_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/libonnxruntime.so.1");
        // A library that does exist but has no such entry point, so loading the file succeeds and
        // looking up the symbol fails.
        QTest::newRow("not the runtime") << QStringLiteral("libz.so.1");
    }
    void runtimeThatCannotLoad()
    {
        QFETCH(QString, library);
        Listening listening(silentMs(200), library);
        QString initializeError;
        try {
            // Loading is tried twice, here and through start(), and the second attempt must fail
            // with the cause as well. If nothing is thrown the text stays empty and the check
            // fails.
            wait(listening.detector->initialize());
        } catch (const VantiError &e) {
            initializeError = e.message();
        }
        QVERIFY2(initializeError.contains(QStringLiteral("OrtGetApiBase")), qPrintable(initializeError));
        QString startError;
        try {
            listening.start();
        } catch (const VantiError &e) {
            startError = e.message();
        }
        QVERIFY2(startError.contains(QStringLiteral("OrtGetApiBase")), qPrintable(startError));
        QVERIFY(!listening.detector->isListening());
    }

    void missingModelFailsToStart()
    {
        Listening listening(silentMs(200));
        QString message;
        try {
            wait(listening.detector->startListening({}, QStringLiteral("/nonexistent/assets/")));
        } catch (const VantiError &e) {
            message = e.message();
        }
        // The runtime is good here, so the error has to name the model file.
        QVERIFY2(message.contains(QStringLiteral("silero_vad_v5.onnx")), qPrintable(message));
        QVERIFY(!listening.detector->isListening());
    }

    void sourceThatCannotStart()
    {
        // The factory's own exception must reach the caller of startListening with its text
        // unchanged.
        VoiceActivityDetector detector([]() -> std::unique_ptr<SampleSource> {
            throw VantiError(QStringLiteral("No microphone found"));
        }, vadRuntimeLibrary());
        QString message;
        try {
            wait(detector.startListening({}, vadAssetBase()));
        } catch (const VantiError &e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("No microphone found"));
        QVERIFY(!detector.isListening());
    }
};

VANTI_REGISTER_TEST(TestVad)
#include "tst_vad.moc"
