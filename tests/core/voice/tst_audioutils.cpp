// Preparing and encoding recorded speech: the quiet-recording and offset rules, the 16-bit
// conversion at its edges, and the WAV header.
#include "core/voice/AudioUtils.h"
#include "tests/support/TestMain.h"

#include <QtEndian>
#include <cmath>
#include <limits>

using namespace vanti;

namespace {

// Feeds short, hand-worked sample lists to AudioUtils and compares the results with numbers that
// can be checked on paper. The analyzeSamples() rows settle when a recording is amplified, when
// its mean is subtracted and when it is left alone. The remaining tests read the bytes made by
// float32ToWav(): a 44-byte header, then two little-endian bytes for each sample. The helper below
// gives the largest magnitude in a list, or 0 for an empty one.
float quietPeakOf(const std::vector<float> &samples)
{
    float peak = 0;
    for (const float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

} // namespace

class TestAudioUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void analyzeSamples_data()
    {
        QTest::addColumn<std::vector<float>>("input");
        QTest::addColumn<std::vector<float>>("expected");
        // The gain is 0.8 / 0.05 = 16, so -0.025 becomes -0.4 and 0.01 becomes 0.16.
        QTest::newRow("quiet: peak 0.05 raised to 0.8")
            << std::vector<float>{0.05F, -0.025F, 0.01F} << std::vector<float>{0.8F, -0.4F, 0.16F};
        // The peak is the magnitude 0.04, which gives a gain of 20; taking the largest signed
        // value, 0.02, would give 40 and push -0.04 to -1.6.
        QTest::newRow("negative peak counts too")
            << std::vector<float>{0.02F, -0.04F} << std::vector<float>{0.4F, -0.8F};
        QTest::newRow("peak exactly 0.1 unchanged")
            << std::vector<float>{0.1F, -0.05F, 0.0F} << std::vector<float>{0.1F, -0.05F, 0.0F};
        // A peak of 0 must not reach the gain formula, which would divide by it.
        QTest::newRow("silence unchanged")
            << std::vector<float>{0.0F, 0.0F, 0.0F} << std::vector<float>{0.0F, 0.0F, 0.0F};
        // The mean is (0.5 - 0.2 + 0 + 0.1) / 4 = 0.1, and it is taken from each sample.
        QTest::newRow("offset: peak 0.5 mean 0.1 loses 0.1")
            << std::vector<float>{0.5F, -0.2F, 0.0F, 0.1F} << std::vector<float>{0.4F, -0.3F, -0.1F, 0.0F};
        // The gain is 10. The mean of 0.06 is above the offset limit, yet nothing is subtracted:
        // the two corrections exclude each other.
        QTest::newRow("quiet with offset: only amplified")
            << std::vector<float>{0.08F, 0.04F} << std::vector<float>{0.8F, 0.4F};
        QTest::newRow("mean exactly 0.05 kept")
            << std::vector<float>{0.5F, -0.4F} << std::vector<float>{0.5F, -0.4F};
        QTest::newRow("empty") << std::vector<float>{} << std::vector<float>{};
    }
    void analyzeSamples()
    {
        QFETCH(std::vector<float>, input);
        QFETCH(std::vector<float>, expected);
        const std::vector<float> output = AudioUtils::analyzeSamples(input);
        // Equal sizes are checked first because the loop indexes both lists.
        QCOMPARE(output.size(), expected.size());
        for (std::size_t i = 0; i < output.size(); ++i)
            QVERIFY2(std::abs(output[i] - expected[i]) < 1e-5F,
                     qPrintable(QStringLiteral("sample %1: %2 instead of %3")
                                    .arg(i).arg(output[i]).arg(expected[i])));
    }

    // The sampled sine may never hit 0.05 exactly, so the gain has to come from the measured peak.
    void quietRecordingPeaksAtEightTenths()
    {
        std::vector<float> samples(1600);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.05F * std::sin(float(i) * 0.1F);
        QVERIFY(std::abs(quietPeakOf(AudioUtils::analyzeSamples(samples)) - 0.8F) < 1e-4F);
    }

    void pcm16_data()
    {
        QTest::addColumn<float>("sample");
        QTest::addColumn<int>("expected");
        QTest::newRow("1.0") << 1.0F << 32767;
        QTest::newRow("-1.0") << -1.0F << -32768;
        // 0.5 * 32767 = 16383.5, cut to 16383. Negative samples are scaled by 32768 instead, so
        // -0.5 gives exactly -16384.
        QTest::newRow("0.5 truncated") << 0.5F << 16383;
        QTest::newRow("-0.5") << -0.5F << -16384;
        // -0.00002 * 32768 is about -0.66; rounding down would give -1.
        QTest::newRow("-0.00002 truncated toward zero") << -0.00002F << 0;
        QTest::newRow("1.7 clamped") << 1.7F << 32767;
        QTest::newRow("-3 clamped") << -3.0F << -32768;
        // NaN fails every ordered comparison, so its result depends on how the clamp is written;
        // this row fixes it.
        QTest::newRow("NaN counts as 1") << std::numeric_limits<float>::quiet_NaN() << 32767;
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 32767;
        QTest::newRow("zero") << 0.0F << 0;
    }
    void pcm16()
    {
        QFETCH(float, sample);
        QFETCH(int, expected);
        const float samples[] = {sample};
        const QByteArray wav = AudioUtils::float32ToWav(samples);
        QCOMPARE(wav.size(), 46);
        QCOMPARE(int(qFromLittleEndian<qint16>(wav.constData() + 44)), expected);
    }

    void wavHeader()
    {
        const float samples[] = {0.25F, -0.25F, 1.0F};
        const QByteArray wav = AudioUtils::float32ToWav(samples);
        QCOMPARE(wav.size(), 50);
        const char *b = wav.constData();
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the first 8 bytes: 50 - 8 = 42.
        QCOMPARE(qFromLittleEndian<quint32>(b + 4), 42U);
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(wav.mid(12, 4), QByteArray("fmt "));
        QCOMPARE(qFromLittleEndian<quint32>(b + 16), 16U);
        QCOMPARE(qFromLittleEndian<quint16>(b + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(b + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(b + 24), 16000U);
        // Bytes per second: 16000 samples * 1 channel * 2 bytes.
        QCOMPARE(qFromLittleEndian<quint32>(b + 28), 32000U);
        QCOMPARE(qFromLittleEndian<quint16>(b + 32), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(b + 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(b + 40), 6U);
        QCOMPARE(qFromLittleEndian<qint16>(b + 44), qint16(8191));
        QCOMPARE(qFromLittleEndian<qint16>(b + 46), qint16(-8192));
        QCOMPARE(qFromLittleEndian<qint16>(b + 48), qint16(32767));
    }

    void noSamplesNoBytes()
    {
        // No input gives no bytes, not a header without data.
        QVERIFY(AudioUtils::float32ToWav({}).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestAudioUtils)
#include "tst_audioutils.moc"
