#pragma once

#include "core/tools/PageConvertProtocol.h"

#include <QByteArray>
#include <QString>
#include <csetjmp>
#include <gumbo.h>
#include <vector>

// An HTML page turned into Markdown: parsed by gumbo, a full HTML5 parser (the tree a browser
// builds, also from broken markup), within counted bounds, then written out by a walk of the
// tree without recursion, however deep it is. Scripts, styles, templates and the document head
// are not content and are left out.
// This is the page converter program's work (main.cpp), and the fuzzing harness's. The parse's
// cost is not linear in the page, and it cannot be interrupted: only a process of its own,
// with its own CPU and memory limits, bounds its time.
namespace vanti::pageconvert {

struct Style
{
    QString bullet = QStringLiteral("-");
    QString emphasis = QStringLiteral("*");
    QString strong = QStringLiteral("**");
    bool fencedCode = true; // else code blocks are indented by four spaces
};

struct Limits
{
    qint64 maxParseBytes = 160 * 1024 * 1024; // the parser's memory: tree and working state
    qint64 maxNodes = 1'000'000;              // elements, texts and comments of the tree
    // The writer stops adding once it has counted this many characters (every character it
    // adds counts, also those it moves from an element's text into the element's Markdown):
    // what it wrote until then is the result.
    qint64 maxOutputChars = 16 * 1024 * 1024;
};

// Anything nested deeper than this is written as plain text.
inline constexpr int maxWriterDepth = 512;

// The memory of one parse: gumbo allocates only from here, through its allocator hooks, and
// the whole of it goes at once with this object (the tree is never freed node by node: that
// walk recurses in gumbo). Past a bound the parse is abandoned where it stands.
class ParseArena
{
public:
    explicit ParseArena(const Limits &limits);
    ~ParseArena();
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;

    // Converted while within the bounds; else the bound met.
    Outcome outcome() const { return m_outcome; }
    // Memory taken for the parse, and nodes allocated (an upper bound on the tree's).
    qint64 bytes() const { return m_reserved; }
    qint64 nodes() const { return qint64(m_nodes); }

    static void *allocate(void *arena, size_t size);
    static void release(void *arena, void *block);

private:
    friend const GumboNode *parse(ParseArena &arena, const QByteArray &utf8);
    [[noreturn]] void stop(Outcome why);
    void *newBlock(size_t capacity, int kind);

    static constexpr int kClasses = 32 + 55;
    qint64 m_maxBytes;
    quint64 m_maxNodes;
    qint64 m_reserved = 0;
    quint64 m_nodes = 0;
    Outcome m_outcome = Outcome::Converted;
    std::vector<void *> m_chunks;
    char *m_next = nullptr;
    char *m_end = nullptr;
    void *m_free[kClasses] = {};
    std::jmp_buf m_escape;
};

// Parses `utf8` into `arena`: the document, or null when a bound was met (arena.outcome()).
// The tree lives as long as the arena and `utf8`.
const GumboNode *parse(ParseArena &arena, const QByteArray &utf8);

// The Markdown of a parsed document. `written`: the characters the writer counted.
QString writeMarkdown(const GumboNode *document, const Style &style, const Limits &limits,
                      qint64 *written = nullptr);

struct Result
{
    Outcome outcome = Outcome::Converted;
    QString markdown;
    qint64 parseBytes = 0;
    qint64 nodes = 0;
    qint64 writtenChars = 0;
};

// Parse and writer together, in the calling thread.
Result convert(const QByteArray &utf8, const Style &style, const Limits &limits);

} // namespace vanti::pageconvert
