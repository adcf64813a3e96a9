/*
 * Builds character card exports: a JSON file, or a PNG picture with the card embedded. For a PNG,
 * the file extension decides whether the picture is re-encoded, used as read or refused, and the
 * resulting bytes then receive the card. Reading, encoding and writing run on workers, while the
 * coroutines await them and choose the path in the documents folder. Failures are thrown as
 * VantiError, worded for the background or the avatar picture where the two differ.
 */
#include "core/roles/CardExport.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/PngProcessor.h"
#include "core/storage/FileNameUtils.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace vanti {

namespace {

enum class Handling { ReEncode, AsIs, Refused };

struct PictureKind
{
    Handling handling;
    QString extension; // the avatar export names it in its error
};

// Goes by the lower-cased path alone, never by the content, so "Face.PNG" is used as it is. Only
// avatar results carry the extension, since the background's error doesn't name it. For an avatar
// path such as "/pics.old/face" the part after the last dot is "old/face", which is refused and
// shown in the error.
PictureKind kindOf(const QString &path, CardExport::Picture picture)
{
    const QString lower = path.toLower();
    if (picture == CardExport::Picture::Background) {
        if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
            return {Handling::ReEncode, {}};
        if (lower.endsWith(QLatin1String(".png")))
            return {Handling::AsIs, {}};
        return {Handling::Refused, {}};
    }
    // The part after the last "." (the whole path when it has none).
    const QString extension = lower.section(QLatin1Char('.'), -1);
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return {Handling::ReEncode, extension};
    if (extension == QLatin1String("png"))
        return {Handling::AsIs, extension};
    return {Handling::Refused, extension};
}

// Decodes a picture in any format the codecs know, under the allocation limit, and encodes it
// as PNG; nullopt when it does not decode.
std::optional<QByteArray> reEncodeAsPng(const QByteArray &bytes)
{
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    // Lets a picture whose extension doesn't match its content decode, for example a PNG saved as
    // "face.jpg".
    reader.setDecideFormatFromContent(true);
    // The limit is in megabytes and has to be set before read(). A picture needing more gives a
    // null image, which ends in the same nullopt as damaged data.
    reader.setAllocationLimit(CardExport::kDecodeAllocationLimitMb);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // The pixels without the picture's text: the PNG writer would carry an old card's texts
    // over, compressed, where they would outrank the new card when it is read.
    QImage pixels(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  image.format());
    // The new image starts as a view of the decoded buffer, so the decoded image must stay alive
    // until the writer is done. That constructor takes pixels only: palette, colour space and
    // resolution are carried over by hand, and without the palette an indexed picture would lose
    // its colours.
    pixels.setColorTable(image.colorTable());
    pixels.setColorSpace(image.colorSpace());
    pixels.setDotsPerMeterX(image.dotsPerMeterX());
    pixels.setDotsPerMeterY(image.dotsPerMeterY());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    if (!writer.write(pixels))
        return std::nullopt;
    return out.data();
}

} // namespace

QByteArray CardExport::pngCardBytes(const QString &picturePath, const Record &card,
                                    Picture picture)
{
    const bool avatar = picture == Picture::Avatar;
    // The two exports share this path but not their texts, so each error picks its wording by the
    // picture's role.
    if (picturePath.isEmpty())
        throw VantiError(avatar ? T::pick("请先选择头像图片", "Please select avatar image first")
                                : T::pick("请先选择背景图片", "Please select background image first"));
    QFile file(picturePath);
    if (!file.open(QIODevice::ReadOnly))
        throw VantiError(T::pick("读取文件失败: ", "Reading the file failed: ") + file.errorString());
    QByteArray bytes = file.readAll();
    file.close();

    // The kind is checked only after the file was read, so a missing "face.webp" reports a read
    // failure, not an unsupported format.
    const PictureKind kind = kindOf(picturePath, picture);
    switch (kind.handling) {
    case Handling::ReEncode: {
        auto encoded = reEncodeAsPng(bytes);
        if (!encoded)
            throw VantiError(avatar ? T::pick("无法解码头像图片", "Cannot decode avatar image")
                                    : T::pick("无法解码图片文件", "Cannot decode image file"));
        bytes = std::move(*encoded);
        break;
    }
    // The bytes go on to the embedding exactly as read, without being decoded here.
    case Handling::AsIs:
        break;
    case Handling::Refused:
        throw VantiError(avatar ? T::pick("不支持的头像图片格式: ", "Unsupported avatar image format: ") +
                                      kind.extension
                                : T::pick("不支持的图片格式，请选择PNG或JPG文件",
                                          "Unsupported image format, please select PNG or JPG file"));
    }
    return PngProcessor::embedJsonInPng(bytes, card, picturePath);
}

QCoro::Task<QByteArray> CardExport::pngCardBytesAsync(QString picturePath, Record card,
                                                      Picture picture)
{
    // The lambda captures copies, so the worker shares no variables with the waiting coroutine.
    // The parameters are taken by value for a similar reason: a reference could dangle while the
    // coroutine is suspended.
    auto making = runOnWorker([picturePath, card, picture] {
        return pngCardBytes(picturePath, card, picture);
    });
    co_return co_await making;
}

QString CardExport::exportFileName(const QString &roleName, qint64 ms, const QString &extension)
{
    // The name is joined first and then sanitised as a whole, extension included. "Mia", 5 and
    // ".json" hand "Mia_5.json" to the sanitiser.
    return FileNameUtils::sanitizeFileName(roleName + QLatin1Char('_') + QString::number(ms) +
                                           extension);
}

QString CardExport::avatarFileName(const QString &roleName, qint64 ms)
{
    return roleName + QStringLiteral("_avatar_") + QString::number(ms) + QStringLiteral(".png");
}

QCoro::Task<void> CardExport::writeFile(QString path, QByteArray bytes)
{
    // The write reports failure through its result and an error text; the lambda turns both into
    // an exception, which reaches whoever awaits this task.
    auto writing = runOnWorker([path, bytes] {
        QString error;
        if (!AtomicFile::write(path, bytes, std::nullopt, &error))
            throw VantiError(T::pick("写入文件失败: ", "Writing the file failed: ") + error);
    });
    co_await writing;
}

QCoro::Task<QString> CardExport::exportJson(Record card, QString roleName)
{
    // The millisecond time keeps successive exports of one role apart; two within the same
    // millisecond would get the same path.
    const QString path = AppPaths::documentsDir() + QLatin1Char('/') +
                         exportFileName(roleName, Clock::nowMs(), QStringLiteral(".json"));
    auto writing = writeFile(path, CharacterCard::toJsonBytes(card));
    co_await writing;
    co_return path;
}

QCoro::Task<QString> CardExport::exportPng(QString picturePath, Record card, QString roleName)
{
    // The card can be moved because nothing below needs it; the role name is still used for the
    // path.
    auto making = pngCardBytesAsync(picturePath, std::move(card), Picture::Background);
    const QByteArray bytes = co_await making;
    // The time is taken once the picture is finished, so the name carries the moment of writing,
    // and a picture that fails leaves no file behind.
    const QString path = AppPaths::documentsDir() + QLatin1Char('/') +
                         exportFileName(roleName, Clock::nowMs(), QStringLiteral(".png"));
    auto writing = writeFile(path, bytes);
    co_await writing;
    co_return path;
}

} // namespace vanti
