/*
 * Reads one WinZip AES entry in two stages. The constructor derives the keys, compares the
 * verifier and authenticates all encrypted bytes, so an object that exists has passed both checks.
 * read then hands out plain bytes, either from the shared held buffer or from a second pass over
 * the archive, and inflates them where needed. encryptedLeft drives both paths down to the end of
 * the data. Callers must read until 0 is answered, because only that call compares size, CRC and
 * the second pass's code.
 */
#include "core/backup/AesEntryReader.h"

#include "core/backup/BackupSupport.h"
#include "core/platform/Bilingual.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <zlib.h>

namespace vanti {

namespace {

// The largest deflated entry inflates to at most this many times its stored size (zlib's own
// bound for the format).
constexpr quint64 kMostInflation = 1032;

// 0 stands for any method that is not WinZip AES; layoutOf turns it into nullopt.
int strengthOf(zip_uint16_t method)
{
    switch (method) {
    case ZIP_EM_AES_128:
        return 1;
    case ZIP_EM_AES_192:
        return 2;
    case ZIP_EM_AES_256:
        return 3;
    default:
        return 0;
    }
}

struct CloseFile
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using File = std::unique_ptr<zip_file_t, CloseFile>;

} // namespace

std::optional<AesEntryReader::Layout> AesEntryReader::layoutOf(const zip_stat_t &st)
{
    // libzip marks in valid which fields it filled in; a field without its bit has no meaning, so
    // all five are required.
    constexpr zip_uint64_t needed = ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE | ZIP_STAT_SIZE |
                                    ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & needed) != needed || strengthOf(st.encryption_method) == 0)
        return std::nullopt;
    Layout layout;
    layout.strength = strengthOf(st.encryption_method);
    layout.method = quint16(st.comp_method);
    layout.crc = st.crc;
    layout.storedBytes = st.comp_size;
    layout.size = st.size;
    return layout;
}

// For strength 3 the format has a 16-byte salt, a 2-byte verifier and a 10-byte code, 28 bytes in
// all.
quint64 AesEntryReader::framingBytes(int strength)
{
    return quint64(winzip_aes::saltBytes(strength) + winzip_aes::kVerifierBytes +
                   winzip_aes::kMacBytes);
}

quint64 AesEntryReader::possibleSize(const Layout &layout)
{
    const quint64 framing = layout.strength != 0 ? framingBytes(layout.strength) : 0;
    // An entry shorter than its framing counts as holding no data instead of wrapping around.
    const quint64 data = layout.storedBytes > framing ? layout.storedBytes - framing : 0;
    if (layout.method == ZIP_CM_STORE)
        return std::min(layout.size, data);
    // The bound on data keeps (data + 1) * 1032 within 64 bits. 128 stored bytes at strength 3
    // leave 100 of data, so at most 101 * 1032 = 104232 bytes are believed, whatever larger size
    // is declared.
    if (layout.method == ZIP_CM_DEFLATE && data <= (~quint64(0) - kMostInflation) / kMostInflation)
        return std::min(layout.size, (data + 1) * kMostInflation);
    return layout.size;
}

struct AesEntryReader::Private
{
    Private(zip_t *archive, zip_uint64_t index, const Layout &layout, const QString &name,
            std::vector<unsigned char> &held)
        : archive(archive), index(index), layout(layout), name(name), held(held)
    {
    }
    ~Private()
    {
        // Runs also when the AesEntryReader constructor throws, since d is complete by then; the
        // flag keeps inflateEnd away from a stream that was never set up.
        if (inflating)
            inflateEnd(&stream);
    }

    zip_t *archive;
    zip_uint64_t index;
    Layout layout;
    QString name;
    // Belongs to the caller and must outlive the reader. In the memory path it holds this entry's
    // decrypted data until the last read, so another reader must not use it meanwhile.
    std::vector<unsigned char> &held;

    File file;
    QByteArray head; // salt and verifier, as the first pass read them
    QByteArray code; // the stored authentication code
    std::unique_ptr<winzip_aes::Keys> keys;
    std::unique_ptr<winzip_aes::Ctr> cipher;
    std::unique_ptr<winzip_aes::Mac> mac; // the second pass's, for an entry read twice
    bool inMemory = false;
    size_t heldAt = 0;
    quint64 dataBytes = 0;
    // Encrypted bytes not yet passed through nextPlain; set only once the code has matched.
    quint64 encryptedLeft = 0;

