/*
 * Makes and reads the archives, documents trees and database files that backup tests work on.
 * Archives come from two sides: writeRawArchive lays out the ZIP records byte by byte, so names,
 * modes and sizes can be chosen freely, while writeLibzipArchive and readArchive go through
 * libzip. fillDocuments first empties the tree with clearDocuments, then writes preferences,
 * database rows and files, and returns the ids and paths to compare with. Its rows are inserted on
 * a worker while the caller waits. A setup step that fails through qFatal ends the test process.
 */
#include "tests/support/BackupFixtures.h"

#include "core/platform/AppPaths.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace vanti::test {

namespace {

// Appends the low 16 bits, least significant byte first, as ZIP fields are stored. Higher bits are
// dropped, so a longer value is cut without notice.
void le16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" mark that opens a local
// header.
void le32(QByteArray &out, quint32 v)
{
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

void le64(QByteArray &out, quint64 v)
{
    le32(out, quint32(v & 0xFFFFFFFFu));
    le32(out, quint32(v >> 32));
}

} // namespace

QByteArray rawDeflate(const QByteArray &data, int level)
{
    z_stream z{};
    // Negative window bits make zlib write a raw stream without header or trailer, which is the
    // form ZIP method 8 holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // deflateBound is an upper limit for the output, so the single Z_FINISH call below has room to
    // end the stream. The buffer is cut to the bytes really written afterwards.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

void writeRawArchive(const QString &path, const QList<RawEntry> &entries)
{
    QByteArray archive;
    QByteArray directory;
    for (const RawEntry &e : entries) {
        const QByteArray name = e.name.toUtf8();
        const QByteArray stored = e.deflate ? rawDeflate(e.data, Z_BEST_COMPRESSION) : e.data;
        // The checksum covers the data before compression, as ZIP defines it, and stays that of
        // the real data even when the declared size differs.
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
        // Only the uncompressed size can be declared apart from the data; the stored size written
        // below is the real one, so a reader can still find the end of the entry.
        const quint64 size = e.declaredSize.value_or(quint64(e.data.size()));
        // 0xFFFFFFFF in a 32-bit size field means "look in the extra field", so a size equal to it
        // already needs ZIP64. A declared 5368709120 (5 GiB) puts that marker in both size fields
        // and the numbers in the extra field.
        const bool zip64 = size >= 0xFFFFFFFFull;
        QByteArray extra;
        if (zip64) {
            // The ZIP64 field: tag 1, a payload of 16 bytes, then the uncompressed size before the
            // stored size. Both are needed because both 32-bit fields carry the marker.
            le16(extra, 0x0001);
            le16(extra, 16);
            le64(extra, size);
            le64(extra, quint64(stored.size()));
        }
        // Taken before the local header is appended, since the directory entry must point at the
        // header's first byte. It has 32 bits, so the real bytes of the archive must stay below 4
        // GiB, whatever sizes are declared.
        const quint32 offset = quint32(archive.size());
        const quint32 method = e.deflate ? 8 : 0;

        le32(archive, 0x04034b50);
        // The version a reader needs: 4.5 for ZIP64 fields, 2.0 for deflate.
        le16(archive, zip64 ? 45 : 20);
        // Bit 11 says that the name is UTF-8, matching the toUtf8 above; without it a reader may
        // take the name for an older code page.
        le16(archive, 1u << 11);
        le16(archive, method);
        le16(archive, 0);
        // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day
        // below. This is 33, or 1 January 1980; a plain 0 would name month 0 and day 0. A fixed
        // date also keeps the bytes the same from run to run.
        le16(archive, (0 << 9) | (1 << 5) | 1);
        le32(archive, crc);
        le32(archive, zip64 ? 0xFFFFFFFFu : quint32(stored.size()));
        le32(archive, zip64 ? 0xFFFFFFFFu : quint32(size));
        le16(archive, quint32(name.size()));
        le16(archive, quint32(extra.size()));
        archive += name;
        archive += extra;
        archive += stored;

        // The central directory repeats the fields of the local header and adds the mode and the
        // offset. Both copies are built from the same variables so that they agree.
        le32(directory, 0x02014b50);
        // The high byte 3 names Unix as the maker, which tells readers to look for a file mode in
        // the external attributes.
        le16(directory, (3u << 8) | 20);
        le16(directory, zip64 ? 45 : 20);
        le16(directory, 1u << 11);
        le16(directory, method);
        le16(directory, 0);
        le16(directory, (0 << 9) | (1 << 5) | 1);
        le32(directory, crc);
        le32(directory, zip64 ? 0xFFFFFFFFu : quint32(stored.size()));
        le32(directory, zip64 ? 0xFFFFFFFFu : quint32(size));
        le16(directory, quint32(name.size()));
        le16(directory, quint32(extra.size()));
        le16(directory, 0);
        le16(directory, 0);
        le16(directory, 0);
        // The mode takes the upper half of the external attributes: 0100644 is 0x81A4, written as
        // 0x81A40000. A link's type bits travel the same way.
        le32(directory, e.unixMode << 16);
        le32(directory, offset);
        directory += name;
        directory += extra;
    }
    // Read before the directory is appended, because the end record has to name where the
    // directory starts.
    const quint32 directoryOffset = quint32(archive.size());
    archive += directory;
    // The end record closes the file. The entry count goes in twice, for this disk and for all
    // disks, in 16 bits each, so a list must stay below 65536 entries. An empty list leaves just
    // these 22 bytes, a valid empty archive.
    le32(archive, 0x06054b50);
    le16(archive, 0);
    le16(archive, 0);
    le16(archive, quint32(entries.size()));
    le16(archive, quint32(entries.size()));
    le32(archive, quint32(directory.size()));
    le32(archive, directoryOffset);
    le16(archive, 0);
    writeFile(path, archive);
}

void writeLibzipArchive(const QString &path, const QMap<QString, QByteArray> &entries,
                        const QString &password)
{
    QFile::remove(path);
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        qFatal("zip_open failed: %d", code);
    // The password has to fit Latin-1, since other characters do not survive this conversion.
    // readArchive converts in the same way, so the two agree on the key.
    const QByteArray pw = password.toLatin1();
    // The map is const, so value() refers to its own bytes and no copy or detach moves them while
    // libzip still holds the pointers.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // libzip reads the buffer at zip_close: it must live until then (the map keeps it).
        zip_source_t *source = zip_source_buffer(za, it.value().constData(),
                                                 zip_uint64_t(it.value().size()), 0);
        const QByteArray name = it.key().toUtf8();
        const zip_int64_t index = zip_file_add(za, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            qFatal("zip_file_add failed: %s", zip_strerror(za));
        if (!password.isEmpty() &&
            zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_AES_256, pw.constData()) != 0)
            qFatal("zip_file_set_encryption failed: %s", zip_strerror(za));
    }
    // libzip compresses, encrypts and writes the entries here, so trouble with their data or the
    // target file shows up at this call and not at zip_file_add.
    if (zip_close(za) != 0)
        qFatal("zip_close failed: %s", zip_strerror(za));
}

// Finds the entry by searching for header signatures instead of following the directory. The
// archive is taken by value, so the caller's bytes stay as they were, and its length does not
// change.
QByteArray withStoredByteChanged(QByteArray archive, const QString &name, qsizetype at)
{
    const QByteArray wanted = name.toUtf8();
    // char may be signed: without the quint8 casts a length byte above 127 would turn negative and
    // spoil the sum.
    const auto le16 = [&archive](qsizetype i) {
        return qsizetype(quint8(archive[i]) | (quint8(archive[i + 1]) << 8));
    };
    const QByteArray signature("PK\x03\x04");
    // 30 bytes is the fixed part of a local header, so the bound keeps the length fields readable.
    // The search goes on 4 bytes past each signature, so equal bytes inside stored data are tried
    // too; the name comparison sorts them out.
    for (qsizetype header = archive.indexOf(signature); header >= 0 && header + 30 <= archive.size();
         header = archive.indexOf(signature, header + 4)) {
        const qsizetype nameBytes = le16(header + 26);
        const qsizetype extraBytes = le16(header + 28);
        if (archive.mid(header + 30, nameBytes) != wanted)
            continue;
        // The data follows the fixed part, the name and the extra field. For a header at 0, the
        // name "a.txt", no extra field and at = 2 this is 30 + 5 + 0 + 2 = 37. at must lie within
        // the entry's own data, as the check below knows only the end of the archive.
        const qsizetype data = header + 30 + nameBytes + extraBytes + at;
        if (data >= archive.size())
            break;
        // XOR with a value other than zero changes the byte whatever it was; 0x00 becomes 0x5a.
        archive[data] = char(archive[data] ^ 0x5a);
        return archive;
    }
    qFatal("no entry %s to change", qPrintable(name));
}

QString sevenZipAe2Fixture()
{
    return fixturePath(QStringLiteral("backup/sevenzip-ae2.zip"));
}

QByteArray sevenZipAe2Index()
{
    return R"({"shared_preferences":{},"files":["chats/c1.json","avatars/avatar_r1.jpg"]})";
}

QByteArray sevenZipAe2Chat()
{
    // Adjacent raw literals join with nothing between them, so this is one line of JSON. A line
    // break or space added inside a literal would become part of the expected bytes.
    return R"({"id":"c1","title":"Made elsewhere","role":{"name":"Alice"},"messages":[)"
           R"({"role":"user","content":"hello hello hello hello"},)"
           R"({"role":"assistant","content":"hi hi hi hi hi hi"}]})";
}

QMap<QString, QByteArray> readArchive(const QString &path, const QString &password)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        qFatal("cannot open %s: %d", qPrintable(path), code);
    const QByteArray pw = password.toLatin1();
    QMap<QString, QByteArray> out;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_file_t *file = zip_fopen_index_encrypted(za, zip_uint64_t(i), 0,
                                                     pw.isEmpty() ? nullptr : pw.constData());
        if (!file)
            qFatal("cannot open entry %lld: %s", qlonglong(i), zip_strerror(za));
        QByteArray bytes;
        char buffer[65536];
        zip_int64_t n = 0;
        // zip_fread gives 0 at the end and a negative number on failure. Both end the loop, so the
        // sign has to be checked after it.
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, int(n));
        if (n < 0)
            qFatal("cannot read entry %lld", qlonglong(i));
        zip_fclose(file);
        // The map sorts by name, so the order of the entries in the archive is lost, and of two
        // entries with one name the later one stays.
        out.insert(QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0)), bytes);
    }
    // Discarding closes the archive without trying to write anything back.
    zip_discard(za);
    return out;
}

