#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>

namespace vanti {

// One encrypted text as the cloud stores it: standard base64 of the ciphertext followed by
// its 16-byte tag, standard base64 of the 12-byte nonce, and the algorithm's name.
struct EncryptedData
{
    QString cipher;
    QString nonce;
    QString alg;

    // {"cipher", "nonce", "alg"} in that order.
    Record toRecord() const;
};

// AES-256-GCM over a 32-byte key: a fresh 12-byte nonce per encryption, no additional data,
// a 128-bit tag after the ciphertext. The key never leaves this object, and its bytes are
// wiped when it goes.
class CloudCipher
{
public:
    static constexpr const char *kAlgorithm = "AES-256-GCM";
    static constexpr int kKeyBytes = 32;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;

    // Throws VantiError when the key is not 32 bytes long.
    explicit CloudCipher(const QByteArray &key);
    ~CloudCipher();
    CloudCipher(const CloudCipher &) = delete;
    CloudCipher &operator=(const CloudCipher &) = delete;

    // The UTF-8 bytes of the text under a fresh nonce.
    EncryptedData encrypt(const QString &text) const;
    // The same under a given nonce (benchmarks and known-answer tests only: a nonce must
    // never be used twice with one key).
    EncryptedData encryptWithNonce(const QByteArray &plain, const QByteArray &nonce) const;
    // The plain text; malformed UTF-8 becomes U+FFFD. Throws VantiError for another
    // algorithm name ("Unsupported encryption algorithm: " + alg), bad base64, a nonce of
    // another length, and a tag that does not verify (wrong key, altered or cut data).
    QString decrypt(const QString &cipher, const QString &nonce, const QString &alg) const;

    // Bytes from the cryptographically secure random source; throws when it fails.
    static QByteArray randomBytes(int count);
    static QByteArray generateNonce() { return randomBytes(kNonceBytes); }
    // Standard base64 (RFC 4648 alphabet, "=" fill). Throws VantiError on any character
    // outside it.
    static QByteArray decodeBase64(const QString &text);
    static QString encodeBase64(const QByteArray &bytes);

private:
    QByteArray m_key;
};

} // namespace vanti
