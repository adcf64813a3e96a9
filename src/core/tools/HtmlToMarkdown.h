#pragma once

#include "core/tools/HtmlParse.h"

#include <QString>
#include <atomic>
#include <exception>

namespace vanti {

// Converts an HTML page to Markdown. The page is parsed by gumbo, a full HTML5 parser (the
// same tree a browser builds, also from broken markup), within the bounds of HtmlParse; this
// class walks that tree, without recursion, however deep it is.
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

    // Bounds for pages from anywhere. A larger page is cut before parsing; the parse itself is
    // bounded by HtmlParse (memory, nodes, CPU time); the writer turns anything nested deeper
    // than maxWriterDepth into plain text, and stops adding once it has written maxWrittenChars
    // (every character it adds counts, also those it moves from an element's text into the
    // element's Markdown): what it wrote until then is the result.
    static constexpr qsizetype maxInputBytes = 5 * 1024 * 1024;
    static constexpr int maxWriterDepth = 512;
    static constexpr qint64 maxWrittenChars = 16 * 1024 * 1024;

    // Thrown by convert() when `cancel` was set.
    struct Cancelled : std::exception
    {
        const char *what() const noexcept override { return "conversion cancelled"; }
    };

    // Thrown by convert() when the page is past a bound of its parse, or could not be parsed;
    // message() says which, in the user's language.
    class Refused : public std::exception
    {
    public:
        Refused(HtmlParse::Outcome reason, const HtmlParse::Limits &limits);
        HtmlParse::Outcome reason() const { return m_reason; }
        QString message() const { return m_message; }
        const char *what() const noexcept override { return "page refused"; }

    private:
        HtmlParse::Outcome m_reason;
        QString m_message;
    };

    // What a conversion took (for the benchmarks and the fuzzing harness).
    struct Figures
    {
        qint64 parseBytes = 0;
        qint64 parseNodes = 0;
        qint64 parseCpuMs = 0;
        qint64 writtenChars = 0;
    };

    // Runs in the calling thread; a worker can be stopped through `cancel`, which is looked at
    // every millisecond or so while the page is parsed and regularly while it is written.
    static QString convert(const QString &html, const Style &style,
                           const std::atomic<bool> *cancel = nullptr,
                           const HtmlParse::Limits &limits = HtmlParse::Limits{},
                           Figures *figures = nullptr);
};

} // namespace vanti
