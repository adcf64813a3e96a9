#include "core/backup/BackupZipWriter.h"

#include "core/backup/BackupSupport.h"
#include "core/backup/WinZipAes.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <list>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <optional>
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
using winzip_aes::kMacBytes;
using winzip_aes::kVerifierBytes;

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

// The keys of one encrypted entry, derived from the password and the entry's own salt.
QByteArray newSalt()
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        cryptoFailure();
    return salt;
}

struct EntryKeys
{
    QByteArray salt;
    winzip_aes::Keys keys;

    explicit EntryKeys(const QByteArray &password)
        : salt(newSalt()), keys(password, salt, kKeyBytes)
    {
    }

    const unsigned char *aesKey() const { return keys.aesKey(); }
    const unsigned char *macKey() const { return keys.macKey(); }
    QByteArray verifier() const { return keys.verifier(); }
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

// Entries are deflated in blocks of this much input, each on a thread of the writer's pool,
// and written in archive order. A block is primed with the 32 KiB of input before it, so that
// the cut costs next to nothing in size; a block that is not its entry's last ends on a byte
// boundary (a sync flush), so that the blocks' outputs joined are one deflate stream.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kDictionaryBytes = 32 * 1024;

// The worst case a deflated and encrypted entry can grow to, for deciding before writing
// whether its local header needs ZIP64 sizes: stored blocks' headers, a flush marker per
// block, the end of the stream and the encryption's own bytes.
quint64 worstCaseSize(quint64 size)
{
    return size + size / 16000 * 5 + (size / kBlockBytes + 1) * 16 + 64 + kSaltBytes +
           kVerifierBytes + kMacBytes;
}

// One deflate stream per level on each pool thread, reset for every block (setting one up
// clears half a megabyte).
class ThreadDeflaters
{
public:
    ThreadDeflaters() = default;
    ~ThreadDeflaters()
    {
        for (auto &[level, stream] : m_streams)
            deflateEnd(&stream);
    }
    ThreadDeflaters(const ThreadDeflaters &) = delete;
    ThreadDeflaters &operator=(const ThreadDeflaters &) = delete;

    z_stream &forLevel(int level)
    {
        for (auto &[l, stream] : m_streams) {
            if (l == level) {
                if (deflateReset(&stream) != Z_OK)
                    raise("压缩失败", "Compression failed");
                return stream;
            }
        }
        m_streams.emplace_back(level, z_stream{});
        z_stream &stream = m_streams.back().second;
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            m_streams.pop_back();
            raise("压缩失败", "Compression failed");
        }
        return stream;
    }

private:
    // A list, not a vector: a z_stream must stay where it was set up.
    std::list<std::pair<int, z_stream>> m_streams;
};

// Pictures and other compressed formats seldom shrink at all: the fastest level searches them
// for matches in vain and then writes them as stored blocks anyway. So the start of such a
// block is tried first; when it gains less than 1/32, the block is stored as it is, at a
// fraction of the work, and a file of that kind that does shrink is still deflated.
constexpr std::size_t kProbeBytes = 16 * 1024;

