/*
 * Records from the default audio input and emits mono float samples at the rate of AudioUtils.
 * start() picks a format and opens the device; readAvailable() then collects bytes, cuts them at
 * frame borders, mixes the channels down and resamples if needed before emitting. stop() releases
 * all of this and may be called at any time, so start(), the destructor and the error paths share
 * it. Failures while opening are thrown, while a later loss of the device arrives as the failed
 * signal.
 */
#include "ui/media/MicrophoneSource.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/SampleResampler.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <cstring>

namespace vanti {

namespace {

// Scales one sample to the range from -1 to 1: a 16-bit 16384 gives 0.5, an 8-bit 128 gives 0.
// Float samples pass unchanged, and an unknown format reads as silence.
float sampleAt(const char *at, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return (float(static_cast<unsigned char>(*at)) - 128.0F) / 128.0F;
    case QAudioFormat::Int16: {
        qint16 v;
        // Copied rather than read through a cast pointer, because the byte buffer promises no
        // alignment for wider types.
        std::memcpy(&v, at, sizeof v);
        return float(v) / 32768.0F;
    }
    case QAudioFormat::Int32: {
        qint32 v;
        std::memcpy(&v, at, sizeof v);
        return float(double(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case QAudioFormat::Unknown:
    case QAudioFormat::NSampleFormats:
        break;
    }
    return 0.0F;
}

} // namespace

MicrophoneSource::MicrophoneSource(QObject *parent) : SampleSource(parent)
{
}

MicrophoneSource::~MicrophoneSource()
{
    stop();
}

std::vector<float> MicrophoneSource::toMonoFloat(const QByteArray &bytes, const QAudioFormat &format)
{
    const int frameBytes = format.bytesPerFrame();
    const int channels = std::max(1, format.channelCount());
    const int sampleBytes = format.bytesPerSample();
    std::vector<float> mono;
    if (frameBytes <= 0 || sampleBytes <= 0)
        return mono;
    // Rounds down, so the bytes of an incomplete last frame are ignored here; readAvailable()
    // keeps them for its next call.
    const qsizetype frames = bytes.size() / frameBytes;
    mono.reserve(std::size_t(frames));
    for (qsizetype f = 0; f < frames; ++f) {
        const char *frame = bytes.constData() + f * frameBytes;
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += sampleAt(frame + c * sampleBytes, format.sampleFormat());
        // Averaging keeps the sum in range: a stereo frame of 0.5 and 0 becomes 0.25.
        mono.push_back(sum / float(channels));
    }
    return mono;
}

void MicrophoneSource::start()
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw VantiError(T::pick("未找到麦克风", "No microphone found"));
    QAudioFormat wanted;
    wanted.setSampleRate(AudioUtils::sampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Float);
    // The device's own format may differ in rate, channels and sample type; toMonoFloat() evens
    // out the last two, the resampler the rate.
    m_format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    if (m_format.sampleRate() != AudioUtils::sampleRate)
        m_resampler = std::make_unique<SampleResampler>(m_format.sampleRate(), AudioUtils::sampleRate);
    m_audio = std::make_unique<QAudioSource>(device, m_format);
    connect(m_audio.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        // m_io is still null while the device is being opened, so an error at that point is left
        // to the check after start() and is not emitted as well.
        if (state == QAudio::StoppedState && m_audio && m_audio->error() != QAudio::NoError && m_io) {
            qCWarning(lcVoice) << "Microphone stopped with error" << m_audio->error();
            stop();
            Q_EMIT failed(T::pick("麦克风已断开", "The microphone stopped working"));
        }
    });
    m_io = m_audio->start();
    if (!m_io || m_audio->error() != QAudio::NoError) {
        qCWarning(lcVoice) << "Cannot open the microphone" << device.description()
                           << (m_audio ? m_audio->error() : QAudio::OpenError);
        stop();
        throw VantiError(T::pick("无法打开麦克风", "Cannot open the microphone"));
    }
    qCInfo(lcVoice) << "Recording from" << device.description() << m_format;
    connect(m_io, &QIODevice::readyRead, this, &MicrophoneSource::readAvailable);
}

void MicrophoneSource::stop()
{
    // The device belongs to the audio source, so it is disconnected and forgotten before the
    // source is destroyed.
    if (m_io)
        m_io->disconnect(this);
    m_io = nullptr;
    if (m_audio) {
        // Disconnected before stopping, so that a deliberate stop does not reach the state
        // handler.
        m_audio->disconnect(this);
        m_audio->stop();
        m_audio.reset();
    }
    m_resampler.reset();
    m_partial.clear();
}

void MicrophoneSource::readAvailable()
{
    if (!m_io)
        return;
    m_partial += m_io->readAll();
    const int frameBytes = m_format.bytesPerFrame();
    if (frameBytes <= 0)
        return;
    // Whole frames only: with 4 bytes per frame, 10 bytes give 8 to convert now and 2 that wait in
    // m_partial for the next read.
    const qsizetype whole = m_partial.size() / frameBytes * frameBytes;
    if (whole == 0)
        return;
    std::vector<float> mono = toMonoFloat(m_partial.left(whole), m_format);
    m_partial.remove(0, whole);
    if (m_resampler)
        mono = m_resampler->push(mono);
    if (!mono.empty())
        Q_EMIT samplesReady(mono);
}

} // namespace vanti
