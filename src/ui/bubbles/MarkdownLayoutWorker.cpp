/*
 * Takes the building and layout of a document off the UI thread. lay() packs its arguments into a
 * job, a coroutine awaits that job on a worker, and finished() hands the result to the caller's
 * callback. The count of running jobs goes up in lay() and down in finished(), whether or not the
 * job succeeded.
 */
#include "ui/bubbles/MarkdownLayoutWorker.h"

#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

#include <QPointer>
#include <QThread>

namespace vanti::ui {

namespace {

std::shared_ptr<MarkdownLayoutWorker::Laid>
layHere(const QString &markdown, const MarkdownStyle &style, qreal width, QThread *home)
{
    auto laid = std::make_shared<MarkdownLayoutWorker::Laid>();
    laid->doc = std::make_unique<QTextDocument>();
    laid->built = MarkdownDocumentBuilder::build(*laid->doc, markdown, style);
    laid->doc->setTextWidth(width);
    (void)laid->doc->size(); // the whole layout, here
    // A QObject can only be pushed to another thread from the one it lives in, so the worker must
    // do this itself, as its last step on the document.
    laid->doc->moveToThread(home);
    return laid;
}

QCoro::Task<void> layOnWorker(std::function<std::shared_ptr<MarkdownLayoutWorker::Laid>()> work,
                              std::function<void(std::shared_ptr<MarkdownLayoutWorker::Laid>)> done)
{
    std::shared_ptr<MarkdownLayoutWorker::Laid> laid;
    try {
        auto laying = worker::run(std::move(work));
        laid = co_await std::move(laying);
    } catch (const std::exception &e) {
        // The text stays drawn in its parts.
        qCWarning(lcUi).noquote() << "Laying out a long text failed:" << describeError(e);
    }
    // Reached after a failure too, then with null, so that the count still goes down and laidOut()
    // is still emitted.
    done(std::move(laid));
}

} // namespace

MarkdownLayoutWorker &MarkdownLayoutWorker::instance()
{
    static MarkdownLayoutWorker worker;
    return worker;
}

void MarkdownLayoutWorker::lay(QString markdown, MarkdownStyle style, qreal width, Done done)
{
    ++m_running;
    QThread *home = thread();
    std::function<std::shared_ptr<Laid>()> work = [markdown = std::move(markdown),
                                                   style = std::move(style), width, home] {
        return layHere(markdown, style, width, home);
    };
    std::function<void(std::shared_ptr<Laid>)> arrived =
        [this, done = std::move(done)](std::shared_ptr<Laid> laid) {
            finished(done, std::move(laid));
        };
    runDetached(layOnWorker(std::move(work), std::move(arrived)), lcUi,
                QStringLiteral("Laying out a long text failed:"));
}

void MarkdownLayoutWorker::finished(Done done, std::shared_ptr<Laid> laid)
{
    --m_running;
    // Laid holds a unique_ptr and can only be moved, so the shared holder is left empty. After a
    // failure the callback is not called.
    if (laid && done)
        done(std::move(*laid));
    Q_EMIT laidOut();
}

} // namespace vanti::ui
