#pragma once

#include <QObject>

namespace vanti {

// The process-wide announcement of embedding progress: after each answered request of any
// embeddings call, the number of vectors that call has received so far. Lives on the UI thread
// for the whole process and is never closed; a listener that connects late misses earlier
// counts, and two calls running at once interleave theirs. A caller that follows one run only
// passes its own progress callback to the call instead.
class EmbeddingProgress : public QObject
{
    Q_OBJECT
public:
    static EmbeddingProgress *instance();

Q_SIGNALS:
    void progressed(int received);

private:
    EmbeddingProgress() = default;
};

} // namespace vanti
