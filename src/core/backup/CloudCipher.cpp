/*
 * Encrypts text with AES-256-GCM through OpenSSL, packs the result into three strings fit for
 * storage, and reverses that. encrypt draws a nonce and hands over to encryptWithNonce; both
 * directions take their context from gcmContext and then run an update, a final call and a tag
 * step. Encryption can fetch the tag only after the final call, while decryption has to supply it
 * before. Failures surface as VantiError, so a caller gets a complete result or an exception. The
 * key is the only state kept between calls.
 */
#include "core/backup/CloudCipher.h"

#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vanti {

namespace {

// Lets unique_ptr own the C context, so that a throw at a later step still frees it.
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

[[noreturn]] void cipherFailure(const char *step)
{
    throw VantiError(QStringLiteral("AES-GCM %1 failed").arg(QLatin1String(step)));
}

// A context set up for AES-256-GCM with the key and a 12-byte nonce, encrypting or decrypting.
CipherContext gcmContext(const QByteArray &key, const QByteArray &nonce, bool encrypt)
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        cipherFailure("set-up");
    const auto *key8 = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    const int mode = encrypt ? 1 : 0;
    // The cipher is chosen first, without key or nonce, because the nonce length is a setting of
    // the chosen cipher and must be in place before the nonce itself is read. Key and nonce
    // therefore follow in a second init call.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key8, iv, mode) != 1)
        cipherFailure("set-up");
    return ctx;
}

} // namespace

// CloudSettingsState::decrypt looks these member names up in pasted text, so renaming one here
// breaks records that were written earlier.
Record EncryptedData::toRecord() const
{
    Record r = Record::object();
    r["cipher"] = toStd(cipher);
    r["nonce"] = toStd(nonce);
    r["alg"] = toStd(alg);
    return r;
}

CloudCipher::CloudCipher(const QByteArray &key) : m_key(key)
{
    // OpenSSL gets only a raw pointer to the key and reads 32 bytes from it, so a shorter key must
    // be refused before gcmContext can use it.
    if (m_key.size() != kKeyBytes) {
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
        throw VantiError(QStringLiteral("E2EE key must be %1 bytes, not %2")
                             .arg(kKeyBytes)
                             .arg(key.size()));
    }
}

CloudCipher::~CloudCipher()
{
    OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

QByteArray CloudCipher::randomBytes(int count)
{
    // The buffer starts uninitialized, which is fine because a failed draw throws before it is
    // returned. A count of 0 gives an empty array without asking the random source.
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw VantiError(QStringLiteral("The secure random source failed"));
    return bytes;
}

QByteArray CloudCipher::decodeBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 conversion maps anything beyond it to '?', which the strict decoder refuses.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw VantiError(QStringLiteral("Invalid base64 data"));
    return std::move(decoded.decoded);
}

QString CloudCipher::encodeBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding));
}

EncryptedData CloudCipher::encrypt(const QString &text) const
{
    return encryptWithNonce(text.toUtf8(), generateNonce());
}

EncryptedData CloudCipher::encryptWithNonce(const QByteArray &plain, const QByteArray &nonce) const
{
    // gcmContext would pass another length on to OpenSSL, so the 12-byte rule has to be kept here.
    if (nonce.size() != kNonceBytes)
        throw VantiError(QStringLiteral("The nonce must be %1 bytes").arg(kNonceBytes));
    CipherContext ctx = gcmContext(m_key, nonce, true);
    // Room for the ciphertext, which is as long as the plain text, plus the tag. 5 bytes of text
    // give 21 bytes with the tag at offset 5; an empty text skips the update and gives the 16 tag
    // bytes alone.
    QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
    auto *out8 = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    if (!plain.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), out8, &written,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          int(plain.size())) != 1)
        cipherFailure("encryption");
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out8 + written, &tail) != 1)
        cipherFailure("encryption");
    written += tail;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out8 + written) != 1)
        cipherFailure("encryption");
    out.truncate(written + kTagBytes);
    return {encodeBase64(out), encodeBase64(nonce), QString::fromLatin1(kAlgorithm)};
}

QString CloudCipher::decrypt(const QString &cipher, const QString &nonce, const QString &alg) const
{
    if (alg != QLatin1String(kAlgorithm))
        throw VantiError(QStringLiteral("Unsupported encryption algorithm: ") + alg);
    const QByteArray iv = decodeBase64(nonce);
    QByteArray data = decodeBase64(cipher);
    if (iv.size() != kNonceBytes)
        throw VantiError(QStringLiteral("Invalid nonce length: %1").arg(iv.size()));
    // Exactly 16 bytes is valid: that is an encrypted empty text, with a body of 0 bytes.
    if (data.size() < kTagBytes)
        throw VantiError(QStringLiteral("Ciphertext shorter than its tag"));
    const qsizetype bodySize = data.size() - kTagBytes;
    CipherContext ctx = gcmContext(m_key, iv, false);
    QByteArray plain(bodySize, Qt::Uninitialized);
    int written = 0;
    if (bodySize > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                          reinterpret_cast<const unsigned char *>(data.constData()),
                          int(bodySize)) != 1)
        cipherFailure("decryption");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                            data.data() + bodySize) != 1)
        cipherFailure("decryption");
    int tail = 0;
    // The final call compares the tag. Until it succeeds the bytes in plain are unverified, so
    // they must not be used or returned before this point.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + written,
                            &tail) != 1)
        throw VantiError(QStringLiteral("Authentication of the encrypted data failed"));
    plain.truncate(written + tail);
    // Invalid sequences become U+FFFD instead of failing.
    return QString::fromUtf8(plain);
}

} // namespace vanti
