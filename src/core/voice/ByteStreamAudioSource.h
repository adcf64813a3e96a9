#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

struct mpv_handle;

namespace vanti {

// Audio bytes that the player reads from memory: no temporary file ever holds them. Each
// source has a fresh version-4 id and is reachable as "vantimem://<id>" for as long as it
// lives; a stream the player has opened keeps its own reference to the bytes, so it reads to
// the end even when the source goes first.
class ByteStreamAudioSource
{
public:
    explicit ByteStreamAudioSource(QByteArray bytes);
    ~ByteStreamAudioSource();
    ByteStreamAudioSource(const ByteStreamAudioSource &) = delete;
    ByteStreamAudioSource &operator=(const ByteStreamAudioSource &) = delete;

    const QString &id() const { return m_id; }
    QString url() const;
    qint64 size() const { return m_bytes->size(); }
    static QString contentType() { return QStringLiteral("audio/mpeg"); }

    // Registers the memory protocol on a player handle (once per handle).
    static bool registerProtocol(mpv_handle *handle);
    static const char *protocol() { return "vantimem"; }

    // Sources currently reachable (tests).
    static int liveSources();

private:
    QString m_id;
    std::shared_ptr<const QByteArray> m_bytes;
};

} // namespace vanti
