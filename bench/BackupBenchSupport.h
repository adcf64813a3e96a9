#pragma once

// The documents folder the backup benchmarks measure, at full size 1 GB: a 300 MB database
// (5,000 chats), 500 MB of JSON files (topic archives, stories, knowledge books, memories, event
// books) and 200 MB of pictures that roles reference. Built once per process, not measured.
// By default it is a tenth of that (about 100 MB, every part a tenth), so that a run gives its
// figures within minutes on a busy machine; `--full-size` on the command line builds the whole
// 1 GB. The benchmarks report the folder's size beside their times.

#include "bench/BenchSupport.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <string>

namespace vanti::bench {

inline constexpr int kBackupChats = 5000;

// 1 for the full size, 10 for the default tenth.
inline int &backupTreeDivisor()
{
    static int divisor = 10;
    return divisor;
}

// Takes `--full-size` out of the arguments (before the benchmark library reads them).
inline void takeFullSizeFlag(int &argc, char **argv)
{
    if (takeFlag(argc, argv, "--full-size"))
        backupTreeDivisor() = 1;
}

// The bytes of the documents folder as buildBackupTree left it.
inline qint64 &backupTreeBytes()
{
    static qint64 bytes = 0;
    return bytes;
}

inline qint64 folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// The folder's size and the rate of a step over it, as counters.
inline void reportTreeRate(benchmark::State &state, double seconds)
{
    const double mb = double(backupTreeBytes()) / 1e6;
    state.counters["folder_MB"] = mb;
    if (seconds > 0)
        state.counters["MB_per_s"] = mb / seconds;
}

// Text of the kind chats hold: words from a small vocabulary, so it compresses as text does.
inline std::string wordsOf(QRandomGenerator &random, size_t bytes)
{
    static const char *const words[] = {"the",   "moon",   "walked", "quietly", "river",
                                        "asked", "why",    "tea",    "window",  "remember",
                                        "she",   "smiled", "later",  "and",     "garden",
                                        "we",    "found",  "light",  "under",   "story"};
    std::string out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += words[random.bounded(20)];
        out += ' ';
    }
    out.resize(bytes);
    return out;
}

// Points the documents folder at a new empty folder `name` below `home`.
inline void useEmptyDocuments(const QString &home, const QString &name)
{
    const QString root = home + QLatin1Char('/') + name;
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    qputenv("XDG_DATA_HOME", root.toUtf8());
    PathUtils::init();
}

inline void writeBenchFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Fills the documents folder of the process (call once, after the home folder is set).
// A folder kept from an earlier run (VANTI_BENCH_HOME) is used as it is.
inline void buildBackupTree()
{
    PathUtils::init();
    const QString docs = AppPaths::documentsDir();
    const int divisor = backupTreeDivisor();
    // The marker holds the divisor the kept folder was built with.
    const QString complete = docs + QStringLiteral("/../bench-tree-complete");
    QFile marker(complete);
    if (marker.open(QIODevice::ReadOnly)) {
        const bool same = marker.readAll().toInt() == divisor;
        marker.close();
        if (same) {
            backupTreeBytes() = folderBytes(docs);
            return;
        }
        QFile::remove(complete);
        QDir(docs).removeRecursively(); // built at the other size
        PathUtils::init();
    }
    QRandomGenerator random(7);
    const auto part = [divisor](int count) { return std::max(1, count / divisor); };

    // Database: 5,000 chats of 60 messages of about 1,000 bytes.
    {
        DbService service;
        auto db = QCoro::waitFor(service.database());
        Transaction tx(*db);
        Statement chat(*db, "INSERT INTO chats (id, title, created_at, updated_at, data) "
                            "VALUES (?, ?, ?, ?, ?)");
        Statement insert(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid, "
                              "is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, 0, 0)");
        for (int c = 0; c < part(kBackupChats); ++c) {
            const QString id = QStringLiteral("chat-%1").arg(c);
            const Record data{{"id", toStd(id)},
                              {"title", toStd(QStringLiteral("Chat %1").arg(c))},
                              {"role", {{"name", toStd(QStringLiteral("Role %1").arg(c % 50))}}}};
            chat.bind(1, id).bind(2, QStringLiteral("Chat %1").arg(c));
            chat.bind(3, timestampOf(c)).bind(4, timestampOf(c)).bind(5, json::dump(data));
            chat.exec();
            chat.reset();
            for (int m = 0; m < 60; ++m) {
                const std::string content = wordsOf(random, 1000);
                insert.bind(1, id).bind(2, m % 2 ? "assistant" : "user");
                insert.bind(3, std::string_view(content)).bind(4, timestampOf(m));
                insert.bind(5, QStringLiteral("%1-%2").arg(id).arg(m));
                insert.exec();
                insert.reset();
            }
        }
        tx.commit();
        db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // 500 MB of JSON: 2,500 topic archives of 160 KB, 200 stories of 300 KB, 50 knowledge books
    // with vector files, 500 memory files, 100 event books.
    auto json = [&](size_t bytes) {
        Record list = Record::array();
        size_t size = 0;
        while (size < bytes) {
            const std::string text = wordsOf(random, 900);
            size += text.size() + 40;
            list.push_back(Record{{"role", "user"}, {"content", text}});
        }
        return json::dumpUtf8(Record{{"messages", list}});
    };
    for (int i = 0; i < part(2500); ++i)
        writeBenchFile(docs + QStringLiteral("/chats/chat-%1/history/%2.json").arg(i).arg(i),
                       json(160 * 1024));
    for (int i = 0; i < part(200); ++i)
        writeBenchFile(docs + QStringLiteral("/stories/%1.json").arg(1700000000000LL + i),
                       json(300 * 1024));
    for (int i = 0; i < part(50); ++i) {
        writeBenchFile(docs + QStringLiteral("/vectorBook/book%1.txt").arg(i),
                       QByteArray::fromStdString(wordsOf(random, 200 * 1024)));
        writeBenchFile(docs + QStringLiteral("/vectorBook/book%1.txt.vector.json").arg(i),
                       json(400 * 1024));
    }
    for (int i = 0; i < part(500); ++i)
        writeBenchFile(docs + QStringLiteral("/memories/chat-%1.json").arg(i), json(20 * 1024));
    for (int i = 0; i < part(100); ++i)
        writeBenchFile(docs + QStringLiteral("/eventbooks/book-%1.json").arg(i), json(20 * 1024));

    // 200 MB of pictures (random bytes: compressed already), one per role.
    Record roles = Record::array();
    QByteArray picture(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < part(200); ++i) {
        for (char &b : picture)
            b = char(random.generate() & 0xFF);
        writeBenchFile(docs + QStringLiteral("/avatars/avatar_%1.png").arg(i), picture);
        roles.push_back(Record{{"id", toStd(QStringLiteral("r%1").arg(i))},
                               {"name", toStd(QStringLiteral("Role %1").arg(i))},
                               {"avatar", toStd(QStringLiteral("rel://avatars/avatar_%1.png").arg(i))}});
    }
    PreferenceStore::instance().setString(QStringLiteral("role_configs"), json::dumpQ(roles));
    writeBenchFile(complete, QByteArray::number(divisor));
    backupTreeBytes() = folderBytes(docs);
}

} // namespace vanti::bench
