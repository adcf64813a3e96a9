#include "core/backup/BackupZipReader.h"

#include "core/backup/AesEntryReader.h"
#include "core/backup/BackupSupport.h"
#include "core/backup/BackupZipWriter.h"
#include "core/backup/WinZipAes.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace vanti {

using backup::raise;

namespace {

// The user's message for a libzip error code.
[[noreturn]] void raiseZipError(int code, const QString &detail)
{
    switch (code) {
    case ZIP_ER_NOPASSWD:
        throw BackupPasswordError(T::pick("此备份已加密，需要密码。",
                                          "This backup is encrypted: a password is needed."));
    case ZIP_ER_WRONGPASSWD:
        throw BackupPasswordError(T::pick("备份密码不正确。", "Incorrect backup password."));
    case ZIP_ER_NOZIP:
        raise("不是有效的备份文件（不是 ZIP 压缩包）",
              "Not a valid backup file (not a ZIP archive)");
    case ZIP_ER_CRC:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_EOF:
    case ZIP_ER_ZLIB:
    case ZIP_ER_INCONS:
        // A wrong authentication code of an AES entry is reported as a CRC error.
        raise("备份文件已损坏: ", "The backup file is damaged: ",
              detail);
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_COMPNOTSUPP:
        raise("不支持的备份文件格式: ", "Unsupported backup file format: ", detail);
    default:
        raise("读取备份文件失败: ", "Cannot read the backup file: ", detail);
    }
}

QString errorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// The byte forms a typed password may have had when the archive was made: one byte per
// character (this app's rule, which earlier versions applied to letters such as "ä" too) and
// UTF-8 (what other ZIP tools derive the key from). The same bytes for printable ASCII.
std::vector<QByteArray> passwordForms(const QString &password)
{
    std::vector<QByteArray> forms;
    forms.push_back(BackupZipWriter::passwordBytes(password));
    QByteArray utf8 = password.toUtf8();
    if (utf8 != forms.front())
        forms.push_back(std::move(utf8));
    else
        OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    return forms;
}

// Whether the entry's password check takes the password (its verifier, before anything is
// decrypted); nullopt for an entry that is no AES entry or cannot be read that far.
std::optional<bool> verifierTakes(zip_t *archive, zip_uint64_t index,
                                  const winzip_aes::PasswordKey &password)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return std::nullopt;
    const auto layout = AesEntryReader::layoutOf(st);
    if (!layout || layout->storedBytes < AesEntryReader::framingBytes(layout->strength))
        return std::nullopt;
    zip_file_t *file = zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED);
    if (!file)
        return std::nullopt;
    const int saltBytes = winzip_aes::saltBytes(layout->strength);
    QByteArray head(saltBytes + winzip_aes::kVerifierBytes, Qt::Uninitialized);
    const zip_int64_t n = zip_fread(file, head.data(), zip_uint64_t(head.size()));
    zip_fclose(file);
    if (n != head.size())
        return std::nullopt;
    try {
        const winzip_aes::Keys keys(password, head.left(saltBytes),
                                    winzip_aes::keyBytes(layout->strength));
        return CRYPTO_memcmp(keys.verifier().constData(), head.constData() + saltBytes,
                             size_t(winzip_aes::kVerifierBytes)) == 0;
    } catch (const winzip_aes::CryptoError &) {
        return std::nullopt;
    }
}

// Which form opens the archive: the first that none of its first few encrypted entries
// refuses by their password check (a wrong form passes one entry's two-byte check once in
// 65,536 tries; the entries have salts of their own, so passing four is as good as proof).
// Without encrypted entries, or when every form is refused, the first: a read then tells the
// wrong password.
size_t formThatOpens(zip_t *archive, const std::vector<QByteArray> &forms)
{
    if (forms.size() < 2)
        return 0;
    constexpr size_t kEntriesChecked = 4;
    std::vector<zip_uint64_t> encrypted;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && encrypted.size() < kEntriesChecked; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0 && AesEntryReader::layoutOf(st))
            encrypted.push_back(zip_uint64_t(i));
    }
    for (size_t f = 0; f < forms.size() && !encrypted.empty(); ++f) {
        const winzip_aes::PasswordKey key(forms[f]);
        const bool refused = std::any_of(encrypted.begin(), encrypted.end(), [&](zip_uint64_t i) {
            return verifierTakes(archive, i, key) == false;
        });
        if (!refused)
            return f;
    }
    return 0;
}

