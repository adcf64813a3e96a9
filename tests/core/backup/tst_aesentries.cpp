// Encrypted entries checked by their authentication code before anything of them is used:
// archives written byte by byte by the test (CraftedAesZip), each with one kind of damage in one
// entry, read by the reader, the preview and the whole restore.
#include "core/backup/AesEntryReader.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipReader.h"
#include "core/backup/RestoreSelection.h"
#include "core/backup/WinZipAes.h"
#include "core/platform/AppPaths.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/backup/CraftedAesZip.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <openssl/evp.h>

using namespace vanti;

namespace aes_entries {

using Damage = test::CraftedAesEntry::Damage;

const QByteArray kPassword = "s3cret!";
const QString kTarget = QStringLiteral("chats/c1.json");

QByteArray chatFile()
{
    QByteArray messages;
    for (int i = 0; i < 40; ++i)
        messages +=
            QStringLiteral("%1{\"role\":\"user\",\"content\":\"message %2 of the crafted chat\"}")
                .arg(i ? QStringLiteral(",") : QString())
                .arg(i)
                .toUtf8();
    return "{\"id\":\"c1\",\"title\":\"Crafted\",\"messages\":[" + messages + "]}";
}

QByteArray pictureFile()
{
    QByteArray bytes(3000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + 7) & 0xFF);
    return bytes;
}

const QByteArray kIndex = R"({"shared_preferences":{},"files":["chats/c1.json","media/p.png"]})";

// Every file below a folder: relative path -> bytes.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(folder.size() + 1), test::readFile(path));
    }
    return out;
}

// How the extraction with the right password ended: the message of its failure (empty when it
// succeeded), and whether that failure blamed the password.
struct Extraction
{
    QString failure;
    bool passwordBlamed = false;
};
Extraction extract(const QString &archive, const QString &folder)
{
    Extraction out;
    try {
        BackupZipReader::extractToDirectory(archive, folder, QString::fromLatin1(kPassword));
    } catch (const BackupPasswordError &e) {
        out.failure = e.message();
        out.passwordBlamed = true;
    } catch (const VantiError &e) {
        out.failure = e.message();
    }
    return out;
}

// "AE-1 stored", "AE-2 deflated", ...
QString kindOf(int version, bool deflate)
{
    return QStringLiteral("AE-%1 %2")
        .arg(version)
        .arg(deflate ? QStringLiteral("deflated") : QStringLiteral("stored"));
}

struct Case
{
    int version = 2;
    bool deflate = false;
    Damage damage = Damage::None;
    int fieldStrength = 0;
    std::optional<quint64> declaredSize;
    bool targetFirst = false; // before every other entry, so none was read before it
};

} // namespace aes_entries

Q_DECLARE_METATYPE(aes_entries::Case)

class TestAesEntries : public QObject
{
    Q_OBJECT

    using Case = aes_entries::Case;
    using Damage = aes_entries::Damage;

    QTemporaryDir m_dir;
    std::unique_ptr<test::FreshPreferences> m_prefs;
    int m_n = 0;

    QString archiveFor(const Case &c, const QByteArray &password = aes_entries::kPassword)
    {
        test::CraftedAesEntry index{QStringLiteral("index.json"), aes_entries::kIndex, c.version,
                                    true};
        test::CraftedAesEntry target{aes_entries::kTarget, aes_entries::chatFile(), c.version,
                                     c.deflate};
        target.damage = c.damage;
        target.fieldStrength = c.fieldStrength;
        target.declaredSize = c.declaredSize;
        test::CraftedAesEntry picture{QStringLiteral("media/p.png"), aes_entries::pictureFile(),
                                      c.version, false};
        QList<test::CraftedAesEntry> entries{index, target, picture};
        if (c.targetFirst)
            entries = {target, index, picture};
        const QString path = m_dir.filePath(QStringLiteral("crafted-%1.zip").arg(++m_n));
        test::writeCraftedAesArchive(path, entries, password);
        return path;
    }

