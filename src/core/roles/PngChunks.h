#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>
#include <optional>

namespace vanti::png {

// The structure of a PNG file, read without touching its pixels: character cards come from
// strangers, and a decoder would allocate whatever the header claims (a small file can claim
// 100000 x 100000 pixels). Nothing here inflates image data.

inline constexpr char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
inline QByteArrayView signature()
{
    return QByteArrayView(kSignature, 8);
}

// One chunk as it lies in the file: 4 length bytes, 4 type bytes, the data, 4 CRC bytes.
struct Chunk
{
    qsizetype offset = 0; // of the length field
    quint32 length = 0;
    QByteArrayView type;  // the four type bytes
    // Whether the whole chunk, CRC included, lies inside the file.
    bool complete = false;

    qsizetype dataOffset() const { return offset + 8; }
    qsizetype end() const { return offset + 12 + qsizetype(length); }
    QByteArrayView data(QByteArrayView file) const { return file.sliced(dataOffset(), length); }
    QByteArrayView whole(QByteArrayView file) const { return file.sliced(offset, 12 + length); }
};

// Big-endian 32-bit value at offset; the caller checks that four bytes remain.
quint32 readBigEndian32(QByteArrayView bytes, qsizetype offset);
void appendBigEndian32(QByteArray &out, quint32 value);
// CRC-32 of the PNG standard over a chunk's type and data.
quint32 chunkCrc(QByteArrayView type, QByteArrayView data);
// A complete chunk: length, type, data, CRC.
QByteArray makeChunk(QByteArrayView type, QByteArrayView data);

// Visits the chunks from offset 8 in file order, stopping when fewer than eight bytes (length
// and type) remain. A chunk that runs past the end of the file is visited with complete false
// and is the last one. The visitor answers false to stop early.
void forEachChunk(QByteArrayView file, const std::function<bool(const Chunk &)> &visit);

// What a PNG decoder checks before it reads pixels: the signature, then an IHDR chunk of 13
// bytes inside the file whose width and height are between 1 and 2^31-1.
bool looksLikePng(QByteArrayView file);

// The keyword and text of a "tEXt", "zTXt" or "iTXt" chunk.
struct TextChunk
{
    QByteArray keyword;
    QByteArray text; // Latin-1 for tEXt and zTXt, UTF-8 for iTXt
};

// Longest text inflated out of one compressed text chunk.
inline constexpr qsizetype kMaxInflatedText = 16 * 1024 * 1024;

// The keyword of a complete text chunk (the bytes before its first zero byte), read without
// inflating anything; nullopt for another type or a chunk without that zero byte.
std::optional<QByteArrayView> textKeyword(QByteArrayView file, const Chunk &chunk);

// The keyword and text of a text chunk; nullopt for another type, a chunk without the zero
// byte after its keyword, or compressed text that does not inflate (or inflates past
// kMaxInflatedText).
std::optional<TextChunk> readTextChunk(QByteArrayView file, const Chunk &chunk);
bool isTextChunkType(QByteArrayView type);

// zlib-inflates data; nullopt when it is not a complete zlib stream or grows past maxBytes.
std::optional<QByteArray> inflateCapped(QByteArrayView data, qsizetype maxBytes);

} // namespace vanti::png
