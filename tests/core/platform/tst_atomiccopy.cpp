// Copies into a folder under a name of their own, or under the source's name (replacing a file
// of that name, or taking the next free one): the bytes, the name, and nothing left behind when
// the copy fails.
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Worker.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>

using namespace vanti;

namespace {

// The copy waits for the disk: on a worker, as in the app.
QString copyOnWorker(const QString &source, const QString &folder, AtomicFile::SameName sameName,
                     QString *error, std::function<void(qint64, qint64)> progress = {})
{
    // The lambda holds copies, but `error` and whatever `progress` refers to belong to the caller.
    // The caller stays in wait() until the task's result is there, and should read them only
    // afterwards.
    auto task = worker::run([source, folder, sameName, error, progress] {
        return AtomicFile::copyToFolder(source, folder, sameName, error, progress);
    });
    return test::wait(std::move(task));
}

} // namespace

// Two ways of copying are tried: copyInto(), called directly, builds the name from a prefix, a
// number and a suffix; copyToFolder() starts from the source's name and runs through
// copyOnWorker(). The failure tests compare directory listings from before and after.
class TestAtomicCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each test function and again for each data row, so the reset
    // comes between rows too.
    void init() { test::resetGlobals(); }

    void copiesUnderTheNextFreeName()
    {
        QTemporaryDir dir;
        const QString source = test::writeFile(dir.filePath("in/picture.png"), "bytes");
        const QString folder = dir.filePath("out");
        QDir().mkpath(folder);
        test::writeFile(folder + "/avatar_1000.jpg", "taken");

        QString error;
        // Counting starts at the number passed in: 1000 is taken, so this copy gets 1001, and the
        // second call below gets 1002. The suffix comes from the argument, not the source: the
        // .png becomes a .jpg with its bytes unchanged.
        const QString first = AtomicFile::copyInto(source, folder, "avatar_", ".jpg", 1000, &error);
        QCOMPARE(first, QStringLiteral("avatar_1001.jpg"));
        QVERIFY(error.isEmpty());
        QCOMPARE(test::readFile(folder + '/' + first), QByteArray("bytes"));
        QCOMPARE(test::readFile(folder + "/avatar_1000.jpg"), QByteArray("taken"));
        QCOMPARE(AtomicFile::copyInto(source, folder, "avatar_", ".jpg", 1000), QStringLiteral("avatar_1002.jpg"));
        QVERIFY(QFile::exists(source));
    }

    void failedCopyLeavesNothing_data()
    {
        QTest::addColumn<bool>("sourceMissing");
        QTest::addColumn<QString>("error");
        // An empty text in the error column means the wording is not fixed: the test then asks
        // only that some reason is given.
        QTest::newRow("missing source") << true << "File not found";
        QTest::newRow("folder missing") << false << "";
    }
    void failedCopyLeavesNothing()
    {
        QFETCH(bool, sourceMissing);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString source = sourceMissing ? dir.filePath("none.png")
                                             : test::writeFile(dir.filePath("a.png"), "bytes");
        const QString folder = sourceMissing ? dir.path() : dir.filePath("no/such/folder");
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // show. In the "folder missing" row the listing also shows that copyInto() did not create
        // "no".
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString told;
        QVERIFY(AtomicFile::copyInto(source, folder, "background_", ".jpg", 5, &told).isEmpty());
        QVERIFY(!told.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(told, error);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // A file of several pieces, copied under its own name into a folder that is made for it.
    void copiesToFolderUnderItsName_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QStringList>("taken"); // names in the folder before the copy
        QTest::addColumn<QString>("copy");
        QTest::newRow("free name") << false << QStringList() << "backup.zip";
        QTest::newRow("name taken twice, both kept")
            << false << QStringList{"backup.zip", "backup (1).zip"} << "backup (2).zip";
        QTest::newRow("name taken, replaced") << true << QStringList{"backup.zip"} << "backup.zip";
    }
    void copiesToFolderUnderItsName()
    {
        QFETCH(bool, replace);
        QFETCH(QStringList, taken);
        QFETCH(QString, copy);
        QTemporaryDir dir;
        QByteArray bytes;
        // At least 3,158,073 bytes (3 MiB + 12,345). The numbers keep counting up, so a piece
        // lost, repeated or out of order changes the content.
        for (int i = 0; bytes.size() < (3 << 20) + 12345; ++i)
            bytes += QByteArray::number(i) + ' ';
        const QString source = test::writeFile(dir.filePath("in/backup.zip"), bytes);
        // QFile::permissions() reports the owner's and the current user's rights as separate
        // flags, so both are named for the equality below to hold. On Unix this is mode 0640.
        const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ReadUser | QFileDevice::WriteUser |
                                 QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(source, permissions));
        const QString folder = dir.filePath("Downloads/new");
        for (const QString &name : taken)
            test::writeFile(folder + '/' + name, "the user's own");

        QList<qint64> heard;
        QList<qint64> totals;
        QString error;
        const QString path =
            copyOnWorker(source, folder,
                         replace ? AtomicFile::SameName::Replace : AtomicFile::SameName::KeepBoth,
                         &error, [&](qint64 done, qint64 total) {
                             heard << done;
                             totals << total;
                         });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // copyToFolder() returns the whole path, unlike copyInto(), which returns the bare name.
        QCOMPARE(path, folder + '/' + copy);
        QCOMPARE(test::readFile(path), bytes);
        QCOMPARE(QFile::permissions(path), permissions);
        QCOMPARE(test::readFile(source), bytes);
        // Progress must come more than once, with the full size as the total each time and a done
        // count that never falls and ends at that size.
        QVERIFY(heard.size() > 1);
        QCOMPARE(QSet<qint64>(totals.begin(), totals.end()), QSet<qint64>{bytes.size()});
        QVERIFY(std::is_sorted(heard.begin(), heard.end()));
        QCOMPARE(heard.last(), qint64(bytes.size()));
        // The expected listing is the earlier names plus the copy's, which is already among them
        // when it replaces a file. Both lists are sorted because the comparison heeds order.
        QStringList left = taken;
        if (!left.contains(copy))
            left << copy;
        left.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
        for (const QString &name : taken)
            if (name != copy || !replace)
                QCOMPARE(test::readFile(folder + '/' + name), QByteArray("the user's own"));
    }

    void failedCopyToFolderLeavesNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error"); // how the reason starts
        // The texts in this table are only the beginning of the reason; what follows them is
        // printed on a mismatch but not compared.
        QTest::newRow("stopped before it takes its name") << "interrupted"
                                                          << "interrupted for a test";
        QTest::newRow("folder is a file") << "folder is a file"
                                          << "Cannot create the folder: ";
        QTest::newRow("source missing") << "source missing"
                                        << "Cannot read the file: ";
    }
    void failedCopyToFolderLeavesNothing()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString source =
            failure == u"source missing"
                ? dir.filePath("gone.zip")
                : test::writeFile(dir.filePath("in/backup.zip"), QByteArray(5000, 'b'));
        const QString folder = dir.filePath("Downloads");
        if (failure == u"folder is a file")
            test::writeFile(folder, "a file");
        else
            test::writeFile(folder + "/backup.zip", "the user's own");
        // Set up after the test's own files are written, right before the copy that is to meet the
        // failure.
        if (failure == u"interrupted")
            AtomicFile::failNextWriteBeforeCommitForTests();
        // For "folder is a file" this listing is empty before and after, so that row relies on the
        // content check at the end.
        const QStringList before =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString told;
        // Replace is used because it puts an existing file at stake: a copy that fails must leave
        // the old backup.zip with its old bytes.
        QVERIFY(copyOnWorker(source, folder, AtomicFile::SameName::Replace, &told).isEmpty());
        QVERIFY2(told.startsWith(error), qPrintable(told));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 before);
        if (failure == u"folder is a file")
            QCOMPARE(test::readFile(folder), QByteArray("a file"));
        else
            QCOMPARE(test::readFile(folder + "/backup.zip"), QByteArray("the user's own"));
    }
};

VANTI_REGISTER_TEST(TestAtomicCopy)
#include "tst_atomiccopy.moc"
