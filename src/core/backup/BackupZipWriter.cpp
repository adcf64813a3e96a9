#include "core/backup/BackupZipWriter.h"

#include "core/backup/BackupSupport.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace vanti {

using backup::raise;

namespace {

constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint16 kFlagEncrypted = 1u << 0;
constexpr quint16 kFlagUtf8 = 1u << 11;
constexpr quint16 kMethodDeflate = 8;
constexpr quint16 kMethodAes = 99;
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr quint16 kMax16 = 0xFFFFu;
// Made by: Unix (3), so that readers take the upper half of the external attributes as its
// permission bits; specification version 6.3.
constexpr quint16 kVersionMadeBy = (3u << 8) | 63u;
constexpr quint32 kExternalAttributes = 0644u << 16;

// WinZip AES-256: 16 bytes of salt, keys of 32 bytes, a 2-byte verifier, a 10-byte code.
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
constexpr int kVerifierBytes = 2;
constexpr int kMacBytes = 10;
constexpr int kPbkdf2Iterations = 1000;

void put16(QByteArray &out, quint16 v)
{
    const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 v)
{
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                           char(v >> 24)};
    out.append(bytes, 4);
}

void put64(QByteArray &out, quint64 v)
{
    put32(out, quint32(v & kMax32));
    put32(out, quint32(v >> 32));
}

[[noreturn]] void cryptoFailure()
{
    raise("备份加密失败", "Backup encryption failed");
}

// WinZip's counter mode: AES-ECB over a 16-byte counter that starts at 1 and counts up in
// little-endian order (OpenSSL's CTR mode counts big-endian, so the key stream is made here).
class WinZipAesCtr
{
public:
    explicit WinZipAesCtr(const unsigned char *key) : m_ctx(EVP_CIPHER_CTX_new())
    {
        if (!m_ctx || EVP_EncryptInit_ex(m_ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1)
            cryptoFailure();
        std::memset(m_counter, 0, sizeof m_counter);
    }
    ~WinZipAesCtr() { EVP_CIPHER_CTX_free(m_ctx); }
    WinZipAesCtr(const WinZipAesCtr &) = delete;
    WinZipAesCtr &operator=(const WinZipAesCtr &) = delete;

    void apply(unsigned char *data, size_t size)
    {
        // Bytes left over from the last block of the previous call come first.
        while (size > 0 && m_used < 16) {
            *data++ ^= m_stream[m_used++];
            --size;
        }
        const size_t blocks = (size + 15) / 16;
        if (blocks == 0)
            return;
        m_counters.resize(blocks * 16);
        m_keyStream.resize(blocks * 16);
        for (size_t b = 0; b < blocks; ++b) {
            increment();
            std::memcpy(m_counters.data() + b * 16, m_counter, 16);
        }
        int written = 0;
        if (EVP_EncryptUpdate(m_ctx, m_keyStream.data(), &written, m_counters.data(),
                              int(blocks * 16)) != 1 ||
            size_t(written) != blocks * 16)
            cryptoFailure();
        for (size_t i = 0; i < size; ++i)
            data[i] ^= m_keyStream[i];
        // A partial last block keeps the rest of its key stream for the next call.
        const size_t tail = size % 16;
        if (tail != 0) {
            std::memcpy(m_stream, m_keyStream.data() + (blocks - 1) * 16, 16);
            m_used = int(tail);
        } else {
            m_used = 16;
        }
    }

private:
    void increment()
    {
        for (unsigned char &byte : m_counter)
            if (++byte != 0)
                break;
    }

    EVP_CIPHER_CTX *m_ctx;
    unsigned char m_counter[16];
    unsigned char m_stream[16] = {};
    int m_used = 16;
    std::vector<unsigned char> m_counters;
    std::vector<unsigned char> m_keyStream;
};

class HmacSha1
{
public:
    HmacSha1(const unsigned char *key, size_t keySize)
    {
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_ctx = m_mac ? EVP_MAC_CTX_new(m_mac) : nullptr;
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (!m_ctx || EVP_MAC_init(m_ctx, key, keySize, params) != 1)
            cryptoFailure();
    }
    ~HmacSha1()
    {
        EVP_MAC_CTX_free(m_ctx);
        EVP_MAC_free(m_mac);
    }
    HmacSha1(const HmacSha1 &) = delete;
    HmacSha1 &operator=(const HmacSha1 &) = delete;

    void update(const unsigned char *data, size_t size)
    {
        if (size > 0 && EVP_MAC_update(m_ctx, data, size) != 1)
            cryptoFailure();
    }
    QByteArray finalCode()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        size_t length = 0;
        if (EVP_MAC_final(m_ctx, out, &length, sizeof out) != 1 || length < size_t(kMacBytes))
            cryptoFailure();
        return QByteArray(reinterpret_cast<const char *>(out), kMacBytes);
    }

private:
    EVP_MAC *m_mac = nullptr;
    EVP_MAC_CTX *m_ctx = nullptr;
};

