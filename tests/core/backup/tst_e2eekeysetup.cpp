// Runs on a private session bus with an unlocked keyring of its own
// (tests/support/with-secret-service): one row of the key set-up goes through the real store.
#include "tests/support/CoroWait.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemorySecureStore.h"
#include "tests/support/TestMain.h"

#include "core/backup/CloudCipher.h"
#include "core/backup/CloudSyncService.h"
#include "core/backup/E2eeKeySetup.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <sys/stat.h>

using namespace vanti;
using vanti::test::MemorySecureStore;

namespace {

// Umlauts and a CJK character make the encoding count: these 11 characters are 15 bytes in UTF-8,
// and the derivation has to see exactly those bytes.
const QString kPassword = QStringLiteral("pässwörd 密 "); // the trailing blank belongs to it
const QString kUserId = QStringLiteral("42");

// The fixture's three lines: password, salt and derived key, in hex.
QList<QByteArray> fixtureLines()
{
    QFile file(test::fixturePath(QStringLiteral("cloud/pbkdf2_200000.txt")));
    // An unreadable fixture gives an empty list. Callers therefore check for three entries before
    // they index, or use value(), which returns an empty array when out of range.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << QByteArray::fromHex(line);
    return lines;
}

// Lists the names in iteration order, so that a comparison covers the order of the members as well
// as their presence.
QStringList memberOrder(const Record &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << toQ(it.key());
    return keys;
}

// A real keyring entry set of its own per use, removed again when done.
struct KeyringStore
{
    SecureStore store{QStringLiteral("vanti-test-") + newUuid()};
    // A failed QCOMPARE returns from the test function early; the destructor still runs then and
    // empties the keyring. The list has to name each entry that a test can write.
    ~KeyringStore()
    {
        for (const char *entry : {"cloud_key", "e2ee_params", "e2ee_key"})
            test::wait(store.remove(QString::fromLatin1(entry)));
    }
};

} // namespace

