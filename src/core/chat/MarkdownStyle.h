#pragma once

#include "core/shell/ColorScheme.h"

#include <QColor>
#include <QString>
#include <optional>

namespace vanti {

// The style inputs of a message text, as a bubble or a page hands them in; none means the
// renderer's default.
struct MarkdownTextStyle
{
    std::optional<double> fontSize; // base size in pixels
    std::optional<QColor> textColor;
    std::optional<QColor> italicTextColor;
    std::optional<QColor> boldTextColor;
    std::optional<QColor> blockquoteBackgroundColor;
    // Font family names; empty or "Default" means the standard font.
    QString normalTextFont;
    QString italicTextFont;
    QString boldTextFont;

    bool operator==(const MarkdownTextStyle &) const = default;
};

// The style of a message text resolved against the theme: what every Markdown element is drawn
// with.
struct MarkdownStyle
{
    qreal baseSize = 16;
    QColor text;            // paragraphs and headings
    QColor emphasis;        // italic text
    QColor strong;          // bold text
    QColor link;            // links, underlined
    QColor bullet;          // list markers
    QColor code;            // inline code and code blocks
    QColor tableText;
    QColor tableBorder;
    QColor quoteBackground; // block quotes and code blocks
    QString normalFamily;   // paragraphs, headings, lists, tables
    QString italicFamily;   // empty: as the surrounding text
    QString boldFamily;     // empty: as the surrounding text
    QString codeFamily;     // the normal font, else "monospace"

    // `themeBodySize` is the theme's body text size (16 when there is none); `themeFamily` the
    // application's font family.
    static MarkdownStyle resolve(const MarkdownTextStyle &input, const ColorScheme &scheme,
                                 std::optional<qreal> themeBodySize, const QString &themeFamily);

    // A font input that names a family: not empty and not "Default".
    static std::optional<QString> fontName(const QString &name);
    // The alpha channel, on the 0-255 scale and rounded, is 255.
    static bool isFullyOpaque(const QColor &color);
    // Italic text: the italic colour, else the text colour, else the theme's on-surface colour;
    // a fully opaque colour is drawn at 65 %, a translucent one as it is.
    static QColor emphasisColor(const std::optional<QColor> &italicTextColor,
                                const std::optional<QColor> &textColor, const QColor &onSurface);

    bool operator==(const MarkdownStyle &) const = default;
};

} // namespace vanti
