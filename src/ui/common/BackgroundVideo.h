#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vanti::ui {

class BackgroundImage;
class VideoPlayer;

// A muted, looping video filling the area behind a page, scaled to cover it, at a chosen
// opacity. The source is a stored file reference, a path or a web address; a web video plays
// from the video cache when it holds a valid copy, else from the network while one download
// into the cache starts. Until the video shows (and whenever it cannot) the fallback picture
// takes its place through BackgroundImage; without one the placeholder (while loading) or the
// error content (after a failure) shows. Where no video back end can play (or the media
// library cannot be loaded), that is the path taken. Failures are never shown to the user; errorText() keeps the cause for diagnostics.
class BackgroundVideo : public QWidget
{
    Q_OBJECT
public:
    explicit BackgroundVideo(QWidget *parent = nullptr);
    ~BackgroundVideo() override;

    // A new path releases the current player and loads again; the same path changes nothing.
    void setVideoPath(const QString &videoPath);
    QString videoPath() const { return m_videoPath; }
    void setFallbackImagePath(const QString &fallbackImagePath);
    QString fallbackImagePath() const { return m_fallbackImagePath; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // Taken over as child widgets covering the area; either may be null.
    void setPlaceholder(QWidget *placeholder);
    void setErrorWidget(QWidget *errorWidget);

    // Each does nothing unless a player exists and is ready.
    void play();
    void pause();
    // Pauses and goes back to the start.
    void stop();

    bool isInitialised() const { return m_initialised; }
    bool hasError() const { return m_error; }
    QString errorText() const { return m_errorText; }
    bool hasPlayer() const { return m_player != nullptr; }
    // How many players this view has created (tests: a reload creates one, a redraw none).
    int playersCreated() const { return m_playersCreated; }
    // The video's natural size, 1 × 1 while unknown.
    QSize naturalSize() const;
    // Whether the fallback picture is what the area shows now.
    bool isShowingFallback() const;

    // Tests: act as if no video back end existed.
    static void setBackendDisabledForTests(bool disabled);

Q_SIGNALS:
    // Initialised, error or the visible layer changed.
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initializeVideo();
    QCoro::Task<void> loadWebSource(QString address, quint64 generation);
    void createPlayer(const QUrl &source);
    QCoro::Task<void> createPlayerWhenReady(QUrl source, quint64 generation);
    void disposeController();
    void fail(const QString &text);
    void onLoaded();
    void onPlayerError(const QString &text);
    void updateLayers();

    QString m_videoPath;
    QString m_fallbackImagePath;
    double m_opacity = 1.0;

    VideoPlayer *m_player = nullptr;
    bool m_hasFrame = false; // the player has delivered a frame since it last failed
    bool m_initialised = false;
    bool m_error = false;
    QString m_errorText;
    quint64 m_generation = 0;
    int m_playersCreated = 0;

    BackgroundImage *m_fallback = nullptr;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_errorWidget;
};

} // namespace vanti::ui
