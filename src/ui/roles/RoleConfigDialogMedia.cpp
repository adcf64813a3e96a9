// The role editor's pictures: the avatar from the gallery or the camera, the background, and
// a picture handed over to adopt as both. Every picture is cropped first; the crop is copied
// into the documents folder under a name of its own and the crop file removed. A result that
// arrives after the editor has closed changes nothing (and its copies are removed again).
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/common/CropHelper.h"
#include "ui/common/FilePicker.h"
#include "ui/common/MediaBackend.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QFile>
#include <QPointer>

namespace vanti::ui {

namespace {

FilePicker::Request pictureRequest()
{
    FilePicker::Request request;
    request.title = T::pick("选择图片", "Select image");
    request.nameFilters = {T::pick("图片", "Images") +
                           QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.bmp)")};
    return request;
}

// Copies a picture into the documents folder as prefix + milliseconds + ".jpg" (the name says
// ".jpg" whatever the content), on a worker. Answers the copy's path; throws VantiError.
QCoro::Task<QString> copyIntoDocuments(QString source, QString prefix)
{
    const QString documents = PathUtils::documentsPath();
    const qint64 ms = Clock::nowMs();
    QCoro::Task<QString> copying = runOnWorker([source, prefix, documents, ms] {
        QString error;
        const QString name =
            AtomicFile::copyInto(source, documents, prefix, QStringLiteral(".jpg"), ms, &error);
        if (name.isEmpty())
            throw VantiError(error);
        return QString(documents + QLatin1Char('/') + name);
    });
    co_return co_await copying;
}

void removeFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
            qCWarning(lcRoles) << "could not remove" << path;
}

struct Kept
{
    QString path;  // the copy in the documents folder; empty on failure
    QString error; // why it failed
};

// Waits for a crop, then copies it into the documents folder and removes the crop file,
// whatever the outcome. None when the crop was closed or failed (the crop has told why).
QCoro::Task<std::optional<Kept>> keepCrop(QCoro::Task<std::optional<QString>> cropping,
                                          QString prefix)
{
    const std::optional<QString> crop = co_await cropping;
    if (!crop)
        co_return std::nullopt;
    Kept kept;
    try {
        QCoro::Task<QString> copying = copyIntoDocuments(*crop, prefix);
        kept.path = co_await copying;
    } catch (...) {
        kept.error = ErrorHooks::describe(std::current_exception());
    }
    removeFiles({*crop});
    co_return kept;
}

// Whether a kept copy may be taken: the editor is still open and the copy was made. A copy
// made for an editor that has closed is removed again; a failure is told with the
// operation's own text.
bool takeable(bool editorOpen, const Kept &kept, const QString &failedText)
{
    if (!editorOpen) {
        removeFiles({kept.path});
        return false;
    }
    if (!kept.error.isEmpty()) {
        ToastUtils::showError(failedText + kept.error);
        return false;
    }
    return true;
}

} // namespace

QCoro::Task<void> RoleConfigDialog::_pickImage(ImageSource source)
{
    QPointer<RoleConfigDialog> self(this);
    const bool fromCamera = source == ImageSource::Camera;
    QString picked;
    try {
        if (fromCamera) {
            QCoro::Task<QString> taking = MediaBackend::takePhoto(this);
            picked = co_await taking;
        } else {
            QCoro::Task<QString> picking = FilePicker::openFile(this, pictureRequest());
            picked = co_await picking;
        }
    } catch (...) {
        if (self)
            ToastUtils::showError(T::pick("选择图片失败: ", "Pick image failed: ") +
                                  ErrorHooks::describe(std::current_exception()));
        co_return;
    }
    if (picked.isEmpty())
        co_return;
    if (self) {
        QCoro::Task<void> processing = self->_processSelectedImage(picked);
        co_await processing;
    }
    // A photo is ours to remove once it has been cropped; a gallery picture is the user's.
    if (fromCamera)
        removeFiles({picked});
}

QCoro::Task<void> RoleConfigDialog::_processSelectedImage(QString file)
{
    QPointer<RoleConfigDialog> self(this);
    QCoro::Task<std::optional<Kept>> keeping =
        keepCrop(CropHelper::cropAvatar(this, file), QStringLiteral("avatar_"));
    const std::optional<Kept> kept = co_await keeping;
    if (!kept || !takeable(!self.isNull(), *kept,
                           T::pick("处理导入图片失败: ", "Process imported image failed: ")))
        co_return;
    self->m_state->avatar = PathUtils::getRelativePath(kept->path);
    self->refreshAvatar();
}

QCoro::Task<void> RoleConfigDialog::_processImportedImage(QString file)
{
    QPointer<RoleConfigDialog> self(this);
    QCoro::Task<std::optional<Kept>> keeping =
        keepCrop(CropHelper::cropAvatar(this, file), QStringLiteral("avatar_"));
    const std::optional<Kept> cropped = co_await keeping;
    if (!cropped)
        co_return;
    const Kept &avatar = *cropped;
    Kept background;
    if (avatar.error.isEmpty()) {
        // The background is the whole picture, uncropped.
        try {
            QCoro::Task<QString> copying = copyIntoDocuments(file, QStringLiteral("background_"));
            background.path = co_await copying;
        } catch (...) {
            background.error = ErrorHooks::describe(std::current_exception());
        }
    }
    const QString error = avatar.error.isEmpty() ? background.error : avatar.error;
    if (!self || !error.isEmpty()) {
        // Both pictures change together or not at all.
        removeFiles({avatar.path, background.path});
        if (self)
            ToastUtils::showError(T::pick("处理导入图片失败: ", "Process imported image failed: ") +
                                  error);
        co_return;
    }
    self->m_state->avatar = PathUtils::getRelativePath(avatar.path);
    self->m_state->background = PathUtils::getRelativePath(background.path);
    self->refreshAvatar();
    self->refreshBackground();
}

QCoro::Task<void> RoleConfigDialog::_pickBackground()
{
    QPointer<RoleConfigDialog> self(this);
    const QString failedText = T::pick("选择背景图片失败: ", "Select background image failed: ");
    QString picked;
    try {
        QCoro::Task<QString> picking = FilePicker::openFile(this, pictureRequest());
        picked = co_await picking;
    } catch (...) {
        if (self)
            ToastUtils::showError(failedText + ErrorHooks::describe(std::current_exception()));
        co_return;
    }
    if (picked.isEmpty() || !self)
        co_return;
    // The crop takes the shape of the editor's window, where the chat shows the background.
    const QSize view = self->viewSize();
    QCoro::Task<std::optional<Kept>> keeping = keepCrop(
        CropHelper::cropBackground(self, picked, QSizeF(view)), QStringLiteral("background_"));
    const std::optional<Kept> kept = co_await keeping;
    if (!kept || !takeable(!self.isNull(), *kept, failedText))
        co_return;
    self->m_state->background = PathUtils::getRelativePath(kept->path);
    self->refreshBackground();
}

} // namespace vanti::ui
