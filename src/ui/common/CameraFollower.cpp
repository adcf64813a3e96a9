/*
 * Keeps a button's enabled state and tool tip in step with whether a camera exists. A ready
 * backend is followed at once, otherwise a coroutine awaits its preparation first; follow()
 * applies the current answer, then registers for changes.
 */
#include "ui/common/CameraFollower.h"

#include "core/platform/Bilingual.h"
#include "ui/common/MediaBackend.h"

#include <QAbstractButton>
#include <QPointer>

namespace vanti::ui {

namespace {

void refresh(QAbstractButton *button)
{
    const bool available = MediaBackend::hasCamera();
    button->setEnabled(available);
    button->setToolTip(available ? QString() : T::pick("未找到摄像头", "No camera found"));
}

void follow(QAbstractButton *button)
{
    refresh(button);
    MediaBackend::watchCameras(button, [button] { refresh(button); });
}

QCoro::Task<void> followWhenReady(QPointer<QAbstractButton> button)
{
    auto preparing = MediaBackend::prepare();
    co_await std::move(preparing);
    // Gone meanwhile: nothing to show the answer on.
    if (button)
        follow(button);
}

} // namespace

void followCameraAvailability(QAbstractButton *button)
{
    if (MediaBackend::isReady()) {
        follow(button);
        return;
    }
    button->setEnabled(false);
    // Dropping a QCoro task does not cancel it: the coroutine goes on by itself, holding its own
    // QPointer.
    QCoro::Task<void> checking = followWhenReady(button);
    Q_UNUSED(checking);
}

} // namespace vanti::ui
