#include "core/backup/BackupZipReader.h"
#include "core/backup/BackupZipWriter.h"
#include "core/platform/VantiError.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <zlib.h>

using namespace vanti;

namespace {

const QDateTime kTime(QDate(2024, 3, 1), QTime(10, 20, 30));

QMap<QString, QByteArray> sampleEntries()
{
    QByteArray random(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char &c : random)
        c = char(generator.generate() & 0xFF);
    return {
        {QStringLiteral("index.json"), QByteArray("{\"files\":[]}")},
        {QStringLiteral("chats/c1/history/1.json"), QByteArray(200000, 'a')},
        {QStringLiteral("media/random.png"), random},
        {QStringLiteral("stories/故事.json"), QStringLiteral("{\"title\":\"旅行\"}").toUtf8()},
        {QStringLiteral("memories/one.json"), QByteArray("[1]")},
    };
}

QString writeSample(const QString &path, const QString &password, bool zip64 = false)
{
    BackupZipWriter writer(path, password, kTime, BackupZipWriter::Options{zip64});
    const auto entries = sampleEntries();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        writer.addData(it.key(), it.value());
    writer.finish();
    return path;
}

// The files below a folder: relative path -> bytes.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(folder.size() + 1), test::readFile(path));
    }
    return out;
}

int run7z(const QStringList &arguments)
{
    return test::run7z(arguments);
}

// Every character a new backup's password may hold: printable ASCII, the space included.
QString printableAscii()
{
    QString out;
    for (char16_t c = 0x20; c <= 0x7E; ++c)
        out.append(QChar(c));
    return out;
}

QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const VantiError &e) {
        return e.message();
    }
    return {};
}