    // The documents folder of a user who has a chat file where the backup has one.
    QString useDocuments()
    {
        const QString root = m_dir.filePath(QStringLiteral("home-%1").arg(++m_n));
        QDir().mkpath(root);
        qputenv("XDG_DATA_HOME", root.toUtf8());
        PathUtils::init();
        const QString docs = AppPaths::documentsDir();
        test::writeFile(docs + QStringLiteral("/chats/c1.json"),
                        R"({"id":"c1","title":"Mine","messages":[]})");
        test::writeFile(docs + QStringLiteral("/stories/s.json"), R"({"id":"s"})");
        return docs;
    }

private Q_SLOTS:
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    // Each kind of damage in the second entry (the first, the index, took the password), for
    // both versions, stored and deflated: refused as damage of that entry, by name, by the
    // reader, the preview and the restore; the user's documents stay as they were, and nothing
    // stays in the restore's or the preview's folder. A sound entry comes back byte for byte.
    void damageIsToldByEntry_data()
    {
        QTest::addColumn<Case>("kase");
        QTest::addColumn<QString>("why"); // empty: restored
        const QString code = QStringLiteral("the authentication code does not match");
        const QString verifier = QStringLiteral(
            "its password check does not match, though other entries take the same password");
        for (const int version : {1, 2}) {
            for (const bool deflate : {false, true}) {
                const QString kind = aes_entries::kindOf(version, deflate) + QStringLiteral(", ");
                const auto row = [&](const char *name, Case c, const QString &why) {
                    c.version = version;
                    c.deflate = deflate;
                    QTest::newRow(qPrintable(kind + QLatin1String(name))) << c << why;
                };
                row("sound", {}, QString());
                row("one code byte flipped", {.damage = Damage::CodeByte}, code);
                row("one data byte flipped, CRC mended", {.damage = Damage::DataByteCrcMended},
                    code);
                row("verifier damaged after other entries read", {.damage = Damage::Verifier},
                    verifier);
                row("verifier damaged in the first entry",
                    {.damage = Damage::Verifier, .targetFirst = true}, verifier);
                // AES-128 said, AES-256 used: the salt read is too short, and the check fails.
                row("strength in the AES field lies", {.fieldStrength = 1}, verifier);
                row("shorter than its framing", {.damage = Damage::CutShort},
                    QStringLiteral("the encrypted data is cut short"));
                row("declares 3 GB", {.declaredSize = 3'000'000'000ull},
                    QStringLiteral("it is smaller than it declares"));
                row("declares a byte less than it holds",
                    {.declaredSize = quint64(aes_entries::chatFile().size() - 1)},
                    QStringLiteral("it is larger than it declares"));
                if (version == 1)
                    row("CRC wrong, code right", {.damage = Damage::CrcWrong},
                        QStringLiteral("its CRC does not match"));
            }
        }
    }
    void damageIsToldByEntry()
    {
        QFETCH(Case, kase);
        QFETCH(QString, why);
        const QString archive = archiveFor(kase);
        const QString expected = why.isEmpty()
                                     ? QString()
                                     : QStringLiteral("The backup file is damaged: ") +
                                           aes_entries::kTarget + QStringLiteral(": ") + why;

        // The reader.
        const QString folder = m_dir.filePath(QStringLiteral("out-%1").arg(++m_n));
        const aes_entries::Extraction extraction = aes_entries::extract(archive, folder);
        QVERIFY2(!extraction.passwordBlamed, qPrintable(extraction.failure));
        const QString failure = extraction.failure;
        QCOMPARE(failure, expected);
        if (why.isEmpty()) {
            QCOMPARE(test::readFile(folder + QLatin1Char('/') + aes_entries::kTarget),
                     aes_entries::chatFile());
            // The test's archive is one that 7-Zip reads as sound too.
            QCOMPARE(
                test::run7z({QStringLiteral("t"),
                             QStringLiteral("-p") + QString::fromLatin1(aes_entries::kPassword),
                             archive}),
                0);
        } else {
            QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + aes_entries::kTarget));
        }

        // The preview and the restore, as the backup page runs them.
        const QString docs = useDocuments();
        const QMap<QString, QByteArray> before = aes_entries::filesBelow(docs);
        StorageService storage;
        BackupService service(storage);
        QString previewFailure;
        try {
            const Record preview = test::wait(
                service.getBackupPreview(archive, QString::fromLatin1(aes_entries::kPassword)));
            QCOMPARE(preview["chats"].size(), size_t(1));
        } catch (const VantiError &e) {
            previewFailure = e.message();
        }
        QCOMPARE(previewFailure, expected);
        QVERIFY(!QFileInfo::exists(AppPaths::temporaryDir() + QStringLiteral("/preview")));