int run7z(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Starts from the environment of the test so that PATH still leads to 7z; LC_ALL then
    // overrides the other locale variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(QStringLiteral("7z"), arguments);
    if (!process.waitForStarted())
        qFatal("7z is missing: scripts/setup-deps installs p7zip-full");
    process.closeWriteChannel(); // never wait for a password typed on stdin
    // -1 sets no time limit, so this blocks for as long as 7z runs.
    process.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash is reported apart from
    // it.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

Record prefEntry(const char *type, const Record &value)
{
    return Record{{"type", type}, {"value", value}};
}

Record backupIndex(const Record &preferences, const QStringList &files,
                   const std::optional<Record> &memories)
{
    Record index = Record::object();
    index["shared_preferences"] = preferences;
    // Made as an array from the start, so that no files still gives an empty list.
    Record list = Record::array();
    for (const QString &f : files)
        list.push_back(toStd(f));
    index["files"] = list;
    if (memories)
        index["memories"] = *memories;
    return index;
}

QByteArray pngBytes()
{
    // A 1×1 transparent PNG.
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5Erk"
        "Jggg==");
}

void clearDocuments()
{
    const QString docs = AppPaths::documentsDir();
    const QString db = DbService::getDatabasePath();
    // The connection is closed before the files go. Otherwise it would keep working on deleted
    // files while later code creates new ones under the same path.
    closeSharedDatabase(db);
    removeDatabaseFiles(db);
    // Just these folders are removed. Preferences are left alone here; fillDocuments writes over
    // the keys it sets.
    for (const char *folder : {"chats", "stories", "vectorBook", "memories", "eventbooks",
                               "avatars", "media", "database", "backup_temp"})
        QDir(docs + QLatin1Char('/') + QLatin1String(folder)).removeRecursively();
}

