#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vanti {

// Writes character cards into PNG pictures: the card JSON, Base64-encoded, in a "tEXt" chunk
// with the keyword "ccv3" just before "IEND". Every other chunk of the picture is kept byte
// for byte, apart from the card chunks an earlier card left ("chara", "ccv3" and
// "chara-ext-asset_:..." text).
class PngProcessor
{
public:
    // The picture with the card in it. Throws VantiError "Failed to embed JSON in PNG: " + the
    // cause when the bytes are not a PNG. A picture without "IEND" comes back without a card.
    // The path only names the picture in the log.
    static QByteArray embedJsonInPng(const QByteArray &source, const Record &card,
                                     const QString &picturePath = {});

    // The Base64 text that embedJsonInPng writes for a card: its compact UTF-8 JSON, encoded.
    static QByteArray cardText(const Record &card);

    // One complete "tEXt" chunk: length, type, keyword (UTF-8), a zero byte, text (UTF-8), CRC.
    static QByteArray _createTextChunk(const QString &keyword, const QString &text);
    static QByteArray _createTextChunk(QByteArrayView keyword, QByteArrayView text);
    // The big-endian value at offset. Throws std::out_of_range "Cannot read uint32 at offset "
    // + offset + ", buffer length: " + length when fewer than four bytes remain.
    static quint32 _readUint32(QByteArrayView bytes, qsizetype offset);

    // Whether the writer drops a text chunk of this keyword from the source picture.
    static bool isReplacedKeyword(QByteArrayView keyword);
};

} // namespace vanti