// Runs the key set-up against several kinds of SecureStore: one in memory, the one of the fake
// cloud service, and a real keyring. The in-memory store also records its calls and can refuse
// chosen entries, which is how the order of writes and removals and the behaviour on failure
// become visible.
class TestE2eeKeySetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void pbkdf2KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expected");
        // RFC 7914, section 11.
        QTest::newRow("rfc 7914, 1 iteration") << QByteArray("passwd") << QByteArray("salt") << 1
            << QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                   "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
        QTest::newRow("rfc 7914, 80000 iterations") << QByteArray("Password") << QByteArray("NaCl") << 80000
            << QByteArray::fromHex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                   "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
        const QList<QByteArray> fixture = fixtureLines();
        QCOMPARE(fixture.size(), 3);
        // The count comes from the production constant while the expected key was made with 200000
        // rounds, so changing kIterations makes this row fail.
        QTest::newRow("200000 iterations, made with openssl") << fixture[0] << fixture[1]
            << E2eeKeySetup::kIterations << fixture[2];
    }
    void pbkdf2KnownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, expected);
        // The expected value sets the output length. The RFC rows ask for 64 bytes, two SHA-256
        // blocks, and so also cover the joining of blocks, which a 32-byte key would never reach.
        QCOMPARE(E2eeKeySetup::pbkdf2HmacSha256(password, salt, iterations, int(expected.size())).toHex(),
                 expected.toHex());
    }

    void userSaltIsTheDigestOfTheUserIdAndLabel()
    {
        const QList<QByteArray> fixture = fixtureLines();
        QCOMPARE(fixture.size(), 3);
        QCOMPARE(E2eeKeySetup::userSalt(kUserId).toHex(), fixture[1].toHex());
        // Ties the fixture's password line to kPassword. Without this, the key comparison in
        // keySetup() could fail merely because the two had drifted apart.
        QCOMPARE(kPassword.toUtf8().toHex(), fixture[0].toHex());
    }

    void keySetup_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<QString>("cloudKey"); // null: absent
        QTest::addColumn<bool>("perUser");
        QTest::newRow("CloudKey stored") << false << QStringLiteral("ck-1") << true;
        QTest::newRow("CloudKey stored, real keyring") << true << QStringLiteral("ck-1") << true;
        QTest::newRow("no CloudKey") << false << QString() << false;
        // A null QString is not written at all, whereas this one is stored as an empty entry. Both
        // must lead to a random salt.
        QTest::newRow("empty CloudKey") << false << QStringLiteral("") << false;
    }
    void keySetup()
    {
        QFETCH(bool, keyring);
        QFETCH(QString, cloudKey);
        QFETCH(bool, perUser);
        MemorySecureStore memory;
        // Built just for the keyring row, so the other rows don't touch the session bus. It must
        // outlive the reference taken below.
        std::optional<KeyringStore> real;
        if (keyring)
            real.emplace();
        SecureStore &store = keyring ? real->store : memory;
        if (!cloudKey.isNull())
            test::wait(store.write(QStringLiteral("cloud_key"), cloudKey));

        // A time with microseconds: QDateTime alone would drop them.
        const qint64 micros = 1'717'243'200'123'456;
        Clock::setSource([&] { return micros; });
        E2eeKeySetup setup(store);
        const Record first = test::wait(setup.setUp(kPassword, kUserId));
        // Has to be read before the second setUp() below, which writes the same entry.
        const QString firstKey = *test::wait(store.read(QStringLiteral("e2ee_key")));
        // The stored text is exactly the dump of the returned record, so a caller holds the same
        // parameters that a later load will find.
        QCOMPARE(*test::wait(store.read(QStringLiteral("e2ee_params"))), json::dumpQ(first));

        QCOMPARE(memberOrder(first), (QStringList{"alg", "kdf", "salt", "iterations", "keyLength",
                                                  "nonceSize", "createdAt", "keyId", "keyCheck",
                                                  "saltDerivedFrom"}));
        QCOMPARE(first["alg"], Record("AES-256-GCM"));
        QCOMPARE(first["kdf"], Record("PBKDF2-HMAC-SHA256"));
        QCOMPARE(first["iterations"], Record(200000));
        QCOMPARE(first["keyLength"], Record(32));
        QCOMPARE(first["nonceSize"], Record(12));
        QCOMPARE(json::getString(first, "createdAt"), isotime::formatMicros(micros));
        // The line above uses the same formatter for both sides in effect; this one checks the
        // digits independently, and that no zone suffix follows them.
        QVERIFY(json::getString(first, "createdAt").endsWith(QLatin1String(".123456")));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$"))
                    .match(json::getString(first, "keyId")).hasMatch());
        const QByteArray key = CloudCipher::decodeBase64(firstKey);
        QCOMPARE(key.size(), 32);
        // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups,
        // hence 44 characters including the padding.
        QCOMPARE(firstKey.size(), 44);
        // The check value is the digest of the 32 raw key bytes, not of the Base64 text that the
        // store holds.
        QCOMPARE(json::getString(first, "keyCheck"),
                 CloudCipher::encodeBase64(QCryptographicHash::hash(key, QCryptographicHash::Sha256)));
        QCOMPARE(CloudCipher::decodeBase64(json::getString(first, "salt")).size(), 16);
        // The key works as the sync client uses it.
        const CloudCipher cipher(key);
        const EncryptedData sealed = cipher.encrypt(QStringLiteral("hello"));
        QCOMPARE(cipher.decrypt(sealed.cipher, sealed.nonce, sealed.alg), QStringLiteral("hello"));

        const Record second = test::wait(setup.setUp(kPassword, kUserId));
        const QString secondKey = *test::wait(store.read(QStringLiteral("e2ee_key")));
        // Holds in the per-user rows too, where both runs derive the same key, so the id can't be
        // a function of the key alone.
        QVERIFY(first["keyId"] != second["keyId"]);
        if (perUser) {
            QCOMPARE(first["saltDerivedFrom"], Record("user_id#lumex-r8qa-z5"));
            // With a non-empty cloud key the salt depends on the user id, so repeating the set-up
            // with the same password gives the same key and earlier data stays readable.
            QCOMPARE(second["salt"], first["salt"]);
            QCOMPARE(secondKey, firstKey);
            // The same key as a derivation made apart from this code.
            QCOMPARE(key.toHex(), fixtureLines().value(2).toHex());
        } else {
            QCOMPARE(first["saltDerivedFrom"], Record("random"));
            // A random salt is drawn anew on each run, so the same password leads to another key,
            // and data sealed under the first can't be opened with the second.
            QVERIFY(second["salt"] != first["salt"]);
            QVERIFY(secondKey != firstKey);
        }
    }

    void setUpNeedsPasswordAndUser_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userId");
        QTest::newRow("no password") << QString() << kUserId;
        QTest::newRow("empty password") << QStringLiteral("") << kUserId;
        QTest::newRow("no user id") << kPassword << QStringLiteral("");
    }
    void setUpNeedsPasswordAndUser()
    {
        QFETCH(QString, password);
        QFETCH(QString, userId);
        MemorySecureStore store;
        store.entries.insert(QStringLiteral("cloud_key"), QStringLiteral("ck"));
        E2eeKeySetup setup(store);
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(setup.setUp(password, userId)));
        // The refusal must come before the first write: the entry that was there beforehand is
        // still the single one.
        QCOMPARE(store.entries.keys(), QStringList{QStringLiteral("cloud_key")});
    }

    // The two entries are written together or not at all.
    void refusedWriteLeavesNothing_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QStringList>("writes");
        // The parameters are written first. When that fails, the key is never attempted and there
        // is nothing to take back.
        QTest::newRow("params refused") << QStringLiteral("e2ee_params")
                                        << QStringList{"write e2ee_params"};
        // Here the parameters are already stored when the key is refused, so they are removed
        // again. The refused write still shows up in the list, because the store records attempts.
        QTest::newRow("key refused") << QStringLiteral("e2ee_key")
                                     << QStringList{"write e2ee_params", "write e2ee_key", "remove e2ee_params"};
    }
    void refusedWriteLeavesNothing()
    {
        QFETCH(QString, refused);
        QFETCH(QStringList, writes);
        MemorySecureStore store;
        store.entries.insert(QStringLiteral("cloud_key"), QStringLiteral("ck"));
        store.refused.insert(refused);
        E2eeKeySetup setup(store);
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(setup.setUp(kPassword, kUserId)));
        QCOMPARE(store.entries.keys(), QStringList{QStringLiteral("cloud_key")});
        // Reads are filtered out, so setUp() may look up entries in whatever way it likes; the
        // order of changes is what is fixed.
        QCOMPARE(store.calls.filter(QRegularExpression(QStringLiteral("^(write|remove) "))), writes);
    }

    void resetRemovesParamsThenKey()
    {
        MemorySecureStore store;
        E2eeKeySetup setup(store);
        test::wait(setup.setUp(kPassword, kUserId));
        // Drops the calls made by setUp(), leaving those of reset() for the exact comparison
        // below.
        store.calls.clear();
        test::wait(setup.reset());
        QVERIFY(store.entries.isEmpty());
        QCOMPARE(store.calls, (QStringList{"remove e2ee_params", "remove e2ee_key"}));

        // A store that keeps the parameters keeps the key as well.
        test::wait(setup.setUp(kPassword, kUserId));
        // A refused entry can't be removed either. As the parameters go first, reset() throws
        // before it reaches the key, and the pair stays whole.
        store.refused.insert(QStringLiteral("e2ee_params"));
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(setup.reset()));
        QVERIFY(store.entries.contains(QStringLiteral("e2ee_key")));
    }

    void loadParams_data()
    {
        QTest::addColumn<QString>("params"); // null: absent
        // The enum travels as an int, which a test data column can hold without registering the
        // type.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("removed");
        using S = E2eeKeySetup::ParamsState;
        QTest::newRow("absent") << QString() << int(S::None) << false;
        QTest::newRow("empty") << QStringLiteral("") << int(S::None) << false;
        QTest::newRow("not JSON") << QStringLiteral("{oops") << int(S::None) << false;
        QTest::newRow("a list") << QStringLiteral("[1]") << int(S::None) << false;
        // Valid JSON that contains the obsolete marker's text, but as a bare string: the marker
        // counts only as a member of an object, so nothing is removed.
        QTest::newRow("a text") << QStringLiteral("\"cloud_key#lumex-r8qa-z5\"") << int(S::None) << false;
        QTest::newRow("current marker") << QStringLiteral("{\"saltDerivedFrom\":\"user_id#lumex-r8qa-z5\"}")
                                        << int(S::Stored) << false;
        QTest::newRow("random") << QStringLiteral("{\"saltDerivedFrom\":\"random\"}") << int(S::Stored) << false;
        QTest::newRow("no marker") << QStringLiteral("{}") << int(S::Stored) << false;
        // The one state in which loading changes the store: parameters and key are both dropped,
        // so a new set-up is needed.
        QTest::newRow("obsolete marker") << QStringLiteral("{\"saltDerivedFrom\":\"cloud_key#lumex-r8qa-z5\"}")
                                         << int(S::Obsolete) << true;
    }
    void loadParams()
    {
        QFETCH(QString, params);
        QFETCH(int, state);
        QFETCH(bool, removed);
        MemorySecureStore store;
        // A key is present in all rows, so a row that expects no parameters also proves that
        // loading doesn't delete the key along the way.
        store.entries.insert(QStringLiteral("e2ee_key"), CloudCipher::encodeBase64(QByteArray(32, 'k')));
        if (!params.isNull())
            store.entries.insert(QStringLiteral("e2ee_params"), params);
        const auto before = store.entries;
        QCOMPARE(int(test::wait(E2eeKeySetup(store).loadParams())), state);
        if (removed) {
            QVERIFY(store.entries.isEmpty());
            QCOMPARE(store.calls.filter(QStringLiteral("remove")),
                     (QStringList{"remove e2ee_params", "remove e2ee_key"}));
        } else {
            QCOMPARE(store.entries, before);
        }
    }

    void passwordFileHoldsExactlyThePassword()
    {
        const qint64 ms = 1'717'243'200'123;
        // The clock counts in microseconds while the file name carries milliseconds: 1717243200123
        // goes in as 1717243200123000 and must come out in the name undivided by anything but
        // 1000.
        Clock::setSource([&] { return ms * 1000; });
        const QString path = test::wait(E2eeKeySetup::writePasswordFile(kPassword));
        const QFileInfo info(path);
        QCOMPARE(info.fileName(), QStringLiteral("vanti_e2ee_password_1717243200123.txt"));
        QCOMPARE(info.absolutePath(), QFileInfo(AppPaths::temporaryDir()).absoluteFilePath());
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask keeps the set-id and sticky bits along with the permissions, so the file must
        // be readable and writable by its owner and carry no other bit.
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared as bytes: the trailing blank must survive, and no newline may be added.
        QCOMPARE(file.readAll(), kPassword.toUtf8());
    }

    // Every line that a key set-up, an upload and a download log, at every level.
    void logsHoldNoSecret()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*=true"));
        test::LogCapture capture;
        test::FakeCloudService cloud;
        cloud.configure();
        E2eeKeySetup setup(cloud.store);
        // Replaces the key in the cloud's store before the client is initialised, so the client
        // works with the derived key and not with the one the service seals its own entries with.
        test::wait(setup.setUp(kPassword, kUserId));
        test::wait(setup.loadParams());
        const QString storedKey = cloud.store.entries.value(QStringLiteral("e2ee_key"));
        const QByteArray key = CloudCipher::decodeBase64(storedKey);

        const QString content = QStringLiteral("the secret plan");
        CloudSyncService client(cloud.store);
        test::wait(client.init());
        QVERIFY(client.isConfigured());
        const Record message{{"id", "1"}, {"role", "user"}, {"content", toStd(content)},
                             {"timestamp", "2024-05-01T10:00:00.000"}};
        QCOMPARE(test::wait(client.syncMessages(QStringLiteral("c1"), {message})), 1);
        const EncryptedData sealed = CloudCipher(key).encrypt(content);
        Record good{{"id", "m1"}, {"role", "user"}, {"content_cipher", toStd(sealed.cipher)},
                    {"nonce", toStd(sealed.nonce)}, {"alg", "AES-256-GCM"},
                    {"timestamp", "2024-05-01T10:00:00.000"}};
        // Under the service's own key: fails to decrypt, and is logged.
        const Record foreign = cloud.sealedEntry("m2", "user", content, "2024-05-01T10:00:01.000");
        cloud.serveMessages(QStringLiteral("c1"), {good, foreign});
        // One of the two served messages comes back: the entry that can't be decrypted is left out
        // without failing the whole download.
        QCOMPARE(test::wait(client.downloadMessages(QStringLiteral("c1"))).size(), 1);
        // The service now expects another key than the client sends. The download gives an empty
        // list instead of throwing, and its log lines on this path are captured too.
        cloud.cloudKey = QStringLiteral("refused");
        QCOMPARE(test::wait(client.downloadMessages(QStringLiteral("c1"))).size(), 0);
        QLoggingCategory::setFilterRules(QString());

        const QStringList lines = capture.lines();
        // Guards against an empty capture, with which the search below would pass without having
        // looked at anything.
        QVERIFY(lines.size() >= 4);
        // The key is searched for in both Base64 and hex, and the password also without its
        // trailing blank, since a log line could hold any of these forms.
        const QStringList secrets{QString::fromLatin1(test::FakeCloudService::kCloudKey), storedKey,
                                  QString::fromLatin1(key.toHex()), kPassword, kPassword.trimmed(),
                                  content};
        for (const QString &line : lines)
            for (const QString &secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("logged: ") + line));
    }
};

VANTI_REGISTER_TEST(TestE2eeKeySetup)
#include "tst_e2eekeysetup.moc"
