#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace vanti {

// The bytes and files of a card export: the card as a JSON file, or embedded into the role's
// background or avatar picture as a PNG card.
class CardExport
{
public:
    // Which picture the PNG card is made from; the two exports word their errors apart.
    enum class Picture { Background, Avatar };

    // Decoding a JPEG for re-encoding may take at most this much memory (a 130 megapixel
    // photo); a picture that claims more is refused instead of exhausting memory.
    static constexpr int kDecodeAllocationLimitMb = 512;

    // The PNG card bytes from a picture file: ".jpg"/".jpeg" pictures are decoded (whatever
    // format they really are) and re-encoded as PNG, ".png" pictures are used as they are,
    // others are refused; then the card is embedded. Throws VantiError with the export's
    // texts ("Please select background image first", "Cannot decode image file",
    // "Unsupported image format, please select PNG or JPG file", their avatar forms, and the
    // embedding's). Slow for big pictures: call it through pngCardBytesAsync.
    static QByteArray pngCardBytes(const QString &picturePath, const Record &card, Picture picture);
    static QCoro::Task<QByteArray> pngCardBytesAsync(QString picturePath, Record card,
                                                     Picture picture);

    // FileNameUtils::sanitizeFileName of name + "_" + ms + extension (".json", ".png").
    static QString exportFileName(const QString &roleName, qint64 ms, const QString &extension);
    // The avatar export's suggested name: name + "_avatar_" + ms + ".png", not sanitised.
    static QString avatarFileName(const QString &roleName, qint64 ms);

    // Writes the bytes atomically (on a worker) to path; throws VantiError with the cause.
    static QCoro::Task<void> writeFile(QString path, QByteArray bytes);

    // The card as a JSON file in the documents folder, named by exportFileName with the
    // current time; answers its path.
    static QCoro::Task<QString> exportJson(Record card, QString roleName);
    // The PNG card made from the background picture, in the documents folder; answers its path.
    static QCoro::Task<QString> exportPng(QString picturePath, Record card, QString roleName);
};

} // namespace vanti
