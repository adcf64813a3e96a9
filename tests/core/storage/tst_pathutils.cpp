#include "core/backup/RecycleBinService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/FileNameUtils.h"
#include "core/storage/PathUtils.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoroTask>

using namespace vanti;

// Most tests here are pairs, where the _data function supplies rows and its partner runs once for
// each.
class TestPathUtils : public QObject
{
    Q_OBJECT

    const QString docs = QStringLiteral("/home/u/Documents");

private Q_SLOTS:
    void init() { PathUtils::setRootsForTests(docs, QStringLiteral("/tmp/cache")); }
    void cleanup()
    {
        PathUtils::resetForTests();
        test::resetGlobals();
    }

    void relativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file in documents") << "/home/u/Documents/avatar_1.jpg"
                                           << "rel://avatar_1.jpg";
        QTest::newRow("sub-folder") << "/home/u/Documents/image_cache/x.jpg"
                                    << "rel://image_cache/x.jpg";
        // A bare prefix test would accept Documents2 as part of Documents; the match has to end at
        // a folder boundary.
        QTest::newRow("sibling folder with the same prefix") << "/home/u/Documents2/x.png"
                                                             << "file:///home/u/Documents2/x.png";
        QTest::newRow("documents folder itself") << "/home/u/Documents"
                                                 << "rel://";
        QTest::newRow("elsewhere") << "/tmp/pic.png"
                                   << "file:///tmp/pic.png";
        // References may be passed in again: they come back unchanged and do not gain a second
        // scheme.
        QTest::newRow("already rel") << "rel://a/b.png"
                                     << "rel://a/b.png";
        QTest::newRow("already file") << "file:///x/y.png"
                                      << "file:///x/y.png";
        QTest::newRow("android, sub-folder dropped")
            << "/data/user/0/com.example.app/app_flutter/image_cache/a.jpg"
            << "rel://a.jpg";
        QTest::newRow("android, user not digits")
            << "/data/user/x/com.example.app/app_flutter/a.jpg"
            << "file:///data/user/x/com.example.app/app_flutter/a.jpg";
        QTest::newRow("ios") << "/Users/x/Library/Developer/CoreSimulator/Devices/D1/data/"
                                "Containers/Data/Application/ABC-123/Documents/avatar.png"
                             << "rel://avatar.png";
        QTest::newRow("macos sandbox")
            << "/Users/ann/Library/Containers/com.example/Data/Documents/x/y.png"
            << "rel://y.png";
        QTest::newRow("windows") << "C:\\Users\\bob\\AppData\\Roaming\\app\\avatar_2.jpg"
                                 << "rel://avatar_2.jpg";
        QTest::newRow("windows, other drive")
            << "D:\\Users\\bob\\AppData\\Roaming\\app\\a.jpg"
            << "file://D:\\Users\\bob\\AppData\\Roaming\\app\\a.jpg";
    }
    void relativePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(PathUtils::getRelativePath(path), expected);
    }

    void absolutePath_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("web address") << "https://example.com/a.png"
                                     << "https://example.com/a.png";
        QTest::newRow("inline data") << "data:image/png;base64,AAAA"
                                     << "data:image/png;base64,AAAA";
        QTest::newRow("file") << "file:///home/u/a.png"
                              << "/home/u/a.png";
        QTest::newRow("rel") << "rel://avatar_1.jpg"
                             << "/home/u/Documents/avatar_1.jpg";
        QTest::newRow("rel in sub-folder") << "rel://image_cache/x.jpg"
                                           << "/home/u/Documents/image_cache/x.jpg";
        QTest::newRow("climbs out") << "rel://../../etc/passwd"
                                    << "";
        QTest::newRow("climbs out in the middle") << "rel://image_cache/../../x"
                                                  << "";
        QTest::newRow("parent only") << "rel://.."
                                     << "";
        QTest::newRow("NUL") << QStringLiteral("rel://a") + QChar(0) + QStringLiteral("b") << "";
        QTest::newRow("double slash stays inside") << "rel:///etc/passwd"
                                                   << "/home/u/Documents//etc/passwd";
    }
    void absolutePath()
    {
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        QCOMPARE(PathUtils::getAbsolutePath(reference), expected);
        // A second, independent check on the expected values themselves: a row whose expected path
        // lay outside the documents folder would fail here.
        if (!expected.isEmpty() && reference.startsWith("rel://"))
            QVERIFY(PathUtils::isInside(docs, expected));
    }

    void roundTrip()
    {
        for (const QString &path : {QStringLiteral("/home/u/Documents/avatar_1.jpg"),
                                    QStringLiteral("/home/u/Documents/image_cache/x.jpg"),
                                    QStringLiteral("/tmp/pic.png")})
            QCOMPARE(PathUtils::getAbsolutePath(PathUtils::getRelativePath(path)), path);
    }

    void beforeInit()
    {
        PathUtils::resetForTests();
        QVERIFY(!PathUtils::isInitialised());
        QCOMPARE(PathUtils::getAbsolutePath("rel://a.jpg"), QString());
        QCOMPARE(PathUtils::getRelativePath("/home/u/Documents/a.jpg"),
                 QStringLiteral("file:///home/u/Documents/a.jpg"));
        try {
            PathUtils::documentsPath();
            QFAIL("documentsPath before init must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("PathUtils 未初始化，请先调用 PathUtils.init()"));
        }
        QVERIFY_THROWS_EXCEPTION(VantiError, PathUtils::cachePath());
        QVERIFY_THROWS_EXCEPTION(VantiError, PathUtils::speechCachePath());
    }

    void initUsesTheAppFolders()
    {
        // Starts from the unset state, so the folders compared below can only come from
        // PathUtils::init().
        PathUtils::resetForTests();
        PathUtils::init();
        QCOMPARE(PathUtils::documentsPath(), AppPaths::documentsDir());
        QCOMPARE(PathUtils::cachePath(), AppPaths::temporaryDir());
        const QString speech = PathUtils::speechCachePath();
        QCOMPARE(speech, AppPaths::temporaryDir() + "/speech_cache");
        // By the time the speech cache path has been returned, the folder must exist on disk.
        QVERIFY(QFileInfo(speech).isDir());
    }

    // Only a name that is entirely "." or ".." counts as a climb, so "notes..v2.txt" passes. Both
    // slash kinds are refused on every platform, because a name stored on one may be opened on
    // another.
    void guard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("uuid") << "6f1c2a8e-9d0b-4c1e-8f3a-2b7d5e4c9a10" << true;
        QTest::newRow("millis") << "1700000000000" << true;
        QTest::newRow("dots inside a name") << "notes..v2.txt" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("climb") << "../x" << false;
        QTest::newRow("sub-folder") << "a/b" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "..\\..\\x" << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral(".json") << false;
    }
    void guard()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(PathUtils::isSafeName(name), safe);
        const QString folder = QStringLiteral("/data/chats");
        // isSafeName and childPath must agree: an accepted name is joined unchanged, a refused one
        // throws.
        if (safe) {
            const QString path = PathUtils::childPath(folder, name);
            QCOMPARE(path, folder + "/" + name);
            QVERIFY(PathUtils::isInside(folder, path));
        } else {
            QVERIFY_THROWS_EXCEPTION(VantiError, PathUtils::childPath(folder, name));
        }
    }

    // Dot segments are resolved before comparing: /d/x/../../e is /e and lies outside, while
    // /d/x/../y is /d/y and lies inside. The folder itself counts as inside.
    void isInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("child") << "/d/x" << true;
        QTest::newRow("itself") << "/d" << true;
        QTest::newRow("same prefix") << "/d2/x" << false;
        QTest::newRow("climbs out") << "/d/x/../../e" << false;
        QTest::newRow("climbs back in") << "/d/x/../y" << true;
    }
    void isInside()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(PathUtils::isInside("/d", path), inside);
    }

    // These ids are not usable as file names, yet the role must still reach the bin. None may be
    // refused, the empty one included.
    void recycleBinNamesStayInsideTheBin_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("climbs") << "../evil";
        QTest::newRow("absolute") << "/etc/evil";
        QTest::newRow("backslash") << "..\\evil";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("empty") << "";
        QTest::newRow("long") << QString(300, QLatin1Char('e'));
    }
    void recycleBinNamesStayInsideTheBin()
    {
        QFETCH(QString, id);
        // Replaces the invented roots with the application's folders, since this test writes
        // files.
        PathUtils::init();
        const QString bin = RecycleBinService::instance().recycleBinDir();
        // Removes copies left by earlier rows, so exactly one file is expected after the move.
        QDir(bin).removeRecursively();
        test::wait(RecycleBinService::instance().moveRoleToRecycleBin(
            Record{{"id", toStd(id)}, {"name", "x"}}));
        const QStringList copies = QDir(bin).entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The row with 300 letters shows that a long id is shortened in the file name. The next
        // check shows that the full id is still kept inside the file.
        QVERIFY(copies.first().size() < 200);
        QCOMPARE(json::getString(*json::tryParse(test::readFile(bin + "/" + copies.first())), "id"),
                 id);
        QVERIFY(QDir(AppPaths::documentsDir()).entryList({"*evil*"}, QDir::Files).isEmpty());
        QVERIFY(!QFileInfo::exists(AppPaths::documentsDir() + "/evil_1.json"));
        // Two ids that read alike keep apart.
        QVERIFY(RecycleBinService::fileNameFor(QStringLiteral("a/b")) !=
                RecycleBinService::fileNameFor(QStringLiteral("a\\b")));
        // An id made only of ordinary file name characters is used as it is, so its file can be
        // recognised by the id.
        QCOMPARE(RecycleBinService::fileNameFor(QStringLiteral("5f0c-11aa_x.1")),
                 QStringLiteral("5f0c-11aa_x.1"));
    }

    // Runs of unwanted characters become one underscore, and underscores at the ends are removed:
    // "-a--b-" gives a_b, while in My_Book_2_.txt the one before the dot stays. If nothing useful
    // remains the result is unnamed_file, but an empty text stays empty. Chinese characters are
    // kept and kana are not.
    void sanitizeFileName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and brackets") << "My Book (2).txt"
                                             << "My_Book_2_.txt";
        QTest::newRow("hyphen") << "report-2024.json"
                                << "report_2024.json";
        QTest::newRow("chinese") << "角色卡 第一版"
                                 << "角色卡_第一版";
        QTest::newRow("leading and trailing runs") << "-a--b-"
                                                   << "a_b";
        QTest::newRow("nothing left") << "***"
                                      << "unnamed_file";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("underscores collapse") << "a__b___c"
                                              << "a_b_c";
        QTest::newRow("kana") << "テスト"
                              << "unnamed_file";
        // This character takes two UTF-16 units and must still leave a single underscore.
        QTest::newRow("outside the basic plane") << QStringLiteral("a\U0001F600b") << "a_b";
        QTest::newRow("slashes") << "../../etc/passwd"
                                 << ".._.._etc_passwd";
        QTest::newRow("dots only") << ".."
                                   << "unnamed_file";
        QTest::newRow("dots around a blank") << ". ."
                                             << "._.";
    }
    void sanitizeFileName()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString name = FileNameUtils::sanitizeFileName(text);
        QCOMPARE(name, expected);
        // The empty result is the one exception, because isSafeName refuses an empty name.
        if (!name.isEmpty())
            QVERIFY(PathUtils::isSafeName(name));
    }
};

VANTI_REGISTER_TEST(TestPathUtils)
#include "tst_pathutils.moc"
