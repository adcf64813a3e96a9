#include "core/chat/MarkdownStyle.h"

#include <cmath>

namespace vanti {

namespace {

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

std::optional<QString> MarkdownStyle::fontName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String("Default"))
        return std::nullopt;
    return name;
}

bool MarkdownStyle::isFullyOpaque(const QColor &color)
{
    return std::lround(color.alphaF() * 255.0) == 255;
}

QColor MarkdownStyle::emphasisColor(const std::optional<QColor> &italicTextColor,
                                    const std::optional<QColor> &textColor,
                                    const QColor &onSurface)
{
    const std::optional<QColor> &given = italicTextColor ? italicTextColor : textColor;
    if (!given)
        return withOpacity(onSurface, 0.65);
    return isFullyOpaque(*given) ? withOpacity(*given, 0.65) : *given;
}

MarkdownStyle MarkdownStyle::resolve(const MarkdownTextStyle &input, const ColorScheme &scheme,
                                     std::optional<qreal> themeBodySize,
                                     const QString &themeFamily)
{
    MarkdownStyle style;
    style.baseSize = input.fontSize ? qreal(*input.fontSize) : themeBodySize.value_or(16);
    // Without a text colour the text takes what the theme gives text (its on-surface colour).
    const QColor themed = input.textColor.value_or(scheme.onSurface);
    style.text = themed;
    style.emphasis = emphasisColor(input.italicTextColor, input.textColor, scheme.onSurface);
    style.strong = input.boldTextColor.value_or(themed);
    style.link = input.textColor.value_or(scheme.primary);
    style.bullet = themed;
    style.code = input.textColor.value_or(scheme.onSecondaryContainer);
    style.tableText = themed;
    style.tableBorder = themed;
    style.quoteBackground = input.blockquoteBackgroundColor.value_or(scheme.secondaryContainer);
    const std::optional<QString> normal = fontName(input.normalTextFont);
    style.normalFamily = normal.value_or(themeFamily);
    style.italicFamily = fontName(input.italicTextFont).value_or(QString());
    style.boldFamily = fontName(input.boldTextFont).value_or(QString());
    style.codeFamily = normal.value_or(QStringLiteral("monospace"));
    return style;
}

} // namespace vanti
