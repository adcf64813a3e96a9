#include "core/backup/WinZipAes.h"

#include "core/platform/Bilingual.h"

#include <algorithm>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
#define VANTI_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The SHA extensions of x86 run a block as 20 steps of four rounds each; the steps of the four
// blocks of one key derivation are interleaved here, so that each waits less for the one before
// it. A state is A, B, C, D in one register (A in the top lane) and E in the top lane of
// another; a message is its sixteen words in four registers, the first word in the top lane.
struct Lanes
{
    static constexpr int kCount = 4;
    __m128i abcd[kCount];
    __m128i e[kCount][2];
    __m128i m[kCount][4];
};

template <int G> VANTI_SHA_TARGET inline void step(Lanes &s)
{
    for (int k = 0; k < Lanes::kCount; ++k) {
        __m128i &current = s.e[k][G & 1];
        const __m128i message = s.m[k][G & 3];
        if constexpr (G == 0)
            current = _mm_add_epi32(current, message);
        else
            current = _mm_sha1nexte_epu32(current, message);
        s.e[k][(G & 1) ^ 1] = s.abcd[k];
        if constexpr (G >= 3 && G <= 18)
            s.m[k][(G + 1) & 3] = _mm_sha1msg2_epu32(s.m[k][(G + 1) & 3], message);
        s.abcd[k] = _mm_sha1rnds4_epu32(s.abcd[k], current, G / 5);
        if constexpr (G >= 1 && G <= 16)
            s.m[k][(G + 3) & 3] = _mm_sha1msg1_epu32(s.m[k][(G + 3) & 3], message);
        if constexpr (G >= 2 && G <= 17)
            s.m[k][(G + 2) & 3] = _mm_xor_si128(s.m[k][(G + 2) & 3], message);
    }
}

template <int... G> VANTI_SHA_TARGET inline void steps(Lanes &s, std::integer_sequence<int, G...>)
{
    (step<G>(s), ...);
}

// One block for each lane, from the state in abcd and e[..][0] (the message in m, used up);
// the new state is left there.
VANTI_SHA_TARGET void compressLanes(Lanes &s)
{
    __m128i savedAbcd[Lanes::kCount];
    __m128i savedE[Lanes::kCount];
    for (int k = 0; k < Lanes::kCount; ++k) {
        savedAbcd[k] = s.abcd[k];
        savedE[k] = s.e[k][0];
    }
    steps(s, std::make_integer_sequence<int, 20>());
    for (int k = 0; k < Lanes::kCount; ++k) {
        s.e[k][0] = _mm_sha1nexte_epu32(s.e[k][0], savedE[k]);
        s.abcd[k] = _mm_add_epi32(s.abcd[k], savedAbcd[k]);
    }
}

