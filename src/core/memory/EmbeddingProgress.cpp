#include "core/memory/EmbeddingProgress.h"

#include <QCoreApplication>

namespace vanti {

EmbeddingProgress *EmbeddingProgress::instance()
{
    // Kept for the life of the process (never deleted, as nothing may outlive it by design);
    // its signals are delivered on the application's thread wherever it was first asked for.
    static EmbeddingProgress *const progress = [] {
        auto *created = new EmbeddingProgress;
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return progress;
}

} // namespace vanti