        const BackupService::RestoreResult result = test::wait(service.restoreBackupSelective(
            archive, RestoreSelection::defaultOptions(), Record::object(),
            QString::fromLatin1(aes_entries::kPassword)));
        QCOMPARE(result.error, expected);
        QCOMPARE(result.ok, why.isEmpty());
        QVERIFY(!QFileInfo::exists(AppPaths::temporaryDir() + QStringLiteral("/restore")));
        if (why.isEmpty()) {
            // Merged by id into the user's chat file.
            QVERIFY(aes_entries::filesBelow(docs).value(aes_entries::kTarget) !=
                    before.value(aes_entries::kTarget));
        } else {
            QCOMPARE(aes_entries::filesBelow(docs), before);
        }
    }

    // An entry past what is read into memory is read twice (the code first, then the data):
    // sound, it comes back whole; damaged, it is refused by name and nothing of it stays.
    void largeEntriesCheckedBeforeUse_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("deflate");
        QTest::addColumn<int>("damage");
        for (const int version : {1, 2}) {
            for (const bool deflate : {false, true}) {
                const QString kind = aes_entries::kindOf(version, deflate);
                QTest::newRow(qPrintable(kind + QStringLiteral(", sound")))
                    << version << deflate << int(Damage::None);
                QTest::newRow(qPrintable(kind + QStringLiteral(", code flipped")))
                    << version << deflate << int(Damage::CodeByte);
                QTest::newRow(qPrintable(kind + QStringLiteral(", data flipped")))
                    << version << deflate << int(Damage::DataByteCrcMended);
            }
        }
    }
    void largeEntriesCheckedBeforeUse()
    {
        QFETCH(int, version);
        QFETCH(bool, deflate);
        QFETCH(int, damage);
        // Random bytes: deflated, they take about as much room as stored.
        QByteArray data(qsizetype(AesEntryReader::kHeldBytes) + 4096, Qt::Uninitialized);
        quint32 x = 12345;
        for (char &c : data) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        test::CraftedAesEntry index{QStringLiteral("index.json"), aes_entries::kIndex, version,
                                    true};
        test::CraftedAesEntry big{QStringLiteral("media/big.png"), data, version, deflate};
        big.damage = Damage(damage);
        const QString archive = m_dir.filePath(QStringLiteral("large-%1.zip").arg(++m_n));
        test::writeCraftedAesArchive(archive, {index, big}, aes_entries::kPassword);
        const QString folder = m_dir.filePath(QStringLiteral("out-%1").arg(++m_n));
        const QString failure = aes_entries::extract(archive, folder).failure;
        if (Damage(damage) == Damage::None) {
            QCOMPARE(failure, QString());
            QVERIFY(test::readFile(folder + QStringLiteral("/media/big.png")) == data);
        } else {
            QCOMPARE(failure, QStringLiteral("The backup file is damaged: media/big.png: the "
                                             "authentication code does not match"));
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/media/big.png")));
        }
    }

    // Keys as the standard derives them (PBKDF2-HMAC-SHA1, 1000 rounds), for every strength and
    // for passwords around the HMAC block (a longer one is hashed first).
    void keysAsTheStandardDerivesThem_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("strength");
        for (const int length : {0, 1, 7, 63, 64, 65, 200}) {
            QByteArray password(length, Qt::Uninitialized);
            for (int i = 0; i < length; ++i)
                password[i] = char(33 + (i * 7) % 90);
            for (const int strength : {1, 2, 3})
                QTest::addRow("%d bytes, strength %d", length, strength) << password << strength;
        }
    }
    void keysAsTheStandardDerivesThem()
    {
        QFETCH(QByteArray, password);
        QFETCH(int, strength);
        const int keyBytes = winzip_aes::keyBytes(strength);
        const QByteArray salt =
            QByteArray("0123456789abcdef").left(winzip_aes::saltBytes(strength));
        QByteArray expected(2 * keyBytes + winzip_aes::kVerifierBytes, Qt::Uninitialized);
        QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                  reinterpret_cast<const unsigned char *>(salt.constData()),
                                  int(salt.size()), 1000, EVP_sha1(), int(expected.size()),
                                  reinterpret_cast<unsigned char *>(expected.data())) == 1);
        const auto bytes = [](const unsigned char *at, int size) {
            return QByteArray(reinterpret_cast<const char *>(at), size);
        };
        // Both ways of running the blocks: side by side on the SHA extensions where the
        // processor has them, and one by one.
        const winzip_aes::PasswordKey key(password);
        for (const auto sha1 : {winzip_aes::Keys::Sha1::Best, winzip_aes::Keys::Sha1::Portable}) {
            const winzip_aes::Keys keys(key, salt, keyBytes, sha1);
            QCOMPARE(bytes(keys.aesKey(), keyBytes), expected.left(keyBytes));
            QCOMPARE(bytes(keys.macKey(), keyBytes), expected.mid(keyBytes, keyBytes));
            QCOMPARE(keys.verifier(), expected.right(winzip_aes::kVerifierBytes));
        }
    }

    // Only a password that no entry takes is blamed on the password; a right one opens all.
    void passwordBlamedOnlyWhenNoEntryTakesIt_data()
    {
        QTest::addColumn<Case>("kase");
        QTest::addColumn<QByteArray>("madeWith");
        QTest::addColumn<bool>("blamed");
        QTest::newRow("wrong password") << Case{} << QByteArray("other") << true;
        QTest::newRow("wrong password, AE-1 deflated")
            << Case{.version = 1, .deflate = true} << QByteArray("other") << true;
        QTest::newRow("right password") << Case{} << aes_entries::kPassword << false;
    }
    void passwordBlamedOnlyWhenNoEntryTakesIt()
    {
        QFETCH(Case, kase);
        QFETCH(QByteArray, madeWith);
        QFETCH(bool, blamed);
        const QString archive = archiveFor(kase, madeWith);
        const QString folder = m_dir.filePath(QStringLiteral("out-%1").arg(++m_n));
        const aes_entries::Extraction extraction = aes_entries::extract(archive, folder);
        QCOMPARE(extraction.passwordBlamed, blamed);
        if (blamed)
            QCOMPARE(extraction.failure, QStringLiteral("Incorrect backup password."));
        else
            QCOMPARE(extraction.failure, QString());
        QCOMPARE(aes_entries::filesBelow(folder).isEmpty(), blamed);
    }
};

VANTI_REGISTER_TEST(TestAesEntries)
#include "tst_aesentries.moc"
