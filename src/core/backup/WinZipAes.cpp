#include "core/backup/WinZipAes.h"

#include "core/platform/Bilingual.h"

#include <algorithm>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

namespace vanti::winzip_aes {

namespace {

[[noreturn]] void cryptoFailure()
{
    throw CryptoError(T::pick("备份加密失败", "Backup encryption failed"));
}

using State = std::array<quint32, 5>;
constexpr size_t kBlock = 64;
constexpr size_t kDigest = 20;

void compress(State &state, const unsigned char *block)
{
    SHA_CTX context;
    context.h0 = state[0];
    context.h1 = state[1];
    context.h2 = state[2];
    context.h3 = state[3];
    context.h4 = state[4];
    // The one block function of SHA-1 the library exports, marked as deprecated since OpenSSL
    // 3.0 but kept in every 3.x: key derivation needs the block function itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA1_Transform(&context, block);
#pragma GCC diagnostic pop
    state = {context.h0, context.h1, context.h2, context.h3, context.h4};
}

void digestOf(const State &state, unsigned char *out)
{
    for (size_t w = 0; w < 5; ++w)
        for (size_t b = 0; b < 4; ++b)
            out[w * 4 + b] = static_cast<unsigned char>(state[w] >> (24 - 8 * b));
}

// The last block of a message of `total` bytes whose first `length` bytes of this block are
// already in place: the end mark and the length in bits.
void pad(unsigned char *block, size_t length, quint64 total)
{
    std::memset(block + length, 0, kBlock - length);
    block[length] = 0x80;
    const quint64 bits = total * 8;
    for (size_t b = 0; b < 8; ++b)
        block[kBlock - 1 - b] = static_cast<unsigned char>(bits >> (8 * b));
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

PasswordKey::PasswordKey(const QByteArray &password)
{
    // HMAC: a key longer than a block is hashed first; the key is padded with zeros to a block.
    unsigned char key[kBlock] = {};
    if (size_t(password.size()) > kBlock) {
        if (!SHA1(reinterpret_cast<const unsigned char *>(password.constData()),
                  size_t(password.size()), key))
            cryptoFailure();
    } else if (!password.isEmpty()) {
        std::memcpy(key, password.constData(), size_t(password.size()));
    }
    const State initial{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    unsigned char block[kBlock];
    for (int p = 0; p < 2; ++p) {
        const unsigned char mask = p == 0 ? 0x36 : 0x5c;
        for (size_t i = 0; i < kBlock; ++i)
            block[i] = key[i] ^ mask;
        m_states[size_t(p)] = initial;
        compress(m_states[size_t(p)], block);
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(block, sizeof block);
}

PasswordKey::~PasswordKey()
{
    OPENSSL_cleanse(m_states.data(), sizeof m_states);
}

Keys::Keys(const PasswordKey &password, const QByteArray &salt, int keyBytes)
    : m_keyBytes(keyBytes), m_material(size_t(2 * keyBytes + kVerifierBytes))
{
    // PBKDF2 with HMAC-SHA1: block i of the output is U1 ^ U2 ^ ... ^ U1000, where U1 is the
    // HMAC of the salt and i, and each further U the HMAC of the one before. A salt of this
    // format (at most 16 bytes) and i fit one block after the pad, as does every U.
    if (keyBytes <= 0 || size_t(salt.size()) + 4 + 9 > kBlock)
        cryptoFailure();
    unsigned char inner[kBlock];
    unsigned char outer[kBlock];
    unsigned char u[kDigest];
    unsigned char t[kDigest];
    pad(outer, kDigest, kBlock + kDigest);
    for (size_t done = 0, index = 1; done < m_material.size(); ++index) {
        const size_t saltBytes = size_t(salt.size());
        std::memcpy(inner, salt.constData(), saltBytes);
        for (size_t b = 0; b < 4; ++b)
            inner[saltBytes + b] = static_cast<unsigned char>(index >> (24 - 8 * b));
        pad(inner, saltBytes + 4, kBlock + saltBytes + 4);
        for (int round = 0; round < kPbkdf2Iterations; ++round) {
            if (round == 1)
                pad(inner, kDigest, kBlock + kDigest);
            if (round > 0)
                std::memcpy(inner, u, kDigest);
            State state = password.state(0);
            compress(state, inner);
            digestOf(state, outer);
            state = password.state(1);
            compress(state, outer);
            digestOf(state, u);
            if (round == 0)
                std::memcpy(t, u, kDigest);
            else
                for (size_t b = 0; b < kDigest; ++b)
                    t[b] ^= u[b];
        }
        const size_t take = std::min(kDigest, m_material.size() - done);
        std::memcpy(m_material.data() + done, t, take);
        done += take;
    }
    for (unsigned char *secret : {inner, outer, u, t})
        OPENSSL_cleanse(secret, secret == inner || secret == outer ? kBlock : kDigest);
}

Keys::Keys(const QByteArray &password, const QByteArray &salt, int keyBytes)
    : Keys(PasswordKey(password), salt, keyBytes)
{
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
