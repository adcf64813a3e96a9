#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace vanti::ui {

// Family names as the font selectors carry them: "Default" (or an empty name) is the
// renderer's default family; two preset families come with the application's fonts package.
struct FontFamilies
{
    static QString defaultMarker() { return QStringLiteral("Default"); }
    static QStringList presets()
    {
        return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")};
    }
    // "默认字体"/"Default Font" for "Default", the presets' own names, else the name itself.
    static QString displayName(const QString &family);
    // A copy of `base` drawing in `family` ("Default"/empty: base's family unchanged).
    static QFont fontFor(const QString &family, QFont base);
};

} // namespace vanti::ui
