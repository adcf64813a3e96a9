/*
 * Replays a WAV held in memory as a stream of microphone-like pieces. The constructor decodes the
 * bytes once and throws for an unsupported format; start() rewinds and arms a repeating timer or a
 * single call, and both lead to deliverDue(), which emits the pieces and then finished(). The
 * position and the running flag are shared by these methods, and receivers may change them from
 * inside a signal.
 */
#include "core/voice/WavFileSource.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/voice/AudioUtils.h"

#include <QtEndian>

namespace vanti {

namespace {

// A piece as a microphone delivers it: 100 ms.
constexpr std::size_t pieceSamples = AudioUtils::sampleRate / 10;
// Must stay the duration of pieceSamples.
constexpr int pieceMs = 100;

[[noreturn]] void notPcm16()
{
    throw VantiError(T::pick("不是 16 kHz 单声道 16 位 PCM 的 WAV 文件",
                             "Not a 16 kHz mono 16-bit PCM WAV file"));
}

} // namespace

std::vector<float> WavFileSource::decode(const QByteArray &wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        notPcm16();
    const char *bytes = wav.constData();
    // Chunks begin after the 12-byte RIFF header; each has a 4-byte name and a 4-byte size.
    qsizetype at = 12;
    bool formatSeen = false;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = wav.size() - body;
        if (id == "fmt ") {
            if (size < 16 || available < 16)
                notPcm16();
            const auto format = qFromLittleEndian<quint16>(bytes + body);
            const auto channels = qFromLittleEndian<quint16>(bytes + body + 2);
            const auto rate = qFromLittleEndian<quint32>(bytes + body + 4);
            const auto bits = qFromLittleEndian<quint16>(bytes + body + 14);
            if (format != 1 || channels != 1 || rate != AudioUtils::sampleRate || bits != 16)
                notPcm16();
            formatSeen = true;
        } else if (id == "data") {
            if (!formatSeen)
                notPcm16();
            // A writer that never patched the size leaves it too large: take what is there.
            const qsizetype length = std::min<qsizetype>(size, available) / 2;
            // The halving above drops an odd last byte. Dividing by 32768 maps -32768 to -1.0 and
            // 16384 to 0.5.
            std::vector<float> samples(static_cast<std::size_t>(length));
            for (qsizetype i = 0; i < length; ++i)
                samples[std::size_t(i)] = float(qFromLittleEndian<qint16>(bytes + body + 2 * i)) / 32768.0F;
            return samples;
        }
        if (qsizetype(size) > available)
            break;
        // Chunks are padded to even length: a size of 5 advances by 6.
        at = body + qsizetype(size) + (size & 1U);
    }
    notPcm16();
}

WavFileSource::WavFileSource(const QByteArray &wav, Pace pace, QObject *parent)
    : SampleSource(parent), m_samples(decode(wav)), m_pace(pace)
{
    // Polling twice per piece keeps a piece from waiting much longer than 50 ms once due.
    m_timer.setInterval(pieceMs / 2);
    connect(&m_timer, &QTimer::timeout, this, &WavFileSource::deliverDue);
}

void WavFileSource::start()
{
    stop();
    m_next = 0;
    m_running = true;
    m_clock.start();
    if (m_pace == Pace::RealTime)
        m_timer.start();
    else
        QTimer::singleShot(0, this, &WavFileSource::deliverDue);
}

void WavFileSource::stop()
{
    m_running = false;
    m_timer.stop();
}

void WavFileSource::deliverDue()
{
    std::size_t due = m_samples.size();
    if (m_pace == Pace::RealTime) {
        const qint64 elapsed = m_clock.elapsed();
        // Derived from the clock, so late ticks catch up: at 250 ms 4000 samples are due, which
        // gives two pieces of 1600 while 800 wait.
        due = std::min(due, std::size_t(elapsed) * AudioUtils::sampleRate / 1000);
    }
    // A receiver may stop the source while it handles a piece.
    while (m_running && m_next + pieceSamples <= due) {
        std::vector<float> piece(m_samples.begin() + qsizetype(m_next),
                                 m_samples.begin() + qsizetype(m_next + pieceSamples));
        // Advanced before the signal, so a receiver that calls start() keeps its rewind.
        m_next += pieceSamples;
        Q_EMIT samplesReady(piece);
    }
    // The shorter remainder goes out only once the whole file is due.
    if (m_running && m_next < m_samples.size() && due == m_samples.size()) {
        std::vector<float> rest(m_samples.begin() + qsizetype(m_next), m_samples.end());
        m_next = m_samples.size();
        Q_EMIT samplesReady(rest);
    }
    if (m_running && m_next >= m_samples.size()) {
        // Cleared before the signal, so a receiver can start again from finished(). A file without
        // samples comes straight here.
        m_running = false;
        m_timer.stop();
        Q_EMIT finished();
    }
}

} // namespace vanti
