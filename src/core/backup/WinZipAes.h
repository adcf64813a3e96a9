#pragma once

#include "core/platform/VantiError.h"

#include <QByteArray>
#include <array>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_st EVP_MAC;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace vanti::winzip_aes {

// WinZip AES as ZIP entries carry it: per entry a salt, a 2-byte password verifier, the data in
// AES counter mode and a 10-byte authentication code (HMAC-SHA1 of the encrypted data), with
// keys derived by PBKDF2-HMAC-SHA1 over 1000 rounds. The strength (1, 2, 3) names AES-128,
// -192 or -256; this app writes AES-256 only.
inline constexpr int kVerifierBytes = 2;
inline constexpr int kMacBytes = 10;
inline constexpr int kPbkdf2Iterations = 1000;
inline constexpr int kStrength256 = 3;

// A failure inside the cryptographic library (out of memory, a cipher it cannot give). Its text
// is the writer's; a reader tells it in its own words.
class CryptoError : public VantiError
{
public:
    using VantiError::VantiError;
};

// The key and salt sizes of a strength; 0 for a strength that does not exist.
int keyBytes(int strength);
int saltBytes(int strength);

// The counter mode of the format: AES-ECB over a 16-byte counter that starts at 1 and counts
// up in little-endian order (OpenSSL's CTR mode counts big-endian, so the key stream is made
// here). The same call encrypts and decrypts. Its failures throw VantiError.
class Ctr
{
public:
    Ctr(const unsigned char *key, int keyBytes);
    ~Ctr();
    Ctr(const Ctr &) = delete;
    Ctr &operator=(const Ctr &) = delete;

    void apply(unsigned char *data, size_t size);

private:
    void increment();

    EVP_CIPHER_CTX *m_ctx;
    unsigned char m_counter[16] = {};
    unsigned char m_stream[16] = {};
    int m_used = 16;
    std::vector<unsigned char> m_counters;
    std::vector<unsigned char> m_keyStream;
};

// The authentication code: HMAC-SHA1 of the encrypted data, its first kMacBytes bytes.
class Mac
{
public:
    Mac(const unsigned char *key, size_t keySize);
    ~Mac();
    Mac(const Mac &) = delete;
    Mac &operator=(const Mac &) = delete;

    void update(const unsigned char *data, size_t size);
    QByteArray finalCode();

private:
    EVP_MAC *m_mac = nullptr;
    EVP_MAC_CTX *m_ctx = nullptr;
};

// A password made ready for key derivation: the two HMAC-SHA1 pads it gives, each already
// hashed as the first block. Every entry of an archive derives its keys from the same password,
// so this is done once per archive; wiped when dropped.
class PasswordKey
{
public:
    explicit PasswordKey(const QByteArray &password);
    ~PasswordKey();
    PasswordKey(const PasswordKey &) = delete;
    PasswordKey &operator=(const PasswordKey &) = delete;

    // The SHA-1 state after the inner (0) or outer (1) pad.
    const std::array<quint32, 5> &state(int pad) const { return m_states[size_t(pad)]; }

private:
    std::array<std::array<quint32, 5>, 2> m_states{};
};

// The keys of one entry: the AES key, the MAC key (keyBytes each) and the verifier, derived
// from the password and the entry's salt (PBKDF2-HMAC-SHA1, exactly as the standard derives
// them: two SHA-1 blocks per round, from the pads the password gave once); wiped when dropped.
class Keys
{
public:
    // Where the processor has SHA extensions, the blocks of the derivation run side by side
    // on them (Best); Portable takes the library's block function one block at a time.
    enum class Sha1 { Best, Portable };
    Keys(const PasswordKey &password, const QByteArray &salt, int keyBytes, Sha1 sha1 = Sha1::Best);
    Keys(const QByteArray &password, const QByteArray &salt, int keyBytes);
    ~Keys();
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;

    const unsigned char *aesKey() const { return m_material.data(); }
    const unsigned char *macKey() const { return m_material.data() + m_keyBytes; }
    int keyBytes() const { return m_keyBytes; }
    QByteArray verifier() const;

private:
    int m_keyBytes;
    std::vector<unsigned char> m_material;
};

} // namespace vanti::winzip_aes
