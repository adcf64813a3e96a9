#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace vanti::ui {

// Keeps a part of a page that the user may not be looking at (a tab behind the others) in step
// with a state that changes often, without drawing it for every change: asked while the part is
// shown, it refreshes the part at once; asked while the part is hidden, it only notes that the
// part is behind, and refreshes it when it is shown again. A keystroke in one tab then costs
// nothing in the tabs behind it, and each of them shows the state as it is when it comes to the
// front.
class RefreshWhenShown : public QObject
{
    Q_OBJECT
public:
    // `refresh` draws `part` from the state; the object belongs to `part`.
    RefreshWhenShown(QWidget *part, std::function<void()> refresh);

    // The state changed: refreshes now when the part is shown, else once it is.
    void request();
    // Whether a change is waiting for the part to be shown.
    bool isBehind() const { return m_behind; }

Q_SIGNALS:
    // The part was drawn from the state.
    void refreshed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool partShown() const;
    void refreshNow();

    QPointer<QWidget> m_part;
    std::function<void()> m_refresh;
    bool m_behind = false;
};

} // namespace vanti::ui
