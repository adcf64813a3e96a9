// Copies into a folder under a name of their own: the bytes, the next free name, and nothing
// left behind when the copy fails.
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>

using namespace vanti;

class TestAtomicCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetGlobals(); }

    void copiesUnderTheNextFreeName()
    {
        QTemporaryDir dir;
        const QString source = test::writeFile(dir.filePath("in/picture.png"), "bytes");
        const QString folder = dir.filePath("out");
        QDir().mkpath(folder);
        test::writeFile(folder + "/avatar_1000.jpg", "taken");

        QString error;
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
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString told;
        QVERIFY(AtomicFile::copyInto(source, folder, "background_", ".jpg", 5, &told).isEmpty());
        QVERIFY(!told.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(told, error);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
};

VANTI_REGISTER_TEST(TestAtomicCopy)
#include "tst_atomiccopy.moc"
