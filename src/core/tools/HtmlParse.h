#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <gumbo.h>

namespace vanti {

// One HTML page parsed by gumbo within bounds, whatever the page. gumbo cannot be interrupted
// and its cost is not linear in the page (a page of a few kilobytes can make it clone hundreds
// of thousands of elements, or take minutes over a deep tree), so it runs apart: in a child
// process of its own, which allocates the tree from a memory area of a fixed size shared with
// this process. The child ends itself when the area is full or the tree holds too many nodes,
// and is ended when its CPU time runs out or the caller cancels; either way nothing of it stays
// behind. On success the tree is read here, in place, and released whole with the area (no
// recursive free).
class HtmlParse
{
public:
    struct Limits
    {
        qint64 maxBytes = 160 * 1024 * 1024; // the parser's memory: tree and working state
        qint64 maxNodes = 1'000'000;         // elements, texts and comments of the tree
        qint64 maxCpuMs = 1200;              // the parser's own CPU time
    };

    enum class Outcome {
        Parsed,
        OverMemory,
        OverNodes,
        OverTime,
        Cancelled,
        Failed, // the parser could not be started, or died
    };

    // Parses `html` (UTF-8) in the calling thread's time: returns when the tree is there or the
    // parse ended. `cancel` is looked at every millisecond or so.
    HtmlParse(const QByteArray &html, const Limits &limits,
              const std::atomic<bool> *cancel = nullptr);
    ~HtmlParse();
    HtmlParse(const HtmlParse &) = delete;
    HtmlParse &operator=(const HtmlParse &) = delete;

    Outcome outcome() const { return m_outcome; }
    // The document node, valid while this object lives; null unless Parsed.
    const GumboNode *document() const { return m_document; }

    // What the parse took: memory of the area in use at its end (its high-water mark, as
    // freed blocks are reused), nodes allocated (an upper bound on the nodes of the tree), and
    // the child's CPU time.
    qint64 bytesUsed() const { return m_bytesUsed; }
    qint64 nodes() const { return m_nodes; }
    qint64 cpuMs() const { return m_cpuMs; }

private:
    QByteArray m_html; // the tree points into the page as well
    void *m_area = nullptr;
    size_t m_areaSize = 0;
    Outcome m_outcome = Outcome::Failed;
    const GumboNode *m_document = nullptr;
    qint64 m_bytesUsed = 0;
    qint64 m_nodes = 0;
    qint64 m_cpuMs = 0;
};

} // namespace vanti
