#include "ui/media/QtVideoPlayer.h"

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>
#include <QUrl>
#include <QVideoSink>

namespace vanti::ui {

namespace {

// Qt picks its media back end once, at the first player. The GStreamer one crashes inside
// GStreamer when an element of its pipeline is not installed, while the FFmpeg one ships with
// Qt's own package; so FFmpeg is asked for unless the user chose a back end. Without any
// working back end the player reports itself unavailable and the fallback picture shows.
void chooseMediaBackend()
{
    static const bool chosen = [] {
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    Q_UNUSED(chosen)
}

} // namespace

QtVideoPlayer::QtVideoPlayer(QObject *parent) : VideoPlayer(parent)
{
    chooseMediaBackend();
    m_player = new QMediaPlayer(this);
    if (!m_player->isAvailable())
        return;
    m_sink = new QVideoSink(this);
    // No audio output is attached: the background video is always silent.
    m_player->setVideoOutput(m_sink);
    m_player->setLoops(QMediaPlayer::Infinite);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                    Q_EMIT loaded();
                else if (status == QMediaPlayer::InvalidMedia)
                    Q_EMIT failed(m_player->errorString().isEmpty() ? QStringLiteral("invalid media")
                                                                   : m_player->errorString());
            });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { Q_EMIT failed(text); });
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        m_frame = frame;
        Q_EMIT frameChanged();
    });
}

QtVideoPlayer::~QtVideoPlayer() = default;

bool QtVideoPlayer::isAvailable() const
{
    return m_player->isAvailable();
}

void QtVideoPlayer::setSource(const QUrl &source)
{
    m_player->setSource(source);
}

void QtVideoPlayer::play()
{
    m_player->setLoops(QMediaPlayer::Infinite);
    m_player->play();
}

void QtVideoPlayer::pause()
{
    m_player->pause();
}

void QtVideoPlayer::rewind()
{
    m_player->setPosition(0);
}

void QtVideoPlayer::stop()
{
    m_player->disconnect(this);
    m_player->stop();
}

QSize QtVideoPlayer::videoSize() const
{
    if (m_frame.isValid())
        return m_frame.size();
    return m_player->metaData().value(QMediaMetaData::Resolution).toSize();
}

void QtVideoPlayer::paintFrame(QPainter *painter, const QRectF &target) const
{
    if (!m_frame.isValid())
        return;
    QVideoFrame frame = m_frame;
    QVideoFrame::PaintOptions options;
    options.aspectRatioMode = Qt::IgnoreAspectRatio;
    frame.paint(painter, target, options);
}

} // namespace vanti::ui