DocumentsTree fillDocuments()
{
    clearDocuments();
    DocumentsTree tree;
    const QString docs = AppPaths::documentsDir();
    tree.documents = docs;

    // The image outside the documents folder that a role's background names.
    const QString outside = AppPaths::temporaryDir() + QStringLiteral("/outside/bg_r1.png");
    writeFile(outside, pngBytes());
    writeFile(docs + QStringLiteral("/avatars/avatar_r1.png"), pngBytes());

    PreferenceStore &prefs = PreferenceStore::instance();
    prefs.setStringLater("system_prompt", "Be kind");
    prefs.setIntLater("history_count", 20);
    prefs.setIntLater("max_tokens", 4000);
    prefs.setBoolLater("enable_temperature", true);
    prefs.setDoubleLater("temperature", 0.7);
    prefs.setStringListLater("shortcut_favorites", {"roles", "chat"});
    // The configs are lists stored as JSON text under a string key, and isActive in them is the
    // text "true", not a Boolean.
    prefs.setStringLater(
        "api_configs",
        json::dumpQ(Record::array({Record{{"id", "a1"},
                                          {"name", "Main"},
                                          {"chatModel", "gpt-x"},
                                          {"apiKey", "sk-test"},
                                          {"isActive", "true"}}})));
    prefs.setStringLater(
        "role_configs",
        json::dumpQ(Record::array(
            {Record{{"id", "r1"},
                    {"name", "Alice"},
                    {"description", "A role"},
                    {"avatar", "rel://avatars/avatar_r1.png"},
                    {"background", "file://" + toStd(outside)}},
             Record{{"id", "r2"}, {"name", "Bob"}, {"avatar", "https://example.com/b.png"}}})));
    prefs.setStringLater("mask_configs",
                         json::dumpQ(Record::array({Record{{"id", "m1"},
                                                           {"name", "Me"},
                                                           {"avatar", "rel://avatars/avatar_r1.png"},
                                                           {"isActive", "true"}}})));
    prefs.setStringLater("injected_prompts",
                         json::dumpQ(Record::array({Record{{"id", "p1"}, {"title", "Style"}}})));
    prefs.setStringLater("custom_prompts", json::dumpQ(Record{{"memory", "Remember"}}));
    prefs.setStringLater("home_api_urls",
                         json::dumpQ(Record::array(
                             {Record{{"id", "1700000000000"}, {"url", "https://hub"}, {"order", 0}}})));
    prefs.setIntLater("moments_max_chat_records", 30);
    prefs.setBoolLater("moments_enable_image_generation", true);

    // Database rows, written on a worker with a connection of its own.
    const QString dbPath = DbService::getDatabasePath();
    wait(DbService().database()); // created and migrated on a worker
    // Started only after the wait above has returned, because the inserts need the tables. The
    // path is captured by value, so the worker shares no variable with this function.
    auto write = worker::run([dbPath] {
        Database db(dbPath, Database::Access::Existing);
        // Declared after db, as the statements are, so that they are destroyed before the
        // connection they use.
        Transaction tx(db);
        Statement chat(db, "INSERT INTO chats (id, title, created_at, updated_at, data) "
                           "VALUES (?, ?, ?, ?, ?)");
        Statement message(db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid, "
                              "is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, ?)");
        const struct
        {
            const char *id, *title, *role;
            int messages;
        } chats[] = {{"c1", "First chat", "Alice", 2}, {"c2", "Second chat", "Bob", 3}};
        // n runs on across the chats while i starts again in each: c1 holds messages 0 and 1, c2
        // holds 2 to 4. Texts and uuids are therefore unique in the whole database, and each chat
        // begins with a user message.
        int n = 0;
        for (const auto &c : chats) {
            const Record data{{"id", c.id}, {"title", c.title}, {"role", {{"name", c.role}}}};
            chat.bind(1, c.id).bind(2, c.title).bind(3, "2024-03-01T10:00:00.000");
            chat.bind(4, "2024-03-01T11:00:00.000").bind(5, json::dump(data));
            chat.exec();
            // SQLite takes new bindings only after a reset, so the next round depends on it.
            chat.reset();
            for (int i = 0; i < c.messages; ++i, ++n) {
                message.bind(1, c.id).bind(2, i % 2 ? "assistant" : "user");
                message.bind(3, QStringLiteral("message %1").arg(n)).bind(4, stampAt(n));
                message.bind(5, QStringLiteral("uuid-%1").arg(n)).bind(6, 0).bind(7, 1);
                message.exec();
                message.reset();
            }
        }
        // The moment goes in before the image, like and comment rows that refer to it by id.
        db.exec("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, "
                "updated_at) VALUES ('mo1', 'r1', 'Alice', 'Sunny', '2024-03-01T10:00:00.000', "
                "'2024-03-01T10:00:00.000', '2024-03-01T10:00:00.000')");
        db.exec("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) "
                "VALUES ('mo1', 'https://img/1.png', 0, '2024-03-01T10:00:00.000')");
        db.exec("INSERT INTO moment_likes (moment_id, user_name, created_at) "
                "VALUES ('mo1', 'me', '2024-03-01T10:00:00.000')");
        db.exec("INSERT INTO moment_comments (moment_id, user_name, content, created_at) "
                "VALUES ('mo1', 'me', 'Nice', '2024-03-01T10:00:00.000')");
        db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                "VALUES ('c1', 'notes', 'weather', 'rain', '2024-03-01', '2024-03-01'), "
                "('c1', 'notes', 'mood', 'calm', '2024-03-01', '2024-03-01')");
        tx.commit();
    });
    // Blocks until the rows are in and rethrows what the worker threw, so a failed insert stops
    // the fill here.
    wait(std::move(write));
    // c3 below is not listed: it exists as a file, not as a row, and is found in contentFiles.
    tree.chatIds = {"c1", "c2"};

    const Record oneFileChat{{"id", "c3"},
                             {"title", "Old chat"},
                             {"role", {{"name", "Carol"}}},
                             {"messages", Record::array({Record{{"role", "user"}, {"content", "hi"}},
                                                         Record{{"role", "assistant"},
                                                                {"content", "hello"}}})}};
    writeFile(docs + "/chats/c3.json", json::dumpUtf8(oneFileChat));
    writeFile(docs + "/chats/c1/history/1700000000001.json",
              json::dumpUtf8(Record{{"id", "1700000000001"},
                                    {"title", "Topic"},
                                    {"messages", Record::array()}}));
    writeFile(docs + "/stories/1700000000002.json",
              json::dumpUtf8(Record{{"meta",
                                     {{"title", "Voyage"},
                                      {"author", "Dana"},
                                      {"description", "At sea"}}},
                                    {"roles", Record::array()},
                                    {"talks", Record::array()}}));
    writeFile(docs + "/vectorBook/notes.txt", "Some notes\n");
    writeFile(docs + "/vectorBook/notes.txt.vector.json",
              json::dumpUtf8(Record::array({Record{{"content", "Some notes"},
                                                   {"embeddings", Record::array({0.5, 0.25})}}})));
    // Keep this in step with the files written above. The paths are in sorted order, and the
    // memory file written next is in none of the lists of the tree.
    tree.contentFiles = {"chats/c1/history/1700000000001.json", "chats/c3.json",
                         "stories/1700000000002.json", "vectorBook/notes.txt",
                         "vectorBook/notes.txt.vector.json"};
    writeFile(docs + "/memories/c1.json",
              json::dumpUtf8(Record::array({Record{{"content", "likes tea"}},
                                            Record{{"content", "lives by the sea"}}})));
    writeFile(docs + "/eventbooks/e1.json",
              json::dumpUtf8(Record{{"id", "e1"},
                                    {"meta", {{"name", "Quest"}, {"desp", "A quest"}, {"author", "Eve"}}},
                                    {"events", Record::array({Record{{"id", "ev1"}}})}}));
    tree.eventBookIds = {"e1"};
    return tree;
}

QByteArray databaseBytes(const QString &sql, bool ourSchema)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    if (ourSchema) {
        // The app's own connection is closed again before the SQL runs on a second one.
        auto create = worker::run([path] { DbService::openPath(path)->close(); });
        wait(std::move(create));
    }
    {
        // The inner block destroys db before the file is read. When the last connection closes,
        // SQLite moves a write-ahead log into the main file, and the main file is all that
        // readFile gets.
        Database db(path);
        db.exec(sql.toStdString());
    }
    return readFile(path);
}

QStringList archivesInTemp()
{
    // Gives bare names, not paths, and leaves out folders that match the pattern.
    return QDir(AppPaths::temporaryDir())
        .entryList({QStringLiteral("vanti_backup_*")}, QDir::Files | QDir::Hidden);
}

} // namespace vanti::test
