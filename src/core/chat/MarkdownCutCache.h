#pragma once

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MessageMarkup.h"
#include "core/platform/Json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace vanti {

// The split into pieces and the parts of long message texts, made on a worker ahead of need
// and kept while a page shows them.
//
// Splitting a message and cutting its Markdown into parts reads the whole text: for a reply of
// a megabyte that is tens of milliseconds, too long for the UI thread while a chat opens or
// scrolls. A page that loads messages hands the long ones to its MarkdownCutHold, which splits
// and cuts them on a worker; a text laid out later finds them here and only builds the parts it
// shows. A text that is not prepared yet is split and cut where it is asked for, exactly as a
// worker would (the answer never depends on whether it was prepared); a host that cannot wait
// for that shows a stretch of the text until notifier() tells that it is ready.
//
// What a hold prepared stays kept while the hold lives and goes with it (unless another hold
// keeps it too): a chat that is left gives back what only it needed. Texts of at least
// MinLength characters that no hold keeps (cut where they were asked for) are kept too, the
// ones used last first, at most MaxLooseLength counted characters of them. Safe to call from
// any thread.
class MarkdownCutCache
{
public:
    static constexpr qsizetype MinLength = 32 * 1024;
    static constexpr qsizetype MaxLooseLength = 2 * 1024 * 1024;

    // The pieces of a message's content (MessageMarkup::split).
    static QList<MarkupPiece> split(const QString &content);
    // The parts of a Markdown text (MarkdownBlocks::cut).
    static QList<MarkdownBlocks::Part> cut(const QString &markdown);

    // Splits and cuts the long ones of these contents on a worker, those not held already, and
    // keeps them loose; notifier() tells when each is done. The second form takes contents as
    // UTF-8, as records hold them (read as QStrings on the worker). MarkdownCutHold::prepare
    // keeps them for as long as its hold lives.
    static void prepare(const QStringList &contents);
    static void prepare(std::vector<std::string> utf8Contents);
    // The "content" of these rows of the messages, read on the worker from the list (shared
    // with the caller, not copied).
    static void prepare(const QList<Record> &messages, const QList<int> &rows);
    // Waits for what prepare() started (tests and benchmarks).
    static void waitForPrepared();
    // Whether something prepare() started is not done yet.
    static bool isBusy();
    // Forgets everything that no hold keeps, and what holds keep too (tests).
    static void clear();
    // Whether a content's split and the cuts of its long Markdown pieces are held: laid out
    // now, it reads none of itself whole.
    static bool isPrepared(const QString &content);
    // Whether prepare() is still at work on a content.
    static bool isPending(const QString &content);
    // How many contents prepare() has made ready since the process started: a text that waits
    // for its cut asks isPrepared() again only when this has moved.
    static quint64 preparedCount();
    // Whether a text of this length is kept (long enough to be worth it).
    static bool isHeldLength(qsizetype length);
    // Changes the bound on what is kept of texts no hold keeps (tests; MaxLooseLength until
    // then), and answers what is kept now, in counted characters: in all, and of those.
    static void setMaxLooseLength(qsizetype length);
    static qsizetype heldLength();
    static qsizetype looseLength();

    // Emits prepared() on the thread it lives in (the one that first asked for it: make that
    // the UI thread) each time a content that prepare() was given is held.
    static class MarkdownCutNotifier *notifier();
};

// A page's claim on the long texts it shows: what it prepared is kept while the hold lives,
// and is let go with it.
class MarkdownCutHold
{
public:
    MarkdownCutHold();
    ~MarkdownCutHold();
    MarkdownCutHold(const MarkdownCutHold &) = delete;
    MarkdownCutHold &operator=(const MarkdownCutHold &) = delete;

    // As MarkdownCutCache::prepare, and what is prepared (or held already) is kept for this
    // hold; a content being prepared is kept once it is done.
    void prepare(const QStringList &contents);
    void prepare(std::vector<std::string> utf8Contents);
    void prepare(const QList<Record> &messages, const QList<int> &rows);
    // Lets go of everything this hold keeps: what no other hold keeps is forgotten.
    void release();

private:
    quint64 m_id;
};

class MarkdownCutNotifier : public QObject
{
    Q_OBJECT
signals:
    void prepared();
};

} // namespace vanti
