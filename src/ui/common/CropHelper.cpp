#include "ui/common/CropHelper.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/CropDialog.h"
#include "ui/common/DialogAwait.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <memory>

namespace vanti::ui {

namespace {
// The dialog shows a copy at most this large; the crop itself is cut from the full picture.
const QSize kPreviewBox(2048, 2048);

CropHelper::DialogHook &dialogHook()
{
    static CropHelper::DialogHook hook;
    return hook;
}

// The toolkit refuses decodes above its own allocation limit (128 MiB by default) without
// saying why. Sources are checked against kMaxDecodedBytes first, with a clear error, and the
// toolkit's limit is raised once to match, so that it never refuses silently below ours.
void ensureAllocationLimit()
{
    static const bool raised = [] {
        const int mb = int(CropHelper::kMaxDecodedBytes / (1024 * 1024));
        if (QImageReader::allocationLimit() < mb)
            QImageReader::setAllocationLimit(mb);
        return true;
    }();
    Q_UNUSED(raised);
}

QString notAPicture()
{
    return T::pick("不是可识别的图片", "Not a readable picture");
}

// Opens a reader that turns the picture upright; checks that it is a picture within the limit.
bool openReader(QImageReader &reader, QString *error)
{
    ensureAllocationLimit();
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        if (error)
            *error = notAPicture();
        return false;
    }
    int bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    if (bits <= 0)
        bits = 32;
    if (qint64(size.width()) * size.height() * bits / 8 > CropHelper::kMaxDecodedBytes) {
        if (error)
            *error = T::pick("图片太大（%1 × %2 像素），无法裁剪",
                             "The picture is too large to crop (%1 × %2 pixels)")
                         .arg(size.width())
                         .arg(size.height());
        return false;
    }
    return true;
}

bool rotates(const QImageReader &reader)
{
    return reader.transformation() & QImageIOHandler::TransformationRotate90;
}

struct Prepared
{
    QByteArray bytes;
    QSize size;
    QImage preview;
    QString error;
};

Prepared prepare(const QString &path)
{
    Prepared prepared;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prepared.error = file.errorString();
        return prepared;
    }
    prepared.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        prepared.error = file.errorString();
        return prepared;
    }
    const auto size = CropHelper::uprightSize(prepared.bytes, &prepared.error);
    if (!size)
        return prepared;
    prepared.size = *size;
    prepared.preview = CropHelper::preview(prepared.bytes, kPreviewBox);
    if (prepared.preview.isNull())
        prepared.error = notAPicture();
    return prepared;
}

struct Written
{
    QString path;
    QString error;
};

void showFailure(const QString &error)
{
    qCWarning(lcUi).noquote() << QStringLiteral("crop failed: ") + error;
    ToastUtils::showError(T::pick("选择图片失败: ", "Failed to select image: ") + error);
}

bool isPngName(const QString &path)
{
    return path.toLower().endsWith(QStringLiteral(".png"));
}
} // namespace

void CropHelper::setDialogHookForTests(DialogHook hook)
{
    dialogHook() = std::move(hook);
}

std::optional<QSize> CropHelper::uprightSize(const QByteArray &source, QString *error)
{
    QBuffer buffer;
    buffer.setData(source);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!openReader(reader, error))
        return std::nullopt;
    QSize size = reader.size();
    if (rotates(reader))
        size.transpose();
    return size;
}

QImage CropHelper::preview(const QByteArray &source, const QSize &box)
{
    QBuffer buffer;
    buffer.setData(source);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!openReader(reader, nullptr))
        return {};
    QSize upright = reader.size();
    if (rotates(reader))
        upright.transpose();
    if (upright.width() > box.width() || upright.height() > box.height()) {
        // The decoder scales before it turns the picture upright.
        QSize scaled = upright.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        if (rotates(reader))
            scaled.transpose();
        reader.setScaledSize(scaled);
    }
    return reader.read();
}

QSize CropHelper::scaledSize(const QSize &size, int maxWidth, int maxHeight)
{
    if (size.isEmpty())
        return size;
    const double s = std::min(double(maxWidth) / size.width(), double(maxHeight) / size.height());
    return {std::max(1, int(std::lround(size.width() * s))),
            std::max(1, int(std::lround(size.height() * s)))};
}

