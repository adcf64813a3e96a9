#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>

namespace vanti::ui {

// A row of a list drawn as a menu (the more menu, the LivePage picker): it shades itself
// under the mouse and runs `onClicked` for a left click inside it.
class HoverRow : public QWidget
{
public:
    explicit HoverRow(QWidget *parent = nullptr);

    std::function<void()> onClicked;

    // The pin star of such rows: filled white when pinned, outlined grey when not.
    static QIcon pinStarIcon(bool pinned, int size = 20);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace vanti::ui
