#pragma once

#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"

#include <QObject>
#include <QString>
#include <QTextDocument>
#include <functional>
#include <memory>

namespace vanti::ui {

// Builds and lays out long Markdown documents on a worker thread, so that drawing a long reply
// whole (once it has streamed in) never holds up the window. A document is made and laid out
// at the width asked for on the worker and handed to this thread whole; nothing on it refers
// to the worker afterwards. UI thread only.
class MarkdownLayoutWorker : public QObject
{
    Q_OBJECT
public:
    struct Laid
    {
        std::unique_ptr<QTextDocument> doc;
        MarkdownDocumentBuilder::Result built;
    };
    using Done = std::function<void(Laid laid)>;

    static MarkdownLayoutWorker &instance();

    // Builds `markdown` in `style` laid out at `width`; `done` gets it on this thread, then
    // laidOut() is emitted. `done` must check that what it fills is still there.
    void lay(QString markdown, MarkdownStyle style, qreal width, Done done);
    // Documents on their way (tests).
    int running() const { return m_running; }

Q_SIGNALS:
    // A document was handed over: texts waiting for it need a new layout.
    void laidOut();

private:
    MarkdownLayoutWorker() = default;
    void finished(Done done, std::shared_ptr<Laid> laid);

    int m_running = 0;
};

} // namespace vanti::ui
