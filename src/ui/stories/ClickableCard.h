#pragma once

#include <QFrame>
#include <functional>

namespace vanti::ui {

// A card drawn like the cards of the lists that runs an action on a click, Enter or Space;
// the caller lays out its content.
class ClickableCard : public QFrame
{
public:
    ClickableCard(std::function<void()> onClick, QWidget *parent = nullptr);

    void click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onClick;
};

} // namespace vanti::ui
