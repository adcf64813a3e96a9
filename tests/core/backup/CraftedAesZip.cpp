/*
 * Builds a ZIP archive in memory, entry by entry, and writes it to disk in one go. For every entry
 * it derives the keys from the password and a salt, deflates the data if asked, encrypts it in
 * counter mode and authenticates the ciphertext. The requested damage comes after that, so the
 * fault contradicts an otherwise consistent entry. Local records gather in one buffer and central
 * records in another; the second is appended after the last entry, followed by the end record that
 * points to it.
 */
#include "tests/core/backup/CraftedAesZip.h"

#include "tests/support/BackupFixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

namespace vanti::test {

namespace {

// Low byte first, as ZIP stores numbers; bits above the lower 16 are dropped. 0x9901 becomes the
// bytes 01 99.
void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark of a local header.
void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Plain block encryption, because the counter mode is built on top of it by hand. A strength other
// than 1 or 2 falls through to AES-256.
const EVP_CIPHER *ecb(int strength)
{
    return strength == 1   ? EVP_aes_128_ecb()
           : strength == 2 ? EVP_aes_192_ecb()
                           : EVP_aes_256_ecb();
}

// AES in the format's counter mode: the counter starts at 1 and counts up little-endian.
QByteArray counterMode(const QByteArray &data, const unsigned char *key, int strength)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, ecb(strength), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    QByteArray out = data;
    unsigned char counter[16] = {};
    unsigned char stream[16];
    for (qsizetype at = 0; at < out.size(); at += 16) {
        // Counted up before it is encrypted, so the first block uses 1. The carry moves on only
        // when a byte wraps to 0: 255 is followed by the bytes 00 01.
        for (unsigned char &byte : counter)
            if (++byte != 0)
                break;
        int written = 0;
        EVP_EncryptUpdate(context, stream, &written, counter, 16);
        for (qsizetype i = 0; i < 16 && at + i < out.size(); ++i)
            out[at + i] = char(out[at + i] ^ char(stream[i]));
    }
    EVP_CIPHER_CTX_free(context);
    return out;
}

struct Written
{
    QByteArray local; // header and data
    QByteArray central;
};

} // namespace