// The keys of one encrypted entry, derived from the password and the entry's own salt.
struct EntryKeys
{
    QByteArray salt;
    unsigned char material[2 * kKeyBytes + kVerifierBytes];

    EntryKeys(const QByteArray &password)
        : salt(QByteArray(kSaltBytes, Qt::Uninitialized))
    {
        if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
            cryptoFailure();
        if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char *>(salt.constData()),
                              kSaltBytes, kPbkdf2Iterations, EVP_sha1(), int(sizeof material),
                              material) != 1)
            cryptoFailure();
    }
    ~EntryKeys() { OPENSSL_cleanse(material, sizeof material); }
    EntryKeys(const EntryKeys &) = delete;
    EntryKeys &operator=(const EntryKeys &) = delete;

    const unsigned char *aesKey() const { return material; }
    const unsigned char *macKey() const { return material + kKeyBytes; }
    QByteArray verifier() const
    {
        return QByteArray(reinterpret_cast<const char *>(material + 2 * kKeyBytes),
                          kVerifierBytes);
    }
};

// MS-DOS date and time fields; the format cannot hold a year before 1980.
std::pair<quint16, quint16> dosTimeAndDate(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    if (!date.isValid() || date.year() < 1980)
        return {0, quint16((0 << 9) | (1 << 5) | 1)};
    const int year = std::min(date.year(), 2107) - 1980;
    return {quint16((clock.hour() << 11) | (clock.minute() << 5) | (clock.second() / 2)),
            quint16((year << 9) | (date.month() << 5) | date.day())};
}

// Formats already compressed gain nothing from harder work.
bool isCompressedMedia(const QString &name)
{
    static const char *const suffixes[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".mp4",
                                           ".mp3", ".zip"};
    for (const char *suffix : suffixes)
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    return false;
}

// The worst case a deflated and encrypted entry can grow to, for deciding before writing
// whether its local header needs ZIP64 sizes.
quint64 worstCaseSize(quint64 size)
{
    return size + size / 16000 * 5 + 64 + kSaltBytes + kVerifierBytes + kMacBytes;
}

} // namespace

