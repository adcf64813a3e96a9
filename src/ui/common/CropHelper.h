#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace vanti::ui {

class CropDialog;

// Crops a picture the user picked: a modal crop dialog (fixed aspect ratio, optional circular
// guide), then the chosen part scaled to fill a box, written to the temporary folder as
// "crop_<ms>_<unique>.png" (PNG sources) or ".jpg" (JPEG, quality 100). Answers the written
// file, or nothing when the user closed the dialog or something failed (an error toast
// "Failed to select image: …" then told why). The caller owns the file: it copies it where it
// belongs and removes it.
//
// Decoding, cropping, scaling and encoding run on a worker; photos are turned upright by their
// EXIF orientation; sources above kMaxDecodedBytes of pixels are refused with a clear error
// before anything is decoded.
class CropHelper
{
public:
    static constexpr qint64 kMaxDecodedBytes = 512LL * 1024 * 1024;

    static QCoro::Task<std::optional<QString>> cropImage(QWidget *context, QString sourceFile,
                                                         bool circular, int maxHeight,
                                                         int maxWidth, QString title,
                                                         double aspectRatio);
    // Square, circular guide, 512 × 512, "Crop Avatar".
    static QCoro::Task<std::optional<QString>> cropAvatar(QWidget *context, QString sourceFile);
    // The view's aspect ratio, filling a 3840 × 2160 box, "Crop background image".
    static QCoro::Task<std::optional<QString>> cropBackground(QWidget *context, QString sourceFile,
                                                              QSizeF viewSize);

    // ---- The steps, usable on any thread ----

    struct Rendered
    {
        QByteArray bytes; // what goes into the crop file
        QString error;    // set when nothing can be written
    };
    // The picture's size once upright, or an error (not a picture, too large).
    static std::optional<QSize> uprightSize(const QByteArray &source, QString *error);
    // A copy of the picture for the dialog, upright and at most `box` large.
    static QImage preview(const QByteArray &source, const QSize &box);
    // The size an image of `size` takes when scaled by the smaller of maxWidth / width and
    // maxHeight / height (enlarging too), each side rounded half away from zero.
    static QSize scaledSize(const QSize &size, int maxWidth, int maxHeight);
    // Crops `rect` (upright pixels) out of the source, scales it by scaledSize (nearest
    // neighbour) and encodes it. A source that does not decode is handed back unchanged.
    static Rendered render(const QByteArray &source, const QRect &rect, int maxWidth,
                           int maxHeight, bool png);
    // Writes a crop file into `folder`; the path, or an empty text with `error` set.
    static QString writeCropFile(const QString &folder, const QByteArray &bytes, bool png,
                                 qint64 ms, QString *error);

    // Tests: called with each crop dialog once it is open (to set the rectangle, save or
    // close it). An empty hook leaves the dialog to the user.
    using DialogHook = std::function<void(CropDialog &dialog)>;
    static void setDialogHookForTests(DialogHook hook);
};

} // namespace vanti::ui
