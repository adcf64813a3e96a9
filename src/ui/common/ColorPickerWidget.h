#pragma once

#include <QColor>
#include <QWidget>

namespace vanti::ui {

// A colour chooser drawn by hand: a saturation/value area (hue from the bar below it), a hue
// bar and an alpha bar over a checkerboard. Mouse drags and the arrow keys move the thumbs
// (arrows: saturation/value; with Shift: hue; with Ctrl: alpha). setColor() never emits;
// every user change emits colorChanged().
class ColorPickerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ColorPickerWidget(QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void colorChanged(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Part { None, Area, Hue, Alpha };
    QRect areaRect() const;
    QRect hueRect() const;
    QRect alphaRect() const;
    void dragTo(const QPoint &pos);
    void changed();

    // Kept as HSV so that the hue survives grey and black colours.
    double m_hue = 0.0; // 0..1
    double m_saturation = 0.0;
    double m_value = 1.0;
    double m_alpha = 1.0;
    Part m_dragging = Part::None;
};

} // namespace vanti::ui
