#pragma once

class QAbstractButton;

namespace vanti::ui {

// The avatar pickers' "Take Photo": the button is enabled only while the system has a camera,
// and says why it is not ("No camera found") when it has none. The media library answers; where
// it is not read in yet, the button waits disabled while it is read on a worker, and a camera
// plugged in or out while the button shows is followed. Every picker's camera button goes
// through this, so they all behave alike.
void followCameraAvailability(QAbstractButton *button);

} // namespace vanti::ui
