#pragma once

class QString;

namespace vanti {
enum class ShareResultStatus;
}

namespace vanti::ui {

// Tells the user how the share of a long screenshot saved at `path` ended: `sharedText` when
// they completed it, that the picture is on the clipboard when they closed the share (the
// desktop's share copies it before it asks where to save), and where the file was saved when
// the share cannot tell what they did.
void reportScreenshotShare(ShareResultStatus status, const QString &path,
                           const QString &sharedText);

} // namespace vanti::ui
