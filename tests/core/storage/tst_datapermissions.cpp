// The data folders hold chats with API keys and MCP headers: only their owner may read them,
// in a fresh installation and in one left by an older version with default permissions.
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/backup/RecycleBinService.h"
#include "core/platform/AppPaths.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <sys/stat.h>

using namespace vanti;

namespace {

// The permission bits of a path, as the file system has them (no symbolic link followed).
int modeOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Every path under `root` whose group or other bits are set, with its mode.
QStringList openToOthers(const QString &root)
{
    QStringList out;
    if ((modeOf(root) & 077) != 0)
        out << QStringLiteral("%1 %2").arg(root).arg(modeOf(root), 0, 8);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isSymLink())
            continue;
        if ((modeOf(path) & 077) != 0)
            out << QStringLiteral("%1 %2").arg(path).arg(modeOf(path), 0, 8);
    }
    return out;
}

void chmodPath(const QString &path, int mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

} // namespace

class TestDataPermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        if (auto db = Database::findShared(DbService::getDatabasePath()))
            db->close();
        test::resetGlobals();
    }

    void freshDataIsOwnerOnly()
    {
        // What a first start writes: the database with its journal, a chat archive, a
        // recycle-bin copy.
        StorageService storage;
        Record chat{{"id", "c1"}, {"title", "T"},
                    {"api", {{"apiKey", "sk-secret"}}},
                    {"messages", Record::array({Record{{"role", "user"}, {"content", "hi"}}})}};
        test::wait(storage.saveChatRecord(chat));
        const QString archive = test::wait(storage.saveChatHistory(
            QStringLiteral("c1"), {Record{{"role", "user"}, {"content", "hi"}}}, QStringLiteral("t")));
        QVERIFY(!archive.isEmpty());
        test::wait(storage.deleteChatRecord(QStringLiteral("c1")));

        const QString db = DbService::getDatabasePath();
        QCOMPARE(modeOf(db), 0600);
        QVERIFY(QFile::exists(db + QStringLiteral("-wal")));
        QCOMPARE(modeOf(db + QStringLiteral("-wal")), 0600);
        QCOMPARE(modeOf(db + QStringLiteral("-shm")), 0600);
        QCOMPARE(modeOf(AppPaths::documentsDir()), 0700);
        QCOMPARE(modeOf(AppPaths::configDir()), 0700);
        QCOMPARE(modeOf(AppPaths::temporaryDir()), 0700);
        const QStringList copies =
            QDir(RecycleBinService::instance().recycleBinDir()).entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(openToOthers(AppPaths::documentsDir()), QStringList());
    }

    void olderDataIsTightenedAtStartUp()
    {
        // As an older version left it: folders 0755, files 0644, the database included.
        const QString docs = AppPaths::documentsDir();
        const QString db = DbService::getDatabasePath();
        if (auto open = Database::findShared(db))
            open->close();
        test::writeFile(docs + QStringLiteral("/chats/c9/history/1.json"), "{}");
        test::writeFile(docs + QStringLiteral("/recycle_bin/old_1.json"), "{}");
        {
            Database raw(db);
            raw.exec("CREATE TABLE IF NOT EXISTS t (x)");
        }
        test::writeFile(db + QStringLiteral("-wal"), "");
        QDirIterator it(docs, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            chmodPath(path, QFileInfo(path).isDir() ? 0755 : 0644);
        }
        chmodPath(docs, 0755);
        // A link out of the folder is not followed.
        const QString outside = AppPaths::configDir() + QStringLiteral("/../outside.txt");
        test::writeFile(outside, "x");
        chmodPath(outside, 0644);
        QVERIFY(QFile::link(outside, docs + QStringLiteral("/link.txt")));
        QVERIFY(!openToOthers(docs).isEmpty());

        QVERIFY(AppPaths::tightenPermissions() > 0);

        QCOMPARE(openToOthers(docs), QStringList());
        QCOMPARE(modeOf(docs), 0700);
        QCOMPARE(modeOf(docs + QStringLiteral("/chats/c9/history")), 0700);
        QCOMPARE(modeOf(docs + QStringLiteral("/chats/c9/history/1.json")), 0600);
        QCOMPARE(modeOf(db), 0600);
        QCOMPARE(modeOf(db + QStringLiteral("-wal")), 0600);
        QCOMPARE(modeOf(outside), 0644);
        QFile::remove(docs + QStringLiteral("/link.txt"));
    }
};

VANTI_REGISTER_TEST(TestDataPermissions)
#include "tst_datapermissions.moc"
