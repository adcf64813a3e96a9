/*
 * Seals short texts with CloudCipher and opens them again, then tries to open them with one thing
 * wrong at a time: a flipped bit, another nonce, another key, another algorithm name or malformed
 * base64. The helpers at the top build keys, damage a base64 value and turn a thrown VantiError
 * into a boolean. Each test makes its own cipher, so no state passes from one to the next.
 */
#include "tests/support/TestMain.h"

#include "core/backup/CloudCipher.h"
#include "core/platform/VantiError.h"

using namespace vanti;

namespace {

QByteArray fixedKey(char fill)
{
    return QByteArray(CloudCipher::kKeyBytes, fill);
}

// Replaces one byte of the decoded value and encodes it again.
QString alterByte(const QString &base64, qsizetype at)
{
    // XOR with 1 flips the lowest bit, so the byte is sure to change whatever its value, while the
    // length stays the same. The index must lie inside the decoded bytes; the caller resolves
    // negative positions.
    QByteArray bytes = CloudCipher::decodeBase64(base64);
    bytes[at] = char(bytes[at] ^ 0x01);
    return CloudCipher::encodeBase64(bytes);
}

bool decryptFails(const CloudCipher &cipher, const QString &data, const QString &nonce,
                  const QString &alg, QString *message = nullptr)
{
    // A VantiError counts as a refusal; another exception type leaves this function and fails the
    // test.
    try {
        cipher.decrypt(data, nonce, alg);
        return false;
    } catch (const VantiError &e) {
        if (message)
            *message = e.message();
        return true;
    }
}

} // namespace

class TestCloudCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cipherChars");
        // Empty: the 16-byte tag alone, 24 base64 characters.
        QTest::newRow("empty") << QString() << 24;
        // 5 text bytes plus the 16-byte tag make 21 bytes, or 7 groups of 3, hence 28 base64
        // characters. A count of -1 in the later rows skips this comparison.
        QTest::newRow("ascii") << QStringLiteral("hello") << 28;
        QTest::newRow("chinese and emoji") << QStringLiteral("你好 🌙") << -1;
        QTest::newRow("long") << QString(5000, QLatin1Char('x')) << -1;
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(int, cipherChars);
        const CloudCipher cipher(fixedKey('k'));
        const EncryptedData sealed = cipher.encrypt(text);
        QCOMPARE(sealed.alg, QStringLiteral("AES-256-GCM"));
        QCOMPARE(sealed.nonce.size(), 16);
        QCOMPARE(CloudCipher::decodeBase64(sealed.nonce).size(), 12);
        if (cipherChars >= 0)
            QCOMPARE(sealed.cipher.size(), cipherChars);
        // Sizes count UTF-8 bytes, not QString units: the emoji row has 5 units but 3 + 3 + 1 + 4
        // = 11 bytes, so 27 are expected with the tag.
        QCOMPARE(CloudCipher::decodeBase64(sealed.cipher).size(), text.toUtf8().size() + 16);
        QCOMPARE(cipher.decrypt(sealed.cipher, sealed.nonce, sealed.alg), text);
    }

    void twoEncryptionsDiffer()
    {
        const CloudCipher cipher(fixedKey('k'));
        const EncryptedData a = cipher.encrypt(QStringLiteral("same text"));
        const EncryptedData b = cipher.encrypt(QStringLiteral("same text"));
        // Repeating a nonce under one key breaks GCM, so encrypt() has to pick a fresh one for
        // each call.
        QVERIFY(a.nonce != b.nonce);
        QVERIFY(a.cipher != b.cipher);
    }

    // A known answer: the NIST GCM test case 13 (zero key and nonce, empty text) gives the
    // tag 530f8afbc74536b9a963b4f1c4cb738b.
    void knownAnswer()
    {
        const CloudCipher cipher(QByteArray(32, '\0'));
        // Passing the nonce in makes the result repeatable; encrypt() picks its own and could not
        // be compared with a fixed tag.
        const EncryptedData sealed = cipher.encryptWithNonce({}, QByteArray(12, '\0'));
        QCOMPARE(CloudCipher::decodeBase64(sealed.cipher).toHex(),
                 QByteArray("530f8afbc74536b9a963b4f1c4cb738b"));
    }

    void alteredDataFails_data()
    {
        QTest::addColumn<int>("at"); // byte index; negative counts from the end
        QTest::newRow("first ciphertext byte") << 0;
        QTest::newRow("last ciphertext byte") << 9;
        QTest::newRow("first tag byte") << -16;
        QTest::newRow("last tag byte") << -1;
    }
    void alteredDataFails()
    {
        QFETCH(int, at);
        const CloudCipher cipher(fixedKey('k'));
        const EncryptedData sealed = cipher.encrypt(QStringLiteral("ten bytes!"));
        const qsizetype size = CloudCipher::decodeBase64(sealed.cipher).size();
        // Ten text bytes and the tag give 26 bytes: index 9 is the last ciphertext byte, -16
        // becomes 10, the first tag byte, and -1 becomes 25.
        const QString altered = alterByte(sealed.cipher, at < 0 ? size + at : at);
        QVERIFY(decryptFails(cipher, altered, sealed.nonce, sealed.alg));
        // Another nonce fails as well.
        QVERIFY(decryptFails(cipher, sealed.cipher, alterByte(sealed.nonce, 0), sealed.alg));
    }

    void wrongKeyFails()
    {
        const EncryptedData sealed = CloudCipher(fixedKey('a')).encrypt(QStringLiteral("secret"));
        QVERIFY(decryptFails(CloudCipher(fixedKey('b')), sealed.cipher, sealed.nonce, sealed.alg));
    }

    void otherAlgorithmsRefused_data()
    {
        QTest::addColumn<QString>("alg");
        QTest::newRow("lower case") << QStringLiteral("aes-256-gcm");
        QTest::newRow("other size") << QStringLiteral("AES-128-GCM");
        QTest::newRow("other mode") << QStringLiteral("AES-256-CBC");
        QTest::newRow("empty") << QString();
    }
    void otherAlgorithmsRefused()
    {
        QFETCH(QString, alg);
        const CloudCipher cipher(fixedKey('k'));
        const EncryptedData sealed = cipher.encrypt(QStringLiteral("x"));
        QString message;
        // The sealed value is intact and just its label differs. Without the message, a failed tag
        // would look the same as a refused name.
        QVERIFY(decryptFails(cipher, sealed.cipher, sealed.nonce, alg, &message));
        QCOMPARE(message, QStringLiteral("Unsupported encryption algorithm: ") + alg);
    }

    void badBase64Refused_data()
    {
        QTest::addColumn<QString>("cipherText");
        QTest::newRow("outside the alphabet") << QStringLiteral("abc$def=");
        QTest::newRow("url-safe alphabet") << QStringLiteral("ab-_abcd");
        QTest::newRow("non-latin") << QStringLiteral("我们");
        // Decodes well, but to 3 bytes, fewer than the 16 of the tag.
        QTest::newRow("shorter than a tag") << QStringLiteral("AAAA");
    }
    void badBase64Refused()
    {
        QFETCH(QString, cipherText);
        const CloudCipher cipher(fixedKey('k'));
        const EncryptedData sealed = cipher.encrypt(QStringLiteral("x"));
        QVERIFY(decryptFails(cipher, cipherText, sealed.nonce, sealed.alg));
    }

    void invalidUtf8BecomesReplacement()
    {
        const CloudCipher cipher(fixedKey('k'));
        // The bytes 0xff and 0xfe cannot occur in UTF-8. The tag still matches, so decrypt() has
        // to return a text instead of throwing; how many replacement characters it holds is left
        // open.
        const EncryptedData sealed =
            cipher.encryptWithNonce(QByteArray("ok\xff\xfe"), CloudCipher::generateNonce());
        const QString plain = cipher.decrypt(sealed.cipher, sealed.nonce, sealed.alg);
        QVERIFY(plain.startsWith(QStringLiteral("ok")));
        QVERIFY(plain.contains(QChar(0xFFFD)));
    }

    void keyOfAnotherLengthRefused()
    {
        QVERIFY_THROWS_EXCEPTION(VantiError, CloudCipher(QByteArray(16, 'k')));
    }
};

VANTI_REGISTER_TEST(TestCloudCipher)
#include "tst_cloudcipher.moc"
