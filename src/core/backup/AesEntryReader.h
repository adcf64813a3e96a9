#pragma once

#include "core/backup/WinZipAes.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>
#include <zip.h>

namespace vanti {

// One WinZip AES entry of an archive, either version (AE-1 keeps the CRC of the data, AE-2 leaves
// it out), stored or deflated, read as the format defines it and checked before anything of it
// is handed on: the stored bytes come raw from libzip, the salt gives the keys, the verifier
// checks the password, and the authentication code over every encrypted byte must match before
// the first byte of data is answered. Only then is the data decrypted and inflated; at its end
// its size must be the one declared and, where the entry records a CRC (AE-1 does; AE-2 leaves 0
// in its place), the CRC the one recorded.
//
// An entry small enough is read once into memory, checked, then decrypted there. A larger one
// is read twice: a first pass counts the code, the second decrypts while it counts the code
// again, so that bytes that changed between the passes are refused at the end as well (what
// was handed on from them is then dropped by the caller, as for any failure).
class AesEntryReader
{
public:
    // What the entry's headers say about it (libzip reads its AES field: the strength, and the
    // compression inside in place of the method 99 outside).
    struct Layout
    {
        int strength = 0;        // 1, 2, 3: AES-128, -192, -256
        quint16 method = 0;      // the compression inside: 0 stored, 8 deflated
        quint32 crc = 0;         // 0: none recorded
        quint64 storedBytes = 0; // salt, verifier, encrypted data and code
        quint64 size = 0;        // of the data, as declared
    };
    // The layout of a WinZip AES entry; nullopt for any other entry.
    static std::optional<Layout> layoutOf(const zip_stat_t &stat);
    // The bytes of salt, verifier and code around the data.
    static quint64 framingBytes(int strength);
    // The most data the entry can hold whatever its size field says: its encrypted bytes when
    // stored, as much as they can inflate to when deflated, and never more than declared. With
    // strength 0, the same for an entry without encryption.
    static quint64 possibleSize(const Layout &layout);

    // Why an entry was refused: its password check (the verifier) did not take the password,
    // or its code did not match. Which of the two is the password's fault and which damage,
    // only the archive as a whole can tell (see BackupZipReader).
    enum class Refusal { Verifier, Code };
    struct Refused
    {
        Refusal why;
    };

    // Opens, checks the verifier and the code; throws Refused for either, VantiError for damage
    // found on the way (an entry shorter than its framing, a method it cannot hold). `held` is
    // the reader's own scratch memory, kept across entries.
    AesEntryReader(zip_t *archive, zip_uint64_t index, const Layout &layout,
                   const winzip_aes::PasswordKey &password, const QString &name,
                   std::vector<unsigned char> &held);
    ~AesEntryReader();
    AesEntryReader(const AesEntryReader &) = delete;
    AesEntryReader &operator=(const AesEntryReader &) = delete;

    // Up to capacity bytes of the data; 0 at its end, once its size (and CRC) checked out.
    quint64 read(char *out, quint64 capacity);

    // Entries up to this many encrypted bytes are read once, into memory.
    static constexpr quint64 kHeldBytes = 8ull << 20;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
