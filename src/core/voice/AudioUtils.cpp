/*
 * Levels recorded samples and packs them into a WAV file in memory. analyzeSamples() measures the
 * recording and corrects it in at most one way, while float32ToWav() writes the header and passes
 * each sample through toPcm16(). The two steps do not call each other and share no state, and
 * values that levelling pushes past ±1 are clamped only in the encoding.
 */
#include "core/voice/AudioUtils.h"

#include "core/platform/Log.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vanti {

namespace {

struct SampleStats
{
    float min = 0;
    float max = 0;
    double mean = 0;
    double deviation = 0;
    qsizetype nearZero = 0;
};

// Needs at least one sample, since it divides by the count; analyzeSamples() returns early on an
// empty list. A NaN sample leaves min and max as they were but makes the mean NaN.
SampleStats statsOf(const std::vector<float> &samples)
{
    SampleStats stats;
    stats.min = std::numeric_limits<float>::infinity();
    stats.max = -std::numeric_limits<float>::infinity();
    double sum = 0;
    for (const float s : samples) {
        stats.min = std::min(stats.min, s);
        stats.max = std::max(stats.max, s);
        sum += s;
        if (std::abs(s) < 0.0001F)
            ++stats.nearZero;
    }
    const auto count = static_cast<double>(samples.size());
    stats.mean = sum / count;
    // The deviation needs the finished mean, hence a second pass.
    double squares = 0;
    for (const float s : samples) {
        const double d = s - stats.mean;
        squares += d * d;
    }
    const double variance = squares / count;
    // A NaN variance fails this comparison too and gives 0.
    stats.deviation = variance > 0 ? std::sqrt(variance) : 0.0;
    return stats;
}

// The array type admits only four-letter literals at compile time; their closing zero is not
// copied.
void putTag(char *at, const char (&tag)[5])
{
    std::copy_n(tag, 4, at);
}

} // namespace

std::vector<float> AudioUtils::analyzeSamples(std::vector<float> samples)
{
    if (samples.empty())
        return samples;
    const SampleStats stats = statsOf(samples);
    qCDebug(lcVoice).nospace() << "Samples: min " << stats.min << ", max " << stats.max
                               << ", mean " << stats.mean << ", deviation " << stats.deviation
                               << ", near zero "
                               << QString::number(100.0 * double(stats.nearZero)
                                                      / double(samples.size()),
                                                  'f', 2)
                               << " %";
    const float peak = std::max(std::abs(stats.min), std::abs(stats.max));
    // A peak of 0 is silence and would divide by zero below. With a peak of 0.05 the gain is 16,
    // so a sample of -0.025 becomes -0.4.
    if (peak > 0 && peak < 0.1F) {
        const float gain = 0.8F / peak;
        for (float &s : samples)
            s *= gain;
        // A quiet recording keeps its offset, which is amplified along with the rest.
        qCDebug(lcVoice) << "Quiet recording amplified by" << gain;
    } else if (std::abs(stats.mean) > 0.05) {
        const auto offset = static_cast<float>(stats.mean);
        for (float &s : samples)
            s -= offset;
        qCDebug(lcVoice) << "Constant offset removed:" << offset;
    }
    return samples;
}

qint16 AudioUtils::toPcm16(float sample)
{
    // std::clamp would hand a NaN through, and converting that to an integer is undefined.
    const float clamped = std::isnan(sample) ? 1.0F : std::clamp(sample, -1.0F, 1.0F);
    // The 16-bit range is lopsided, so each side has its own factor: 1 gives 32767 and -1 gives
    // -32768, while 0.5 gives 16383.5, cut to 16383.
    const float scaled = clamped >= 0 ? clamped * 32767.0F : clamped * 32768.0F;
    return static_cast<qint16>(std::trunc(scaled));
}

QByteArray AudioUtils::float32ToWav(std::span<const float> samples)
{
    qCDebug(lcVoice) << "Encoding" << samples.size() << "samples as WAV at" << sampleRate
                     << "Hz, 16 bits";
    if (samples.empty())
        return {};
    const auto dataBytes = static_cast<quint32>(samples.size() * 2);
    // The buffer starts uninitialized: the header fields must cover all 44 bytes and the loop the
    // rest.
    QByteArray wav(qsizetype(wavHeaderBytes) + qsizetype(dataBytes), Qt::Uninitialized);
    char *out = wav.data();
    putTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes. 16000 samples make 32000 data
    // bytes, 32036 here and a file of 32044.
    qToLittleEndian<quint32>(dataBytes + 36, out + 4);
    putTag(out + 8, "WAVE");
    putTag(out + 12, "fmt ");
    qToLittleEndian<quint32>(16, out + 16);
    qToLittleEndian<quint16>(1, out + 20);
    qToLittleEndian<quint16>(1, out + 22);
    qToLittleEndian<quint32>(sampleRate, out + 24);
    // Bytes per second: 16000 samples of 2 bytes on one channel, 32000.
    qToLittleEndian<quint32>(sampleRate * 2, out + 28);
    qToLittleEndian<quint16>(2, out + 32);
    qToLittleEndian<quint16>(16, out + 34);
    putTag(out + 36, "data");
    qToLittleEndian<quint32>(dataBytes, out + 40);
    char *pcm = out + wavHeaderBytes;
    // The range is taken before clamping, so the log shows when samples went beyond ±1.
    float low = samples.front();
    float high = samples.front();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
        qToLittleEndian<qint16>(toPcm16(samples[i]), pcm + 2 * i);
    }
    qCDebug(lcVoice) << "WAV encoded: samples from" << low << "to" << high << "," << wav.size()
                     << "bytes";
    return wav;
}

} // namespace vanti
