#pragma once

#include <QCoroTask>
#include <QStringList>

namespace vanti::app {

// What the smoke start checks besides its window: each part the app loads or starts later (its
// private libraries, the voice activity model, the page converter) is where the app looks for
// it, and the page converter turns a page into Markdown.
struct PartsCheck
{
    QStringList parts;  // the paths the app uses, found or not
    QStringList faults; // one line each; none when all is well
};
QCoro::Task<PartsCheck> checkParts();

} // namespace vanti::app
