#pragma once

#include "core/voice/SampleSource.h"

#include <QAudioFormat>
#include <memory>

class QAudioSource;
class QIODevice;

namespace vanti {

class SampleResampler;

// The default audio input through Qt Multimedia, delivered as 16 kHz mono floating-point
// samples. A device that cannot record that format records in its own, which is mixed down to
// mono and resampled here.
class MicrophoneSource : public SampleSource
{
    Q_OBJECT
public:
    explicit MicrophoneSource(QObject *parent = nullptr);
    ~MicrophoneSource() override;

    // Throws VantiError "No microphone found" without an input device, and when the device
    // cannot be opened.
    void start() override;
    void stop() override;

    // Interleaved samples of `format` as mono floats between -1 and 1 (channels averaged).
    static std::vector<float> toMonoFloat(const QByteArray &bytes, const QAudioFormat &format);

private:
    void readAvailable();

    std::unique_ptr<QAudioSource> m_audio;
    QIODevice *m_io = nullptr;
    QAudioFormat m_format;
    std::unique_ptr<SampleResampler> m_resampler;
    QByteArray m_partial; // bytes of an incomplete frame
};

} // namespace vanti
