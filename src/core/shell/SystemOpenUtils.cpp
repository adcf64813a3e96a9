#include "core/shell/SystemOpenUtils.h"

#include "core/platform/Log.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <qcoro/qcoroprocess.h>

namespace vanti {

namespace {
// Coroutine bodies cannot hold QStringLiteral (its static storage trips the compiler).
void logFailure(const QString &why)
{
    qCWarning(lcShell).noquote() << QStringLiteral("SystemOpenUtils revealFile failed: ") + why;
}
void logMissingOpener()
{
    logFailure(QStringLiteral("xdg-open is not installed"));
}
std::function<void(const QString &)> &revealHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}
const QString &opener()
{
    static const QString program = QStringLiteral("xdg-open");
    return program;
}
} // namespace

void SystemOpenUtils::setRevealHookForTests(std::function<void(const QString &)> hook)
{
    revealHook() = std::move(hook);
}

QCoro::Task<void> SystemOpenUtils::revealFile(QString filePath)
{
    if (revealHook()) {
        revealHook()(filePath);
        co_return;
    }
    try {
        // An absolute folder path always starts with "/", so the opener can never read it as
        // an option; the path is passed as one argument, never through a shell.
        const QString folder = QFileInfo(filePath).absolutePath();
        const QString program = QStandardPaths::findExecutable(opener());
        if (program.isEmpty()) {
            logMissingOpener();
            co_return;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        auto coProcess = qCoro(process);
        const bool started =
            co_await coProcess.start(program, QStringList(folder), QIODevice::ReadOnly);
        if (!started) {
            logFailure(process.errorString());
            co_return;
        }
        co_await coProcess.waitForFinished(std::chrono::minutes(2));
    } catch (const std::exception &e) {
        logFailure(QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