struct BackupZipWriter::Private
{
    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 offset = 0;
        bool zip64 = false;
    };

    QSaveFile file;
    QByteArray password;
    Options options;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    std::vector<Entry> entries;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    bool finished = false;

    explicit Private(const QString &path) : file(path) {}

    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    void write(const void *data, qint64 size)
    {
        if (size > 0 && file.write(static_cast<const char *>(data), size) != size)
            raise("写入备份文件失败: ", "Cannot write the backup: ",
                 file.errorString());
    }
    void seek(qint64 position)
    {
        if (!file.seek(position))
            raise("写入备份文件失败: ", "Cannot write the backup: ",
                 file.errorString());
    }

    bool encrypted() const { return !password.isEmpty(); }

    quint16 versionNeeded(bool zip64) const
    {
        return encrypted() ? 51 : zip64 ? 45 : 20;
    }

    QByteArray aesExtra() const
    {
        QByteArray extra;
        put16(extra, 0x9901);
        put16(extra, 7);
        put16(extra, 1); // AE-1
        extra.append("AE", 2);
        extra.append(char(3)); // AES-256
        put16(extra, kMethodDeflate);
        return extra;
    }

    QByteArray localHeader(const Entry &e) const
    {
        QByteArray h;
        put32(h, kLocalSignature);
        put16(h, versionNeeded(e.zip64));
        put16(h, quint16(kFlagUtf8 | (encrypted() ? kFlagEncrypted : 0)));
        put16(h, encrypted() ? kMethodAes : kMethodDeflate);
        put16(h, dosTime);
        put16(h, dosDate);
        put32(h, 0); // CRC, patched after the data
        put32(h, e.zip64 ? kMax32 : 0);
        put32(h, e.zip64 ? kMax32 : 0);
        QByteArray extra;
        if (e.zip64) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, 0); // sizes, patched after the data
            put64(extra, 0);
        }
        if (encrypted())
            extra += aesExtra();
        put16(h, quint16(e.name.size()));
        put16(h, quint16(extra.size()));
        h += e.name;
        h += extra;
        return h;
    }

    QByteArray centralHeader(const Entry &e) const
    {
        const bool force = options.forceZip64;
        const bool bigSize = force || e.size >= kMax32;
        const bool bigCompressed = force || e.compressedSize >= kMax32;
        const bool bigOffset = force || e.offset >= kMax32;
        QByteArray extra;
        if (bigSize || bigCompressed || bigOffset) {
            QByteArray values;
            if (bigSize)
                put64(values, e.size);
            if (bigCompressed)
                put64(values, e.compressedSize);
            if (bigOffset)
                put64(values, e.offset);
            put16(extra, 0x0001);
            put16(extra, quint16(values.size()));
            extra += values;
        }
        if (encrypted())
            extra += aesExtra();

        QByteArray h;
        put32(h, kCentralSignature);
        put16(h, kVersionMadeBy);
        put16(h, versionNeeded(e.zip64 || bigSize || bigCompressed || bigOffset));
        put16(h, quint16(kFlagUtf8 | (encrypted() ? kFlagEncrypted : 0)));
        put16(h, encrypted() ? kMethodAes : kMethodDeflate);
        put16(h, dosTime);
        put16(h, dosDate);
        put32(h, e.crc);
        put32(h, bigCompressed ? kMax32 : quint32(e.compressedSize));
        put32(h, bigSize ? kMax32 : quint32(e.size));
        put16(h, quint16(e.name.size()));
        put16(h, quint16(extra.size()));
        put16(h, 0); // comment
        put16(h, 0); // disk
        put16(h, 0); // internal attributes
        put32(h, kExternalAttributes);
        put32(h, bigOffset ? kMax32 : quint32(e.offset));
        h += e.name;
        h += extra;
        return h;
    }

    // Writes one entry whose bytes `read` delivers into a buffer (answering how many, 0 at the
    // end; a failure throws). When anything fails, the entry is taken out again, so that the
    // archive stays as it was and the caller may go on without it.
    template <typename Read>
    void writeEntry(const QString &entryName, quint64 sizeHint, Read read)
    {
        const qint64 start = file.pos();
        try {
            writeEntryData(entryName, sizeHint, read);
        } catch (...) {
            if (!file.flush() || ::ftruncate(file.handle(), start) != 0 || !file.seek(start))
                file.cancelWriting();
            throw;
        }
    }

    template <typename Read>
    void writeEntryData(const QString &entryName, quint64 sizeHint, Read &read)
    {
        if (finished)
            raise("备份文件已完成", "The archive is finished");
        Entry e;
        e.name = entryName.toUtf8();
        if (e.name.isEmpty() || e.name.size() > kMax16)
            raise("无效的备份条目名: ", "Invalid entry name: ",
                 entryName);
        e.offset = quint64(file.pos());
        e.zip64 = options.forceZip64 || worstCaseSize(sizeHint) >= kMax32;
        write(localHeader(e));

        std::unique_ptr<EntryKeys> keys;
        std::unique_ptr<WinZipAesCtr> cipher;
        std::unique_ptr<HmacSha1> mac;
        if (encrypted()) {
            keys = std::make_unique<EntryKeys>(password);
            cipher = std::make_unique<WinZipAesCtr>(keys->aesKey());
            mac = std::make_unique<HmacSha1>(keys->macKey(), kKeyBytes);
            write(keys->salt);
            write(keys->verifier());
            e.compressedSize += kSaltBytes + kVerifierBytes;
        }

        z_stream z{};
        const int level = isCompressedMedia(entryName) ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION;
        if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            raise("压缩失败", "Compression failed");
        struct End
        {
            z_stream *z;
            ~End() { deflateEnd(z); }
        } end{&z};

        uLong crc = crc32(0L, Z_NULL, 0);
        auto output = [&](size_t produced) {
            if (produced == 0)
                return;
            if (cipher) {
                cipher->apply(out.data(), produced);
                mac->update(out.data(), produced);
            }
            write(out.data(), qint64(produced));
            e.compressedSize += produced;
        };
        auto pump = [&](int flush) {
            int rc = Z_OK;
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR)
                    raise("压缩失败", "Compression failed");
                output(out.size() - z.avail_out);
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        };

        for (;;) {
            const qint64 n = read(in.data(), qint64(in.size()));
            if (n == 0)
                break;
            crc = crc32_z(crc, in.data(), size_t(n));
            e.size += quint64(n);
            z.next_in = in.data();
            z.avail_in = uInt(n);
            pump(Z_NO_FLUSH);
        }
        pump(Z_FINISH);

        if (mac) {
            const QByteArray code = mac->finalCode();
            write(code);
            e.compressedSize += kMacBytes;
        }
        e.crc = quint32(crc);
        if (!e.zip64 && (e.size >= kMax32 || e.compressedSize >= kMax32))
            raise("文件在备份时变大了: ", "A file grew while it was backed up: ", entryName);

        // CRC and sizes into the local header, now that they are known.
        const qint64 endOfData = file.pos();
        QByteArray patch;
        put32(patch, e.crc);
        if (!e.zip64) {
            put32(patch, quint32(e.compressedSize));
            put32(patch, quint32(e.size));
        }
        seek(qint64(e.offset) + 14);
        write(patch);
        if (e.zip64) {
            QByteArray sizes;
            put64(sizes, e.size);
            put64(sizes, e.compressedSize);
            seek(qint64(e.offset) + 30 + e.name.size() + 4);
            write(sizes);
        }
        seek(endOfData);
        entries.push_back(std::move(e));
    }
};

