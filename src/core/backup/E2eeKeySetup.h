#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace vanti {

class SecureStore;

// The end-to-end key of the cloud sync: derived once from the user's E2EE password and kept in
// the secure store beside a record describing it ("e2ee_params", then "e2ee_key", always
// written and removed together). The sync client only loads what is stored here; nothing
// re-derives the key. While a CloudKey is stored, the salt comes from the logged-in user id,
// so the same password gives the same key on every device of that user; without one the salt
// is random.
//
// The password is never stored or logged: it lives in the caller's field, in the derivation
// and, when the user asks to carry it to another device, in the password file.
class E2eeKeySetup
{
public:
    // Part of the per-user salt and of its marker. Peers derive the same salt: never change it.
    static constexpr const char *kSaltLabel = "lumex-r8qa-z5";
    // Kept for the keys that already exist: a different count gives a different key.
    static constexpr int kIterations = 200'000;
    static constexpr int kKeyBytes = 32;
    static constexpr int kSaltBytes = 16;

    // What the stored parameters say, as the settings page reads them at load.
    enum class ParamsState {
        None,     // nothing stored, or text that is not a JSON object
        Stored,   // a key is set up: it can be reset, not shown or changed
        Obsolete, // set up by an earlier derivation scheme: both entries were just removed
    };

    explicit E2eeKeySetup(SecureStore &store);

    // Derives the key from the password (taken as typed, not trimmed) and stores the
    // parameters, then the key. The derivation runs on a worker. Throws VantiError for an
    // empty password or user id, and when the store cannot be read or written; a failed key
    // write takes the parameters away again, so the two never stay apart. Answers the stored
    // parameters record.
    QCoro::Task<Record> setUp(QString password, QString userId);
    // Removes the parameters, then the key. Throws VantiError when the store refuses.
    QCoro::Task<void> reset();
    // Reads the stored parameters; those of the obsolete scheme are removed with their key.
    QCoro::Task<ParamsState> loadParams();

    // Writes the password, exactly its UTF-8 bytes, to a new file in the app's temporary
    // folder, readable by the owner only (on a worker). Answers the file's path; throws
    // VantiError when it cannot be written.
    static QCoro::Task<QString> writePasswordFile(QString password);
    // "vanti_e2ee_password_" + ms + ".txt".
    static QString passwordFileName(qint64 msSinceEpoch);

    // PBKDF2 with HMAC-SHA-256 (RFC 8018). Blocks for a while at kIterations: call it on a
    // worker. Throws VantiError when the library fails.
    static QByteArray pbkdf2HmacSha256(const QByteArray &password, const QByteArray &salt,
                                       int iterations = kIterations, int length = kKeyBytes);
    // The first 16 bytes of SHA-256 of user id + "#" + the salt label.
    static QByteArray userSalt(const QString &userId);
    // 16 lower-case hexadecimal digits from the secure random source.
    static QString randomKeyId();
    // "user_id#" + label (current) and "cloud_key#" + label (obsolete).
    static QString userSaltMarker();
    static QString obsoleteSaltMarker();

private:
    SecureStore &m_store;
};

} // namespace vanti
