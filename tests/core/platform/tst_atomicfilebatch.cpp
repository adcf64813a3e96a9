// Writes staged in a batch: no target changes before the commit, every target is whole after
// it, and nothing but the targets stays behind, whether the batch was committed, dropped or
// partly failed.
#include "core/platform/AtomicFileBatch.h"
#include "core/platform/Worker.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace vanti;

namespace {

// Every file below folder, hidden ones included, as relative paths.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// Whether files in folder can be renamed without replacing another: the batch moves a source
// only where they can, and copies it elsewhere (where the source then stays).
bool movesWithin(const QString &folder)
{
    const QString from = test::writeFile(folder + QStringLiteral("/.probe"), "");
    const QString to = folder + QStringLiteral("/.probe-moved");
    const bool moved = ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                                   QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0;
    QFile::remove(moved ? to : from);
    return moved;
}

// The commit waits for the disk: on a worker, as in the app.
bool commitOnWorker(AtomicFileBatch &batch, QString *error)
{
    auto task = worker::run([&batch, error] { return batch.commit(error); });
    return test::wait(std::move(task));
}

} // namespace

class TestAtomicFileBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetGlobals(); }

    void targetsChangeOnlyAtCommit()
    {
        QTemporaryDir dir;
        const QString kept = test::writeFile(dir.filePath("a/kept.json"), "old");
        const QString source = test::writeFile(dir.filePath("in/picture.png"), "picture");
        const QString copied = dir.filePath("b/c/picture.png");

        AtomicFileBatch batch;
        QVERIFY(batch.write(kept, "first"));
        QVERIFY(batch.write(kept, "second")); // the later write wins
        QVERIFY(batch.copy(source, copied));
        QCOMPARE(test::readFile(kept), QByteArray("old"));
        QVERIFY(!QFile::exists(copied));
        QCOMPARE(test::readFile(batch.current(kept)), QByteArray("second"));
        QCOMPARE(batch.current(dir.filePath("a/other.json")), dir.filePath("a/other.json"));

        QString error;
        QVERIFY(commitOnWorker(batch, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(batch.isEmpty());
        QCOMPARE(test::readFile(kept), QByteArray("second"));
        QCOMPARE(test::readFile(copied), QByteArray("picture"));
        QCOMPARE(QFile::permissions(copied) & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(filesBelow(dir.path()),
                 (QStringList{"a/kept.json", "b/c/picture.png", "in/picture.png"}));
    }

    // A missing folder is made owner-only when the first file goes into it; one removed after
    // that is made again for the next file, and a file in a folder's place fails that file only.
    void foldersMadeWhenMissing()
    {
        QTemporaryDir dir;
        const QString source = test::writeFile(dir.filePath("in/a.txt"), "a");
        AtomicFileBatch batch;
        QVERIFY(batch.copy(source, dir.filePath("new/deeper/a.txt")));
        QCOMPARE(QFile::permissions(dir.filePath("new")) &
                     (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther | QFile::ExeGroup),
                 QFileDevice::Permissions());
        QVERIFY(batch.write(dir.filePath("gone/one.json"), "1"));
        QVERIFY(QDir(dir.filePath("gone")).removeRecursively());
        QVERIFY(batch.write(dir.filePath("gone/two.json"), "2"));
        test::writeFile(dir.filePath("blocked"), "a file");
        QString error;
        QVERIFY(!batch.write(dir.filePath("blocked/three.json"), "3", &error));
        QVERIFY(error.contains(QStringLiteral("blocked")));

        error.clear();
        QVERIFY(!commitOnWorker(batch, &error)); // one.json went with its folder
        QVERIFY(error.contains(QStringLiteral("one.json")));
        QCOMPARE(test::readFile(dir.filePath("new/deeper/a.txt")), QByteArray("a"));
        QCOMPARE(test::readFile(dir.filePath("gone/two.json")), QByteArray("2"));
        QCOMPARE(filesBelow(dir.path()),
                 (QStringList{"blocked", "gone/two.json", "in/a.txt", "new/deeper/a.txt"}));
    }

    // A moved source is staged like a write: the target changes only at the commit, a later
    // stage for the same target wins, and the file ends owner-only; the source is gone at once.
    void movedSourcesTakeTheirTargetsPlace()
    {
        QTemporaryDir dir;
        const QString kept = test::writeFile(dir.filePath("kept.json"), "old");
        const QString first = test::writeFile(dir.filePath("in/first.json"), "first");
        const QString second = test::writeFile(dir.filePath("in/second.json"), "second");
        QVERIFY(QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
        const QString moved = dir.filePath("new/deeper/moved.json");
        const bool moves = movesWithin(dir.path());

        AtomicFileBatch batch;
        QVERIFY(batch.move(first, kept));
        QVERIFY(batch.move(second, kept)); // the later one wins
        QVERIFY(batch.move(test::writeFile(dir.filePath("in/third.json"), "third"), moved));
        QCOMPARE(QFile::exists(first), !moves);
        QCOMPARE(QFile::exists(second), !moves);
        QCOMPARE(test::readFile(kept), QByteArray("old"));
        QCOMPARE(test::readFile(batch.current(kept)), QByteArray("second"));
        QVERIFY(!QFile::exists(moved));

        QString error;
        QVERIFY(!batch.move(dir.filePath("in/missing.json"), kept, &error));
        QVERIFY(error.contains(QStringLiteral("missing.json")));
        QCOMPARE(test::readFile(batch.current(kept)), QByteArray("second"));

        QVERIFY(commitOnWorker(batch, &error));
        QCOMPARE(test::readFile(kept), QByteArray("second"));
        QCOMPARE(test::readFile(moved), QByteArray("third"));
        for (const QString &path : {kept, moved})
            QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup),
                     QFileDevice::Permissions());
        QStringList expected{"kept.json", "new/deeper/moved.json"};
        if (!moves)
            expected = QStringList{"in/first.json", "in/second.json", "in/third.json"} + expected;
        QCOMPARE(filesBelow(dir.path()), expected);
    }

    // A source on another file system is copied, and stays where it is.
    void sourceOnAnotherFileSystemIsCopied()
    {
        QTemporaryDir dir;
        QTemporaryDir other(QStringLiteral("/dev/shm/vanti-batch-XXXXXX"));
        struct stat here
        {
        };
        struct stat there
        {
        };
        if (!other.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
            ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 ||
            here.st_dev == there.st_dev)
            QSKIP("no second file system to move from");
        const QString source = test::writeFile(other.filePath("picture.png"), "picture");
        const QString target = dir.filePath("media/picture.png");
        {
            AtomicFileBatch batch;
            QVERIFY(batch.move(source, target));
            QVERIFY(commitOnWorker(batch, nullptr));
        }
        QCOMPARE(test::readFile(target), QByteArray("picture"));
        QCOMPARE(test::readFile(source), QByteArray("picture"));
        QCOMPARE(filesBelow(dir.path()), QStringList{"media/picture.png"});
    }

    void droppedBatchLeavesTargetsAsTheyWere()
    {
        QTemporaryDir dir;
        const QString kept = test::writeFile(dir.filePath("kept.json"), "old");
        const bool moves = movesWithin(dir.path());
        {
            AtomicFileBatch batch;
            QVERIFY(batch.write(kept, "new"));
            QVERIFY(batch.write(dir.filePath("sub/new.json"), "new"));
            QVERIFY(batch.move(test::writeFile(dir.filePath("in/moved.json"), "moved"), kept));
        }
        QCOMPARE(test::readFile(kept), QByteArray("old"));
        const QStringList expected =
            moves ? QStringList{"kept.json"} : QStringList{"in/moved.json", "kept.json"};
        QCOMPARE(filesBelow(dir.path()), expected);
    }

    void failuresTouchOnlyTheirOwnFile()
    {
        QTemporaryDir dir;
        const QString kept = test::writeFile(dir.filePath("kept.json"), "old");
        // A folder where a file is to go: its rename fails at commit.
        QVERIFY(QDir().mkpath(dir.filePath("taken.json/inner")));

        AtomicFileBatch batch;
        QString error;
        QVERIFY(!batch.copy(dir.filePath("missing.png"), dir.filePath("copy.png"), &error));
        QVERIFY(error.contains(QStringLiteral("missing.png")));
        QVERIFY(batch.write(dir.filePath("taken.json"), "blocked"));
        QVERIFY(batch.write(kept, "new"));

        error.clear();
        QVERIFY(!commitOnWorker(batch, &error));
        QVERIFY(error.contains(QStringLiteral("taken.json")));
        QCOMPARE(test::readFile(kept), QByteArray("new"));
        QVERIFY(QFileInfo(dir.filePath("taken.json")).isDir());
        QCOMPARE(filesBelow(dir.path()), QStringList{"kept.json"});
    }
};

VANTI_REGISTER_TEST(TestAtomicFileBatch)
#include "tst_atomicfilebatch.moc"
