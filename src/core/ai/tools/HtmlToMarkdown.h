#pragma once

#include <QString>

namespace vanti {

// Converts an HTML page to Markdown. The page is parsed by gumbo, a full HTML5 parser (the
// same tree a browser builds, also from broken markup); this class only walks that tree.
// Scripts, styles and the document head are not content and are left out.
class HtmlToMarkdown
{
public:
    struct Style
    {
        QString bullet = QStringLiteral("-");
        QString emphasis = QStringLiteral("*");
        QString strong = QStringLiteral("**");
        bool fencedCode = true; // else code blocks are indented by four spaces
    };

    // ATX headings, "-" bullets, fenced code, "*" emphasis, "**" strong emphasis.
    static Style mainContentStyle();
    // The converter's own default: "*" bullets, "_" emphasis, indented code.
    static Style defaultStyle();

    static QString convert(const QString &html, const Style &style);
};

} // namespace vanti
