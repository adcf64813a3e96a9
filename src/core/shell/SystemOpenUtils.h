#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace vanti {

// Opens things with the desktop's own programs.
class SystemOpenUtils
{
public:
    // Opens the folder that holds a file in the file manager ("xdg-open <folder>"). Failures
    // (no opener installed, ...) are logged only.
    static QCoro::Task<void> revealFile(QString filePath);
    // Tests: revealFile hands the path to the hook instead of starting a program (none: the
    // opener runs again).
    static void setRevealHookForTests(std::function<void(const QString &)> hook);
};

} // namespace vanti
