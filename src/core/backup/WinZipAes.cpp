#include "core/backup/WinZipAes.h"

#include "core/backup/BackupSupport.h"

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace vanti::winzip_aes {

namespace {

[[noreturn]] void cryptoFailure()
{
    backup::raise("备份加密失败", "Backup encryption failed");
}

const EVP_CIPHER *ecbOf(int keyBytes)
{
    switch (keyBytes) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        cryptoFailure();
    }
}

} // namespace

int keyBytes(int strength)
{
    return strength >= 1 && strength <= 3 ? 8 + 8 * strength : 0;
}

int saltBytes(int strength)
{
    return keyBytes(strength) / 2;
}

Ctr::Ctr(const unsigned char *key, int keyBytes) : m_ctx(EVP_CIPHER_CTX_new())
{
    if (!m_ctx || EVP_EncryptInit_ex(m_ctx, ecbOf(keyBytes), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1)
        cryptoFailure();
}

Ctr::~Ctr()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

void Ctr::apply(unsigned char *data, size_t size)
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

void Ctr::increment()
{
    for (unsigned char &byte : m_counter)
        if (++byte != 0)
            break;
}

Mac::Mac(const unsigned char *key, size_t keySize)
{
    m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    m_ctx = m_mac ? EVP_MAC_CTX_new(m_mac) : nullptr;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!m_ctx || EVP_MAC_init(m_ctx, key, keySize, params) != 1)
        cryptoFailure();
}

Mac::~Mac()
{
    EVP_MAC_CTX_free(m_ctx);
    EVP_MAC_free(m_mac);
}

void Mac::update(const unsigned char *data, size_t size)
{
    if (size > 0 && EVP_MAC_update(m_ctx, data, size) != 1)
        cryptoFailure();
}

QByteArray Mac::finalCode()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_MAC_final(m_ctx, out, &length, sizeof out) != 1 || length < size_t(kMacBytes))
        cryptoFailure();
    return QByteArray(reinterpret_cast<const char *>(out), kMacBytes);
}

Keys::Keys(const QByteArray &password, const QByteArray &salt, int keyBytes)
    : m_keyBytes(keyBytes), m_material(size_t(2 * keyBytes + kVerifierBytes))
{
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), kPbkdf2Iterations, EVP_sha1(),
                          int(m_material.size()), m_material.data()) != 1)
        cryptoFailure();
}

Keys::~Keys()
{
    OPENSSL_cleanse(m_material.data(), m_material.size());
}

QByteArray Keys::verifier() const
{
    return QByteArray(reinterpret_cast<const char *>(m_material.data() + 2 * m_keyBytes),
                      kVerifierBytes);
}

} // namespace vanti::winzip_aes