// The first block of PBKDF2 block k+1 (the salt, the block's number, the end mark and the
// length), and then every further one (the previous digest, the end mark and the length).
VANTI_SHA_TARGET void deriveWithShaExtensions(const PasswordKey &password, const QByteArray &salt,
                                              unsigned char *out, size_t outBytes)
{
    const State &inner = password.state(0);
    const State &outer = password.state(1);
    const __m128i innerAbcd =
        _mm_set_epi32(int(inner[0]), int(inner[1]), int(inner[2]), int(inner[3]));
    const __m128i innerE = _mm_set_epi32(int(inner[4]), 0, 0, 0);
    const __m128i outerAbcd =
        _mm_set_epi32(int(outer[0]), int(outer[1]), int(outer[2]), int(outer[3]));
    const __m128i outerE = _mm_set_epi32(int(outer[4]), 0, 0, 0);
    const __m128i endMark = _mm_set_epi32(0, int(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, (kBlock + kDigest) * 8);
    const __m128i zero = _mm_setzero_si128();

    Lanes s;
    for (int k = 0; k < Lanes::kCount; ++k) {
        unsigned char first[kBlock];
        const size_t saltBytes = size_t(salt.size());
        std::memcpy(first, salt.constData(), saltBytes);
        for (size_t b = 0; b < 4; ++b)
            first[saltBytes + b] = static_cast<unsigned char>(quint32(k + 1) >> (24 - 8 * b));
        pad(first, saltBytes + 4, kBlock + saltBytes + 4);
        const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
        for (int r = 0; r < 4; ++r)
            s.m[k][r] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + 16 * r)), order);
        s.abcd[k] = innerAbcd;
        s.e[k][0] = innerE;
    }
    __m128i tAbcd[Lanes::kCount];
    __m128i tE[Lanes::kCount];
    // The digest in each lane becomes the message of the next block, hashed on from `abcd`/`e`.
    const auto chain = [&](const __m128i &abcd, const __m128i &e) {
        for (int k = 0; k < Lanes::kCount; ++k) {
            s.m[k][0] = s.abcd[k];
            s.m[k][1] = _mm_or_si128(s.e[k][0], endMark);
            s.m[k][2] = zero;
            s.m[k][3] = length;
            s.abcd[k] = abcd;
            s.e[k][0] = e;
        }
    };
    for (int round = 0; round < kPbkdf2Iterations; ++round) {
        if (round > 0)
            chain(innerAbcd, innerE);
        compressLanes(s);
        chain(outerAbcd, outerE);
        compressLanes(s);
        for (int k = 0; k < Lanes::kCount; ++k) {
            tAbcd[k] = round == 0 ? s.abcd[k] : _mm_xor_si128(tAbcd[k], s.abcd[k]);
            tE[k] = round == 0 ? s.e[k][0] : _mm_xor_si128(tE[k], s.e[k][0]);
        }
    }
    for (int k = 0; k < Lanes::kCount && size_t(k) * kDigest < outBytes; ++k) {
        const quint32 words[5] = {
            quint32(_mm_extract_epi32(tAbcd[k], 3)), quint32(_mm_extract_epi32(tAbcd[k], 2)),
            quint32(_mm_extract_epi32(tAbcd[k], 1)), quint32(_mm_extract_epi32(tAbcd[k], 0)),
            quint32(_mm_extract_epi32(tE[k], 3))};
        unsigned char digest[kDigest];
        for (size_t w = 0; w < 5; ++w)
            for (size_t b = 0; b < 4; ++b)
                digest[w * 4 + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
        const size_t take = std::min(kDigest, outBytes - size_t(k) * kDigest);
        std::memcpy(out + size_t(k) * kDigest, digest, take);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    OPENSSL_cleanse(&s, sizeof s);
    OPENSSL_cleanse(tAbcd, sizeof tAbcd);
    OPENSSL_cleanse(tE, sizeof tE);
}

bool haveShaExtensions()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        const bool sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
        const bool sse41 =
            __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 19)) != 0 && (c & (1u << 9)) != 0;
        return sha && sse41;
    }();
    return have;
}
#endif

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

Keys::Keys(const PasswordKey &password, const QByteArray &salt, int keyBytes, Sha1 sha1)
    : m_keyBytes(keyBytes), m_material(size_t(2 * keyBytes + kVerifierBytes))
{
    // PBKDF2 with HMAC-SHA1: block i of the output is U1 ^ U2 ^ ... ^ U1000, where U1 is the
    // HMAC of the salt and i, and each further U the HMAC of the one before. A salt of this
    // format (at most 16 bytes) and i fit one block after the pad, as does every U.
    if (keyBytes <= 0 || size_t(salt.size()) + 4 + 9 > kBlock)
        cryptoFailure();
#if defined(__x86_64__)
    if (sha1 == Sha1::Best && haveShaExtensions() && m_material.size() <= Lanes::kCount * kDigest) {
        deriveWithShaExtensions(password, salt, m_material.data(), m_material.size());
        return;
    }
#endif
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
