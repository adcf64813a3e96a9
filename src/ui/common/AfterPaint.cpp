#include "ui/common/AfterPaint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vanti::ui {

namespace {

// Watches one widget for its next paint event, then hands the work to the event loop: the
// paint event comes inside the repaint, before the frame is flushed to the screen.
class NextPaintWatcher : public QObject
{
public:
    NextPaintWatcher(QWidget *widget, std::function<void()> work)
        : QObject(widget), m_work(std::move(work))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_work) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, watched, std::exchange(m_work, {}));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

} // namespace

void runAfterNextPaint(QWidget *widget, std::function<void()> work)
{
    if (widget && work)
        new NextPaintWatcher(widget, std::move(work));
}

} // namespace vanti::ui
