/*
 * Plays a video behind a page and decides which layer stands in while it cannot be seen. Setting a
 * path disposes of the old player, then finds a source: a local file, a cached copy or the web
 * address itself. createPlayer() connects the player's signals, and from there loaded, failed and
 * frameChanged drive the flags m_initialised, m_error and m_hasFrame. updateLayers() turns those
 * flags and the fallback picture's state into visible layers. Both coroutines carry the generation
 * they started with and give up when it has moved on.
 */
#include "ui/common/BackgroundVideo.h"

#include "core/platform/Log.h"
#include "core/storage/VideoCacheService.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/MediaBackend.h"
#include "ui/common/MediaSource.h"

#include <QFileInfo>
#include <QPainter>
#include <QUrl>

namespace vanti::ui {

namespace {
// Read when a player is about to be created, so a change does not touch one that already exists.
bool g_backendDisabled = false;
} // namespace

void BackgroundVideo::setBackendDisabledForTests(bool disabled)
{
    g_backendDisabled = disabled;
}

BackgroundVideo::BackgroundVideo(QWidget *parent)
    : QWidget(parent), m_fallback(new BackgroundImage(this))
{
    m_fallback->hide();
    // With a fallback set, the placeholder and error content follow its state, so each change
    // there has to be worked out again here.
    connect(m_fallback, &BackgroundImage::stateChanged, this, [this] { updateLayers(); });
    updateLayers();
}

BackgroundVideo::~BackgroundVideo()
{
    // Must run in this body: it updates the child layers, which the base class destructor deletes
    // afterwards.
    disposeController();
}

void BackgroundVideo::setVideoPath(const QString &videoPath)
{
    // While a cache lookup or the media library is still pending there is neither player nor
    // error, so the same path starts over and the earlier wait is dropped.
    if (videoPath == m_videoPath && (m_player || m_error))
        return;
    m_videoPath = videoPath;
    // Disposing raises the generation, and the new load then captures the raised value. In the
    // other order the new load would be dropped as outdated.
    disposeController();
    initializeVideo();
}

void BackgroundVideo::setFallbackImagePath(const QString &fallbackImagePath)
{
    // Stored first, because setImagePath() can emit stateChanged and so reach updateLayers(),
    // which reads it. The call below covers the case where the fallback's state stays the same and
    // no signal comes.
    m_fallbackImagePath = fallbackImagePath;
    m_fallback->setImagePath(fallbackImagePath);
    updateLayers();
}

void BackgroundVideo::setOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    m_fallback->setOpacity(m_opacity);
    update();
}

void BackgroundVideo::setPlaceholder(QWidget *placeholder)
{
    delete m_placeholder;
    m_placeholder = placeholder;
    if (placeholder)
        placeholder->setParent(this);
    updateLayers();
}

void BackgroundVideo::setErrorWidget(QWidget *errorWidget)
{
    delete m_errorWidget;
    m_errorWidget = errorWidget;
    if (errorWidget)
        errorWidget->setParent(this);
    updateLayers();
}

void BackgroundVideo::initializeVideo()
{
    if (m_videoPath.isEmpty()) {
        updateLayers();
        return;
    }
    if (MediaSource::isWebAddress(m_videoPath)) {
        // The view only looks at the cache; the outcome arrives through the player's signals.
        QCoro::Task<void> lookup = loadWebSource(m_videoPath, m_generation);
        Q_UNUSED(lookup)
        return;
    }
    const QString path = MediaSource::localPath(m_videoPath);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        fail(QStringLiteral("视频文件不存在: ") + path);
        return;
    }
    createPlayer(QUrl::fromLocalFile(path));
}

// The arguments are taken by value because the coroutine outlives the call; references could
// dangle after the first co_await.
QCoro::Task<void> BackgroundVideo::loadWebSource(QString address, quint64 generation)
{
    // The widget may be destroyed during the wait, so after it members are reached through this
    // pointer, once it has been checked.
    QPointer<BackgroundVideo> self(this);
    const std::optional<QString> cached = co_await VideoCacheService::getCachedVideoPath(address);
    // Gone, or another source was chosen meanwhile: this lookup no longer counts.
    if (!self || generation != self->m_generation)
        co_return;
    if (cached) {
        self->createPlayer(QUrl::fromLocalFile(*cached));
        co_return;
    }
    self->createPlayer(QUrl(address));
    // Not awaited: the next showing finds the copy; its outcome changes nothing here.
    QCoro::Task<std::optional<QString>> download =
        VideoCacheService::downloadAndCacheVideo(address);
    Q_UNUSED(download)
}

// May run twice for one source: when the media library is not ready, createPlayerWhenReady() waits
// and calls it again, and the checks are made afresh.
void BackgroundVideo::createPlayer(const QUrl &source)
{
    if (g_backendDisabled) {
        fail(QStringLiteral("no video back end"));
        return;
    }
    if (!MediaBackend::isReady()) {
        // The media library is read in on a worker first; what shows meanwhile is what shows
        // while a video loads.
        QCoro::Task<void> creating = createPlayerWhenReady(source, m_generation);
        Q_UNUSED(creating)
        return;
    }
    m_player = MediaBackend::createVideoPlayer(this);
    if (!m_player) {
        fail(QStringLiteral("no media library"));
        return;
    }
    // Counted before the availability check, so a player that turns out to be unusable counts too.
    // It stays in m_player until the next dispose.
    ++m_playersCreated;
    if (!m_player->isAvailable()) {
        fail(QStringLiteral("no video back end"));
        return;
    }
    connect(m_player, &VideoPlayer::loaded, this, &BackgroundVideo::onLoaded);
    connect(m_player, &VideoPlayer::failed, this, &BackgroundVideo::onPlayerError);
    connect(m_player, &VideoPlayer::frameChanged, this, [this] {
        // The first frame changes which layer shows; later ones need just a repaint. Loading alone
        // is not enough, or the fallback would give way to an empty area.
        const bool first = !m_hasFrame;
        m_hasFrame = true;
        if (first)
            updateLayers();
        update();
    });
    // Comes after the connections, so that a signal sent while the source is being set is not
    // lost.
    m_player->setSource(source);
}

