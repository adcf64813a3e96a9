#pragma once

#include "core/shell/ToastUtils.h"

#include <QString>

namespace vanti::test {

// The text of the toast on screen now, or an empty text when none is shown.
inline QString toastText()
{
    const auto toast = ToastUtils::currentToast();
    return toast ? toast->text : QString();
}

} // namespace vanti::test
