/*
 * Derives the chat encryption key from a password and keeps it, with the parameters describing it,
 * in the secure store. setUp() chooses a salt, runs PBKDF2 on a worker and writes the parameters,
 * then the key. loadParams() reports what is stored and calls reset() when the salt marker names
 * the obsolete scheme. Parameters and key belong together, so setUp() tries to take back
 * parameters whose key could not be written. writePasswordFile() stands apart and touches only a
 * temporary file.
 */
#include "core/backup/E2eeKeySetup.h"

#include "core/backup/CloudCipher.h"
#include "core/backup/SecureStore.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

#include <QCryptographicHash>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vanti {

namespace {

// OPENSSL_cleanse() is used because a compiler may drop a plain memset() on a buffer that is about
// to be freed.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

void wipe(QString &text)
{
    // The size counts UTF-16 units of two bytes: the 44 base64 characters of a 32-byte key take 88
    // bytes.
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
}

} // namespace

E2eeKeySetup::E2eeKeySetup(SecureStore &store) : m_store(store) {}

QByteArray E2eeKeySetup::pbkdf2HmacSha256(const QByteArray &password, const QByteArray &salt,
                                          int iterations, int length)
{
    if (iterations < 1 || length < 1)
        throw VantiError(QStringLiteral("PBKDF2 needs at least one iteration and one byte"));
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), length,
                          reinterpret_cast<unsigned char *>(out.data())) != 1) {
        // OpenSSL answers 1 for success. After anything else the buffer may hold part of a key, so
        // it is wiped before the throw.
        wipe(out);
        throw VantiError(QStringLiteral("Key derivation failed"));
    }
    return out;
}

QString E2eeKeySetup::userSaltMarker()
{
    // The markers say how a salt was made and contain neither the salt nor the actual user id.
    // setUp() stores this one; loadParams() looks for the obsolete one.
    return QStringLiteral("user_id#") + QLatin1String(kSaltLabel);
}

QString E2eeKeySetup::obsoleteSaltMarker()
{
    return QStringLiteral("cloud_key#") + QLatin1String(kSaltLabel);
}

QByteArray E2eeKeySetup::userSalt(const QString &userId)
{
    // The same user id gives the same salt, so the same password leads to the same key on another
    // device without the salt being passed along.
    const QByteArray text = userId.toUtf8() + '#' + QByteArray(kSaltLabel);
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).left(kSaltBytes);
}

QString E2eeKeySetup::randomKeyId()
{
    // One draw per digit, its low four bits: each of the 16 digits is uniform.
    const QByteArray draws = CloudCipher::randomBytes(16);
    static const char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(16);
    // A draw of 0xa7 gives the digit "7", as the mask keeps only the low 0x07.
    for (const char d : draws)
        id += QLatin1Char(digits[uchar(d) & 0x0f]);
    return id;
}

QString E2eeKeySetup::passwordFileName(qint64 msSinceEpoch)
{
    return QStringLiteral("vanti_e2ee_password_%1.txt").arg(msSinceEpoch);
}

