#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vanti::ui {

class AvatarWidget;
class PageTitleBar;
class TextareaWithFullScreen;

// The form of one mask (a user persona): avatar picture, name and description. Save hands the
// opener a map of exactly "id", "name", "avatar" and "desp" (never "isActive": the opener
// decides that) and closes; the dialog itself stores nothing but the avatar picture, which it
// copies into the documents folder as "avatar_<ms>.jpg" (PNG content when the picked file was
// a PNG: the name keeps ".jpg", as stored masks expect). No avatar file is ever deleted: one
// replaced by a later pick, or picked in a dialog closed without saving, stays.
class MaskConfigDialog : public QDialog
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const Record &)>;
    enum class ImageSource { Gallery, Camera };

    // mask: the mask to edit, none for a new one.
    MaskConfigDialog(const std::optional<Record> &mask, SaveCallback onSave,
                     QWidget *parent = nullptr);

    // Opens the form as a window-modal dialog over `parent` and returns at once; it deletes
    // itself once closed.
    static MaskConfigDialog *open(QWidget *parent, const std::optional<Record> &mask,
                                  SaveCallback onSave);

    // The file the avatar is taken from (absolute), empty while none is selected.
    QString selectedAvatarFile() const { return m_avatarFile; }
    bool isPicking() const { return m_picking; }

    PageTitleBar *titleBar() const { return m_titleBar; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *galleryButton() const { return m_gallery; }
    QPushButton *cameraButton() const { return m_camera; }
    AvatarWidget *preview() const { return m_preview; }
    QLineEdit *nameField() const { return m_name; }
    QLabel *nameError() const { return m_nameError; }
    TextareaWithFullScreen *descriptionField() const { return m_description; }

    // Picks a picture (a file, or a photo from the camera, whose button is enabled only while
    // the system has one), lets the user crop it and makes a copy of the crop the selected
    // avatar. Cancelling any step changes nothing; a failure shows an error toast and keeps the
    // earlier selection. A photo is removed once it has been cropped.
    QCoro::Task<void> _pickImage(ImageSource source);
    // Save: checks the name and the avatar, then hands the mask over and closes.
    void _handleSubmit();

Q_SIGNALS:
    // After each pick, whatever its outcome (tests, and anything that waits for the preview).
    void pickFinished();

private:
    void buildUi(bool editing);
    void setAvatarFile(const QString &file);
    void showNameError(bool show);

    std::optional<Record> m_mask;
    SaveCallback m_onSave;
    QString m_avatarFile;
    bool m_picking = false;

    PageTitleBar *m_titleBar = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_gallery = nullptr;
    QPushButton *m_camera = nullptr;
    AvatarWidget *m_preview = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    TextareaWithFullScreen *m_description = nullptr;
};

} // namespace vanti::ui
