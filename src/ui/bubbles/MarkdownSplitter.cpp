/*
 * Cuts a long text into pieces on a worker and returns them through a callback, followed by
 * splitDone(). The cutting is a static function that works on its argument alone, so it can run on
 * whichever thread calls it.
 */
#include "ui/bubbles/MarkdownSplitter.h"

#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

namespace vanti::ui {

namespace {

QCoro::Task<void> splitOnWorker(std::function<std::shared_ptr<MarkdownSplitter::Split>()> work,
                                std::function<void(std::shared_ptr<MarkdownSplitter::Split>)> done)
{
    std::shared_ptr<MarkdownSplitter::Split> split;
    try {
        auto splitting = worker::run(std::move(work));
        split = co_await std::move(splitting);
    } catch (const std::exception &e) {
        // The text is split here instead.
        qCWarning(lcUi).noquote() << "Splitting a long text failed:" << describeError(e);
    }
    // After a failure this passes null on, so the caller's callback must be ready for a missing
    // split.
    done(std::move(split));
}

} // namespace

MarkdownSplitter &MarkdownSplitter::instance()
{
    static MarkdownSplitter splitter;
    return splitter;
}

std::shared_ptr<MarkdownSplitter::Split> MarkdownSplitter::splitHere(const QString &content)
{
    auto split = std::make_shared<Split>();
    split->content = content;
    split->pieces = MessageMarkup::split(content);
    // Needs the finished pieces as well as the text, so it comes after the split.
    split->growth = MessageMarkup::growthOf(content, split->pieces);
    for (const MarkupPiece &piece : std::as_const(split->pieces)) {
        std::shared_ptr<MarkdownChunker> chunker;
        if (piece.kind == MarkupPiece::Kind::Markdown) {
            chunker = std::make_shared<MarkdownChunker>();
            chunker->update(piece.text);
        }
        // Pushed for other kinds too, as null, so that both lists share their indexes: for
        // Markdown, other, Markdown the third chunker belongs to the third piece.
        split->chunkers.push_back(std::move(chunker));
    }
    return split;
}

void MarkdownSplitter::split(QString content, Done done)
{
    std::function<std::shared_ptr<Split>()> work = [content = std::move(content)] {
        return splitHere(content);
    };
    std::function<void(std::shared_ptr<Split>)> arrived =
        [this, done = std::move(done)](std::shared_ptr<Split> split) {
            if (done)
                done(std::move(split));
            // Emitted after the callback, so that texts laid out again in answer already have
            // their split.
            Q_EMIT splitDone();
        };
    runDetached(splitOnWorker(std::move(work), std::move(arrived)), lcUi,
                QStringLiteral("Splitting a long text failed:"));
}

} // namespace vanti::ui