void writeCraftedAesArchive(const QString &path, const QList<CraftedAesEntry> &entries,
                            const QByteArray &password)
{
    using Damage = CraftedAesEntry::Damage;
    QByteArray archive;
    QByteArray directory;
    for (const CraftedAesEntry &e : entries) {
        // Strengths 1, 2 and 3 give keys of 16, 24 and 32 bytes and salts of 8, 12 and 16.
        const int keyBytes = 8 + 8 * e.strength;
        const int saltBytes = keyBytes / 2;
        const QByteArray salt =
            QCryptographicHash::hash(e.name.toUtf8(), QCryptographicHash::Sha256).left(saltBytes);
        // One derivation yields both keys and the two check bytes: 32 + 32 + 2 = 66 bytes at
        // strength 3. The key pointers below point into this array, so it must not be changed
        // while they are in use.
        QByteArray material(2 * keyBytes + 2, Qt::Uninitialized);
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), 1000, EVP_sha1(), int(material.size()),
                          reinterpret_cast<unsigned char *>(material.data()));
        const auto *aesKey = reinterpret_cast<const unsigned char *>(material.constData());
        const auto *macKey = aesKey + keyBytes;
        QByteArray verifier = material.right(2);

        // What the CRC is taken of, while plain is what gets encrypted; they differ once the entry
        // is deflated.
        QByteArray data = e.data;
        QByteArray plain = e.data;
        qsizetype flipAt = -1;
        if (e.deflate) {
            // Flipping a byte of a compressed stream mostly breaks it: for that damage the data
            // goes into stored deflate blocks, where a flipped byte is a changed byte of data.
            plain = rawDeflate(e.data,
                               e.damage == Damage::DataByteCrcMended ? 0 : Z_DEFAULT_COMPRESSION);
        }
        if (e.damage == Damage::DataByteCrcMended) {
            const qsizetype inData = e.data.size() / 2;
            // Stored blocks put headers between the data, so the offset in the stream is found by
            // searching for 32 bytes of it. A slice split by a block header is not found and ends
            // the run.
            flipAt = e.deflate ? plain.indexOf(e.data.mid(inData, 32)) : inData;
            if (flipAt < 0)
                qFatal("the data is not in the stored blocks");
            // The same bit is flipped in the ciphertext further down. Counter mode is a plain XOR,
            // so that flip decrypts to exactly this change and the CRC still fits.
            data[inData] = char(data[inData] ^ 0x20);
        }
        QByteArray encrypted = counterMode(plain, aesKey, e.strength);
        unsigned char code[EVP_MAX_MD_SIZE];
        unsigned int codeBytes = 0;
        HMAC(EVP_sha1(), macKey, keyBytes,
             reinterpret_cast<const unsigned char *>(encrypted.constData()),
             size_t(encrypted.size()), code, &codeBytes);
        // The format keeps the first 10 of the 20 bytes of HMAC-SHA1.
        QByteArray mac(reinterpret_cast<const char *>(code), 10);
        quint32 crc = e.version == 1
                          ? quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()),
                                          uInt(data.size())))
                          : 0;
        switch (e.damage) {
        case Damage::CodeByte:
            mac[3] = char(mac[3] ^ 0x01);
            break;
        case Damage::DataByteCrcMended:
            encrypted[flipAt] = char(encrypted[flipAt] ^ 0x20);
            break;
        case Damage::Verifier:
            verifier[0] = char(verifier[0] ^ 0xFF);
            break;
        case Damage::CrcWrong:
            crc ^= 1;
            break;
        case Damage::None:
        case Damage::CutShort:
            break;
        }
        QByteArray stored = salt + verifier + encrypted + mac;
        // At strength 3 this leaves at most 16 + 2 + 2 = 20 bytes, below the 28 that salt,
        // verifier and code need.
        if (e.damage == Damage::CutShort)
            stored = salt + verifier + encrypted.left(2);

        QByteArray extra;
        put16(extra, 0x9901);
        // Length of what follows: version 2, "AE" 2, strength 1, method 2. The real compression
        // method stands here because the header's method field says 99.
        put16(extra, 7);
        put16(extra, quint32(e.version));
        extra.append("AE", 2);
        extra.append(char(e.fieldStrength != 0 ? e.fieldStrength : e.strength));
        put16(extra, e.deflate ? 8 : 0);

        const QByteArray name = e.name.toUtf8();
        const quint32 size = quint32(e.declaredSize.value_or(quint64(e.data.size())));
        // Taken before the local header is appended, since the central record must point at its
        // first byte.
        const quint32 offset = quint32(archive.size());
        const quint16 flags = 0x0001 | 0x0800; // encrypted, UTF-8 name
        const quint16 time = 0x5000, date = 0x5861;

        put32(archive, 0x04034b50);
        put16(archive, 51);
        put16(archive, flags);
        put16(archive, 99);
        put16(archive, time);
        put16(archive, date);
        put32(archive, crc);
        put32(archive, quint32(stored.size()));
        put32(archive, size);
        put16(archive, quint32(name.size()));
        put16(archive, quint32(extra.size()));
        archive += name + extra + stored;

        put32(directory, 0x02014b50);
        // Unix as the host system in the high byte, so that the file mode in the external
        // attributes is read as one.
        put16(directory, (3u << 8) | 63u);
        put16(directory, 51);
        put16(directory, flags);
        put16(directory, 99);
        put16(directory, time);
        put16(directory, date);
        put32(directory, crc);
        put32(directory, quint32(stored.size()));
        put32(directory, size);
        put16(directory, quint32(name.size()));
        put16(directory, quint32(extra.size()));
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory += name + extra;
    }
    // Must be read before the directory is appended, or the end record would point past it.
    const quint32 directoryAt = quint32(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint32(entries.size()));
    put16(archive, quint32(entries.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, directoryAt);
    put16(archive, 0);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(archive) != archive.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace vanti::test
