/*
 * Finds the character card hidden in a PNG's metadata and decodes it. extractFromPng sorts the
 * interesting chunks into three lists in one walk, then tries the lists in order of rank until
 * decodeCardText accepts a text. A candidate that cannot be decoded is passed over, so an error is
 * thrown only when no candidate is left. extractFromPngFile does the same for a file, on a worker.
 */
#include "core/roles/CardReader.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/roles/CardLinkImport.h"
#include "core/roles/PngChunks.h"

#include <QList>
#include <libexif/exif-data.h>
#include <memory>
#include <vector>

namespace vanti {

namespace {

// Matches anywhere in the text and with case: "character" passes because it begins with "chara",
// "Chara" does not.
bool namesCard(QByteArrayView text)
{
    return text.contains(QByteArrayView("chara")) || text.contains(QByteArrayView("persona"));
}

// The printable text of every EXIF value, in the order libexif yields them (IFD by IFD).
std::vector<QByteArray> exifValueTexts(QByteArrayView tiff)
{
    // A PNG's eXIf chunk holds the TIFF structure alone; libexif expects the header of a JPEG
    // APP1 segment before it.
    static constexpr char exifHeader[] = {'E', 'x', 'i', 'f', '\0', '\0'};
    QByteArray buffer;
    // Added only when missing, so a chunk that already carries the header does not get it twice.
    if (!tiff.startsWith(QByteArrayView(exifHeader, 6)))
        buffer.append(exifHeader, 6);
    buffer.append(tiff);

    // The deleter drops the libexif reference on every return. The texts are copied into byte
    // arrays of their own and stay valid afterwards.
    const std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif_data_new(),
                                                                      &exif_data_unref);
    std::vector<QByteArray> texts;
    if (!data)
        return texts;
    // Read the values as they are: no tags dropped or "fixed".
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char *>(buffer.constData()),
                        unsigned(buffer.size()));
    for (ExifContent *content : data->ifd) {
        if (!content)
            continue;
        for (unsigned i = 0; i < content->count; ++i) {
            ExifEntry *entry = content->entries[i];
            if (!entry)
                continue;
            // Room for the longest text form of the value (numbers print longer than stored).
            QByteArray text(qsizetype(entry->size) * 4 + 256, '\0');
            if (!exif_entry_get_value(entry, text.data(), unsigned(text.size())))
                continue;
            // The buffer was made larger than needed and filled with zeros, so it is cut at the
            // first zero byte. Otherwise the padding would reach the Base64 decoder and make it
            // fail.
            text.truncate(qstrnlen(text.constData(), size_t(text.size())));
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

std::optional<Record> cardFromExif(QByteArrayView tiff)
{
    for (const QByteArray &text : exifValueTexts(tiff)) {
        if (!namesCard(text))
            continue;
        // A value that does not decode is no error; the search goes on with the next one.
        if (auto card = CardReader::decodeCardText(text))
            return card;
    }
    return std::nullopt;
}

void appendV3Notice(Record &card)
{
    auto data = card.find("data");
    if (data == card.end() || !data->is_object())
        return;
    // The index operator adds a null entry when the card has no notes, which gives the notice a
    // place to go. It also changes the card, hence the check for an object before it.
    Record &notes = (*data)["creator_notes"];
    if (!notes.is_null() && !notes.is_string())
        return; // the mapping refuses it anyway
    // The old notes are read before the assignment replaces them: "By Ann" becomes "By Ann", an
    // empty line and the notice.
    notes = toStd(json::toText(notes) + QStringLiteral("\n\n") + CardReader::v3Notice());
}

} // namespace

QString CardReader::v3Notice()
{
    return T::pick("注意：这是一个 Character Card V3 角色卡，但目前以 V2 格式加载。请使用支持 V3 "
                   "格式的应用程序以获得完整功能。",
                   "Note: This is a Character Card V3 role card, but currently loaded as a V2 "
                   "format. Please use an application that supports V3 format to get full "
                   "functionality.");
}

std::optional<Record> CardReader::decodeCardText(QByteArrayView base64)
{
    // Decoding is strict: a character outside the alphabet, a line break included, refuses the
    // text instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(base64.toByteArray(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // The JSON parser refuses malformed UTF-8 as well.
    auto value = json::tryParse(*decoded);
    // "e30=" decodes to {} and is accepted, "W10=" decodes to [] and is refused. Callers treat
    // nullopt as a reason to try the next source.
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

Record CardReader::extractFromPng(const QByteArray &bytes)
{
    if (!png::looksLikePng(bytes))
        throw VantiError(T::pick("无法解码PNG图片", "Failed to decode PNG file"));

    // One walk over the chunk headers; text is inflated only for the chunks a step reads.
    QList<png::Chunk> exif;
    QList<png::Chunk> ccv3;
    QList<png::Chunk> named;
    png::forEachChunk(bytes, [&](const png::Chunk &chunk) {
        // An incomplete chunk is not collected, but the chunks gathered before it are still tried,
        // so a cut-off picture can yield its card.
        if (!chunk.complete)
            return false;
        if (chunk.type == QByteArrayView("eXIf")) {
            exif.append(chunk);
        } else if (const auto keyword = png::textKeyword(bytes, chunk)) {
            if (*keyword == QByteArrayView("ccv3"))
                ccv3.append(chunk);
            else if (namesCard(*keyword))
                named.append(chunk);
        }
        return true;
    });

    // as_const keeps the loop from detaching the list, which would copy it. The chunks are read
    // through bytes, which must stay unchanged until the card is found.
    for (const png::Chunk &chunk : std::as_const(exif)) {
        if (auto card = cardFromExif(chunk.data(bytes)))
            return std::move(*card);
    }
    // An unreadable chunk and an undecodable text both give nullopt, so the loops below handle
    // them alike.
    const auto fromText = [&](const png::Chunk &chunk) -> std::optional<Record> {
        const auto text = png::readTextChunk(bytes, chunk);
        return text ? decodeCardText(text->text) : std::nullopt;
    };
    for (const png::Chunk &chunk : std::as_const(ccv3)) {
        if (auto card = fromText(chunk))
            return std::move(*card);
    }
    for (const png::Chunk &chunk : std::as_const(named)) {
        auto card = fromText(chunk);
        if (!card)
            continue;
        // Reaching this loop with a non-empty ccv3 list means that none of those chunks could be
        // decoded, as a good one would have returned above.
        if (!ccv3.isEmpty() && json::getString(*card, "spec") == QLatin1String("chara_card_v2"))
            appendV3Notice(*card);
        return std::move(*card);
    }
    throw VantiError(T::pick("未找到角色数据", "No role data found"));
}

QCoro::Task<Record> CardReader::extractFromPngFile(QString path)
{
    auto reading = runOnWorker([path] {
        // As large as a card downloaded by its link may be.
        const UserFile::Reading file = UserFile::readNow(path, CardLinkImport::kMaxBodyBytes);
        // Only an unreadable file gets the prefix and the reason; another failure, such as a file
        // over the limit, already has its full message in error.
        if (file.failure == UserFile::Reading::Failure::Unreadable)
            throw VantiError(T::pick("读取文件失败: ", "Reading the file failed: ") + file.reason);
        if (!file.ok())
            throw VantiError(file.error);
        // The picture's bytes stay on the worker, and only the decoded card goes back to the
        // waiting coroutine.
        return extractFromPng(file.bytes);
    });
    co_return co_await reading;
}

} // namespace vanti