// What the reader learnt of the password from the AES entries it read.
struct PasswordState
{
    std::unique_ptr<winzip_aes::PasswordKey> key; // none without a password
    // An entry took the password: its verifier and its code matched.
    bool accepted = false;
    // What other entries said when one was refused before any took it.
    struct Probe
    {
        bool accepted = false; // one took the password
        bool refused = false;  // one's verifier refused it
    };
    std::optional<Probe> probe;
    // Scratch memory for the entries read, kept across them (see AesEntryReader).
    std::vector<unsigned char> held;
};

} // namespace

struct BackupZipReader::Private
{
    zip_t *archive = nullptr;
    QByteArray password;
    PasswordState aes;
    QString path;
    // One buffer for every read of this archive, as large as the largest read so far (at most
    // a chunk) and never cleared: an archive of thousands of small entries costs no chunk each.
    mutable std::unique_ptr<char[]> buffer;
    mutable size_t bufferSize = 0;

    char *bufferOf(size_t size) const
    {
        if (size > bufferSize) {
            buffer = std::make_unique_for_overwrite<char[]>(size);
            bufferSize = size;
        }
        return buffer.get();
    }

    ~Private()
    {
        if (archive)
            zip_discard(archive);
        OPENSSL_cleanse(password.data(), size_t(password.size()));
    }

    const char *passwordOrNull() const
    {
        return password.isEmpty() ? nullptr : password.constData();
    }
};

BackupZipReader::BackupZipReader(const QString &archivePath,
                                 const std::optional<QString> &password)
    : d(std::make_unique<Private>())
{
    d->path = archivePath;
    int code = 0;
    const QByteArray native = QFile::encodeName(archivePath);
    // An empty file would open as an archive without entries.
    const QFileInfo file(archivePath);
    if (file.isFile() && file.size() == 0)
        code = ZIP_ER_NOZIP;
    else
        d->archive = zip_open(native.constData(), ZIP_RDONLY, &code);
    if (!d->archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString detail = errorText(&error);
        zip_error_fini(&error);
        try {
            if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ)
                raise("无法打开备份文件: ", "Cannot open the backup file: ", detail);
            raiseZipError(code == ZIP_ER_INCONS ? ZIP_ER_NOZIP : code, detail);
        } catch (const VantiError &e) {
            throw BackupUnreadableError(e.message());
        }
    }
    if (password && !password->isEmpty()) {
        std::vector<QByteArray> forms = passwordForms(*password);
        const size_t chosen = formThatOpens(d->archive, forms);
        d->password = forms[chosen];
        d->aes.key = std::make_unique<winzip_aes::PasswordKey>(d->password);
        forms[chosen] = QByteArray();
        for (QByteArray &form : forms)
            OPENSSL_cleanse(form.data(), size_t(form.size()));
    }
}

BackupZipReader::~BackupZipReader() = default;

qint64 BackupZipReader::count() const
{
    return qint64(zip_get_num_entries(d->archive, 0));
}

namespace {

quint64 possibleSizeOf(const zip_stat_t &st, quint64 declared)
{
    if (const auto aes = AesEntryReader::layoutOf(st))
        return AesEntryReader::possibleSize(*aes);
    if ((st.valid & (ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD)) !=
        (ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD))
        return declared;
    // A plain entry is an AES entry without framing, as far as its size goes.
    AesEntryReader::Layout plain;
    plain.method = quint16(st.comp_method);
    plain.storedBytes = st.comp_size;
    plain.size = declared;
    return AesEntryReader::possibleSize(plain);
}

} // namespace

