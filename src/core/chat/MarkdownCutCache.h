#pragma once

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MessageMarkup.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace vanti {

// The split into pieces and the parts of long message texts, kept for the process and made on
// a worker ahead of need.
//
// Splitting a message and cutting its Markdown into parts reads the whole text: for a reply of
// a megabyte that is tens of milliseconds, too long for the UI thread in the middle of a scroll.
// A page that loads messages hands the long ones to prepare(), which splits and cuts them on a
// worker; a text laid out later finds them here and only builds the parts it shows. A text that
// is not prepared yet is split and cut where it is asked for, exactly as a worker would (the
// answer never depends on whether it was prepared), and kept here too.
//
// Only texts of at least MinLength characters are kept, at most MaxHeldLength characters' worth
// in all: the texts used least recently go first. Safe to call from any thread.
class MarkdownCutCache
{
public:
    static constexpr qsizetype MinLength = 32 * 1024;
    static constexpr qsizetype MaxHeldLength = 16 * 1024 * 1024;

    // The pieces of a message's content (MessageMarkup::split).
    static QList<MarkupPiece> split(const QString &content);
    // The parts of a Markdown text (MarkdownBlocks::cut).
    static QList<MarkdownBlocks::Part> cut(const QString &markdown);

    // Splits and cuts the long ones of these contents on a worker, those not held already;
    // notifier() tells when each is done. The second form takes contents as UTF-8, as records
    // hold them (read as QStrings on the worker).
    static void prepare(const QStringList &contents);
    static void prepare(std::vector<std::string> utf8Contents);
    // Waits for what prepare() started (tests and benchmarks).
    static void waitForPrepared();
    // Whether something prepare() started is not done yet.
    static bool isBusy();
    // Forgets everything (tests).
    static void clear();
    // Whether a content's split and the cuts of its Markdown pieces are held (tests).
    static bool isPrepared(const QString &content);
    // Whether prepare() is still at work on a content.
    static bool isPending(const QString &content);
    // Whether a text of this length is kept (long enough to be worth it, short enough not to
    // push out everything else).
    static bool isHeldLength(qsizetype length);
    // Changes the bound on what is kept (tests; MaxHeldLength until then).
    static void setMaxHeldLength(qsizetype length);

    // Emits prepared() on the thread it lives in (the one that first asked for it: make that
    // the UI thread) each time a content that prepare() was given is held.
    static class MarkdownCutNotifier *notifier();
};

class MarkdownCutNotifier : public QObject
{
    Q_OBJECT
signals:
    void prepared();
};

} // namespace vanti