QCoro::Task<void> BackgroundVideo::createPlayerWhenReady(QUrl source, quint64 generation)
{
    QPointer<BackgroundVideo> self(this);
    auto preparing = MediaBackend::prepare();
    co_await std::move(preparing);
    // Gone, or another source was chosen meanwhile.
    if (!self || generation != self->m_generation)
        co_return;
    self->createPlayer(source);
}

void BackgroundVideo::onLoaded()
{
    // A repeated loaded signal, or one that follows a failure, is ignored.
    if (!m_player || m_initialised || m_error)
        return;
    m_initialised = true;
    m_errorText.clear();
    updateLayers();
    // Has to follow m_initialised = true, since play() does nothing without it.
    play();
}

void BackgroundVideo::onPlayerError(const QString &text)
{
    if (!m_initialised) {
        fail(text);
        return;
    }
    // A player that was playing and fails goes back to "not ready": the fallback shows until
    // the source changes.
    qCDebug(lcUi) << "background video stopped:" << text;
    m_initialised = false;
    m_errorText = text;
    m_hasFrame = false;
    updateLayers();
}

void BackgroundVideo::fail(const QString &text)
{
    qCDebug(lcUi) << "background video cannot play:" << text;
    // m_error alone hides the video, whatever m_hasFrame says. The text is set before
    // updateLayers() because that emits stateChanged, and listeners may read errorText().
    m_error = true;
    m_initialised = false;
    m_errorText = text;
    updateLayers();
}

void BackgroundVideo::play()
{
    if (!m_player || !m_initialised)
        return;
    m_player->play();
}

void BackgroundVideo::pause()
{
    if (!m_player || !m_initialised)
        return;
    m_player->pause();
}

void BackgroundVideo::stop()
{
    if (!m_player || !m_initialised)
        return;
    // The player is kept and stays initialised, so play() can start it again; disposeController()
    // is what releases it.
    m_player->pause();
    m_player->rewind();
}

void BackgroundVideo::disposeController()
{
    // Any load still running for the old source is dropped by the generation check.
    ++m_generation;
    if (m_player) {
        // Disconnected first, so that signals sent by stop() do not reach this view. deleteLater()
        // is needed because this can run inside one of the player's own signals, for example when
        // a stateChanged listener sets another path.
        m_player->disconnect(this);
        m_player->stop();
        m_player->deleteLater();
        m_player = nullptr;
    }
    m_hasFrame = false;
    m_initialised = false;
    m_error = false;
    m_errorText.clear();
    updateLayers();
}

QSize BackgroundVideo::naturalSize() const
{
    const QSize size = m_player ? m_player->videoSize() : QSize();
    // An unknown size, or one with a zero side such as 0 × 720, becomes 1 × 1, so that coverRect()
    // gets a usable shape.
    return size.width() > 0 && size.height() > 0 ? size : QSize(1, 1);
}

bool BackgroundVideo::isShowingFallback() const
{
    // Also false while this view or a parent of it is hidden, because isVisible() takes the
    // ancestors into account.
    return m_fallback->isVisible();
}

void BackgroundVideo::updateLayers()
{
    const QRect area = rect();
    m_fallback->setGeometry(area);
    // The video is painted on this widget itself, beneath its children, so the fallback has to be
    // hidden for it to be seen.
    const bool videoShown = m_initialised && !m_error && m_hasFrame;
    const bool hasFallback = !m_fallbackImagePath.isEmpty();
    m_fallback->setVisible(!videoShown && hasFallback);
    bool placeholder = false;
    bool error = false;
    // With a web fallback still loading, the placeholder shows even if the video has already
    // failed; with a local one still decoding, neither shows. Without a fallback, m_error alone
    // picks between the two.
    if (!videoShown) {
        if (hasFallback) {
            // The fallback picture stands in with the same placeholder and error content.
            placeholder = m_fallback->state() == BackgroundImage::State::Loading &&
                          MediaSource::isWebAddress(m_fallbackImagePath);
            error = m_fallback->state() == BackgroundImage::State::Failed;
        } else {
            placeholder = !m_error;
            error = m_error;
        }
    }
    if (m_placeholder) {
        m_placeholder->setGeometry(area);
        m_placeholder->setVisible(placeholder);
        // Raised above the fallback, and the error content after it, so the stacking does not
        // depend on the order in which the widgets were set.
        m_placeholder->raise();
    }
    if (m_errorWidget) {
        m_errorWidget->setGeometry(area);
        m_errorWidget->setVisible(error);
        m_errorWidget->raise();
    }
    update();
    // Sent at each call, resizes included, so listeners have to cope with signals that bring no
    // change.
    Q_EMIT stateChanged();
}

void BackgroundVideo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayers();
}

void BackgroundVideo::paintEvent(QPaintEvent *)
{
    if (!m_initialised || m_error || !m_hasFrame || !m_player)
        return;
    QPainter p(this);
    p.setClipRect(rect());
    p.setOpacity(m_opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The cover rectangle can reach beyond the widget when the shapes differ; the clip above cuts
    // off the excess.
    m_player->paintFrame(&p, MediaSource::coverRect(naturalSize(), rect()));
}

} // namespace vanti::ui
