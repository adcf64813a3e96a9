/*
 * Turns a stored font family name into a label for the user or into a QFont.
 */
#include "ui/common/FontFamilies.h"

#include "core/platform/Bilingual.h"

namespace vanti::ui {

QString FontFamilies::displayName(const QString &family)
{
    if (family == defaultMarker())
        return T::pick("默认字体", "Default Font");
    // The labels depend on the order of presets(): sans first, serif second, so both must change
    // together.
    if (family == presets().at(0))
        return T::pick("思源黑体", "Noto Sans CJK");
    if (family == presets().at(1))
        return T::pick("思源宋体", "Noto Serif CJK");
    return family;
}

QFont FontFamilies::fontFor(const QString &family, QFont base)
{
    if (!family.isEmpty() && family != defaultMarker())
        base.setFamilies({family});
    return base;
}

} // namespace vanti::ui
