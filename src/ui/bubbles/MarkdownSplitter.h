#pragma once

#include "core/chat/MarkdownChunker.h"
#include "core/chat/MessageMarkup.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace vanti::ui {

// Splits a long message text into its pieces and each Markdown piece into its parts on a
// worker thread, so that a reply of a megabyte seen for the first time costs the window no
// more than a frame. Only the text is read there: every document is still built, shaped and
// drawn on the UI thread (a laid-out document keeps the font engines of the thread that
// shaped it, which end with that thread). UI thread only.
class MarkdownSplitter : public QObject
{
    Q_OBJECT
public:
    struct Split
    {
        QString content;
        QList<MarkupPiece> pieces;
        MessageMarkup::Growth growth;
        // Per piece: the chunker that cut a Markdown piece (null for the others).
        std::vector<std::shared_ptr<MarkdownChunker>> chunkers;
    };
    using Done = std::function<void(std::shared_ptr<Split> split)>;

    static MarkdownSplitter &instance();
    // A text at least this long is split on the worker when it is first shown.
    static constexpr qsizetype OffThreadLength = 64 * 1024;

    // Splits `content`; `done` gets it on this thread (it checks that what it fills is still
    // there), then split() is emitted.
    void split(QString content, Done done);
    // The splitting itself (any thread).
    static std::shared_ptr<Split> splitHere(const QString &content);

Q_SIGNALS:
    // A text was split: texts that took their split need a new layout.
    void splitDone();

private:
    MarkdownSplitter() = default;
};

} // namespace vanti::ui