CropHelper::Rendered CropHelper::render(const QByteArray &source, const QRect &rect, int maxWidth,
                                        int maxHeight, bool png)
{
    QBuffer input;
    input.setData(source);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    QString error;
    if (!openReader(reader, &error)) {
        // Bytes that are no picture are written as they are; a picture too large is an error.
        if (reader.canRead())
            return {{}, error};
        return {source, {}};
    }
    const QImage image = reader.read();
    if (image.isNull())
        return {source, {}};
    QRect part = rect.intersected(image.rect());
    if (part.isEmpty())
        part = image.rect();
    // The frame is read in place (a view on the decoded rows, no copy of a picture that can
    // weigh hundreds of megabytes) and scaled by nearest neighbour.
    // (Pictures with a colour table or less than a byte per pixel are simply copied.)
    const int depth = image.depth() / 8;
    QImage frame = image;
    if (part != image.rect()) {
        frame = depth == 0 || image.colorCount() > 0
                    ? image.copy(part)
                    : QImage(image.constScanLine(part.top()) + part.left() * depth, part.width(),
                             part.height(), image.bytesPerLine(), image.format());
    }
    const QImage scaled = frame.scaled(scaledSize(frame.size(), maxWidth, maxHeight),
                                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QByteArray bytes;
    QBuffer output(&bytes);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, png ? "png" : "jpg");
    if (!png)
        writer.setQuality(100);
    if (!writer.write(scaled))
        return {{}, T::pick("无法编码图片: ", "The picture cannot be encoded: ") + writer.errorString()};
    return {bytes, {}};
}

QString CropHelper::writeCropFile(const QString &folder, const QByteArray &bytes, bool png,
                                  qint64 ms, QString *error)
{
    QDir().mkpath(folder);
    // The millisecond alone is not unique (two crops in one millisecond): the rest of the
    // name is chosen by the system, and the file is created only if it did not exist.
    QTemporaryFile file(folder + QStringLiteral("/crop_%1_XXXXXX.").arg(ms) +
                        (png ? QStringLiteral("png") : QStringLiteral("jpg")));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.remove();
        return {};
    }
    file.close();
    return file.fileName();
}

QCoro::Task<std::optional<QString>> CropHelper::cropImage(QWidget *context, QString sourceFile,
                                                          bool circular, int maxHeight,
                                                          int maxWidth, QString title,
                                                          double aspectRatio)
{
    QPointer<QWidget> owner(context);
    const bool png = isPngName(sourceFile);
    QFuture<Prepared> preparing = QtConcurrent::run(prepare, sourceFile);
    const Prepared prepared = co_await preparing;
    if (!prepared.error.isEmpty()) {
        showFailure(prepared.error);
        co_return std::nullopt;
    }
    if (context && !owner)
        co_return std::nullopt; // the page went away meanwhile

    auto *dialog = new CropDialog(title, prepared.preview, prepared.size, aspectRatio, circular,
                                  owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto written = std::make_shared<std::optional<QString>>();
    const QByteArray source = prepared.bytes;
    const QString folder = AppPaths::temporaryDir();
    QObject::connect(dialog, &CropDialog::saveRequested, dialog,
                     [=](const QRect &rect) {
                         const qint64 ms = Clock::nowMs();
                         auto *watcher = new QFutureWatcher<Written>(dialog);
                         QObject::connect(watcher, &QFutureWatcher<Written>::finished, dialog,
                                          [=] {
                                              const Written result = watcher->result();
                                              if (result.error.isEmpty())
                                                  *written = result.path;
                                              else
                                                  showFailure(result.error);
                                              dialog->finishSaving(result.error.isEmpty());
                                          });
                         watcher->setFuture(QtConcurrent::run([=]() -> Written {
                             const Rendered rendered =
                                 render(source, rect, maxWidth, maxHeight, png);
                             if (!rendered.error.isEmpty())
                                 return {{}, rendered.error};
                             QString error;
                             const QString path =
                                 writeCropFile(folder, rendered.bytes, png, ms, &error);
                             return {path, error};
                         }));
                     });
    if (dialogHook()) {
        QPointer<CropDialog> opened(dialog);
        QTimer::singleShot(0, dialog, [opened] {
            if (opened && dialogHook())
                dialogHook()(*opened);
        });
    }
    QCoro::Task<int> closing = openAndWait(dialog);
    co_await closing;
    co_return *written;
}

QCoro::Task<std::optional<QString>> CropHelper::cropAvatar(QWidget *context, QString sourceFile)
{
    QCoro::Task<std::optional<QString>> cropping =
        cropImage(context, sourceFile, true, 512, 512, T::pick("裁剪头像", "Crop Avatar"), 1.0);
    co_return co_await cropping;
}

QCoro::Task<std::optional<QString>> CropHelper::cropBackground(QWidget *context,
                                                               QString sourceFile,
                                                               QSizeF viewSize)
{
    const double aspect = viewSize.height() > 0 && viewSize.width() > 0
                              ? viewSize.width() / viewSize.height()
                              : 16.0 / 9.0;
    QCoro::Task<std::optional<QString>> cropping =
        cropImage(context, sourceFile, false, 2160, 3840,
                  T::pick("裁剪背景图片", "Crop background image"), aspect);
    co_return co_await cropping;
}

} // namespace vanti::ui