QCoro::Task<Record> E2eeKeySetup::setUp(QString password, QString userId)
{
    // Both checks come before any store access, so a refused call leaves an earlier set-up as it
    // was. The user id is required even when the salt turns out to be random.
    if (password.isEmpty())
        throw VantiError(QStringLiteral("The E2EE password is empty"));
    if (userId.isEmpty())
        throw VantiError(QStringLiteral("No user id: log in to the cloud service first"));

    const QString cloudKeyEntry = SecureStore::cloudKeyEntry();
    const std::optional<QString> cloudKey = co_await m_store.read(cloudKeyEntry);
    // Only the presence of a CloudKey counts. Its value does not enter the salt, so exchanging it
    // for another does not change the derived key.
    const bool perUser = cloudKey && !cloudKey->isEmpty();
    const QByteArray salt = perUser ? userSalt(userId) : CloudCipher::randomBytes(kSaltBytes);

    // The worker owns the only copy of the password's bytes and wipes them once used.
    auto derivation = worker::run([secret = password.toUtf8(), salt]() mutable {
        QByteArray key = pbkdf2HmacSha256(secret, salt);
        wipe(secret);
        return key;
    });
    QByteArray key = co_await derivation;

    Record params = Record::object();
    params["alg"] = CloudCipher::kAlgorithm;
    params["kdf"] = "PBKDF2-HMAC-SHA256";
    params["salt"] = toStd(CloudCipher::encodeBase64(salt));
    params["iterations"] = kIterations;
    params["keyLength"] = kKeyBytes;
    params["nonceSize"] = CloudCipher::kNonceBytes;
    // Down to the microsecond, as the record has it (QDateTime stops at milliseconds).
    params["createdAt"] = toStd(isotime::formatMicros(Clock::nowMicros()));
    params["keyId"] = toStd(randomKeyId());
    // A hash of the key allows a later derivation to be compared with this one without the
    // parameters holding the key.
    params["keyCheck"] = toStd(CloudCipher::encodeBase64(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256)));
    params["saltDerivedFrom"] = toStd(perUser ? userSaltMarker() : QStringLiteral("random"));
    QString encodedKey = CloudCipher::encodeBase64(key);
    wipe(key);

    const QString paramsEntry = SecureStore::e2eeParamsEntry();
    const QString keyEntry = SecureStore::e2eeKeyEntry();
    const QString paramsText = json::dumpQ(params);
    std::optional<QString> failure;
    bool paramsWritten = false;
    try {
        co_await m_store.write(paramsEntry, paramsText);
        paramsWritten = true;
        co_await m_store.write(keyEntry, encodedKey);
    } catch (const std::exception &e) {
        // co_await is not allowed in a catch handler, so the error is kept as text and the wiping
        // and removal follow after it.
        failure = describeError(e);
    }
    wipe(encodedKey);
    // If the first write failed, paramsWritten is still false and nothing is removed.
    if (failure && paramsWritten) {
        // Parameters without their key would pass for a finished set-up that can never sync.
        try {
            co_await m_store.remove(paramsEntry);
        } catch (const std::exception &e) {
            // Only logged, so the caller gets the original write error and not this one.
            qCWarning(lcNet).noquote()
                << "E2eeKeySetup.setUp - parameters may be left without their key:" << describeError(e);
        }
    }
    if (failure)
        throw VantiError(*failure);
    qCInfo(lcNet).noquote() << "E2eeKeySetup.setUp - key stored, salt from"
                            << (perUser ? "the user id" : "the random source");
    co_return params;
}

QCoro::Task<void> E2eeKeySetup::reset()
{
    const QString paramsEntry = SecureStore::e2eeParamsEntry();
    const QString keyEntry = SecureStore::e2eeKeyEntry();
    // Parameters first: a key without them counts as not set up.
    co_await m_store.remove(paramsEntry);
    co_await m_store.remove(keyEntry);
    qCInfo(lcNet) << "E2eeKeySetup.reset - parameters and key removed";
}

QCoro::Task<E2eeKeySetup::ParamsState> E2eeKeySetup::loadParams()
{
    const QString paramsEntry = SecureStore::e2eeParamsEntry();
    const std::optional<QString> text = co_await m_store.read(paramsEntry);
    if (!text || text->isEmpty())
        co_return ParamsState::None;
    // Text that is not a JSON object counts as no set-up here, while CloudSyncService::init()
    // throws for it.
    const auto params = json::tryParse(*text);
    if (!params || !params->is_object())
        co_return ParamsState::None;
    if (json::getString(*params, "saltDerivedFrom") != obsoleteSaltMarker())
        co_return ParamsState::Stored;
    qCInfo(lcNet) << "E2eeKeySetup.loadParams - parameters of the obsolete scheme removed";
    // The old key is removed along with its parameters, so a new set-up starts from nothing.
    co_await reset();
    co_return ParamsState::Obsolete;
}

QCoro::Task<QString> E2eeKeySetup::writePasswordFile(QString password)
{
    const QString path = AppPaths::temporaryDir() + QLatin1Char('/') + passwordFileName(Clock::nowMs());
    auto write = worker::run([path, bytes = password.toUtf8()]() mutable {
        QString error;
        const bool written = AtomicFile::write(path, bytes, AtomicFile::ownerOnly(), &error);
        // Wiped before the result is looked at, so the bytes also go when the write failed.
        wipe(bytes);
        if (!written)
            throw VantiError(error.isEmpty() ? QStringLiteral("Cannot write %1").arg(path) : error);
    });
    co_await write;
    co_return path;
}

} // namespace vanti
