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
#include <sys/mman.h>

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

// A rectangle of the upright picture in the stored picture's pixels (`stored` large), and back:
// the decoder cuts stored pixels, then mirrors, flips and turns the result a quarter clockwise
// as the picture's orientation says.
QRect uprightToStored(QRect r, const QSize &stored, QImageIOHandler::Transformations turn)
{
    if (turn & QImageIOHandler::TransformationRotate90)
        r = QRect(r.top(), stored.height() - r.left() - r.width(), r.height(), r.width());
    if (turn & QImageIOHandler::TransformationMirror)
        r.moveLeft(stored.width() - r.left() - r.width());
    if (turn & QImageIOHandler::TransformationFlip)
        r.moveTop(stored.height() - r.top() - r.height());
    return r;
}

QRect storedToUpright(QRect r, const QSize &stored, QImageIOHandler::Transformations turn)
{
    if (turn & QImageIOHandler::TransformationMirror)
        r.moveLeft(stored.width() - r.left() - r.width());
    if (turn & QImageIOHandler::TransformationFlip)
        r.moveTop(stored.height() - r.top() - r.height());
    if (turn & QImageIOHandler::TransformationRotate90)
        r = QRect(stored.height() - r.top() - r.height(), r.left(), r.height(), r.width());
    return r;
}

// How a JPEG is read for a crop: the stored pixels to decode (`clip`), decoded at 1/`scale` of
// their size into an upright picture of which `part` is the frame. Nothing (an invalid clip)
// for other pictures: they are decoded whole.
struct JpegRead
{
    QRect clip;
    int scale = 1;
    QRect part;
};

JpegRead planJpegRead(const QImageReader &reader, const QRect &part, const QSize &target)
{
    JpegRead plan;
    if (reader.format() != "jpeg")
        return plan;
    const QImageIOHandler::Transformations turn = reader.transformation();
    const QSize stored = reader.size();
    const QRect wanted = uprightToStored(part, stored, turn);
    const QSize least = rotates(reader) ? target.transposed() : target;
    // The decoder scales by halves and cuts at multiples of its scale only: the clip grows to
    // those (or, at an edge that is not one, shrinks by less than one scaled pixel).
    for (const int scale : {8, 4, 2, 1}) {
        if (scale > 1 &&
            (wanted.width() / scale < least.width() || wanted.height() / scale < least.height()))
            continue;
        const auto down = [scale](int v) { return v / scale * scale; };
        const auto up = [scale](int v) { return (v + scale - 1) / scale * scale; };
        const int left = down(wanted.left()), top = down(wanted.top());
        const int right = std::min(up(wanted.left() + wanted.width()), down(stored.width()));
        const int bottom = std::min(up(wanted.top() + wanted.height()), down(stored.height()));
        if (right <= left || bottom <= top)
            continue;
        plan.clip = QRect(left, top, right - left, bottom - top);
        plan.scale = scale;
        const QRect uprightClip = storedToUpright(plan.clip, stored, turn);
        plan.part = QRect(qRound(double(part.left() - uprightClip.left()) / scale),
                          qRound(double(part.top() - uprightClip.top()) / scale),
                          std::max(1, qRound(double(part.width()) / scale)),
                          std::max(1, qRound(double(part.height()) / scale)));
        return plan;
    }
    return plan;
}

// A picture for the decoder to fill, in memory the kernel may back with pages of 2 MB: the
// frame of a 24-megapixel photo is some 20,000 pages of 4 KB touched for the first time, each
// a page fault whose kernel time (a few microseconds on a desktop, tens on some virtual
// machines) can outweigh the decoding itself; in pages of 2 MB it is a few dozen. Nothing
// (the toolkit then allocates as usual) for a picture of a few megabytes, or without memory;
// where the kernel gives no large pages the memory is as the toolkit's would be.
QImage decodeTarget(const QSize &size, QImage::Format format)
{
    constexpr size_t kLargePage = 2 * 1024 * 1024;
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return {};
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = qsizetype(size.width()) * bits / 8;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    if (bits % 8 != 0 || bytesPerLine % 4 != 0 || bytes < 4 * kLargePage)
        return {};
    // One large page more than needed, so that the picture can start on a large page's edge.
    const size_t mapped = (bytes + 2 * kLargePage - 1) / kLargePage * kLargePage;
    void *memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (memory == MAP_FAILED)
        return {};
    const quintptr start =
        (reinterpret_cast<quintptr>(memory) + kLargePage - 1) / kLargePage * kLargePage;
    madvise(reinterpret_cast<void *>(start), mapped - kLargePage, MADV_HUGEPAGE);
    struct Mapping
    {
        void *address;
        size_t bytes;
    };
    const auto unmap = [](void *info) {
        const auto *mapping = static_cast<Mapping *>(info);
        munmap(mapping->address, mapping->bytes);
        delete mapping;
    };
    return QImage(reinterpret_cast<uchar *>(start), size.width(), size.height(), bytesPerLine,
                  format, unmap, new Mapping{memory, mapped});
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
    QSize upright = reader.size();
    if (rotates(reader))
        upright.transpose();
    QRect part = rect.intersected(QRect(QPoint(), upright));
    if (part.isEmpty())
        part = QRect(QPoint(), upright);
    const QSize target = scaledSize(part.size(), maxWidth, maxHeight);
    // A JPEG is decoded only around the part, and at a half, a quarter or an eighth of its size
    // when that still holds more pixels than the result takes from it: the decoder then does a
    // fraction of the work, and the picture is never held whole.
    const JpegRead plan = planJpegRead(reader, part, target);
    if (plan.clip.isValid()) {
        reader.setClipRect(plan.clip);
        if (plan.scale > 1)
            reader.setScaledSize(plan.clip.size() / plan.scale);
    }
    // The decoder fills a picture of the size and format it gives in place.
    QImage image;
    if (plan.clip.isValid())
        image = decodeTarget(plan.scale > 1 ? plan.clip.size() / plan.scale : plan.clip.size(),
                             reader.imageFormat());
    if (!reader.read(&image) || image.isNull())
        return {source, {}};
    QRect cut = (plan.clip.isValid() ? plan.part : part).intersected(image.rect());
    if (cut.isEmpty())
        cut = image.rect();
    // The frame is read in place (a view on the decoded rows, no copy of a picture that can
    // weigh hundreds of megabytes) and scaled by nearest neighbour.
    // (Pictures with a colour table or less than a byte per pixel are simply copied.)
    const int depth = image.depth() / 8;
    QImage frame = image;
    if (cut != image.rect()) {
        frame = depth == 0 || image.colorCount() > 0
                    ? image.copy(cut)
                    : QImage(image.constScanLine(cut.top()) + cut.left() * depth, cut.width(),
                             cut.height(), image.bytesPerLine(), image.format());
    }
    const QImage scaled = frame.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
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