BackupZipReader::Entry BackupZipReader::entry(qint64 index) const
{
    Entry e;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(d->archive, zip_uint64_t(index), 0, &st) != 0)
        raiseZipError(zip_error_code_zip(zip_get_error(d->archive)),
                      errorText(zip_get_error(d->archive)));
    e.name = (st.valid & ZIP_STAT_NAME) && st.name ? QString::fromUtf8(st.name) : QString();
    e.size = (st.valid & ZIP_STAT_SIZE) ? quint64(st.size) : 0;
    e.possibleSize = possibleSizeOf(st, e.size);
    e.folder = e.name.endsWith(QLatin1Char('/'));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(d->archive, zip_uint64_t(index), 0, &system,
                                         &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // Without type bits the entry is a plain file, as archives of this app write it.
        const mode_t type = mode_t(attributes >> 16) & S_IFMT;
        if (type == S_IFDIR)
            e.folder = true;
        else if (type != 0 && type != S_IFREG)
            e.special = true;
    }
    return e;
}

qint64 BackupZipReader::find(const QString &name) const
{
    const QByteArray utf8 = name.toUtf8();
    return qint64(zip_name_locate(d->archive, utf8.constData(), ZIP_FL_ENC_RAW));
}

namespace {

[[noreturn]] void damagedEntry(const QString &name, const QString &why)
{
    raiseZipError(ZIP_ER_CRC, name + QStringLiteral(": ") + why);
}

// What the other AES entries of the archive say of the password (the first few of them, each
// read as far as its code): one of them taking it shows the password right.
PasswordState::Probe probeOthers(zip_t *archive, PasswordState &state, qint64 except)
{
    constexpr int kEntriesProbed = 4;
    PasswordState::Probe probe;
    int probed = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && probed < kEntriesProbed && !probe.accepted; ++i) {
        if (i == except)
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0)
            continue;
        const auto layout = AesEntryReader::layoutOf(st);
        if (!layout)
            continue;
        ++probed;
        try {
            const AesEntryReader other(archive, zip_uint64_t(i), *layout, *state.key,
                                       QString::fromUtf8(st.name ? st.name : ""), state.held);
            probe.accepted = true;
        } catch (const AesEntryReader::Refused &refused) {
            if (refused.why == AesEntryReader::Refusal::Verifier)
                probe.refused = true;
        } catch (const VantiError &) {
            // Damaged otherwise: it says nothing of the password.
        }
    }
    return probe;
}

// An AES entry refused by its verifier or its code. The password is blamed only while no entry
// of the archive took it: then the verifier's refusal is the wrong password's, and so is a code
// that did not match after a verifier that did (which a wrong password passes once in 65,536
// tries) when another entry's verifier refused it too. Once an entry took it, any refusal is
// damage of the entry refused.
[[noreturn]] void refusedEntry(zip_t *archive, PasswordState &state, qint64 index,
                               const QString &name, AesEntryReader::Refusal why)
{
    if (!state.accepted && !state.probe)
        state.probe = probeOthers(archive, state, index);
    const bool passwordRight = state.accepted || state.probe->accepted;
    const bool passwordWrong =
        !passwordRight && (why == AesEntryReader::Refusal::Verifier || state.probe->refused);
    if (passwordWrong)
        raiseZipError(ZIP_ER_WRONGPASSWD, name);
    damagedEntry(name, why == AesEntryReader::Refusal::Verifier
                           ? T::pick(QStringLiteral("密码校验值不符，而其他条目接受了同一密码"),
                                     QStringLiteral("its password check does not match, though "
                                                    "other entries take the same password"))
                           : T::pick(QStringLiteral("认证码不符"),
                                     QStringLiteral("the authentication code does not match")));
}

