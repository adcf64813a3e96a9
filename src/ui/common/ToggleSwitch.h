#pragma once

#include <QCheckBox>

class QPainter;
class QRectF;

namespace vanti::ui {

// An on/off switch drawn as a pill with a sliding knob. It stays a QCheckBox (toggled,
// setChecked, keyboard Space) and only changes how it looks and where it can be clicked.
class ToggleSwitch : public QCheckBox
{
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    // The pill alone, for views that paint switches in their rows: its size, and the pill
    // drawn into a rectangle of that size.
    static QSize trackSize();
    static void paintTrack(QPainter &painter, const QRectF &track, bool on, bool enabled,
                           bool focused = false);

    QSize sizeHint() const override;

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace vanti::ui