bool barelyShrinks(ThreadDeflaters &deflaters, const unsigned char *data)
{
    thread_local std::vector<unsigned char> scratch;
    z_stream &z = deflaters.forLevel(Z_BEST_SPEED);
    scratch.resize(deflateBound(&z, uLong(kProbeBytes)));
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = uInt(kProbeBytes);
    z.next_out = scratch.data();
    z.avail_out = uInt(scratch.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        raise("压缩失败", "Compression failed");
    return z.total_out > kProbeBytes - kProbeBytes / 32;
}

// A block's input: up to kDictionaryBytes of the entry's input before it, then its own bytes.
struct BlockInput
{
    std::vector<unsigned char> bytes;
    std::size_t dictionary = 0;
    std::size_t size() const { return bytes.size() - dictionary; }
    const unsigned char *data() const { return bytes.data() + dictionary; }
};

// What a pool thread made of a block.
struct DeflatedBlock
{
    std::vector<unsigned char> bytes;
    uLong crc = 0;
    std::size_t inputSize = 0;
    std::unique_ptr<EntryKeys> keys; // with an encrypted entry's first block
    std::exception_ptr error;        // what deflating it threw
};

void deflateInto(DeflatedBlock *block, const BlockInput &input, int level, bool last,
                 const QByteArray *keysFrom)
{
    thread_local ThreadDeflaters deflaters;
    // Key derivation is slow on purpose: done here, not on the thread that writes the archive.
    if (keysFrom)
        block->keys = std::make_unique<EntryKeys>(*keysFrom);
    block->inputSize = input.size();
    block->crc = crc32_z(crc32(0L, Z_NULL, 0), input.data(), input.size());

    const bool store = level == Z_BEST_SPEED && input.size() >= kProbeBytes &&
                       barelyShrinks(deflaters, input.data());
    z_stream &z = deflaters.forLevel(store ? Z_NO_COMPRESSION : level);
    if (!store && input.dictionary > 0 &&
        deflateSetDictionary(&z, input.bytes.data(), uInt(input.dictionary)) != Z_OK)
        raise("压缩失败", "Compression failed");
    block->bytes.resize(deflateBound(&z, uLong(input.size())) + 16);
    z.next_in = const_cast<unsigned char *>(input.data());
    z.avail_in = uInt(input.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t produced = 0;
    for (;;) {
        z.next_out = block->bytes.data() + produced;
        z.avail_out = uInt(block->bytes.size() - produced);
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            raise("压缩失败", "Compression failed");
        produced = block->bytes.size() - z.avail_out;
        const bool done = last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0;
        if (done)
            break;
        if (z.avail_out == 0)
            block->bytes.resize(block->bytes.size() * 2);
    }
    block->bytes.resize(produced);
}

std::shared_ptr<DeflatedBlock> deflateBlock(const BlockInput &input, int level, bool last,
                                            const QByteArray *keysFrom)
{
    auto block = std::make_shared<DeflatedBlock>();
    try {
        deflateInto(block.get(), input, level, last, keysFrom);
    } catch (...) {
        block->error = std::current_exception();
    }
    return block;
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

    // A block on its way: deflating on the pool, then written in turn.
    struct PendingBlock
    {
        std::shared_ptr<const Entry> entry; // its name and ZIP64 choice
        QFuture<std::shared_ptr<DeflatedBlock>> deflated;
        bool first = false;
        bool last = false;
    };

    // The entry whose blocks are being written: its header is in the file.
    struct Writing
    {
        // Spelled out: a default member initializer here leaves the type not yet
        // default-constructible inside the enclosing class for clang.
        Writing() : crc(crc32(0L, Z_NULL, 0)) {}
        std::shared_ptr<const Entry> source;
        Entry e;
        uLong crc;
        std::unique_ptr<winzip_aes::Ctr> cipher;
        std::unique_ptr<winzip_aes::Mac> mac;
    };

    QSaveFile file;
    QByteArray password;
    Options options;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    std::vector<Entry> entries;
    std::deque<PendingBlock> pending;
    std::optional<Writing> writing;
    std::size_t maxPending = 2;
    QString failure; // once the archive itself could not be written, every call fails with it
    bool finished = false;
    QThreadPool pool; // last: destroyed first, so no block is deflated past the writer's end

    explicit Private(const QString &path) : file(path)
    {
        // Blocks queue up to twice the threads: every thread has work while the file is
        // written, and memory stays a few megabytes whatever the entries' sizes.
        const int threads = std::max(1, QThread::idealThreadCount());
        pool.setMaxThreadCount(threads);
        maxPending = std::size_t(2 * threads);
    }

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

    void checkUsable() const
    {
        if (!failure.isEmpty())
            throw VantiError(failure);
        if (finished)
            raise("备份文件已完成", "The archive is finished");
    }

    // Hands a block to the pool; writes what is ready meanwhile, and waits for the oldest block
    // when enough are under way.
    void submit(const std::shared_ptr<const Entry> &entry, BlockInput input, bool first, bool last,
                int level)
    {
        const QByteArray *keysFrom = first && encrypted() ? &password : nullptr;
        PendingBlock block;
        block.entry = entry;
        block.first = first;
        block.last = last;
        block.deflated = QtConcurrent::run(
            &pool, [input = std::make_shared<BlockInput>(std::move(input)), level, last, keysFrom] {
                return deflateBlock(*input, level, last, keysFrom);
            });
        pending.push_back(std::move(block));
        while (!pending.empty() &&
               (pending.size() > maxPending || pending.front().deflated.isFinished()))
            writeNext();
    }

    void drain()
    {
        while (!pending.empty())
            writeNext();
    }

    // Writes the oldest pending block, once deflated. Anything failing here leaves the archive
    // unusable: the blocks after it cannot be placed.
    void writeNext()
    {
        PendingBlock block = std::move(pending.front());
        pending.pop_front();
        try {
            const std::shared_ptr<DeflatedBlock> deflated = block.deflated.result();
            if (deflated->error)
                std::rethrow_exception(deflated->error);
            if (block.first)
                startEntry(block.entry, std::move(deflated->keys));
            Writing &w = *writing;
            w.crc = crc32_combine(w.crc, deflated->crc, z_off_t(deflated->inputSize));
            w.e.size += deflated->inputSize;
            if (w.cipher) {
                w.cipher->apply(deflated->bytes.data(), deflated->bytes.size());
                w.mac->update(deflated->bytes.data(), deflated->bytes.size());
            }
            write(deflated->bytes.data(), qint64(deflated->bytes.size()));
            w.e.compressedSize += deflated->bytes.size();
            if (block.last)
                endEntry();
        } catch (const std::exception &e) {
            failure = describeError(e);
            pool.clear();
            pending.clear();
            writing.reset();
            file.cancelWriting();
            throw;
        }
    }

    void startEntry(const std::shared_ptr<const Entry> &entry, std::unique_ptr<EntryKeys> keys)
    {
        Writing &w = writing.emplace();
        w.source = entry;
        w.e.name = entry->name;
        w.e.zip64 = entry->zip64;
        w.e.offset = quint64(file.pos());
        write(localHeader(w.e));
        if (keys) {
            w.cipher = std::make_unique<winzip_aes::Ctr>(keys->aesKey(), kKeyBytes);
            w.mac = std::make_unique<winzip_aes::Mac>(keys->macKey(), kKeyBytes);
            write(keys->salt);
            write(keys->verifier());
            w.e.compressedSize += kSaltBytes + kVerifierBytes;
        }
    }

    void endEntry()
    {
        Entry e = std::move(writing->e);
        if (writing->mac) {
            write(writing->mac->finalCode());
            e.compressedSize += kMacBytes;
        }
        e.crc = quint32(writing->crc);
        writing.reset();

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

    // Adds one entry whose bytes `read` delivers into a buffer (answering how many, 0 at the
    // end; a failure throws). When reading fails, the entry is taken out again, so that the
    // archive stays as it was and the caller may go on without it.
    template <typename Read> void addEntry(const QString &entryName, quint64 sizeHint, Read read)
    {
        checkUsable();
        auto entry = std::make_shared<Entry>();
        entry->name = entryName.toUtf8();
        if (entry->name.isEmpty() || entry->name.size() > kMax16)
            raise("无效的备份条目名: ", "Invalid entry name: ", entryName);
        entry->zip64 = options.forceZip64 || worstCaseSize(sizeHint) >= kMax32;
        const int level = isCompressedMedia(entryName) ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION;

        bool submitted = false;
        try {
            // One block read ahead: a block is its entry's last when nothing follows it.
            quint64 total = 0;
            auto readBlock = [&](const BlockInput *before) {
                BlockInput block;
                if (before) {
                    block.dictionary = std::min(kDictionaryBytes, before->size());
                    block.bytes.reserve(block.dictionary + kBlockBytes);
                    block.bytes.assign(before->data() + before->size() - block.dictionary,
                                       before->data() + before->size());
                }
                block.bytes.resize(block.dictionary + kBlockBytes);
                std::size_t filled = 0;
                while (filled < kBlockBytes) {
                    const qint64 n = read(block.bytes.data() + block.dictionary + filled,
                                          qint64(kBlockBytes - filled));
                    if (n == 0)
                        break;
                    filled += std::size_t(n);
                }
                block.bytes.resize(block.dictionary + filled);
                total += filled;
                if (!entry->zip64 && worstCaseSize(total) >= kMax32)
                    raise(
                        "文件在备份时变大了: ", "A file grew while it was backed up: ", entryName);
                return block;
            };
            BlockInput current = readBlock(nullptr);
            for (bool first = true;; first = false) {
                BlockInput next;
                if (current.size() == kBlockBytes)
                    next = readBlock(&current);
                const bool last = next.size() == 0;
                submit(entry, std::move(current), first, last, level);
                submitted = true;
                if (last)
                    break;
                current = std::move(next);
            }
        } catch (...) {
            if (submitted && failure.isEmpty())
                takeOut(entry);
            throw;
        }
    }

    // Takes out an entry whose reading failed after some of its blocks were handed over: they
    // and everything before them are written, then the file is cut back to where it began.
    void takeOut(const std::shared_ptr<const Entry> &entry)
    {
        drain();
        if (!writing || writing->source != entry)
            return;
        const qint64 start = qint64(writing->e.offset);
        writing.reset();
        if (!file.flush() || ::ftruncate(file.handle(), start) != 0 || !file.seek(start)) {
            failure =
                T::pick("写入备份文件失败: ", "Cannot write the backup: ") + file.errorString();
            file.cancelWriting();
        }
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
    if (!d->file.open(QIODevice::WriteOnly) || !d->file.setPermissions(AtomicFile::ownerOnly()))
        raise("无法创建备份文件: ", "Cannot create the backup: ",
             d->file.errorString());
}

BackupZipWriter::~BackupZipWriter()
{
    // Blocks still deflating read the password: they end before it is wiped.
    d->pool.clear();
    d->pool.waitForDone();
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

    d->addEntry(entryName, quint64(st.st_size), [&](unsigned char *buffer, qint64 size) {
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
    d->addEntry(entryName, quint64(data.size()), [&](unsigned char *buffer, qint64 size) {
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
    d->checkUsable();
    d->drain();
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
    return std::all_of(password.begin(), password.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

} // namespace vanti
