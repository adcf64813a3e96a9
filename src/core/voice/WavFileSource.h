#pragma once

#include "core/voice/SampleSource.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

namespace vanti {

// Samples from a 16 kHz mono 16-bit PCM WAV file, either at the pace of a live microphone
// (real time) or all at once. Feeds the voice activity detector without a sound card.
class WavFileSource : public SampleSource
{
    Q_OBJECT
public:
    enum class Pace { RealTime, AtOnce };

    // Throws VantiError when the bytes are not such a WAV file.
    explicit WavFileSource(const QByteArray &wav, Pace pace = Pace::AtOnce,
                           QObject *parent = nullptr);

    // The samples of a 16 kHz mono 16-bit PCM WAV file (RIFF chunks other than "fmt " and
    // "data" are skipped); throws VantiError for anything else.
    static std::vector<float> decode(const QByteArray &wav);

    const std::vector<float> &samples() const { return m_samples; }

    void start() override;
    void stop() override;

private:
    void deliverDue();

    std::vector<float> m_samples;
    Pace m_pace;
    QTimer m_timer;
    std::size_t m_next = 0;
    QElapsedTimer m_clock;
    bool m_running = false;
};

} // namespace vanti