BackupZipWriter::BackupZipWriter(const QString &path, const QString &password,
                                 const QDateTime &time)
    : BackupZipWriter(path, password, time, Options{})
{
}

BackupZipWriter::BackupZipWriter(const QString &path, const QString &password,
                                 const QDateTime &time, Options options)
    : d(std::make_unique<Private>(path))
{
    d->password = passwordBytes(password);
    d->options = options;
    std::tie(d->dosTime, d->dosDate) = dosTimeAndDate(time);
    d->in.resize(size_t(backup::kChunkBytes));
    d->out.resize(size_t(backup::kChunkBytes));
    if (!d->file.open(QIODevice::WriteOnly) || !d->file.setPermissions(AtomicFile::ownerOnly()))
        raise("无法创建备份文件: ", "Cannot create the backup: ",
             d->file.errorString());
}

BackupZipWriter::~BackupZipWriter()
{
    OPENSSL_cleanse(d->password.data(), size_t(d->password.size()));
    if (!d->finished)
        d->file.cancelWriting();
}

void BackupZipWriter::addFile(const QString &entryName, const QString &sourcePath)
{
    // Opened without waiting, so that a FIFO put in a file's place cannot hold the backup, and
    // checked to be a regular file before a byte is read (a device would never end).
    const QByteArray native = QFile::encodeName(sourcePath);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        raise("无法读取文件: ", "Cannot read the file: ",
             sourcePath + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) +
                 QLatin1Char(')'));
    struct Close
    {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        raise("不是普通文件: ", "Not a regular file: ", sourcePath);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    d->writeEntry(entryName, quint64(st.st_size), [&](unsigned char *buffer, qint64 size) {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size_t(size));
            if (n >= 0)
                return qint64(n);
            if (errno != EINTR)
                raise("无法读取文件: ", "Cannot read the file: ",
                     sourcePath + QStringLiteral(" (") +
                         QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));
        }
    });
}

void BackupZipWriter::addData(const QString &entryName, const QByteArray &data)
{
    qint64 offset = 0;
    d->writeEntry(entryName, quint64(data.size()), [&](unsigned char *buffer, qint64 size) {
        const qint64 n = std::min<qint64>(size, data.size() - offset);
        std::memcpy(buffer, data.constData() + offset, size_t(n));
        offset += n;
        return n;
    });
}

void BackupZipWriter::finish()
{
    if (d->finished)
        return;
    const quint64 directoryOffset = quint64(d->file.pos());
    QByteArray directory;
    for (const auto &e : d->entries)
        directory += d->centralHeader(e);
    d->write(directory);
    const quint64 directorySize = quint64(directory.size());
    const quint64 count = d->entries.size();

    QByteArray end;
    const bool zip64 = d->options.forceZip64 || count >= kMax16 || directoryOffset >= kMax32 ||
                       directorySize >= kMax32;
    if (zip64) {
        const quint64 zip64EndOffset = directoryOffset + directorySize;
        put32(end, kZip64EndSignature);
        put64(end, 44);
        put16(end, kVersionMadeBy);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directorySize);
        put64(end, directoryOffset);
        put32(end, kZip64LocatorSignature);
        put32(end, 0);
        put64(end, zip64EndOffset);
        put32(end, 1);
    }
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, quint16(zip64 ? kMax16 : count));
    put16(end, quint16(zip64 ? kMax16 : count));
    put32(end, zip64 ? kMax32 : quint32(directorySize));
    put32(end, zip64 ? kMax32 : quint32(directoryOffset));
    put16(end, 0); // no comment
    d->write(end);

    // QSaveFile flushes to disk and renames over the path.
    if (!d->file.commit())
        raise("写入备份文件失败: ", "Cannot write the backup: ",
             d->file.errorString());
    d->finished = true;
}

QByteArray BackupZipWriter::passwordBytes(const QString &password)
{
    QByteArray bytes;
    bytes.reserve(password.size());
    for (const QChar c : password)
        bytes.append(char(c.unicode() & 0xFF));
    return bytes;
}

bool BackupZipWriter::isAcceptedPassword(const QString &password)
{
    for (const QChar c : password)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace vanti
