/*
 * Maps each of the three share outcomes to one info toast; the path appears only when the outcome
 * is unknown, since the user then has no other hint where the picture went.
 */
#include "ui/share/ScreenshotShareToast.h"

#include "core/platform/Bilingual.h"
#include "core/platform/ShareUtils.h"
#include "core/shell/ToastUtils.h"

namespace vanti::ui {

void reportScreenshotShare(ShareResultStatus status, const QString &path, const QString &sharedText)
{
    switch (status) {
    case ShareResultStatus::success:
        ToastUtils::showInfo(sharedText);
        break;
    case ShareResultStatus::dismissed:
        ToastUtils::showInfo(T::pick("截图已复制到剪贴板", "Screenshot copied to clipboard"));
        break;
    case ShareResultStatus::unavailable:
        ToastUtils::showInfo(T::pick("截图已保存: ", "Screenshot saved: ") + path);
        break;
    }
}

} // namespace vanti::ui