    std::unique_ptr<unsigned char[]> input; // an entry read twice, deflated
    z_stream stream{};
    bool inflating = false;
    bool streamEnded = false;
    quint64 delivered = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Set after the closing checks succeed, so that later reads answer 0 without repeating them.
    bool ended = false;

    static constexpr quint64 kInputBytes = 256 * 1024;

    [[noreturn]] void damaged(const char *zh, const char *en) const
    {
        backup::raise("备份文件已损坏: ", "The backup file is damaged: ",
                      name + QStringLiteral(": ") + T::pick(zh, en));
    }

    // What the cryptographic library refuses is told as a failure to read, not to encrypt.
    template <typename Work> auto crypto(Work work) const
    {
        try {
            // Only this type is translated; a Refused thrown by the work passes through to the
            // caller.
            return work();
        } catch (const winzip_aes::CryptoError &) {
            backup::raise("读取备份文件失败: ", "Cannot read the backup file: ",
                          name + T::pick(QStringLiteral(": 解密失败"),
                                         QStringLiteral(": decryption failed")));
        }
    }

    void open()
    {
        // ZIP_FL_ENCRYPTED makes libzip answer the raw bytes, salt, verifier and code included,
        // without decrypting or inflating.
        file.reset(zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED));
        if (!file)
            backup::raise("读取备份文件失败: ", "Cannot read the backup file: ",
                          name + QStringLiteral(": ") +
                              QString::fromUtf8(zip_error_strerror(zip_get_error(archive))));
    }

    // Exactly size stored bytes; the entry's raw data is never read past its end.
    void readRaw(void *to, quint64 size)
    {
        auto *out = static_cast<char *>(to);
        // zip_fread may answer fewer bytes than asked for, so it is called until size is reached.
        while (size > 0) {
            const zip_int64_t n = zip_fread(file.get(), out, size);
            if (n < 0)
                backup::raise(
                    "读取备份文件失败: ", "Cannot read the backup file: ",
                    name + QStringLiteral(": ") +
                        QString::fromUtf8(zip_error_strerror(zip_file_get_error(file.get()))));
            if (n == 0)
                damaged("加密数据不完整", "the encrypted data is cut short");
            out += n;
            size -= quint64(n);
        }
    }

    QByteArray readHead()
    {
        QByteArray bytes(winzip_aes::saltBytes(layout.strength) + winzip_aes::kVerifierBytes,
                         Qt::Uninitialized);
        readRaw(bytes.data(), quint64(bytes.size()));
        return bytes;
    }

    QByteArray readCode()
    {
        QByteArray bytes(winzip_aes::kMacBytes, Qt::Uninitialized);
        readRaw(bytes.data(), quint64(bytes.size()));
        return bytes;
    }

    static bool same(const QByteArray &a, const QByteArray &b)
    {
        // CRYPTO_memcmp compares one common length, so the sizes must be found equal first. Its
        // running time does not depend on where the bytes differ.
        return a.size() == b.size() &&
               CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
    }

    // The first pass: every encrypted byte counted into the code, which must match the stored
    // one. An entry that fits is kept in memory, decrypted there once it checked out.
    void authenticate()
    {
        winzip_aes::Mac first(keys->macKey(), size_t(keys->keyBytes()));
        // The limit is inclusive: exactly 8388608 encrypted bytes still take the memory path.
        inMemory = dataBytes <= kHeldBytes;
        if (inMemory) {
            // The buffer only grows and may be larger than this entry, so dataBytes, not
            // held.size(), tells where the data ends.
            if (held.size() < dataBytes)
                held.resize(size_t(dataBytes));
            readRaw(held.data(), dataBytes);
            first.update(held.data(), size_t(dataBytes));
        } else {
            if (held.size() < size_t(backup::kChunkBytes))
                held.resize(size_t(backup::kChunkBytes));
            for (quint64 left = dataBytes; left > 0;) {
                const quint64 n = std::min<quint64>(left, quint64(backup::kChunkBytes));
                readRaw(held.data(), n);
                first.update(held.data(), size_t(n));
                left -= n;
            }
        }
        // The code directly follows the encrypted data, so the file stands at it only after all
        // dataBytes were read.
        code = readCode();
        if (!same(first.finalCode(), code))
            throw Refused{Refusal::Code};
        encryptedLeft = dataBytes;
        if (inMemory) {
            file.reset();
            // Decrypts in place. The cipher's position moves on with each call, so the pieces must
            // be taken in order and each only once.
            for (quint64 at = 0; at < dataBytes;) {
                const quint64 n = std::min<quint64>(dataBytes - at, 64 * 1024);
                cipher->apply(held.data() + at, size_t(n));
                at += n;
            }
            return;
        }
        // The second pass starts again at the entry's first byte.
        file.reset();
        open();
        // The keys came from the first pass's salt, so a different head here would make them wrong
        // for this data.
        if (!same(readHead(), head))
            damaged("读取期间被改动", "it changed while it was read");
        // The first pass's Mac has given its final code; the second pass needs a fresh one that
        // counts from the start.
        mac = std::make_unique<winzip_aes::Mac>(keys->macKey(), size_t(keys->keyBytes()));
    }

    // The next size decrypted bytes at *at (in memory, or read into out).
    void nextPlain(unsigned char *out, quint64 size, const unsigned char **at)
    {
        if (inMemory) {
            *at = held.data() + heldAt;
            heldAt += size_t(size);
        } else {
            readRaw(out, size);
            // The code covers the encrypted bytes, and apply overwrites them in place, so the Mac
            // must be updated first.
            mac->update(out, size_t(size));
            cipher->apply(out, size_t(size));
            *at = out;
        }
        // Callers limit size to encryptedLeft; a larger one would wrap this unsigned count.
        encryptedLeft -= size;
    }

    quint64 stored(char *out, quint64 capacity)
    {
        const quint64 n = std::min(capacity, encryptedLeft);
        if (n == 0)
            return 0;
        auto *bytes = reinterpret_cast<unsigned char *>(out);
        const unsigned char *at = nullptr;
        nextPlain(bytes, n, &at);
        // The second pass decrypts straight into the caller's buffer; only data held in memory
        // needs copying.
        if (at != bytes)
            std::memcpy(bytes, at, size_t(n));
        return n;
    }

    quint64 inflated(char *out, quint64 capacity)
    {
        if (streamEnded)
            return 0;
        capacity = std::min<quint64>(capacity, 1u << 30); // zlib counts in 32 bits
        while (true) {
            // Refilled only when zlib has used up its input, because the next read overwrites the
            // same input buffer.
            if (stream.avail_in == 0 && encryptedLeft > 0) {
                // Data in memory is at most 8 MiB, so a single fill hands all of it to zlib
                // without a copy; input stays null there and is not touched.
                const quint64 n =
                    std::min<quint64>(encryptedLeft, inMemory ? quint64(1u << 30) : kInputBytes);
                const unsigned char *at = nullptr;
                nextPlain(input.get(), n, &at);
                stream.next_in = const_cast<Bytef *>(at);
                stream.avail_in = uInt(n);
            }
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = uInt(capacity);
            const int rc = inflate(&stream, Z_NO_FLUSH);
            const quint64 produced = capacity - stream.avail_out;
            // Z_BUF_ERROR without output only means that zlib could make no progress. The loop
            // then fetches more input, or reports a cut stream when none is left.
            if (rc == Z_STREAM_END)
                streamEnded = true;
            else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced == 0))
                damaged("压缩数据无效", "the compressed data is not valid");
            // 0 is answered only after the stream's end, which read relies on as the sign to run
            // finish.
            if (produced > 0 || streamEnded)
                return produced;
            if (stream.avail_in == 0 && encryptedLeft == 0)
                damaged("压缩数据不完整", "the compressed data is cut short");
        }
    }

    // At the end of the data: bytes after the end of a deflated stream still count into the
    // second pass's code, which must be the first pass's; then the size and the CRC.
    void finish()
    {
        if (!inMemory) {
            const unsigned char *at = nullptr;
            // held serves as scratch space here: in the second pass it carries no data of the
            // entry, and authenticate made it at least one chunk long.
            while (encryptedLeft > 0)
                nextPlain(held.data(), std::min<quint64>(encryptedLeft, held.size()), &at);
            const QByteArray again = readCode();
            // Both are compared: the code counted over the second pass's bytes, and the code
            // stored behind them.
            if (!same(mac->finalCode(), code) || !same(again, code))
                damaged("读取期间被改动", "it changed while it was read");
        }
        if (delivered < layout.size)
            damaged("数据比声明的小", "it is smaller than it declares");
        if (delivered > layout.size)
            damaged("数据比声明的大", "it is larger than it declares");
        if (layout.crc != 0 && crc != layout.crc)
            damaged("CRC 校验不符", "its CRC does not match");
        ended = true;
    }
};

