#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace vanti::test {

// Archives of WinZip AES entries written byte by byte, with OpenSSL's own key derivation, cipher
// and HMAC (none of the app's code), so that a test can make each kind of damage a reader must
// refuse: entries of either version, stored or deflated, with the exact fault asked for.
struct CraftedAesEntry
{
    enum class Damage {
        None,
        CodeByte,          // one byte of the authentication code flipped
        DataByteCrcMended, // one encrypted byte flipped, the CRC taken of the data it decrypts to
        Verifier,          // the password check flipped
        CutShort,          // fewer stored bytes than salt, verifier and code take
        CrcWrong,          // AE-1: a CRC that is not the data's, the code right
    };

    QString name;
    QByteArray data;
    int version = 2; // 1: AE-1 (keeps the CRC), 2: AE-2 (0 in its place)
    bool deflate = false;
    int strength = 3;      // the strength the data is encrypted with
    int fieldStrength = 0; // what the AES field says; 0: the same
    Damage damage = Damage::None;
    std::optional<quint64> declaredSize; // the size field, when it lies
};

// Writes the archive; the password is taken as bytes. Salts come from the entry's name, so the
// same entries give the same archive.
void writeCraftedAesArchive(const QString &path, const QList<CraftedAesEntry> &entries,
                            const QByteArray &password);

} // namespace vanti::test
