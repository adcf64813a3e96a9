#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace vanti {

// Reads the character card out of a PNG picture. The first source that holds a card wins:
//   1. the EXIF data of an "eXIf" chunk: every value whose text contains "chara" or
//      "persona", read as a card text;
//   2. the "ccv3" text chunks, in file order;
//   3. the text chunks whose keyword contains "chara" or "persona", in file order.
// Text chunks are "tEXt", "zTXt" and "iTXt". A card text is Base64 of UTF-8 JSON, and only a
// JSON object counts as a card. Pixels are never decoded.
class CardReader
{
public:
    // Throws VantiError "Failed to decode PNG file" when the bytes are not a PNG and "No role
    // data found" when no source holds a card. A "chara_card_v2" card of step 3 from a picture
    // that also has a "ccv3" chunk (a V3 card whose V3 part could not be read) gets the V3
    // notice appended to its creator notes.
    static Record extractFromPng(const QByteArray &bytes);
    // Reads the file and extracts its card on a worker thread; a file that cannot be read
    // throws VantiError with the cause.
    static QCoro::Task<Record> extractFromPngFile(QString path);

    // Base64 (standard alphabet), then UTF-8, then JSON; the object, or nullopt.
    static std::optional<Record> decodeCardText(QByteArrayView base64);
    // The notice appended to a V3 card read in its V2 form.
    static QString v3Notice();
};

} // namespace vanti
