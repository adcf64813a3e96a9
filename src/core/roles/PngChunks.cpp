/*
 * Reads and builds PNG chunks in memory, leaving checksums and inflation to zlib. forEachChunk
 * walks the file and hands out Chunk records that hold offsets and views into the caller's bytes,
 * so those bytes must outlive them. textKeyword and readTextChunk need the same file bytes the
 * chunk was found in. The walk tests bounds but does not compare a stored CRC with a computed one.
 */
#include "core/roles/PngChunks.h"

#include <zlib.h>

namespace vanti::png {

quint32 readBigEndian32(QByteArrayView bytes, qsizetype offset)
{
    // char may be signed, and a byte such as 0x89 would then widen with its upper bits set and
    // spoil the sum. The bytes 00 00 01 02 give 258.
    const auto *p = reinterpret_cast<const uchar *>(bytes.data() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void appendBigEndian32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

quint32 chunkCrc(QByteArrayView type, QByteArrayView data)
{
    // The sum starts at zlib's initial value 0 and is carried on into the data, as if both were
    // one buffer. The length field is not part of it.
    uLong crc = crc32_z(0L, reinterpret_cast<const Bytef *>(type.data()), size_t(type.size()));
    // zlib answers its initial value for a null buffer, which would drop the type's sum: an
    // empty chunk (IEND) passes no data at all.
    if (!data.isEmpty())
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data.data()), size_t(data.size()));
    return quint32(crc);
}

QByteArray makeChunk(QByteArrayView type, QByteArrayView data)
{
    QByteArray out;
    out.reserve(12 + data.size());
    appendBigEndian32(out, quint32(data.size()));
    out.append(type);
    out.append(data);
    appendBigEndian32(out, chunkCrc(type, data));
    return out;
}

void forEachChunk(QByteArrayView file, const std::function<bool(const Chunk &)> &visit)
{
    const qsizetype n = file.size();
    // The eight signature bytes are skipped unchecked; looksLikePng tests them.
    qsizetype offset = 8;
    while (offset < n && n - offset >= 8) {
        Chunk chunk;
        chunk.offset = offset;
        chunk.length = readBigEndian32(file, offset);
        chunk.type = file.sliced(offset + 4, 4);
        // A chunk at offset 33 with length 100 ends at 145, so in a file of 120 bytes it is
        // incomplete. Visitors must test this before data() or whole(), which would slice past the
        // end.
        chunk.complete = chunk.end() <= n;
        if (!visit(chunk) || !chunk.complete)
            return;
        offset = chunk.end();
    }
}

bool looksLikePng(QByteArrayView file)
{
    // 33 bytes hold the signature and a whole IHDR chunk, which keeps the fixed offsets read below
    // in range.
    if (!file.startsWith(signature()) || file.size() < 8 + 12 + 13)
        return false;
    if (readBigEndian32(file, 8) != 13 || file.sliced(12, 4) != QByteArrayView("IHDR"))
        return false;
    const quint32 width = readBigEndian32(file, 16);
    const quint32 height = readBigEndian32(file, 20);
    constexpr quint32 maxSize = 0x7fffffffu;
    return width > 0 && height > 0 && width <= maxSize && height <= maxSize;
}

bool isTextChunkType(QByteArrayView type)
{
    return type == QByteArrayView("tEXt") || type == QByteArrayView("zTXt") ||
           type == QByteArrayView("iTXt");
}

std::optional<QByteArray> inflateCapped(QByteArrayView data, qsizetype maxBytes)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size()); // a chunk's length fits in 32 bits
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        const qsizetype have = out.size();
        // The buffer starts at up to 64 KiB and then doubles. The one byte beyond the cap tells a
        // full result from an oversized one: with maxBytes 100 the room is 101, and a stream that
        // fills it is refused.
        const qsizetype room = std::min<qsizetype>(qMax<qsizetype>(64 * 1024, have), maxBytes + 1 - have);
        if (room <= 0)
            break; // past the cap
        out.resize(have + room);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + have);
        stream.avail_out = uInt(room);
        status = inflate(&stream, Z_NO_FLUSH);
        // Cuts the unused room off, so the next round appends right after the last byte written.
        out.resize(have + room - qsizetype(stream.avail_out));
    } // Z_BUF_ERROR: the input ended before the stream did
    inflateEnd(&stream);
    if (status != Z_STREAM_END || out.size() > maxBytes)
        return std::nullopt;
    return out;
}

std::optional<QByteArrayView> textKeyword(QByteArrayView file, const Chunk &chunk)
{
    if (!chunk.complete || !isTextChunkType(chunk.type))
        return std::nullopt;
    const QByteArrayView data = chunk.data(file);
    const qsizetype zero = data.indexOf('\0');
    if (zero < 0)
        return std::nullopt;
    return data.first(zero);
}

std::optional<TextChunk> readTextChunk(QByteArrayView file, const Chunk &chunk)
{
    const auto keyword = textKeyword(file, chunk);
    if (!keyword)
        return std::nullopt;
    TextChunk text;
    text.keyword = keyword->toByteArray();
    // textKeyword found the zero byte at this index, so the slice is in range; it is empty when
    // that byte ends the data.
    QByteArrayView rest = chunk.data(file).sliced(keyword->size() + 1);
    if (chunk.type == QByteArrayView("tEXt")) {
        text.text = rest.toByteArray();
        return text;
    }
    if (chunk.type == QByteArrayView("zTXt")) {
        // compression method (0: zlib), then the compressed text
        if (rest.isEmpty() || rest.front() != '\0')
            return std::nullopt;
        auto inflated = inflateCapped(rest.sliced(1), kMaxInflatedText);
        if (!inflated)
            return std::nullopt;
        text.text = std::move(*inflated);
        return text;
    }
    // iTXt: compression flag, method, language tag and NUL, translated keyword and NUL, text.
    if (rest.size() < 2)
        return std::nullopt;
    const bool compressed = rest[0] == '\1';
    if (compressed && rest[1] != '\0')
        return std::nullopt;
    rest = rest.sliced(2);
    // Drops the language tag, then the translated keyword. "en", zero, "Titel", zero, "Hallo" ends
    // as "Hallo"; both may be empty, but their zero bytes must be there.
    for (int field = 0; field < 2; ++field) {
        const qsizetype end = rest.indexOf('\0');
        if (end < 0)
            return std::nullopt;
        rest = rest.sliced(end + 1);
    }
    if (!compressed) {
        text.text = rest.toByteArray();
        return text;
    }
    auto inflated = inflateCapped(rest, kMaxInflatedText);
    if (!inflated)
        return std::nullopt;
    text.text = std::move(*inflated);
    return text;
}

} // namespace vanti::png
