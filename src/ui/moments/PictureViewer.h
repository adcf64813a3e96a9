#pragma once

#include "ui/moments/PictureLevels.h"

#include <QHash>
#include <QPointF>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <memory>

class QToolButton;
class QVariantAnimation;

namespace vanti::ui {

class PageTitleBar;

// The moments' full-screen picture viewer: black, a transparent bar with a back arrow, "Edit
// image" (only when the opener allows it) and share. Several pictures page horizontally (the
// side buttons, the arrow keys; a bounce at either end); each picture zooms between 0.8 times
// the size that fits the view and 2.0 times the size that covers it (wheel, touchpad pinch,
// + and −) and pans by dragging. Esc closes. Share hands on the picture on screen.
class PictureViewer : public QWidget
{
    Q_OBJECT
public:
    PictureViewer(QStringList urls, int startIndex, bool allowEdit, QWidget *parent = nullptr);
    ~PictureViewer() override;

    // Opens the viewer as a page over `context`'s window (or a window of its own).
    static PictureViewer *open(QWidget *context, QStringList urls, int startIndex, bool allowEdit);

    const QStringList &urls() const { return m_urls; }
    int currentIndex() const { return m_index; }
    // Steps to the next or previous picture; at either end it bounces and answers false.
    bool nextPage();
    bool previousPage();

    // Whether the picture on screen has been loaded.
    bool hasPicture() const;
    // Logical pixels per picture pixel, and its bounds for the picture on screen.
    double zoom() const { return m_zoom; }
    double fitScale() const;
    double coverScale() const;
    double minimumZoom() const { return 0.8 * fitScale(); }
    double maximumZoom() const { return 2.0 * coverScale(); }
    // Zooms by a factor about a point of the view, within the bounds.
    void zoomBy(double factor, QPointF anchor);
    QPointF panOffset() const { return m_offset; }

    QToolButton *editButton() const { return m_edit; }
    QToolButton *shareButton() const { return m_share; }

Q_SIGNALS:
    // "Edit image": the viewer has closed; the opener opens the picture editor.
    void editRequested();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showPage(int index);
    void bounce(int direction);
    void load(const QString &url);
    void resetZoom();
    void clampOffset();
    void share();
    void leave();
    void updateSideButtons();
    QSizeF pictureSize() const;

    QStringList m_urls;
    int m_index = 0;
    QHash<QString, std::shared_ptr<const PictureLevels>> m_pictures;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
    double m_zoom = 1.0;
    QPointF m_offset;
    double m_bounceOffset = 0.0;
    QPointF m_dragFrom;
    bool m_dragging = false;
    bool m_left = false;

    PageTitleBar *m_bar = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_share = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QVariantAnimation *m_bounce = nullptr;
};

} // namespace vanti::ui