// An entry opened for reading: the password is checked here, and an AES entry's code too,
// before anything is written.
class OpenEntry
{
public:
    OpenEntry(zip_t *archive, qint64 index, const char *password, PasswordState &aes,
              BackupZipReader::Entry declared)
        : m_declared(std::move(declared))
    {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &st) == 0) {
            if (const auto layout = AesEntryReader::layoutOf(st)) {
                if (!aes.key)
                    raiseZipError(ZIP_ER_NOPASSWD, m_declared.name);
                try {
                    m_aes = std::make_unique<AesEntryReader>(archive, zip_uint64_t(index), *layout,
                                                             *aes.key, m_declared.name, aes.held);
                } catch (const AesEntryReader::Refused &refused) {
                    refusedEntry(archive, aes, index, m_declared.name, refused.why);
                }
                aes.accepted = true;
                return;
            }
        }
        m_file = zip_fopen_index_encrypted(archive, zip_uint64_t(index), 0, password);
        if (!m_file)
            raiseZipError(zip_error_code_zip(zip_get_error(archive)),
                          m_declared.name + QStringLiteral(": ") +
                              errorText(zip_get_error(archive)));
    }
    ~OpenEntry()
    {
        if (m_file)
            zip_fclose(m_file);
    }
    OpenEntry(const OpenEntry &) = delete;
    OpenEntry &operator=(const OpenEntry &) = delete;

    // Up to `capacity` bytes of the data into `buffer`; 0 at its end, once the data had its
    // declared size. It asks for no more than one byte past the declared size, so data that
    // runs on (a deflate bomb) is cut where its header says it ends, and nothing past that size
    // is ever answered.
    qint64 readSome(char *buffer, quint64 capacity)
    {
        const quint64 left = m_declared.size - m_total;
        const quint64 asked = std::min(capacity, left == ~quint64(0) ? left : left + 1);
        const zip_int64_t n =
            m_aes ? zip_int64_t(m_aes->read(buffer, asked)) : zip_fread(m_file, buffer, asked);
        if (n < 0)
            raiseZipError(zip_error_code_zip(zip_file_get_error(m_file)),
                          m_declared.name + QStringLiteral(": ") +
                              errorText(zip_file_get_error(m_file)));
        if (quint64(n) > left)
            damagedEntry(m_declared.name, T::pick(QStringLiteral("数据比声明的大"),
                                                  QStringLiteral("it is larger than it declares")));
        if (n == 0 && left > 0 && asked > 0)
            damagedEntry(m_declared.name,
                         T::pick(QStringLiteral("数据比声明的小"),
                                 QStringLiteral("it is smaller than it declares")));
        m_total += quint64(n);
        return qint64(n);
    }

    // Delivers the data in pieces through `buffer` (of readSize(declared size) bytes).
    void pump(char *buffer, const std::function<void(const char *, qint64)> &sink)
    {
        const quint64 capacity = readSize(m_declared.size);
        while (const qint64 n = readSome(buffer, capacity))
            sink(buffer, n);
    }

    // The bytes one read asks for when `left` are still declared: one more, to see data that
    // runs past its size, and at most a chunk.
    static quint64 readSize(quint64 left)
    {
        const auto chunk = quint64(backup::kChunkBytes);
        return left >= chunk ? chunk : left + 1;
    }

private:
    BackupZipReader::Entry m_declared;
    zip_file_t *m_file = nullptr;
    std::unique_ptr<AesEntryReader> m_aes; // in place of m_file
    quint64 m_total = 0; // bytes answered so far
};

} // namespace

void BackupZipReader::read(qint64 index,
                           const std::function<void(const char *, qint64)> &sink) const
{
    const Entry e = entry(index);
    OpenEntry entryData(d->archive, index, d->passwordOrNull(), d->aes, e);
    entryData.pump(d->bufferOf(OpenEntry::readSize(e.size)), sink);
}

