/*
 * Checks the storage of live page data as one JSON file per pair of chat id and slug, in the
 * livepage_temp folder below the documents folder. Each test starts without a documents folder,
 * because init() removes it. The load and save helpers wait for the asynchronous calls, and
 * filesUnderDocuments() lists the whole tree, so that a write to a wrong place shows up too.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageTempData.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QDirIterator>

using namespace vanti;

namespace {

// A missing file, unusable contents and a refused name all come back as nullopt; the caller cannot
// tell them apart.
std::optional<Record> load(const QString &chatId, const QString &slug)
{
    return test::wait(LivePageTempData::loadFromTempFile(chatId, slug));
}

void save(const QString &chatId, const QString &slug, const Record &data)
{
    test::wait(LivePageTempData::saveToTempFile(chatId, slug, data));
}

// Every file below the documents folder, relative to it.
QStringList filesUnderDocuments()
{
    QStringList out;
    const QString root = PathUtils::documentsPath();
    // Hidden files and subfolders are included so that a stray file shows wherever it lands.
    // Folders are not listed, so an empty one goes unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, and the tests compare whole lists.
    out.sort();
    return out;
}

} // namespace

class TestLivePageTempFile : public QObject
{
    Q_OBJECT

    QString m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        m_folder = PathUtils::documentsPath() + QStringLiteral("/livepage_temp");
    }

    // Deletes the folder that documentsPath() names along with its contents, so a save has to
    // create the missing parent folders as well.
    void init() { QDir(PathUtils::documentsPath()).removeRecursively(); }

    void roundTripCreatesTheFolder()
    {
        QVERIFY(!QDir(m_folder).exists());
        // Loading before the first save shows that a missing folder reads as no data rather than
        // as an error.
        QCOMPARE(load(QStringLiteral("chat1"), QStringLiteral("score")), std::nullopt);
        const Record data{{"home", 2}, {"away", 1}, {"note", "</script> 中"}};
        save(QStringLiteral("chat1"), QStringLiteral("score"), data);
        QCOMPARE(filesUnderDocuments(), QStringList{QStringLiteral("livepage_temp/chat1_score.json")});
        QCOMPARE(json::dumpQ(*load(QStringLiteral("chat1"), QStringLiteral("score"))),
                 json::dumpQ(data));
    }

    void laterSaveWins()
    {
        save(QStringLiteral("chat1"), QStringLiteral("score"), Record{{"v", 1}});
        save(QStringLiteral("chat1"), QStringLiteral("score"), Record{{"v", 2}});
        QCOMPARE(json::dumpQ(*load(QStringLiteral("chat1"), QStringLiteral("score"))),
                 QStringLiteral("{\"v\":2}"));
        // Another chat keeps its own file.
        QCOMPARE(load(QStringLiteral("chat2"), QStringLiteral("score")), std::nullopt);
    }

    void unusableFileGivesNone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // This row and the text row are valid JSON but not objects, so parsing alone is not enough
        // to accept a file.
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("damaged") << QByteArray("{\"home\": ");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("\"x\"");
    }
    void unusableFileGivesNone()
    {
        QFETCH(QByteArray, bytes);
        // The name must match the one that save builds from chat1 and score. Under another name,
        // load would return nullopt for a missing file and never look at these bytes.
        test::writeFile(m_folder + QStringLiteral("/chat1_score.json"), bytes);
        QCOMPARE(load(QStringLiteral("chat1"), QStringLiteral("score")), std::nullopt);
    }

    void refusedNamesTouchNoFile_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("slug");
        QTest::newRow("chat id up a folder") << "../x" << "score";
        QTest::newRow("chat id with a separator") << "a/b" << "score";
        QTest::newRow("empty chat id") << "" << "score";
        // As part of a file name this would be just ".._score.json", which stays in the folder,
        // but the id is refused all the same.
        QTest::newRow("chat id ..") << ".." << "score";
        QTest::newRow("backslash") << "a\\b" << "score";
        QTest::newRow("slug up a folder") << "chat1" << "../../x";
        QTest::newRow("slug with NUL") << "chat1" << QStringLiteral("a") + QChar(0) + "b";
        QTest::newRow("empty slug") << "chat1" << "";
    }
    void refusedNamesTouchNoFile()
    {
        QFETCH(QString, chatId);
        QFETCH(QString, slug);
        // A file where a lax join would lead, so that a load reaching it would be seen.
        test::writeFile(PathUtils::documentsPath() + QStringLiteral("/x_score.json"), "{\"secret\":1}");
        // A refused save reports nothing to the caller, so the file list is what shows that it
        // wrote nothing.
        save(chatId, slug, Record{{"v", 1}});
        QCOMPARE(filesUnderDocuments(), QStringList{QStringLiteral("x_score.json")});
        QCOMPARE(load(chatId, slug), std::nullopt);
    }
};

VANTI_REGISTER_TEST(TestLivePageTempFile)
#include "tst_livepagetempfile.moc"
