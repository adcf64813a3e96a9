#pragma once

#include "ui/common/MediaBackend.h"

#include <QVideoFrame>

class QMediaPlayer;
class QVideoSink;

namespace vanti::ui {

// The background video's player over Qt Multimedia: no audio output (always silent), endless
// loops, the latest frame kept for painting.
class QtVideoPlayer : public VideoPlayer
{
    Q_OBJECT
public:
    explicit QtVideoPlayer(QObject *parent = nullptr);
    ~QtVideoPlayer() override;

    bool isAvailable() const override;
    void setSource(const QUrl &source) override;
    void play() override;
    void pause() override;
    void rewind() override;
    void stop() override;
    QSize videoSize() const override;
    void paintFrame(QPainter *painter, const QRectF &target) const override;

private:
    QMediaPlayer *m_player = nullptr;
    QVideoSink *m_sink = nullptr;
    QVideoFrame m_frame;
};

} // namespace vanti::ui
