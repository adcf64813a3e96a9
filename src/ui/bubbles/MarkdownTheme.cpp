/*
 * Gathers the application's current look into a plain value and compares two such values.
 */
#include "ui/bubbles/MarkdownTheme.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace vanti::ui {

MarkdownTheme MarkdownTheme::current(const QWidget *context)
{
    MarkdownTheme theme;
    theme.scheme = ShellTheme::scheme();
    theme.fontFamily = QApplication::font().family();
    theme.dark = true; // the application has its dark look only
    theme.chinese = T::isChinese();
    // The window's height comes first, then the primary screen's available height. A window 900
    // high gives a details body of 450; with neither height known, the struct's default stays.
    qreal height = 0;
    if (context && context->window())
        height = context->window()->height();
    if (height <= 0 && QGuiApplication::primaryScreen())
        height = QGuiApplication::primaryScreen()->availableGeometry().height();
    if (height > 0)
        theme.maxDetailsBodyHeight = height / 2;
    return theme;
}

bool MarkdownTheme::sameLook(const MarkdownTheme &other) const
{
    // Compares just these colours, as 8-bit RGBA values. A document that starts to use another
    // colour of the scheme needs it added here, or a change of that colour would go unnoticed.
    const auto colours = [](const ColorScheme &s) {
        return std::tuple(s.primary.rgba(), s.onPrimary.rgba(), s.primaryContainer.rgba(),
                          s.secondaryContainer.rgba(), s.onSecondaryContainer.rgba(),
                          s.onSurface.rgba(), s.onSurfaceVariant.rgba(), s.error.rgba());
    };
    return colours(scheme) == colours(other.scheme) && fontFamily == other.fontFamily &&
           bodySize == other.bodySize && dark == other.dark && chinese == other.chinese;
}

} // namespace vanti::ui