quint16 le16(const QByteArray &b, qsizetype at)
{
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

quint32 le32(const QByteArray &b, qsizetype at)
{
    return quint32(le16(b, at)) | (quint32(le16(b, at + 2)) << 16);
}

// One header's fields as the bytes of the archive hold them.
struct Header
{
    quint32 signature = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 externalAttributes = 0;
    quint16 madeBy = 0;
    quint32 localOffset = 0;
    QByteArray name;
    QByteArray extra;
};

// The central directory's headers and, for each, its local header.
QList<std::pair<Header, Header>> headersOf(const QByteArray &archive)
{
    const qsizetype end = archive.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const quint16 count = le16(archive, end + 10);
    qsizetype at = le32(archive, end + 16);
    QList<std::pair<Header, Header>> out;
    for (int i = 0; i < count; ++i) {
        Header c;
        c.signature = le32(archive, at);
        c.madeBy = le16(archive, at + 4);
        c.flags = le16(archive, at + 8);
        c.method = le16(archive, at + 10);
        c.crc = le32(archive, at + 16);
        c.compressedSize = le32(archive, at + 20);
        c.size = le32(archive, at + 24);
        const quint16 nameLength = le16(archive, at + 28);
        const quint16 extraLength = le16(archive, at + 30);
        const quint16 commentLength = le16(archive, at + 32);
        c.externalAttributes = le32(archive, at + 38);
        c.localOffset = le32(archive, at + 42);
        c.name = archive.mid(at + 46, nameLength);
        c.extra = archive.mid(at + 46 + nameLength, extraLength);
        at += 46 + nameLength + extraLength + commentLength;

        Header l;
        const qsizetype lo = c.localOffset;
        l.signature = le32(archive, lo);
        l.flags = le16(archive, lo + 6);
        l.method = le16(archive, lo + 8);
        l.crc = le32(archive, lo + 14);
        l.compressedSize = le32(archive, lo + 18);
        l.size = le32(archive, lo + 22);
        const quint16 localName = le16(archive, lo + 26);
        l.name = archive.mid(lo + 30, localName);
        l.extra = archive.mid(lo + 30 + localName, le16(archive, lo + 28));
        out.append({c, l});
    }
    return out;
}

// The data of the extra field with this id, or nothing.
std::optional<QByteArray> extraField(const QByteArray &extra, quint16 id)
{
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 fieldId = le16(extra, at);
        const quint16 size = le16(extra, at + 2);
        if (fieldId == id)
            return extra.mid(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}

// Text of words in a random order: it compresses as text does, and back-references reach across
// the places where the writer cuts an entry into blocks.
QByteArray wordsText(qsizetype size, quint32 seed)
{
    static const char *const words[] = {"moon ",  "river ", "tea ", "window ", "garden ",
                                        "light ", "story ", "she ", "asked ",  "why "};
    QRandomGenerator generator(seed);
    QByteArray out;
    out.reserve(size + 8);
    while (out.size() < size)
        out += words[generator.bounded(10)];
    out.truncate(size);
    return out;
}

} // namespace

class TestBackupZip : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    // Entries read back whole by libzip (through the app's reader) and by 7z, plain and
    // encrypted, with ZIP64 fields forced on or not.
    void readBackByLibzipAnd7z_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("zip64");
        QTest::newRow("plain") << QString() << false;
        QTest::newRow("aes") << QStringLiteral("s3cret!") << false;
        QTest::newRow("plain zip64") << QString() << true;
        QTest::newRow("aes zip64") << QStringLiteral("s3cret!") << true;
        // Every character a new backup's password may hold opens it in 7z too.
        QTest::newRow("aes, every printable ASCII character") << printableAscii() << false;
    }
    void readBackByLibzipAnd7z()
    {
        QFETCH(QString, password);
        QFETCH(bool, zip64);
        const QString archive = writeSample(path(QStringLiteral("a.zip")), password, zip64);
        const auto expected = sampleEntries();

        QCOMPARE(test::readArchive(archive, password), expected);

        const QString mine = path(QStringLiteral("mine"));
        BackupZipReader::extractToDirectory(archive, mine, password);
        QCOMPARE(filesBelow(mine), expected);

        const QString by7z = path(QStringLiteral("by7z"));
        QCOMPARE(run7z({QStringLiteral("x"), QStringLiteral("-y"),
                        QStringLiteral("-p") + (password.isEmpty() ? QStringLiteral("x") : password),
                        QStringLiteral("-o") + by7z, archive}),
                 0);
        QCOMPARE(filesBelow(by7z), expected);
        QCOMPARE(run7z({QStringLiteral("t"), QStringLiteral("-p") + password, archive}), 0);
    }

    // Files cut into blocks at and around the block size, text and pictures, more entries than
    // are deflated at once: every entry comes back whole, in the order added, and 7z tests the
    // archive clean.
    void blocksComeBackInOrder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("aes") << QStringLiteral("s3cret!");
    }
    void blocksComeBackInOrder()
    {
        QFETCH(QString, password);
        constexpr qsizetype kBlock = 256 * 1024;
        const QList<qsizetype> sizes{0, 1, kBlock - 1, kBlock, kBlock + 1, 4 * kBlock + 3};
        QList<std::pair<QString, QByteArray>> added;
        int n = 0;
        for (int round = 0; round < 3; ++round) {
            for (qsizetype size : sizes) {
                for (const char *suffix : {".json", ".png"}) {
                    const QString name =
                        QStringLiteral("f/%1-%2%3").arg(n).arg(size).arg(QLatin1String(suffix));
                    added.append({name, wordsText(size, quint32(++n))});
                }
            }
        }
        const QString sources = path(QStringLiteral("sources"));
        const QString archive = path(QStringLiteral("blocks.zip"));
        {
            BackupZipWriter writer(archive, password, kTime);
            for (const auto &[name, bytes] : added) {
                const QString source = sources + QLatin1Char('/') + name;
                test::writeFile(source, bytes);
                writer.addFile(name, source);
            }
            writer.finish();
        }
        QMap<QString, QByteArray> expected;
        QList<QByteArray> order;
        for (const auto &[name, bytes] : added) {
            expected.insert(name, bytes);
            order.append(name.toUtf8());
        }
        QCOMPARE(test::readArchive(archive, password), expected);
        QList<QByteArray> written;
        for (const auto &[central, local] : headersOf(test::readFile(archive)))
            written.append(central.name);
        QCOMPARE(written, order);
        QCOMPARE(run7z({QStringLiteral("t"), QStringLiteral("-p") + password, archive}), 0);
    }

    // An entry that fits in one block is deflated exactly as zlib deflates it whole: at the
    // fastest level for pictures and other compressed formats, at the default level otherwise.
    void levelsByKindOfFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("level");
        QTest::newRow("json") << QStringLiteral("chats/a.json") << int(Z_DEFAULT_COMPRESSION);
        QTest::newRow("text") << QStringLiteral("vectorBook/b.txt") << int(Z_DEFAULT_COMPRESSION);
        QTest::newRow("png") << QStringLiteral("media/c.png") << int(Z_BEST_SPEED);
        QTest::newRow("jpeg, capitals") << QStringLiteral("media/d.JPEG") << int(Z_BEST_SPEED);
        QTest::newRow("mp4") << QStringLiteral("media/e.mp4") << int(Z_BEST_SPEED);
    }
    void levelsByKindOfFile()
    {
        QFETCH(QString, name);
        QFETCH(int, level);
        const QByteArray bytes = wordsText(150000, 3);
        QVERIFY(test::rawDeflate(bytes, Z_BEST_SPEED) !=
                test::rawDeflate(bytes, Z_DEFAULT_COMPRESSION));
        const QString archive = path(QStringLiteral("levels.zip"));
        {
            BackupZipWriter writer(archive, QString(), kTime);
            writer.addData(name, bytes);
            writer.finish();
        }
        const QByteArray file = test::readFile(archive);
        const auto headers = headersOf(file);
        QCOMPARE(headers.size(), 1);
        const auto &[central, local] = headers.front();
        const qsizetype data =
            qsizetype(central.localOffset) + 30 + local.name.size() + local.extra.size();
        QCOMPARE(file.mid(data, central.compressedSize), test::rawDeflate(bytes, level));
    }

    // A picture that does not shrink (random bytes, as a photo nearly is) is stored block by
    // block instead of deflated in vain: smaller than the fastest level makes it, a few bytes
    // per stored block above its size, and it reads back whole (7z reads such a picture in
    // readBackByLibzipAnd7z).
    void incompressiblePictureStored()
    {
        QByteArray bytes(2 * 256 * 1024 + 100000, Qt::Uninitialized);
        QRandomGenerator generator(5);
        for (char &c : bytes)
            c = char(generator.generate() & 0xFF);
        const QString archive = path(QStringLiteral("stored.zip"));
        {
            BackupZipWriter writer(archive, QString(), kTime);
            writer.addData(QStringLiteral("media/photo.jpg"), bytes);
            writer.finish();
        }
        const auto headers = headersOf(test::readFile(archive));
        QCOMPARE(headers.size(), 1);
        const qsizetype compressed = headers.front().first.compressedSize;
        QVERIFY2(compressed < test::rawDeflate(bytes, Z_BEST_SPEED).size(),
                 qPrintable(QString::number(compressed)));
        // Five bytes of header per stored block of at most 64 KiB, and per block's flush.
        QVERIFY2(compressed <= bytes.size() + 5 * (bytes.size() / 65535 + 3 * 2),
                 qPrintable(QString::number(compressed)));
        QCOMPARE(test::readArchive(archive),
                 (QMap<QString, QByteArray>{{QStringLiteral("media/photo.jpg"), bytes}}));
    }

    void wrongPasswordRefused_data()
    {
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong") << std::optional<QString>(QStringLiteral("nope"))
                               << QStringLiteral("Incorrect backup password.");
        QTest::newRow("none") << std::optional<QString>()
                              << QStringLiteral("This backup is encrypted: a password is needed.");
        QTest::newRow("empty") << std::optional<QString>(QString())
                               << QStringLiteral("This backup is encrypted: a password is needed.");
    }
    void wrongPasswordRefused()
    {
        QFETCH(std::optional<QString>, password);
        QFETCH(QString, message);
        const QString archive = writeSample(path(QStringLiteral("locked.zip")), "s3cret!");
        const QString folder = path(QStringLiteral("out-wrong"));
        QCOMPARE(failureOf([&] { BackupZipReader::extractToDirectory(archive, folder, password); }),
                 message);
        QVERIFY(filesBelow(folder).isEmpty());
        QVERIFY(run7z({QStringLiteral("x"), QStringLiteral("-y"),
                       QStringLiteral("-p") + password.value_or(QStringLiteral("nope")),
                       QStringLiteral("-o") + path(QStringLiteral("out-7z")), archive}) != 0);
    }

    // What each header holds, byte for byte.
    void headerTable_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("aes") << QStringLiteral("pw");
    }
    void headerTable()
    {
        QFETCH(QString, password);
        const bool encrypted = !password.isEmpty();
        const QByteArray archive =
            test::readFile(writeSample(path(QStringLiteral("headers.zip")), password));
        const auto headers = headersOf(archive);
        QCOMPARE(headers.size(), sampleEntries().size());
        const quint16 flags = quint16((1u << 11) | (encrypted ? 1u : 0u));
        for (const auto &[central, local] : headers) {
            QCOMPARE(central.signature, 0x02014b50u);
            QCOMPARE(local.signature, 0x04034b50u);
            QCOMPARE(local.name, central.name);
            QCOMPARE(central.flags, flags);
            QCOMPARE(local.flags, flags); // no data descriptor (bit 3)
            const quint16 method = encrypted ? 99 : 8;
            QCOMPARE(central.method, method);
            QCOMPARE(local.method, method);
            QVERIFY(central.crc != 0);
            QCOMPARE(local.crc, central.crc); // AE-1 keeps the CRC, in the local header too
            QCOMPARE(local.size, central.size);
            QCOMPARE(local.compressedSize, central.compressedSize);
            QCOMPARE(central.externalAttributes, 0644u << 16);
            QCOMPARE(central.madeBy >> 8, 3); // Unix
            QVERIFY(!extraField(central.extra, 0x0001)); // no ZIP64 below 4 GiB
            const auto aes = extraField(central.extra, 0x9901);
            QCOMPARE(bool(aes), encrypted);
            QCOMPARE(bool(extraField(local.extra, 0x9901)), encrypted);
            if (aes) {
                QCOMPARE(aes->size(), 7);
                QCOMPARE(le16(*aes, 0), 1);       // AE-1
                QCOMPARE(aes->mid(2, 2), QByteArray("AE"));
                QCOMPARE(int(quint8((*aes)[4])), 3); // AES-256
                QCOMPARE(le16(*aes, 5), 8);        // deflate inside
                QCOMPARE(extraField(local.extra, 0x9901), aes);
            }
        }
        // No archive comment: the end record is the last 22 bytes.
        QCOMPARE(archive.lastIndexOf(QByteArray("PK\x05\x06", 4)), archive.size() - 22);
    }

    // The password enters key derivation as the low byte of each UTF-16 unit.
    void passwordLowBytes()
    {
        const QString archive = writeSample(path(QStringLiteral("low.zip")), "\u0151-key");
        QCOMPARE(test::readArchive(archive, QStringLiteral("Q-key")), sampleEntries());
        QCOMPARE(BackupZipWriter::passwordBytes(QStringLiteral("a\u00e9\u5bc6")),
                 QByteArray("a\xe9\xc6"));
    }

    // A new backup takes printable ASCII only: other ZIP tools derive the key from the UTF-8
    // bytes of a typed password, which differ from one byte per character past ASCII.
    void acceptedPasswords_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("none") << QString() << true;
        QTest::newRow("every printable ASCII character") << printableAscii() << true;
        QTest::newRow("Latin-1 letters") << QStringLiteral("p\u00e4ssw\u00f6rd") << false;
        QTest::newRow("sharp s") << QStringLiteral("pa\u00dfwort") << false;
        QTest::newRow("no-break space") << QStringLiteral("pass\u00a0word") << false;
        QTest::newRow("euro sign") << QStringLiteral("\u20acuro") << false;
        QTest::newRow("Chinese") << QStringLiteral("\u5bc6\u7801") << false;
        QTest::newRow("full-width exclamation") << QStringLiteral("pass\uff01") << false;
        QTest::newRow("tab") << QStringLiteral("pass\tword") << false;
        QTest::newRow("delete") << QStringLiteral("pass\u007f") << false;
    }
    void acceptedPasswords()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QCOMPARE(BackupZipWriter::isAcceptedPassword(password), accepted);
    }

    // A password past ASCII still opens what was made with it: backups of earlier versions,
    // which took such letters one byte per character, and archives of other tools, which take
    // its UTF-8 bytes (libzip's writer given those bytes). 7z, as a user would try one, reads a
    // typed password as UTF-8 too: the earlier backups are the ones it cannot open. A password
    // that differs stays refused.
    void passwordPastAsciiOpens_data()
    {
        QTest::addColumn<bool>("utf8"); // else by this app's writer, one byte per character
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("opens");
        const QString umlauts = QStringLiteral("p\u00e4ssw\u00f6rd");
        const QString chinese = QStringLiteral("\u5bc6\u7801\u5bc6\u7801");
        const QString other = QStringLiteral("p\u00e4ssw\u00fcrd");
        QTest::newRow("umlauts, earlier backup") << false << umlauts << umlauts << true;
        QTest::newRow("umlauts, other tool") << true << umlauts << umlauts << true;
        QTest::newRow("Chinese, earlier backup") << false << chinese << chinese << true;
        QTest::newRow("Chinese, other tool") << true << chinese << chinese << true;
        QTest::newRow("euro, other tool")
            << true << QStringLiteral("\u20ac-42") << QStringLiteral("\u20ac-42") << true;
        QTest::newRow("other umlauts, earlier backup") << false << umlauts << other << false;
        QTest::newRow("other umlauts, other tool") << true << umlauts << other << false;
    }
    void passwordPastAsciiOpens()
    {
        QFETCH(bool, utf8);
        QFETCH(QString, made);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        const QString archive = path(QStringLiteral("past-ascii.zip"));
        const QString folder = path(QStringLiteral("past-ascii-out"));
        QFile::remove(archive);
        QDir(folder).removeRecursively();
        const auto expected = sampleEntries();
        if (utf8) // the helper hands libzip one byte per character: these are the UTF-8 bytes
            test::writeLibzipArchive(archive, expected, QString::fromLatin1(made.toUtf8()));
        else
            writeSample(archive, made);
        QCOMPARE(run7z({QStringLiteral("t"), QStringLiteral("-p") + typed, archive}) == 0,
                 opens && utf8);
        const QString failure =
            failureOf([&] { BackupZipReader::extractToDirectory(archive, folder, typed); });
        if (!opens) {
            QCOMPARE(failure, QStringLiteral("Incorrect backup password."));
            QVERIFY(filesBelow(folder).isEmpty());
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(filesBelow(folder), expected);
        // The preview reads the index through the same reader.
        BackupZipReader reader(archive, typed);
        const qint64 index = reader.find(QStringLiteral("index.json"));
        QVERIFY(index >= 0);
        QCOMPARE(reader.readAll(index, 1 << 20), expected.value(QStringLiteral("index.json")));
    }

    // A changed byte inside an entry's data: the CRC (plain) or the authentication code (AES)
    // refuses it.
    void damagedEntryRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("aes") << QStringLiteral("pw");
    }
    void damagedEntryRefused()
    {
        QFETCH(QString, password);
        const QString archive = path(QStringLiteral("damaged.zip"));
        {
            BackupZipWriter writer(archive, password, kTime);
            writer.addData(QStringLiteral("big.txt"), QByteArray(100000, 'x'));
            writer.finish();
        }
        QByteArray bytes = test::readFile(archive);
        const auto headers = headersOf(bytes);
        const qsizetype data = headers[0].first.localOffset + 30 + headers[0].second.name.size() +
                               headers[0].second.extra.size();
        const qsizetype at = data + headers[0].first.compressedSize - 14;
        bytes[at] = char(bytes[at] ^ 0x20);
        test::writeFile(archive, bytes);
        const QString message = failureOf([&] {
            BackupZipReader::extractToDirectory(archive, path(QStringLiteral("out-damaged")),
                                                password);
        });
        QVERIFY2(message.startsWith(QStringLiteral("The backup file is damaged")),
                 qPrintable(message));
    }

    // Entries another tool encrypted as AE-2, without a CRC (the authentication code alone
    // vouches for the data), read with the right password, stored or deflated, as 7z reads them.
    void ae2OfAnotherToolReads()
    {
        const QString archive = test::sevenZipAe2Fixture();
        const QString password = QString::fromLatin1(test::kSevenZipAe2Password);
        BackupZipReader reader(archive, password);
        QCOMPARE(reader.readAll(reader.find(QStringLiteral("index.json")), 1 << 20),
                 test::sevenZipAe2Index());
        json::Refusal why = json::Refusal::Malformed;
        const auto chat =
            reader.readJson(reader.find(QStringLiteral("chats/c1.json")), 1000, &why);
        QVERIFY(chat);
        QCOMPARE(json::dumpUtf8(*chat), test::sevenZipAe2Chat());

        const QString mine = path(QStringLiteral("ae2-mine"));
        const QString theirs = path(QStringLiteral("ae2-7z"));
        QCOMPARE(BackupZipReader::extractToDirectory(archive, mine, password).total(), 0);
        QDir().mkpath(theirs);
        QCOMPARE(test::run7z({QStringLiteral("x"), QStringLiteral("-y"),
                              QStringLiteral("-p") + password, archive},
                             theirs),
                 0);
        for (const char *name : {"index.json", "chats/c1.json", "avatars/avatar_r1.jpg"}) {
            const QByteArray expected = test::readFile(theirs + QLatin1Char('/') + name);
            QVERIFY(!expected.isEmpty());
            QCOMPARE(test::readFile(mine + QLatin1Char('/') + name), expected);
        }
    }

    // Such an entry changed anywhere past its password check is damaged, and said to be, with
    // its name; only a password its verifier refuses is blamed on the password.
    void ae2RefusedSaysWhy_data()
    {
        QTest::addColumn<QString>("entry"); // whose stored byte is changed; empty: none
        QTest::addColumn<qsizetype>("at");  // past the start of its stored data
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("passwordBlamed");
        QTest::addColumn<QString>("message"); // how it starts
        constexpr qsizetype salt = 16, verifier = 2;
        const QString secret = QString::fromLatin1(test::kSevenZipAe2Password);
        QTest::newRow("wrong password")
            << QString() << qsizetype(0) << QStringLiteral("nope") << true
            << QStringLiteral("Incorrect backup password.");
        QTest::newRow("stored entry's data changed")
            << QStringLiteral("avatars/avatar_r1.jpg") << salt + verifier + 1000 << secret << false
            << QStringLiteral("The backup file is damaged: avatars/avatar_r1.jpg: the "
                              "authentication code does not match");
        QTest::newRow("stored entry's code changed")
            << QStringLiteral("avatars/avatar_r1.jpg") << salt + verifier + 2048 + 3 << secret
            << false
            << QStringLiteral("The backup file is damaged: avatars/avatar_r1.jpg: the "
                              "authentication code does not match");
        // The inflater may stumble on the changed data before the code is checked.
        QTest::newRow("deflated entry's data changed")
            << QStringLiteral("chats/c1.json") << salt + verifier + 20 << secret << false
            << QStringLiteral("The backup file is damaged: chats/c1.json: ");
    }
    void ae2RefusedSaysWhy()
    {
        QFETCH(QString, entry);
        QFETCH(qsizetype, at);
        QFETCH(QString, password);
        QFETCH(bool, passwordBlamed);
        QFETCH(QString, message);
        QByteArray bytes = test::readFile(test::sevenZipAe2Fixture());
        if (!entry.isEmpty())
            bytes = test::withStoredByteChanged(bytes, entry, at);
        const QString archive = test::writeFile(path(QStringLiteral("ae2-changed.zip")), bytes);
        bool blamed = false;
        QString failure;
        try {
            BackupZipReader::extractToDirectory(archive, path(QStringLiteral("ae2-changed")),
                                                password);
        } catch (const BackupPasswordError &e) {
            blamed = true;
            failure = e.message();
        } catch (const VantiError &e) {
            failure = e.message();
        }
        QCOMPARE(blamed, passwordBlamed);
        QVERIFY2(failure.startsWith(message), qPrintable(failure));
        // Nothing of a refused entry stays behind under its name.
        if (!entry.isEmpty())
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("ae2-changed/")) + entry));
    }

    void notAZipRefused()
    {
        const QString file = test::writeFile(path(QStringLiteral("notes.zip")), "just text");
        QCOMPARE(failureOf([&] {
                     BackupZipReader::extractToDirectory(file, path(QStringLiteral("out-nz")), {});
                 }),
                 QStringLiteral("Not a valid backup file (not a ZIP archive)"));
        // Told apart from a failure inside a readable archive (a password, a damaged entry):
        // nothing, a cut archive and text are no archives at all.
        const QByteArray whole = test::readFile(writeSample(path(QStringLiteral("cut.zip")), {}));
        for (const QByteArray &bytes :
             {QByteArray(), whole.left(whole.size() - 30), QByteArray("just text")}) {
            test::writeFile(path(QStringLiteral("unreadable.zip")), bytes);
            bool unreadable = false;
            try {
                BackupZipReader reader(path(QStringLiteral("unreadable.zip")), std::nullopt);
            } catch (const BackupUnreadableError &e) {
                unreadable =
                    e.message() == QStringLiteral("Not a valid backup file (not a ZIP archive)");
            }
            QVERIFY(unreadable);
        }
    }

    // Names that are absolute or climb out, and entries that are no files, never land outside
    // the folder.
    void extractionStaysInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QString>("landsAt"); // relative to the folder; empty: skipped
        const quint32 file = 0100644;
        QTest::newRow("parent") << QStringLiteral("../x") << file << QString();
        QTest::newRow("absolute") << QStringLiteral("/abs") << file << QString();
        QTest::newRow("climbs back out") << QStringLiteral("a/../../x") << file << QString();
        QTest::newRow("dot inside") << QStringLiteral("a/./b") << file << QStringLiteral("a/b");
        QTest::newRow("empty") << QString() << file << QString();
        QTest::newRow("symlink") << QStringLiteral("link") << quint32(0120777) << QString();
        QTest::newRow("fifo") << QStringLiteral("pipe") << quint32(0010644) << QString();
        QTest::newRow("plain") << QStringLiteral("ok/file.json") << file
                               << QStringLiteral("ok/file.json");
    }
    void extractionStaysInside()
    {
        QFETCH(QString, name);
        QFETCH(quint32, mode);
        QFETCH(QString, landsAt);
        QTemporaryDir outer;
        const QString archive = outer.filePath(QStringLiteral("hostile.zip"));
        test::writeRawArchive(archive, {{name, "../../outside-target", false, mode, {}},
                                        {QStringLiteral("index.json"), "{}", true, 0100644, {}}});
        const QString folder = outer.filePath(QStringLiteral("in/deeper"));
        BackupZipReader::extractToDirectory(archive, folder, {});

        QMap<QString, QByteArray> expected{{QStringLiteral("index.json"), "{}"}};
        if (!landsAt.isEmpty())
            expected.insert(landsAt, "../../outside-target");
        QCOMPARE(filesBelow(folder), expected);
        // Nothing beside the folder or above it.
        QStringList outside = filesBelow(outer.path()).keys();
        outside.removeIf([](const QString &p) { return p.startsWith(QStringLiteral("in/deeper/")); });
        QCOMPARE(outside, QStringList{QStringLiteral("hostile.zip")});
        QVERIFY(!QFileInfo(folder + QStringLiteral("/link")).isSymLink());
        QFileInfo placed(folder + QStringLiteral("/index.json"));
        QCOMPARE(placed.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // A size field that lies asks for no space the entry cannot fill: the free-space check
    // counts what the stored bytes can hold (no more than they inflate to), so an entry that
    // declares 1 TB and holds 1 MiB is refused as the damage it is, by name, when it is read,
    // not as a full disk. An honest entry counts its declared size. Data longer than its
    // declared size is refused when it gets there.
    void forgedSizesRefused()
    {
        const QString bomb = path(QStringLiteral("bomb.zip"));
        test::writeRawArchive(bomb, {{QStringLiteral("a.json"), "{}", false, 0100644, {}},
                                     {QStringLiteral("huge.bin"), QByteArray(1 << 20, '\0'), true,
                                      0100644, quint64(1) << 40}});
        {
            const BackupZipReader reader(bomb, std::nullopt);
            const BackupZipReader::Layout planned = reader.layout(path(QStringLiteral("x")));
            QCOMPARE(planned.fileBytes, 2 + (quint64(1) << 40));
            const quint64 stored = quint64(test::rawDeflate(QByteArray(1 << 20, '\0'), 9).size());
            QVERIFY2(planned.neededBytes >= 2 + (1 << 20) &&
                         planned.neededBytes <= 2 + (stored + 1) * 1032,
                     qPrintable(QString::number(planned.neededBytes)));
        }
        const QString folder = path(QStringLiteral("out-bomb"));
        QCOMPARE(failureOf([&] { BackupZipReader::extractToDirectory(bomb, folder, {}); }),
                 QStringLiteral("The backup file is damaged: huge.bin: it is smaller than it "
                                "declares"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/huge.bin")));

        const QString liar = path(QStringLiteral("liar.zip"));
        test::writeRawArchive(liar, {{QStringLiteral("small.bin"), QByteArray(1 << 20, 'z'), true,
                                      0100644, quint64(10)}});
        const QString liarFolder = path(QStringLiteral("out-liar"));
        QVERIFY(failureOf([&] { BackupZipReader::extractToDirectory(liar, liarFolder, {}); })
                    .startsWith(QStringLiteral("The backup file is damaged")));
        QVERIFY(test::readFile(liarFolder + QStringLiteral("/small.bin")).size() <= 10);
    }

    // Declared sizes that add up past 2^64 wrap around to a small sum: refused before anything
    // is written, instead of passing the free-space check and writing the data out.
    void overflowingSizesRefused_data()
    {
        QTest::addColumn<QList<quint64>>("declared");
        const quint64 half = (quint64(1) << 63) + 5;
        QTest::newRow("two entries past 2^64") << QList<quint64>{half, half};
        QTest::newRow("the largest size and one more byte") << QList<quint64>{~quint64(0), 1};
    }
    void overflowingSizesRefused()
    {
        QFETCH(QList<quint64>, declared);
        QList<test::RawEntry> entries{{QStringLiteral("index.json"), "{}", false, 0100644, {}}};
        for (int i = 0; i < declared.size(); ++i)
            entries.append({QStringLiteral("bomb%1.bin").arg(i), QByteArray(4 << 20, '\0'), true,
                            0100644, declared[i]});
        const QString archive = path(QStringLiteral("overflow.zip"));
        test::writeRawArchive(archive, entries);
        const QString folder = path(QStringLiteral("out-overflow"));
        QCOMPARE(
            failureOf([&] { BackupZipReader::extractToDirectory(archive, folder, {}); }),
            QStringLiteral("The backup file is damaged: its entries declare impossible sizes"));
        QVERIFY(filesBelow(folder).isEmpty());
    }

    // Entries are read through one buffer that grows with the entries: every size around the
    // chunk size, in an order that reuses a large buffer for small entries and the reverse, and
    // data longer than declared is cut at its declared size.
    void entriesOfEverySizeReadWhole()
    {
        const qint64 chunk = 1 << 20;
        QMap<QString, QByteArray> files;
        const QList<qint64> sizes{0, 1, 5, chunk - 1, chunk, chunk + 1, 3 * chunk + 7, 2, 0};
        QList<test::RawEntry> entries;
        for (int i = 0; i < sizes.size(); ++i) {
            QByteArray data(sizes[i], Qt::Uninitialized);
            for (qint64 b = 0; b < data.size(); ++b)
                data[b] = char((b * 31 + i) & 0xFF);
            const QString name = QStringLiteral("e%1.bin").arg(i);
            files.insert(name, data);
            entries.append({name, data, i % 2 == 0, 0100644, {}});
        }
        const QString archive = path(QStringLiteral("sizes.zip"));
        test::writeRawArchive(archive, entries);
        const QString folder = path(QStringLiteral("out-sizes"));
        BackupZipReader::extractToDirectory(archive, folder, {});
        QCOMPARE(filesBelow(folder), files);

        BackupZipReader reader(archive, std::nullopt);
        for (qint64 i = reader.count() - 1; i >= 0; --i)
            QCOMPARE(reader.readAll(i, 4 * chunk), files.value(reader.entry(i).name));

        // Longer than declared by a whole chunk and more: the sink never sees past the size.
        const QString liar = path(QStringLiteral("long-liar.zip"));
        test::writeRawArchive(liar, {{QStringLiteral("x.bin"), QByteArray(3 * chunk, 'x'), true,
                                      0100644, quint64(chunk + 3)}});
        BackupZipReader lying(liar, std::nullopt);
        qint64 seen = 0;
        QVERIFY(failureOf([&] {
                    lying.read(0, [&](const char *, qint64 n) { seen += n; });
                }).startsWith(QStringLiteral("The backup file is damaged")));
        QVERIFY(seen <= chunk + 3);
    }

    // The extraction counts what it leaves out, by reason, for the restore to tell the user.
    void skippedEntriesCounted()
    {
        const QString archive = path(QStringLiteral("skips.zip"));
        test::writeRawArchive(archive, {{QStringLiteral("../up.txt"), "x", false, 0100644, {}},
                                        {QStringLiteral("/abs.txt"), "x", false, 0100644, {}},
                                        {QStringLiteral("a/../../b.txt"), "x", false, 0100644, {}},
                                        {QStringLiteral("link"), "/etc/passwd", false, 0120777, {}},
                                        {QStringLiteral("ok.txt"), "ok", false, 0100644, {}}});
        const BackupZipReader::Skipped skipped =
            BackupZipReader::extractToDirectory(archive, path(QStringLiteral("out-skips")), {});
        QCOMPARE(skipped.outside, 3);
        QCOMPARE(skipped.special, 1);
        QCOMPARE(skipped.text(), QStringLiteral("Entries of the backup not restored: 4 (paths "
                                                "outside the restore folder: 3; links or other "
                                                "special files: 1)."));
        QCOMPARE(BackupZipReader::Skipped{}.text(), QString());
        QCOMPARE((BackupZipReader::Skipped{0, 2}.text()),
                 QStringLiteral("Entries of the backup not restored: 2 (links or other special "
                                "files: 2)."));
    }

    // Names deeper or longer than any the app writes are left out and counted: each level of a
    // deep name would cost a folder to make and to walk, and a component longer than the file
    // system allows would fail the whole extraction. Names at the bounds land as any other.
    void namesBeyondTheAppsAreSkipped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("skipped");
        const int depth = BackupZipReader::kMaxNameDepth;
        const auto deep = [](int levels) -> QString {
            return QStringLiteral("d/").repeated(levels - 1) + QStringLiteral("f.png");
        };
        QTest::newRow("at the depth") << deep(depth) << false;
        QTest::newRow("one deeper") << deep(depth + 1) << true;
        QTest::newRow("2,000 deep") << deep(2000) << true;
        const auto component = [](qsizetype bytes) -> QString {
            return QStringLiteral("chats/") + QString(bytes - 5, u'n') + QStringLiteral(".json");
        };
        QTest::newRow("component at the bound")
            << component(BackupZipReader::kMaxComponentBytes) << false;
        QTest::newRow("component one longer")
            << component(BackupZipReader::kMaxComponentBytes + 1) << true;
        // Three bytes each in UTF-8: the bound is on bytes, as the file system's.
        QTest::newRow("component of wide letters")
            << QString(QStringLiteral("chats/") + QString(86, QChar(0x6587))) << true;
        const QString parts = QStringLiteral("/") + QString(200, u'p');
        const QString name = QStringLiteral("stories") + parts.repeated(5);
        QTest::newRow("name at the length")
            << QString(name + QStringLiteral("/") +
                       QString(BackupZipReader::kMaxNameBytes - name.size() - 1, u'x'))
            << false;
        QTest::newRow("name one longer")
            << QString(name + QStringLiteral("/") +
                       QString(BackupZipReader::kMaxNameBytes - name.size(), u'x'))
            << true;
        QTest::newRow("long, but cleaned short")
            << QString(QStringLiteral("a/../").repeated(300) + QStringLiteral("f.json")) << true;
    }
    void namesBeyondTheAppsAreSkipped()
    {
        QFETCH(QString, name);
        QFETCH(bool, skipped);
        const QString archive = path(QStringLiteral("names.zip"));
        test::writeRawArchive(archive, {{name, "x", false, 0100644, {}},
                                        {QStringLiteral("index.json"), "{}", false, 0100644, {}}});
        const QString folder = path(QStringLiteral("out-names"));
        QDir(folder).removeRecursively();
        const BackupZipReader::Skipped left =
            BackupZipReader::extractToDirectory(archive, folder, {});
        QCOMPARE(left.tooDeep, skipped ? 1 : 0);
        QCOMPARE(left.total(), skipped ? 1 : 0);
        QMap<QString, QByteArray> expected{{QStringLiteral("index.json"), "{}"}};
        if (!skipped)
            expected.insert(QDir::cleanPath(name), "x");
        QCOMPARE(filesBelow(folder), expected);
        if (skipped)
            QCOMPARE(left.text(), QStringLiteral("Entries of the backup not restored: 1 (names "
                                                 "too deep or too long: 1)."));
    }

    // An entry decoded as JSON while it is read: text within the count gives its value, text past
    // it is refused as too large where it passes the count, and text that is no JSON is read to
    // its end all the same, so that damage (a wrong key) is told as such.
    void entriesDecodeAsJson()
    {
        const QString archive = path(QStringLiteral("json.zip"));
        test::writeRawArchive(archive,
                              {{QStringLiteral("ok.json"), "[1,2,3]", true, 0100644, {}},
                               {QStringLiteral("big.json"), "[0,0,0,0]", true, 0100644, {}},
                               {QStringLiteral("bad.json"), "[1,2", false, 0100644, {}},
                               {QStringLiteral("hurt.json"), "[7,8,9]", false, 0100644, {}}});
        QByteArray bytes = test::readFile(archive);
        const qsizetype stored = bytes.indexOf("[7,8,9]");
        QVERIFY(stored > 0);
        bytes[stored + 1] = 'x'; // no JSON, and no longer the data its CRC was taken of
        test::writeFile(archive, bytes);

        BackupZipReader reader(archive, std::nullopt);
        json::Refusal why = json::Refusal::Malformed;
        QCOMPARE(reader.readJson(reader.find(QStringLiteral("ok.json")), 4, &why),
                 std::optional<Record>(Record::array({1, 2, 3})));
        QVERIFY(!reader.readJson(reader.find(QStringLiteral("big.json")), 4, &why));
        QCOMPARE(why, json::Refusal::TooLarge);
        why = json::Refusal::TooLarge;
        QVERIFY(!reader.readJson(reader.find(QStringLiteral("bad.json")), 4, &why));
        QCOMPARE(why, json::Refusal::Malformed);
        QVERIFY(failureOf([&] {
                    reader.readJson(reader.find(QStringLiteral("hurt.json")), 4, &why);
                }).startsWith(QStringLiteral("The backup file is damaged")));
    }

    // Archives of other tools: WinZip AES version AE-2 (no CRC) as libzip writes it.
    void readsAe2()
    {
        const QString archive = path(QStringLiteral("ae2.zip"));
        const QMap<QString, QByteArray> entries{{QStringLiteral("index.json"), "{\"a\":1}"},
                                                {QStringLiteral("chats/x.json"), "[]"}};
        test::writeLibzipArchive(archive, entries, QStringLiteral("other"));
        const QString folder = path(QStringLiteral("out-ae2"));
        BackupZipReader::extractToDirectory(archive, folder, QStringLiteral("other"));
        QCOMPARE(filesBelow(folder), entries);
    }

    // A failed entry source is taken out again: the archive stays readable without it, and an
    // abandoned writer leaves no file.
    void failedEntryLeavesNothing()
    {
        const QString archive = path(QStringLiteral("partial.zip"));
        {
            BackupZipWriter writer(archive, QString(), kTime);
            writer.addData(QStringLiteral("one.txt"), "one");
            QVERIFY(!failureOf([&] {
                         writer.addFile(QStringLiteral("missing.txt"), path("does-not-exist"));
                     }).isEmpty());
            QVERIFY(!failureOf([&] { writer.addFile(QStringLiteral("dev"), "/dev/zero"); })
                         .isEmpty());
            // Opens as a regular file and fails to read (EIO at offset 0), after the entry's
            // header is written.
            QVERIFY(!failureOf([&] { writer.addFile(QStringLiteral("mem"), "/proc/self/mem"); })
                         .isEmpty());
            writer.addData(QStringLiteral("two.txt"), "two");
            writer.finish();
        }
        QCOMPARE(test::readArchive(archive),
                 (QMap<QString, QByteArray>{{QStringLiteral("one.txt"), "one"},
                                            {QStringLiteral("two.txt"), "two"}}));
        QCOMPARE(QFileInfo(archive).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);

        const QString abandoned = path(QStringLiteral("abandoned.zip"));
        {
            BackupZipWriter writer(abandoned, QStringLiteral("pw"), kTime);
            writer.addData(QStringLiteral("one.txt"), "one");
        }
        QVERIFY(!QFileInfo::exists(abandoned));
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("abandoned*")}, QDir::Files | QDir::Hidden),
                 QStringList());
    }
};

VANTI_REGISTER_TEST(TestBackupZip)
#include "tst_backupzip.moc"