std::optional<Record> BackupZipReader::readJson(qint64 index, qint64 maxValues,
                                                json::Refusal *why) const
{
    const Entry e = entry(index);
    OpenEntry entryData(d->archive, index, d->passwordOrNull(), d->aes, e);
    json::Refusal refusal = json::Refusal::Malformed;
    auto decoded = json::tryParseBounded(
        [&entryData](char *buffer, qint64 capacity) {
            return entryData.readSome(buffer, quint64(capacity));
        },
        maxValues, &refusal);
    if (!decoded && refusal == json::Refusal::Malformed) {
        // Data that a wrong key decrypted into noise is no JSON either: read to its end, where
        // the entry's check tells a wrong password or damage from a text that is no JSON.
        entryData.pump(d->bufferOf(OpenEntry::readSize(e.size)), [](const char *, qint64) {});
    }
    if (why)
        *why = refusal;
    return decoded;
}

bool BackupZipReader::readsJson(qint64 index, qint64 maxValues, json::Refusal *why) const
{
    const Entry e = entry(index);
    OpenEntry entryData(d->archive, index, d->passwordOrNull(), d->aes, e);
    json::Refusal refusal = json::Refusal::Malformed;
    const bool reads = json::readsBounded(
        [&entryData](char *buffer, qint64 capacity) {
            return entryData.readSome(buffer, quint64(capacity));
        },
        maxValues, &refusal);
    if (!reads && refusal == json::Refusal::Malformed) // as readJson
        entryData.pump(d->bufferOf(OpenEntry::readSize(e.size)), [](const char *, qint64) {});
    if (why && !reads)
        *why = refusal;
    return reads;
}

QByteArray BackupZipReader::readAll(qint64 index, qint64 maxBytes) const
{
    const Entry e = entry(index);
    if (e.size > quint64(maxBytes))
        raise("备份条目过大: ", "Backup entry too large: ", e.name);
    QByteArray bytes;
    bytes.reserve(qsizetype(e.size));
    read(index, [&](const char *data, qint64 size) { bytes.append(data, size); });
    return bytes;
}

void BackupZipReader::extractTo(qint64 index, const QString &path) const
{
    const Entry e = entry(index);
    OpenEntry entryData(d->archive, index, d->passwordOrNull(), d->aes, e);
    char *buffer = d->bufferOf(OpenEntry::readSize(e.size));
    QFile out(path);
    // Unbuffered: the data comes in pieces of up to a chunk already, and a write buffer of
    // the file's own would be allocated again for every entry.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                  AtomicFile::ownerOnly()))
        raise("无法写入文件: ", "Cannot write the file: ",
              path + QStringLiteral(": ") + out.errorString());
    try {
        entryData.pump(buffer, [&](const char *data, qint64 size) {
            if (out.write(data, size) != size)
                raise("无法写入文件: ", "Cannot write the file: ",
                      path + QStringLiteral(": ") + out.errorString());
        });
        if (!out.flush())
            raise("无法写入文件: ", "Cannot write the file: ",
                  path + QStringLiteral(": ") + out.errorString());
    } catch (...) {
        // No half entry stays behind under its name.
        out.remove();
        throw;
    }
}

QString BackupZipReader::targetPath(const QString &folder, const QString &entryName)
{
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) ||
        entryName.contains(QChar(0)))
        return {};
    const QString base = QDir::cleanPath(folder);
    const QString target = QDir::cleanPath(base + QLatin1Char('/') + entryName);
    if (target == base || !PathUtils::isInside(base, target))
        return {};
    return target;
}

QString BackupZipReader::Skipped::text() const
{
    if (total() == 0)
        return {};
    QStringList reasons;
    if (outside > 0)
        reasons << T::pick(QStringLiteral("路径指向恢复文件夹之外：%1 个"),
                           QStringLiteral("paths outside the restore folder: %1"))
                       .arg(outside);
    if (special > 0)
        reasons << T::pick(QStringLiteral("链接或其他特殊文件：%1 个"),
                           QStringLiteral("links or other special files: %1"))
                       .arg(special);
    if (tooDeep > 0)
        reasons << T::pick(QStringLiteral("名称过深或过长：%1 个"),
                           QStringLiteral("names too deep or too long: %1"))
                       .arg(tooDeep);
    return T::pick(QStringLiteral("未恢复的备份条目：%1 个（%2）"),
                   QStringLiteral("Entries of the backup not restored: %1 (%2)."))
        .arg(total())
        .arg(reasons.join(T::pick(QStringLiteral("；"), QStringLiteral("; "))));
}

