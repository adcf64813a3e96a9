/*
 * Edits one mask, its picture, name and description, and hands the result to a callback as a new
 * record. The chosen picture is held as a plain file path in m_avatarFile, which setAvatarFile
 * keeps in step with the preview and _handleSubmit checks and stores. Picking runs as a coroutine
 * that takes a photo or a file, crops it and copies the crop into the documents folder. The dialog
 * may be closed during any of these waits, so the coroutine holds a guarded pointer to it. Nothing
 * reaches the caller before Save passes both checks.
 */
#include "ui/prompts/MaskConfigDialog.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/WorkerTask.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/CameraFollower.h"
#include "ui/common/CropHelper.h"
#include "ui/common/FilePicker.h"
#include "ui/common/FormColumn.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/MediaBackend.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Width and height of the preview in pixels; half of it is the disc's corner radius, so 120 gives
// 60 and a full circle.
constexpr int kMaskPreviewSize = 120;
constexpr int kMaskFormWidth = 520;

QString pickFailedPrefix()
{
    return T::pick("选择图片失败: ", "Failed to select image: ");
}

FilePicker::Request maskImageRequest()
{
    FilePicker::Request request;
    request.title = T::pick("选择图片", "Select Image");
    // The file dialog matches names case-sensitively: photos often end in ".JPG".
    request.nameFilters = {
        T::pick("图片", "Images") +
        QStringLiteral(
            " (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.PNG *.JPG *.JPEG *.WEBP *.GIF *.BMP)")};
    return request;
}

// The preview's light disc, under the avatar while its picture is being read.
class PreviewDisc : public QFrame
{
public:
    // The style names the disc's own object name, so the background and the radius do not spread
    // to the avatar inside it.
    explicit PreviewDisc(QWidget *parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("avatarPreviewDisc"));
        setFixedSize(kMaskPreviewSize, kMaskPreviewSize);
        setStyleSheet(
            QStringLiteral("QFrame#avatarPreviewDisc { background: %1; border-radius: %2px; }")
                .arg(ShellTheme::scheme().outlineVariant.name())
                .arg(kMaskPreviewSize / 2));
    }
};

} // namespace

// Without a mask the dialog adds a new one. The mask is copied into m_mask because _handleSubmit
// needs its id later, and the fields can only be filled once buildUi has created them.
MaskConfigDialog::MaskConfigDialog(const std::optional<Record> &mask, SaveCallback onSave,
                                   QWidget *parent)
    : QDialog(parent), m_mask(mask), m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("MaskConfigDialog"));
    buildUi(mask.has_value());
    if (m_mask) {
        m_name->setText(json::getString(*m_mask, "name"));
        m_description->setText(json::getString(*m_mask, "desp"));
        // Only a stored file is a selection; a web address or inline data must be picked anew.
        const QString avatar = json::getString(*m_mask, "avatar");
        if (avatar.startsWith(QLatin1String("file://")) ||
            avatar.startsWith(QLatin1String("rel://")))
            setAvatarFile(PathUtils::getAbsolutePath(avatar));
    }
    resize(600, 720);
}

