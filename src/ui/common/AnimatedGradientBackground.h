#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace vanti::ui {

// A faint four-colour gradient that turns once every 8 seconds (slowing at the end of each
// cycle and speeding up at the start of the next) behind a page's content. Only the gradient
// repaints on each tick; the content is laid out once.
class AnimatedGradientBackground : public QWidget
{
    Q_OBJECT
public:
    explicit AnimatedGradientBackground(QWidget *child = nullptr, QWidget *parent = nullptr);

    // 33FF6B6B, 334ECDC4, 3345B7D1, 33FF6B6B: alpha 0x33 each, so the page shows through.
    static QList<QColor> colours();
    static constexpr int cycleMs = 8000;

    QWidget *child() const { return m_child; }
    // The curved animation value of the current frame, 0..1.
    double animationValue() const;
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *m_child = nullptr;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace vanti::ui
