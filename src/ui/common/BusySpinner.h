#pragma once

#include <QWidget>

class QVariantAnimation;

namespace vanti::ui {

// An arc in the theme's primary colour that turns once a second: the progress indicator of
// busy panels and of pages that are loading.
class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr, int size = 40);

    // A page's body while it loads: the spinner (object name "loadingIndicator") in the
    // middle of an otherwise empty widget.
    static QWidget *loadingPage(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_turn = nullptr;
    int m_angle = 0;
};

} // namespace vanti::ui
