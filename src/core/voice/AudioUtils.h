#pragma once

#include <QByteArray>
#include <span>
#include <vector>

namespace vanti {

// Preparing recorded speech for a transcription service: 16 kHz mono floating-point samples,
// nominally between -1 and 1.
class AudioUtils
{
public:
    static constexpr int sampleRate = 16000;
    static constexpr int wavHeaderBytes = 44;

    // Raises a quiet recording so that its loudest sample is 0.8 (peak above 0 and below 0.1),
    // else removes a constant offset (mean beyond ±0.05); never both. Returns the samples
    // unchanged otherwise, and an empty list as it is.
    static std::vector<float> analyzeSamples(std::vector<float> samples);

    // A 16 kHz mono 16-bit PCM WAV file of the samples: a 44-byte header, then each sample
    // clamped to [-1, 1] (not a number counts as 1), scaled by 32767 (or 32768 below zero) and
    // truncated toward zero. No samples give no bytes.
    static QByteArray float32ToWav(std::span<const float> samples);

    // One sample as float32ToWav stores it.
    static qint16 toPcm16(float sample);
};

} // namespace vanti
