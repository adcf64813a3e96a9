#pragma once

#include <QString>
#include <atomic>
#include <exception>

namespace vanti {

// Converts an HTML page from anywhere to Markdown. The page is parsed and written in a program
// of its own, the page converter ("vanti-page-convert", see program()), started per page with
// posix_spawn: a parse whose cost is not linear in the page, or a fault in the parser, costs
// that process and no more, and it holds nothing of the app (no copy of its memory, none of its
// descriptors, an empty environment). The program bounds itself (CPU time growing with the
// page, address space, the parser's memory and nodes, the output's length); the caller may end
// it at any time through `cancel`. Scripts, styles, templates and the document head are not
// content and are left out.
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

    // A larger page is cut before it is converted.
    static constexpr qsizetype maxInputBytes = 5 * 1024 * 1024;

    struct Limits
    {
        qint64 maxParseBytes = 160 * 1024 * 1024; // the parser's memory: tree and working state
        qint64 maxNodes = 1'000'000;              // elements, texts and comments of the tree
        // The program's CPU time, parse and writer: a base and as much again per started MB.
        // Honest pages cost about linear time: a 5 MB documentation page takes about 1 s, and
        // is allowed 12 s; pages that would take the parser hours are refused within seconds.
        qint64 cpuBaseSeconds = 2;
        qint64 cpuSecondsPerMb = 2;
        // What the program may add to its address space (the parse, the writer, the output).
        qint64 maxMemoryBytes = 1024LL * 1024 * 1024;
        // The writer stops adding once it has written this many characters: what it wrote
        // until then is the result.
        qint64 maxOutputChars = 16 * 1024 * 1024;

        qint64 cpuSecondsFor(qint64 pageBytes) const;
    };

    // Why a page was refused.
    enum class Reason {
        OverParseMemory,
        OverNodes,
        OverTime,
        OverMemory,
        Failed,    // the converter died (a fault or an assertion in the parser) or replied wrongly
        NoProgram, // the converter could not be started
    };

    // Thrown by convert() when `cancel` was set.
    struct Cancelled : std::exception
    {
        const char *what() const noexcept override { return "conversion cancelled"; }
    };

    // Thrown by convert() when the page is past a bound or could not be converted; message()
    // says why, in the user's language.
    class Refused : public std::exception
    {
    public:
        Refused(Reason reason, const Limits &limits, qint64 pageBytes);
        Reason reason() const { return m_reason; }
        QString message() const { return m_message; }
        const char *what() const noexcept override { return "page refused"; }

    private:
        Reason m_reason;
        QString m_message;
    };

    // What a conversion took, as the program reported it and as its end was seen.
    struct Figures
    {
        qint64 parseBytes = 0;
        qint64 parseNodes = 0;
        qint64 writtenChars = 0;
        qint64 cpuMs = 0;      // the program's CPU time
        qint64 peakRssKb = 0;  // the program's largest resident memory
        qint64 replyBytes = 0; // what it wrote to the app
    };

    // Runs the converter and waits for it in the calling thread (a worker: the scrape tool
    // awaits it without blocking the UI thread); `cancel` is looked at every 10 ms or so, and
    // ends the program at once.
    static QString convert(const QString &html, const Style &style,
                           const std::atomic<bool> *cancel = nullptr,
                           const Limits &limits = defaultLimits(), Figures *figures = nullptr);

    // The limits of conversions that name none (the web page tool's); tests may set others.
    static Limits defaultLimits();
    static void setDefaultLimits(const Limits &limits);

    // The converter program: by default "vanti-page-convert" where the app keeps the programs it
    // starts (core/platform/AppLayout); tests and benchmarks name the one their build made.
    static QString program();
    static void setProgram(const QString &path);
};

} // namespace vanti
