/*
 * Shows file dialogs as coroutines and returns the chosen paths. The three public shortcuts fix
 * the mode and end in pick(), which either asks the test hook or opens a dialog and waits for it.
 * The folder of the last successful choice is shared by all callers for the life of the process.
 */
#include "ui/common/FilePicker.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogAwait.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace vanti::ui {

namespace {
FilePicker::Hook &hook()
{
    static FilePicker::Hook h;
    return h;
}

QString &lastFolder()
{
    static QString folder;
    return folder;
}
} // namespace

void FilePicker::setHookForTests(Hook h)
{
    hook() = std::move(h);
}

namespace {
// Sets the mode over whatever the caller put in the request. An empty list, meaning cancelled,
// becomes an empty string through value(0).
QCoro::Task<QString> pickOne(QWidget *parent, FilePicker::Request request, FilePicker::Mode mode)
{
    request.mode = mode;
    QCoro::Task<QStringList> picking = FilePicker::pick(parent, std::move(request));
    const QStringList paths = co_await picking;
    co_return paths.value(0);
}
} // namespace

QCoro::Task<QString> FilePicker::openFile(QWidget *parent, Request request)
{
    return pickOne(parent, std::move(request), Mode::OpenFile);
}

QCoro::Task<QStringList> FilePicker::openFiles(QWidget *parent, Request request)
{
    request.mode = Mode::OpenFiles;
    return pick(parent, std::move(request));
}

QCoro::Task<QString> FilePicker::saveFile(QWidget *parent, Request request)
{
    return pickOne(parent, std::move(request), Mode::SaveFile);
}

QCoro::Task<QStringList> FilePicker::pick(QWidget *parent, Request request)
{
    // With a hook set, no dialog is created and the remembered folder stays unchanged.
    if (hook())
        co_return hook()(request);

    QString folder = request.directory;
    if (folder.isEmpty())
        folder = lastFolder().isEmpty() ? QDir::homePath() : lastFolder();
    // The parent may delete the dialog during the wait, so the pointer is tested again afterwards.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, request.title, folder);
    // The toolkit's own dialog follows the app's palette; the desktop's would not.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    QStringList filters = request.nameFilters;
    // Added last, so the caller's first filter stays the preselected one.
    filters << T::pick("所有文件 (*)", "All files (*)");
    dialog->setNameFilters(filters);
    switch (request.mode) {
    case Mode::OpenFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Mode::OpenFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Mode::SaveFile:
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // Completes a name typed without a suffix: with "theme.json" suggested, "mine" becomes
        // "mine.json".
        dialog->setDefaultSuffix(QFileInfo(request.suggestedName).suffix());
        if (!request.suggestedName.isEmpty())
            dialog->selectFile(request.suggestedName);
        break;
    }
    QCoro::Task<int> waiting = openAndWait(dialog);
    const int result = co_await waiting;
    QStringList paths;
    if (dialog) {
        if (result == QDialog::Accepted)
            paths = dialog->selectedFiles();
        dialog->deleteLater();
    }
    if (!paths.isEmpty())
        lastFolder() = QFileInfo(paths.constFirst()).absolutePath();
    co_return paths;
}

} // namespace vanti::ui
