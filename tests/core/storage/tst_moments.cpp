/*
 * Checks how a role's moments are stored, read back, paged, changed and deleted, together with
 * their images, likes, comments and linked chat messages. A test builds a Record with moment(),
 * sends it through StorageService and then looks at it from up to three sides: the Record read
 * back, row counts taken through a separate DbService, and the lines left in ThinkingLog. Those
 * rows, the log, the clock and the language are shared state, so init() empties the tables and the
 * log before each test and cleanup() resets the globals. Storage calls are coroutines, and
 * test::wait() blocks until each one has finished.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <algorithm>

using namespace vanti;

namespace {

// The role that moment() gives to its records, so reads by kRole find them unless a test
// overwrites role_id.
const QString kRole = QStringLiteral("role-1");

// Smallest record that createMoment accepts here: no children, no related_chat_records and no
// updated_at. Tests add or overwrite keys before saving. The extra "char" key stands for data that
// has no column; createAndReadBackWhole compares the full key list and would fail if it came back.
Record moment(const QString &id, const QString &timestamp)
{
    return Record{{"id", toStd(id)},
                  {"role_id", toStd(kRole)},
                  {"role_name", "Alice"},
                  {"role_avatar", "a.png"},
                  {"content", "Hello world"},
                  {"timestamp", toStd(timestamp)},
                  {"created_at", "2024-05-01T10:00:00.000"},
                  {"char", "not stored"}};
}

// Turns a JSON array of strings into a QStringList, so that a comparison covers both content and
// order. An element that is not a string makes get throw, which fails the test instead of hiding a
// wrong type.
QStringList texts(const Record &list)
{
    QStringList out;
    for (const Record &v : list)
        out << toQ(v.get<std::string>());
    return out;
}

} // namespace

class TestMoments : public QObject
{
    Q_OBJECT

    StorageService *m_storage = nullptr;
    // Second way into the same database, used for counting and preparing rows without going
    // through the methods under test.
    DbService m_db;

    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }
    int rows(const char *table) { return test::countRowsOf(*db(), table); }
    // Sum over the parent table and its three child tables. The rollback test needs only this one
    // number: a row left behind in any of the four changes it.
    int allRows()
    {
        return rows("moments") + rows("moment_images") + rows("moment_likes")
               + rows("moment_comments");
    }

private Q_SLOTS:
    // Runs before each test function and each data row. The message table is emptied as well
    // because relatedChatRecords inserts ids 1 to 3 again for every row of its data.
    void init()
    {
        m_storage = new StorageService();
        for (const char *table : {"moments", "moment_images", "moment_likes", "moment_comments",
                                  "messages", "chats"})
            {
                // The guard lives for one loop pass and covers the direct exec below it, which
                // works on the database outside the storage service.
                const DiskGuard::Allowed preparing("a test's own preparation");
                db()->exec(std::string("DELETE FROM ") + table);
            }
        // Cleared last, so the exact log comparisons start from an empty log.
        ThinkingLog::clear();
    }
    // Tests leave the clock fixed and the language set to Chinese when they end, or when a failed
    // check returns early. Undoing that here keeps the English log lines expected elsewhere
    // independent of test order.
    void cleanup()
    {
        delete m_storage;
        test::resetGlobals();
    }

    void createAndReadBackWhole()
    {
        // A day later than the moment's own times. The record carries no updated_at, so the value
        // read back must come from this clock and cannot be mistaken for created_at.
        Clock::setFixed(isotime::parse(QStringLiteral("2024-05-02T08:00:00.000"))->time);
        Record m = moment(QStringLiteral("role-1_1"), QStringLiteral("2024-05-01T10:00:00.000"));
        m["images"] = {"u1.png", "u2.png"};
        // Bob appears twice on purpose: three entries go in, and two likes, Bob and ME, come out
        // in first-seen order.
        m["likes"] = {"Bob", "ME", "Bob"};
        // The id 99 must be ignored. The stored comment gets an integer id of its own, which the
        // checks below tell apart from 99.
        m["comments"] = {Record{{"id", 99}, {"user", "Bob"}, {"content", "Nice"}},
                         Record{{"user", "Alice"}, {"content", "Thanks"}}};
        // This field is text that happens to hold JSON, not an array, and it must come back as the
        // same text.
        m["related_chat_records"] = "[\"5\"]";
        test::wait(m_storage->createMoment(m));

        const QList<Record> list = test::wait(m_storage->getRoleMoments(kRole, 20));
        QCOMPARE(list.size(), 1);
        const Record &r = list.first();
        QStringList keys;
        for (const auto &[key, value] : r.items())
            keys << toQ(key);
        // Compares names and order together, so a renamed, added, missing or moved key fails here.
        QCOMPARE(keys, QStringList({"id", "role_id", "role_name", "role_avatar", "content",
                                    "images", "timestamp", "likes", "comments", "isLiked",
                                    "created_at", "updated_at", "related_chat_records"}));
        QCOMPARE(texts(r["images"]), QStringList({"u1.png", "u2.png"}));
        QCOMPARE(texts(r["likes"]), QStringList({"Bob", "ME"}));
        QCOMPARE(r["isLiked"], Record(true));
        QCOMPARE(r["comments"].size(), size_t(2));
        QCOMPARE(r["comments"][0]["user"], Record("Bob"));
        QCOMPARE(r["comments"][0]["content"], Record("Nice"));
        QVERIFY(r["comments"][0]["id"].is_number_integer());
        QVERIFY(r["comments"][0]["id"] != Record(99));
        QCOMPARE(r["updated_at"], Record("2024-05-02T08:00:00.000"));
        QCOMPARE(r["related_chat_records"], Record("[\"5\"]"));

        // A repeated like is dropped silently and both entries log success.
        const QStringList log = ThinkingLog::logs();
        QCOMPARE(log.count(QStringLiteral("✓ Like Bob insert success")), 2);
        QVERIFY(log.contains(QStringLiteral("✓ Image 2 insert success: u2.png")));
        QVERIFY(log.contains(QStringLiteral("✓ Comment 2 insert success: Alice: Thanks")));
        QCOMPARE(log.last(), QStringLiteral("✓ Database insert moment success"));

        // The Chinese localisation reads the user's like under its own name.
        T::setChinese(true);
        // Nothing is saved between the two reads, so the stored like is still "ME". The answer
        // changes from true to false because isLiked is worked out at reading time from the
        // current language.
        QCOMPARE(test::wait(m_storage->getRoleMoments(kRole, 20)).first()["isLiked"],
                 Record(false));
    }

    // Pins the complete log of a successful insert. The list is compared as a whole, so a line
    // that is added, dropped, reworded or moved breaks this test.
    void createWithoutChildrenLogsEachStep()
    {
        Record m = moment(QStringLiteral("m1"), QStringLiteral("2024-05-01T10:00:00.000"));
        // Given explicitly so the logged moment record has a known updated_at without fixing the
        // clock.
        m["updated_at"] = "2024-05-01T10:00:01.000";
        test::wait(m_storage->createMoment(m));
        QCOMPARE(rows("moments"), 1);
        QCOMPARE(rows("moment_images") + rows("moment_likes") + rows("moment_comments"), 0);
        const QStringList expected = {
            "===== Start inserting database moment log =====",
            "Moment ID: m1",
            "Role ID: role-1",
            "Role name: Alice",
            "Moment content: Hello world",
            "Moment timestamp: 2024-05-01T10:00:00.000",
            "Created at: 2024-05-01T10:00:00.000",
            "Images: 0",
            "Likes: 0",
            "Comments: 0",
            "Related chat records: null",
            "Start transaction: insert moment basic information to moments table",
            "Moment record: {\"id\":\"m1\",\"role_id\":\"role-1\",\"role_name\":\"Alice\","
            "\"role_avatar\":\"a.png\",\"content\":\"Hello world\",\"timestamp\":"
            "\"2024-05-01T10:00:00.000\",\"created_at\":\"2024-05-01T10:00:00.000\","
            "\"updated_at\":\"2024-05-01T10:00:01.000\",\"related_chat_records\":null}",
            "✓ Moment insert success",
            "No images to insert",
            "No likes to insert",
            "No comments to insert",
            "Transaction execution completed, prepare to commit",
            "✓ Database insert moment success",
        };
        QCOMPARE(ThinkingLog::logs(), expected);
    }

    void chineseLogLines()
    {
        // The language has to be switched before createMoment, because the log lines are worded
        // while the insert runs.
        T::setChinese(true);
        Record m = moment(QStringLiteral("m1"), QStringLiteral("2024-05-01T10:00:00.000"));
        m["images"] = {"x.png"};
        test::wait(m_storage->createMoment(m));
        const QStringList log = ThinkingLog::logs();
        QCOMPARE(log.first(), QStringLiteral("===== 开始插入数据库动态 ====="));
        QVERIFY(log.contains(QStringLiteral("开始插入 moment_images 表 1 张图片")));
        QVERIFY(log.contains(QStringLiteral("✓ 图片 1 插入成功: x.png")));
        QCOMPARE(log.last(), QStringLiteral("✓ 数据库插入动态成功"));
    }

    // Each row breaks the insert at a different depth. A failLine names the step that fails inside
    // the transaction; an empty one means the record is refused before the transaction starts. The
    // first row goes deepest: the moment, two images, a like and the first comment are already in
    // when comment 2 fails, so all of these must be undone.
    void failureRollsBackEverything_data()
    {
        QTest::addColumn<QString>("change"); // JSON merged into the moment
        QTest::addColumn<QString>("failLine");
        QTest::newRow("comment without content")
            << R"({"images":["a","b"],"likes":["ME"],"comments":[{"user":"B","content":"ok"},{"user":"C"}]})"
            << "✗ Comment 2 insert failed: C: ";
        QTest::newRow("image that is null")
            << R"({"images":["a",null],"likes":["ME"]})" << "✗ Image 2 insert failed: ";
        QTest::newRow("id already stored")
            << R"({"id":"existing","images":["a"]})" << "✗ Moment insert failed: ";
        QTest::newRow("missing role name")
            << R"({"role_name":null,"images":["a"]})" << "";
        QTest::newRow("content not text")
            << R"({"content":12,"images":["a"]})" << "";
    }
    void failureRollsBackEverything()
    {
        QFETCH(QString, change);
        QFETCH(QString, failLine);
        // Gives the "id already stored" row something to collide with, and makes the count before
        // the failure 1 instead of 0, so a rollback that removed too much would show as well.
        test::wait(m_storage->createMoment(
            moment(QStringLiteral("existing"), QStringLiteral("2024-01-01T00:00:00.000"))));
        // The successful insert above also logged a transaction start. Left in place, that line
        // would make startedTransaction true for the rows that must fail earlier.
        ThinkingLog::clear();
        const int before = allRows();

        Record m = moment(QStringLiteral("new"), QStringLiteral("2024-05-01T10:00:00.000"));
        // Keys in the change replace those of the base record, including id, and new keys such as
        // images are added.
        m.update(*json::tryParse(change));
        // JSON has no way to say "remove this key", so a null role_name in the data stands for a
        // missing one.
        if (m["role_name"].is_null())
            m.erase("role_name");
        QVERIFY_THROWS_EXCEPTION(std::exception, test::wait(m_storage->createMoment(m)));

        QCOMPARE(allRows(), before);
        const QStringList log = ThinkingLog::logs();
        // Guards the index size() - 2 below. A failed insert must end with the failure line
        // followed by the stack line, in that order.
        QVERIFY(log.size() >= 2);
        QVERIFY(log[log.size() - 2].startsWith(QStringLiteral("✗ Database insert moment failed: ")));
        QVERIFY(log.last().startsWith(QStringLiteral("Error stack: ")));
        const bool startedTransaction = log.contains(
            QStringLiteral("Start transaction: insert moment basic information to moments table"));
        // Ties the two kinds of row together: a step failure needs a started transaction, and a
        // refused record must not have opened one.
        QCOMPARE(startedTransaction, !failLine.isEmpty());
        if (!failLine.isEmpty()) {
            QVERIFY2(std::any_of(log.begin(), log.end(),
                                 [&](const QString &l) { return l.startsWith(failLine); }),
                     qPrintable(log.join('\n')));
        }
    }

    void pagingAndCount()
    {
        for (int i = 0; i < 5; ++i)
            test::wait(m_storage->createMoment(moment(
                QStringLiteral("m%1").arg(i), QStringLiteral("2024-05-0%1T10:00:00.000").arg(i + 1))));
        // Newer than all five moments of kRole. Without the role filter it would come first in the
        // page and raise the count to 6.
        Record other = moment(QStringLiteral("o"), QStringLiteral("2030-01-01T00:00:00.000"));
        other["role_id"] = "role-2";
        test::wait(m_storage->createMoment(other));

        // Reads one page and keeps only its ids. With m0 to m4 dated 1 to 5 May and the newest
        // first, limit 2 and offset 2 skip m4 and m3 and give m2 and m1; offset 4 leaves just m0.
        auto ids = [&](int limit, int offset) {
            QStringList out;
            for (const Record &r : test::wait(m_storage->getRoleMoments(kRole, limit, offset)))
                out << toQ(r["id"].get<std::string>());
            return out;
        };
        QCOMPARE(ids(2, 0), QStringList({"m4", "m3"}));
        QCOMPARE(ids(2, 2), QStringList({"m2", "m1"}));
        QCOMPARE(ids(2, 4), QStringList({"m0"}));
        QCOMPARE(ids(20, 10), QStringList());
        QCOMPARE(test::wait(m_storage->getRoleMomentsCount(kRole)), 5);
        QCOMPARE(test::wait(m_storage->getRoleMomentsCount(QStringLiteral("nobody"))), 0);
    }

    // The return value is the state after the call: true when the like was added, false when it
    // was taken away. Taking it away deletes the row, hence the count of 0 at the end.
    void likeToggles()
    {
        test::wait(m_storage->createMoment(moment(QStringLiteral("m"), QStringLiteral("t"))));
        QCOMPARE(test::wait(m_storage->toggleMomentLike(QStringLiteral("m"), QStringLiteral("ME"))),
                 true);
        QCOMPARE(test::wait(m_storage->getRoleMoments(kRole, 1)).first()["isLiked"], Record(true));
        QCOMPARE(test::wait(m_storage->toggleMomentLike(QStringLiteral("m"), QStringLiteral("ME"))),
                 false);
        QCOMPARE(rows("moment_likes"), 0);
    }

    void commentsKeepTheirPlace()
    {
        Record m = moment(QStringLiteral("m"), QStringLiteral("t"));
        // A value no clock could produce, so the last check notices any comment operation that
        // stamps the moment.
        m["updated_at"] = "t";
        test::wait(m_storage->createMoment(m));
        for (int i = 0; i < 3; ++i) {
            // Comments are written at 10:00, 10:01 and 10:02, which gives them distinct times in a
            // known order.
            Clock::setFixed(QDateTime(QDate(2024, 1, 1), QTime(10, i)));
            test::wait(m_storage->addMomentComment(QStringLiteral("m"), QStringLiteral("U"),
                                                   QStringLiteral("c%1").arg(i)));
        }
        // Reads afresh on each call. The lambda returns by value, so the comments are copied out
        // before the temporary list is destroyed.
        auto comments = [&] { return test::wait(m_storage->getRoleMoments(kRole, 1)).first()["comments"]; };
        const qint64 middle = comments()[1]["id"].get<qint64>();
        // The edit happens a day after all three comments were written. If it renewed the
        // comment's time and the order followed that, "edited" would move to the end instead of
        // staying at index 1.
        Clock::setFixed(QDateTime(QDate(2024, 1, 2), QTime(10, 0)));
        test::wait(m_storage->updateMomentComment(middle, QStringLiteral("edited")));
        Record list = comments();
        QCOMPARE(list[1]["content"], Record("edited"));
        QCOMPARE(list[2]["content"], Record("c2"));
        test::wait(m_storage->deleteMomentComment(middle));
        list = comments();
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list[1]["content"], Record("c2"));
        // Comments never stamp the moment.
        QCOMPARE(test::wait(m_storage->getRoleMoments(kRole, 1)).first()["updated_at"],
                 Record("t"));
    }

    void replaceImagesAndContent()
    {
        Record m = moment(QStringLiteral("m"), QStringLiteral("t"));
        m["images"] = {"a", "b", "c"};
        m["updated_at"] = "old";
        test::wait(m_storage->createMoment(m));
        Clock::setFixed(isotime::parse(QStringLiteral("2024-07-01T00:00:00.000"))->time);
        // Two images replace three, in an order that is not alphabetical. The result must be
        // exactly z, y: nothing of the old set remains and the given order is kept.
        test::wait(m_storage->updateMomentImages(QStringLiteral("m"), {"z", "y"}));
        Record r = test::wait(m_storage->getRoleMoments(kRole, 1)).first();
        QCOMPARE(texts(r["images"]), QStringList({"z", "y"}));
        QCOMPARE(r["updated_at"], Record("2024-07-01T00:00:00.000"));

        Clock::setFixed(isotime::parse(QStringLiteral("2024-07-02T00:00:00.000"))->time);
        // An empty list means "no images", not "leave as is": the old ones go, the field reads as
        // an empty array and not as null, and updated_at still moves to the new time.
        test::wait(m_storage->updateMomentImages(QStringLiteral("m"), {}));
        r = test::wait(m_storage->getRoleMoments(kRole, 1)).first();
        QCOMPARE(r["images"], Record::array());
        QCOMPARE(r["updated_at"], Record("2024-07-02T00:00:00.000"));

        test::wait(m_storage->updateMomentContent(QStringLiteral("m"), QStringLiteral("new text")));
        r = test::wait(m_storage->getRoleMoments(kRole, 1)).first();
        QCOMPARE(r["content"], Record("new text"));
    }

    void deleteRemovesChildrenOnly()
    {
        // Both moments carry the same image names, like and comment, so a delete that matched
        // children by value instead of by moment_id would also hit those of "b".
        for (const char *id : {"a", "b"}) {
            Record m = moment(QString::fromLatin1(id), QStringLiteral("t"));
            m["images"] = {"i1", "i2"};
            m["likes"] = {"ME"};
            m["comments"] = {Record{{"user", "U"}, {"content", "c"}}};
            test::wait(m_storage->createMoment(m));
        }
        test::wait(m_storage->deleteMoment(QStringLiteral("a")));
        for (const char *table : {"moment_images", "moment_likes", "moment_comments"}) {
            Statement st(*db(), std::string("SELECT COUNT(*) FROM ") + table
                                    + " WHERE moment_id = 'a'");
            // COUNT gives one row even when nothing matches; step() must reach it before the
            // column can be read.
            QVERIFY(st.step());
            QCOMPARE(st.int64(0), 0);
        }
        QCOMPARE(rows("moments"), 1);
        QCOMPARE(rows("moment_images"), 2);
        QCOMPARE(rows("moment_likes"), 1);
        QCOMPARE(rows("moment_comments"), 1);
    }

    // Rows with no usable id list must give an empty result, not an error. The last row combines
    // the rules: "999" has no message and is skipped, the number 3 is matched like a text id,
    // message 3 is returned although marked deleted, and the result follows the order of the list,
    // not of the table.
    void relatedChatRecords_data()
    {
        QTest::addColumn<QString>("related"); // "<none>": no moment row; "<null>": SQL null
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("no moment") << "<none>" << QStringList();
        QTest::newRow("null") << "<null>" << QStringList();
        QTest::newRow("empty text") << "" << QStringList();
        QTest::newRow("empty array") << "[]" << QStringList();
        QTest::newRow("not JSON") << "[\"1\"" << QStringList();
        QTest::newRow("object") << "{\"1\":1}" << QStringList();
        QTest::newRow("missing ids skipped, deleted kept")
            << "[\"2\",\"999\",\"1\",3]" << QStringList({"2", "1", "3"});
    }
    void relatedChatRecords()
    {
        QFETCH(QString, related);
        QFETCH(QStringList, ids);
        {
            // The braces end this permission right after the insert, so createMoment below runs
            // without it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("INSERT INTO messages (id, chat_id, role, content, timestamp, sender, "
                       "sender_avatar, is_deleted) VALUES "
                       "(1, 'c', 'user', 'one', 't1', NULL, NULL, 0), "
                       "(2, 'c', 'assistant', 'two', 't2', 'Alice', 'a.png', 0), "
                       "(3, 'c', 'user', 'three', 't3', NULL, NULL, 1)");
        }
        if (related != QLatin1String("<none>")) {
            Record m = moment(QStringLiteral("m"), QStringLiteral("t"));
            m["related_chat_records"] = related == QLatin1String("<null>")
                                            ? Record()
                                            : Record(toStd(related));
            test::wait(m_storage->createMoment(m));
        }
        const QList<Record> records = test::wait(m_storage->getRelatedChatRecords(QStringLiteral("m")));
        QStringList got;
        for (const Record &r : records)
            got << toQ(r["id"].get<std::string>());
        QCOMPARE(got, ids);
        // Only the last data row expects records, so these full comparisons apply to it alone. Ids
        // are integers in the table but text in the result.
        if (!ids.isEmpty()) {
            QCOMPARE(records[0], (Record{{"id", "2"}, {"role", "assistant"}, {"content", "two"},
                                         {"timestamp", "t2"}, {"sender", "Alice"},
                                         {"sender_avatar", "a.png"}}));
            // Message 1 has no sender or avatar. Such nulls are left out of the record instead of
            // being returned as null keys.
            QCOMPARE(records[1],
                     (Record{{"id", "1"}, {"role", "user"}, {"content", "one"}, {"timestamp", "t1"}}));
        }
    }
};

VANTI_REGISTER_TEST(TestMoments)
#include "tst_moments.moc"
