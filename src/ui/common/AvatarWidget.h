#pragma once

#include "ui/common/AvatarImages.h"

#include <QMarginsF>
#include <QWidget>

class QPainter;

namespace vanti::ui {

// The circular picture of a role, a mask or a message sender, from an avatar reference as the
// records store it (see AvatarImages): the picture scaled to cover the circle, a progress ring
// while a web picture arrives, the application icon when there is nothing to show. Optional
// dark grey ring (2 px, #424242) and drop shadow (#616161 at 50 %, offset (0, 4), blur 12).
//
// All drawing is the one static paint(): list delegates (chat list, role list, bubbles) call
// it for each row instead of making a widget per row, and repaint their view on
// AvatarImages::updated. The widget itself is that paint in a box of `size` (plus the reach
// of the shadow when it has one).
class AvatarWidget : public QWidget
{
    Q_OBJECT
public:
    AvatarWidget(const QString &avatar, double size, bool showBorder, bool showShadow,
                 QWidget *parent = nullptr);

    QString avatar() const { return m_avatar; }
    // The widget made again with another reference; the same text keeps what is loaded.
    void setAvatar(const QString &avatar);
    double avatarSize() const { return m_size; }
    bool showBorder() const { return m_showBorder; }
    bool showShadow() const { return m_showShadow; }
    // What the circle shows now.
    AvatarPicture picture() const;
    // Where the circle lies inside the widget.
    QRectF circleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws an avatar into `circle` (a square: the circle's bounding box). The shadow reaches
    // outside it by shadowMargins(); the caller's clip must leave room for it.
    static void paint(QPainter &painter, const QRectF &circle, const AvatarPicture &picture,
                      bool showBorder, bool showShadow);
    // The same for a reference: asks AvatarImages for its picture (starting a load if needed).
    static void paint(QPainter &painter, const QRectF &circle, const QString &avatar,
                      bool showBorder, bool showShadow);
    static QMarginsF shadowMargins();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_avatar;
    double m_size;
    bool m_showBorder;
    bool m_showShadow;
};

} // namespace vanti::ui
