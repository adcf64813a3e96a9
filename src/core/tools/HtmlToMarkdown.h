#pragma once

#include <QString>
#include <atomic>
#include <exception>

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

    // Bounds for pages from anywhere: deeper nesting is flattened before parsing (its text
    // stays), a larger page is cut before parsing, and the writer turns anything nested deeper
    // than maxWriterDepth into plain text instead of recursing further.
    static constexpr int maxNesting = 256;
    static constexpr qsizetype maxInputBytes = 5 * 1024 * 1024;
    static constexpr int maxWriterDepth = 512;

    // Thrown by convert() when `cancel` was set.
    struct Cancelled : std::exception
    {
        const char *what() const noexcept override { return "conversion cancelled"; }
    };

    // Runs in the calling thread; a worker can be stopped through `cancel`, which is looked at
    // regularly while the page is scanned and written.
    static QString convert(const QString &html, const Style &style,
                           const std::atomic<bool> *cancel = nullptr);
};

} // namespace vanti
