#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

class QPainter;
class QRect;

namespace vanti::ui {

// The web pictures of the discovery hub (tile covers, the detail page's picture): loaded once
// through NetworkImageLoader, scaled to fill a box and cropped with the top kept (a character's
// face is near the top of a card), and kept scaled per size so that scrolling never rescales.
// A picture that cannot be loaded is remembered as failed until the catalogue is reloaded.
// UI thread only.
class HubPictures : public QObject
{
    Q_OBJECT
public:
    enum class State { Loading, Ready, Failed };

    static HubPictures &instance();

    // The state of an address; Loading starts the load when it is not running yet.
    State state(const QString &url);
    // The picture scaled to cover `size` (device pixels), top-aligned; null unless Ready.
    QPixmap cover(const QString &url, const QSize &size);

    // Lets pictures that failed be tried again (a reload of the catalogue).
    void forgetFailures() { m_failed.clear(); }

    // Draws the picture into a box as above, or the loading / error look when it is not there.
    void paint(QPainter &painter, const QRect &box, const QString &url, const QColor &background);

Q_SIGNALS:
    // A picture arrived or failed: views that show it repaint.
    void pictureChanged(const QString &url);

private:
    HubPictures() = default;
    void load(const QString &url);

    QSet<QString> m_loading;
    QSet<QString> m_failed;
    QCache<QString, QPixmap> m_scaled{64 * 1024}; // cost in KiB of pixels
};

} // namespace vanti::ui