AesEntryReader::AesEntryReader(zip_t *archive, zip_uint64_t index, const Layout &layout,
                               const winzip_aes::PasswordKey &password, const QString &name,
                               std::vector<unsigned char> &held)
    : d(std::make_unique<Private>(archive, index, layout, name, held))
{
    // read treats whatever is not deflated as stored, so other methods have to be turned away
    // here.
    if (layout.method != ZIP_CM_STORE && layout.method != ZIP_CM_DEFLATE)
        backup::raise("不支持的备份文件格式: ", "Unsupported backup file format: ",
                      name + QStringLiteral(": compression method %1").arg(layout.method));
    const quint64 framing = framingBytes(layout.strength);
    if (layout.storedBytes < framing)
        d->damaged("加密数据不完整", "the encrypted data is cut short");
    // Cannot wrap after the check above: 128 stored bytes at strength 3 give 128 - 28 = 100.
    d->dataBytes = layout.storedBytes - framing;
    d->open();
    d->head = d->readHead();
    const int keyBytes = winzip_aes::keyBytes(layout.strength);
    const int saltBytes = winzip_aes::saltBytes(layout.strength);
    d->crypto([&] {
        d->keys = std::make_unique<winzip_aes::Keys>(password, d->head.left(saltBytes), keyBytes);
        return 0;
    });
    // The verifier has just two bytes, so about one wrong password in 65536 gets past it; the code
    // is what catches those.
    if (!Private::same(d->keys->verifier(), d->head.mid(saltBytes)))
        throw Refused{Refusal::Verifier};
    d->crypto([&] {
        // Must exist before authenticate, which decrypts a small entry as soon as its code has
        // matched.
        d->cipher = std::make_unique<winzip_aes::Ctr>(d->keys->aesKey(), keyBytes);
        d->authenticate();
        return 0;
    });
    if (layout.method == ZIP_CM_DEFLATE) {
        if (!d->inMemory)
            d->input = std::make_unique_for_overwrite<unsigned char[]>(Private::kInputBytes);
        // Negative window bits select raw deflate data, as zip entries hold it, without a zlib
        // header or checksum.
        if (inflateInit2(&d->stream, -MAX_WBITS) != Z_OK)
            d->damaged("压缩数据无效", "the compressed data is not valid");
        d->inflating = true;
    }
}

AesEntryReader::~AesEntryReader() = default;

quint64 AesEntryReader::read(char *out, quint64 capacity)
{
    if (capacity == 0 || d->ended)
        return 0;
    // capacity is above zero here, so a result of 0 can only mean the end of the data.
    const quint64 n = d->crypto([&] {
        return d->layout.method == ZIP_CM_DEFLATE ? d->inflated(out, capacity)
                                                  : d->stored(out, capacity);
    });
    if (n > 0) {
        if (d->layout.crc != 0)
            d->crc = crc32_z(d->crc, reinterpret_cast<const Bytef *>(out), size_t(n));
        d->delivered += n;
    } else {
        // A failed check throws instead of answering 0, so the caller can tell a complete entry
        // from a damaged one.
        d->crypto([&] {
            d->finish();
            return 0;
        });
    }
    return n;
}

} // namespace vanti
