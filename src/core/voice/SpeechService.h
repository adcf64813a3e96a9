#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace vanti {

// Reads texts aloud for a chat (and a group room): one service per page, with its playing
// state as a signal. Speech synthesis is not part of this version yet: speak() checks what it
// is given and then fails with "Speech synthesis failed: " and the reason, and nothing ever
// plays; stop() completes at once.
class SpeechService : public QObject
{
    Q_OBJECT
public:
    explicit SpeechService(QObject *parent = nullptr);
    ~SpeechService() override;

    // Nothing for a blank text. Throws VantiError "Speech model config incomplete" when the
    // API config names no "speechModel", else "Speech synthesis failed: " and the reason.
    QCoro::Task<void> speak(QString text, Record apiConfig, Record roleConfig,
                            QString filterMode);
    // Whether `text` is the one being played.
    bool isPlaying(const QString &text) const;
    bool isPlaying() const { return m_playing; }
    // Stops playback, forgets the text and reports false; completes at once.
    QCoro::Task<void> stop();
    // Stops and releases the player; the service is not used afterwards.
    void dispose();

Q_SIGNALS:
    // On every change, and false on every stop.
    void playingStateChanged(bool playing);

private:
    bool m_playing = false;
    QString m_text;
};

} // namespace vanti