namespace {

// Whether a name that lands at `target` below `base` is deeper or longer than the app writes.
bool beyondAppNames(const QString &name, const QString &base, const QString &target)
{
    if (name.size() > BackupZipReader::kMaxNameBytes ||
        name.toUtf8().size() > BackupZipReader::kMaxNameBytes)
        return true;
    const QStringList parts = target.mid(base.size() + 1).split(QLatin1Char('/'));
    return parts.size() > BackupZipReader::kMaxNameDepth ||
           std::any_of(parts.begin(), parts.end(), [](const QString &part) {
               return part.toUtf8().size() > BackupZipReader::kMaxComponentBytes;
           });
}

} // namespace

BackupZipReader::Layout BackupZipReader::layout(const QString &folder) const
{
    Layout out;
    const QString base = QDir::cleanPath(folder);
    const qint64 n = count();
    for (qint64 i = 0; i < n; ++i) {
        const Entry e = entry(i);
        const QString target = targetPath(folder, e.name);
        if (target.isEmpty()) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("跳过不安全的备份条目: ") + e.name;
            ++out.skipped.outside;
            continue;
        }
        if (e.special) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("跳过非普通文件的备份条目: ") + e.name;
            ++out.skipped.special;
            continue;
        }
        if (beyondAppNames(e.name, base, target)) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("跳过名称过深或过长的备份条目: ") + e.name.left(200);
            ++out.skipped.tooDeep;
            continue;
        }
        out.entries.push_back({i, target, e.folder, e.size});
        if (!e.folder)
            out.neededBytes += e.possibleSize; // each below the declared size, summed above
        // Sizes are declared by the archive: a sum that wraps around would pass any check.
        if (!e.folder && __builtin_add_overflow(out.fileBytes, e.size, &out.fileBytes)) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("备份条目声明的大小之和溢出: ") + e.name;
            throw BackupUnreadableError(
                T::pick(QStringLiteral("备份文件已损坏：条目声明的大小无法成立"),
                        QStringLiteral("The backup file is damaged: its entries declare "
                                       "impossible sizes")));
        }
    }
    return out;
}

BackupZipReader::Skipped BackupZipReader::extractToDirectory(const QString &archivePath,
                                                             const QString &folder,
                                                             const std::optional<QString> &password)
{
    BackupZipReader reader(archivePath, password);
    if (!AppPaths::makeOwnerOnlyFolder(folder))
        raise("无法创建文件夹: ", "Cannot create the folder: ", folder);
    const Layout planned = reader.layout(folder);
    const quint64 total = planned.neededBytes;

    const QStorageInfo storage(folder);
    if (storage.isValid() && quint64(storage.bytesAvailable()) < total)
        raise("磁盘空间不足，无法解压备份文件（需要 ", "Not enough free disk space to unpack the backup (",
              QString::number(double(total) / 1048576.0, 'f', 1) +
                  T::pick(" MB）", " MB needed)"));

    // Each folder is made (or found) once, not once for every entry in it: archives hold
    // thousands of files in a few folders.
    QSet<QString> folders{QDir::cleanPath(folder)};
    const auto makeFolder = [&folders](const QString &path) {
        if (folders.contains(path))
            return;
        if (!AppPaths::makeOwnerOnlyFolder(path))
            raise("无法创建文件夹: ", "Cannot create the folder: ", path);
        folders.insert(path);
    };
    for (const Placed &p : planned.entries) {
        if (p.folder) {
            makeFolder(p.target);
            continue;
        }
        makeFolder(QFileInfo(p.target).absolutePath());
        reader.extractTo(p.index, p.target);
    }
    return planned.skipped;
}

} // namespace vanti