// The dialog deletes itself when it closes, so a caller that keeps the returned pointer has to
// guard it.
MaskConfigDialog *MaskConfigDialog::open(QWidget *parent, const std::optional<Record> &mask,
                                         SaveCallback onSave)
{
    auto *dialog = new MaskConfigDialog(mask, std::move(onSave), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Without a parent there is no window to block, so the whole application is blocked instead.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->show();
    return dialog;
}

void MaskConfigDialog::buildUi(bool editing)
{
    const QString title =
        editing ? T::pick("编辑面具", "Edit Mask") : T::pick("添加面具", "Add Mask");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Passes the address of m_save to receive the Save button; the connect below needs it to be
    // set.
    m_titleBar = PageTitleBar::forDialog(this, title, &m_save);
    connect(m_save, &QPushButton::clicked, this, &MaskConfigDialog::_handleSubmit);
    layout->addWidget(m_titleBar);

    QVBoxLayout *column = addFormColumn(this, layout, kMaskFormWidth);
    QWidget *form = column->parentWidget();
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(8);

    auto *disc = new PreviewDisc(form);
    auto *discLayout = new QVBoxLayout(disc);
    discLayout->setContentsMargins(0, 0, 0, 0);
    m_preview = new AvatarWidget(QString(), kMaskPreviewSize, false, false, disc);
    m_preview->setObjectName(QStringLiteral("avatarPreview"));
    discLayout->addWidget(m_preview);
    column->addWidget(disc, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_gallery = new QPushButton(ShellTheme::icon(QStringLiteral("image")),
                                T::pick("相册", "Gallery"), form);
    m_gallery->setObjectName(QStringLiteral("galleryButton"));
    m_camera = new QPushButton(ShellTheme::icon(QStringLiteral("camera")),
                               T::pick("拍摄", "Take Photo"), form);
    m_camera->setObjectName(QStringLiteral("cameraButton"));
    for (QPushButton *b : {m_gallery, m_camera}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the name
        // field could then open the gallery.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    followCameraAvailability(m_camera);
    // The returned task is dropped. A QCoro task starts at once and runs on without its handle, so
    // nobody would see an exception from it; _pickImage therefore catches its own.
    connect(m_gallery, &QPushButton::clicked, this, [this] { _pickImage(ImageSource::Gallery); });
    connect(m_camera, &QPushButton::clicked, this, [this] { _pickImage(ImageSource::Camera); });
    column->addLayout(buttons);
    column->addSpacing(12);

    auto *nameLabel = new QLabel(T::pick("名称", "Name"), form);
    m_name = new QLineEdit(form);
    m_name->setObjectName(QStringLiteral("nameField"));
    nameLabel->setBuddy(m_name);
    m_nameError = new QLabel(T::pick("请输入名称", "Please enter name"), form);
    m_nameError->setObjectName(QStringLiteral("nameError"));
    m_nameError->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    m_nameError->hide();
    // The name is checked on Save only; a message left from the last Save goes once the
    // user changes the name.
    connect(m_name, &QLineEdit::textEdited, this, [this] { showNameError(false); });
    column->addWidget(nameLabel);
    column->addWidget(m_name);
    column->addWidget(m_nameError);
    column->addSpacing(8);

    m_description = new TextareaWithFullScreen(form);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    m_description->setLabel(T::pick("描述", "Description"));
    m_description->setMaxLines(5);
    column->addWidget(m_description);
    column->addStretch(1);
}

void MaskConfigDialog::setAvatarFile(const QString &file)
{
    m_avatarFile = file;
    m_preview->setAvatar(file.isEmpty() ? QString() : QStringLiteral("file://") + file);
}

void MaskConfigDialog::showNameError(bool show)
{
    m_nameError->setVisible(show);
}

// Runs one pick at a time: a click during a running pick returns at once and emits nothing. Each
// pick that does start ends with pickFinished if the dialog still exists, whether it succeeded,
// failed or was cancelled.
QCoro::Task<void> MaskConfigDialog::_pickImage(ImageSource source)
{
    if (m_picking)
        co_return;
    m_picking = true;
    QPointer<MaskConfigDialog> self(this);
    // Runs on every way out, exceptions included. Locals are destroyed in reverse order, so the
    // photo is removed by the later guard before pickFinished is emitted.
    const auto finish = qScopeGuard([self] {
        if (self) {
            self->m_picking = false;
            Q_EMIT self->pickFinished();
        }
    });

    const bool fromCamera = source == ImageSource::Camera;
    std::optional<QString> cropped;
    QString picked;
    // A photo is ours to remove once it has been cropped; a gallery picture is the user's.
    const auto removePhoto = qScopeGuard([&picked, fromCamera] {
        if (fromCamera && !picked.isEmpty())
            QFile::remove(picked);
    });
    try {
        if (fromCamera) {
            QCoro::Task<QString> taking = MediaBackend::takePhoto(this);
            picked = co_await taking;
        } else {
            QCoro::Task<QString> picking = FilePicker::openFile(this, maskImageRequest());
            picked = co_await picking;
        }
        // An empty path means nothing was picked. If the dialog has gone instead, a photo already
        // taken is still removed by the guard above.
        if (picked.isEmpty() || !self)
            co_return;
        QCoro::Task<std::optional<QString>> cropping = CropHelper::cropAvatar(this, picked);
        cropped = co_await cropping;
        if (!cropped)
            co_return;
        // With the dialog gone nobody will use the crop, so its file is removed here.
        if (!self) {
            QFile::remove(*cropped);
            co_return;
        }
        const QString folder = PathUtils::documentsPath();
        const QString crop = *cropped;
        const qint64 ms = Clock::nowMs();
        // The worker gets copies of plain values and no pointer to the dialog, so closing the
        // dialog during the copy does not affect it. The error text comes back beside the name.
        QCoro::Task<std::pair<QString, QString>> copying = runOnWorker([crop, folder, ms] {
            QString error;
            QString name = AtomicFile::copyInto(crop, folder, QStringLiteral("avatar_"),
                                                QStringLiteral(".jpg"), ms, &error);
            return std::pair<QString, QString>(name, error);
        });
        const auto [fileName, error] = co_await copying;
        // The crop is only an intermediate file and goes whether or not the copy succeeded.
        QFile::remove(crop);
        // An empty name marks a failed copy; throwing sends it through the same log entry and
        // toast as other failures.
        if (fileName.isEmpty())
            throw std::runtime_error(toStd(error));
        if (self)
            setAvatarFile(folder + QLatin1Char('/') + fileName);
    } catch (const std::exception &e) {
        // Covers a failure before the removal above. If the file has already gone, QFile::remove
        // merely returns false.
        if (cropped)
            QFile::remove(*cropped);
        const QString error = QString::fromUtf8(e.what());
        qCWarning(lcUi) << "Mask avatar could not be picked:" << error;
        // The failure is logged in any case, but the toast appears only while the dialog exists.
        if (self)
            ToastUtils::showError(pickFailedPrefix() + error);
    }
}

// Checks both fields before leaving, so one Save can report both. With no name and no picture, the
// name message and the picture warning both appear, but the focus moves to the name only when the
// picture is present.
void MaskConfigDialog::_handleSubmit()
{
    // Only emptiness is tested: a name of blanks is a name.
    const bool nameOk = !m_name->text().isEmpty();
    showNameError(!nameOk);
    if (m_avatarFile.isEmpty()) {
        ToastUtils::showWarning(T::pick("请选择头像图片", "Please select avatar image"));
        return;
    }
    if (!nameOk) {
        m_name->setFocus();
        return;
    }
    // An edited mask keeps its id, so the receiver can match it to the stored one; a new mask, or
    // one without an id, gets a fresh one.
    const QString id =
        m_mask && m_mask->contains("id") ? json::getString(*m_mask, "id") : newUuid();
    // Built from scratch: the callback receives these four fields, and anything else in the
    // original record is not carried over.
    Record mask = Record::object();
    mask["id"] = toStd(id);
    mask["name"] = toStd(m_name->text());
    // The reverse of the constructor, which turns the stored form into an absolute path.
    mask["avatar"] = toStd(PathUtils::getRelativePath(m_avatarFile));
    mask["desp"] = toStd(m_description->text());
    // The callback runs before accept, while the dialog is still open; an empty callback is
    // skipped.
    if (m_onSave)
        m_onSave(mask);
    accept();
}

} // namespace vanti::ui
