/*
 * Exercises the search within one chat on a real StorageService: the window of messages opened at
 * a hit, paging forward from it, the keyword search with its history, and the texts shown for
 * hits. init() leaves a single chat without messages, fill() writes a numbered conversation into
 * it, and the tests then name messages by position through m_ids. Because a message's content is
 * its position ("m0", "m1"), an expected window can be written as a number range. Storage results
 * go through test::wait before the next step uses them.
 */
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/chatlist/ChatSearch.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

const QString kSearchChat = QStringLiteral("search-chat");

// Both ends are included: numbered(2, 4) gives m2, m3, m4. A last below first gives an empty list.
QStringList numbered(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("m%1").arg(i);
    return out;
}

} // namespace

class TestChatSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    StorageService *m_storage = nullptr;
    // Set by fill(). An id stays here after its row is deleted, which lets a test ask for a
    // message that is gone.
    QStringList m_ids; // row ids by position

    // For raw SQL that goes past the StorageService calls. The writes made through it here run
    // while a DiskGuard::Allowed is in scope.
    std::shared_ptr<Database> db() { return test::wait(m_storage->dbService().database()); }

    // `count` messages "m0".."m<count-1>", oldest first; `contents` replaces some of them.
    void fill(int count, const QHash<int, QString> &contents = {})
    {
        QList<Record> messages;
        for (int i = 0; i < count; ++i) {
            const QString content = contents.value(i, QStringLiteral("m%1").arg(i));
            // Even positions are the user's turns, odd ones the assistant's.
            messages.append(Record{{"role", i % 2 ? "assistant" : "user"},
                                   {"content", toStd(content)},
                                   {"timestamp", toStd(test::stampAt(i))}});
        }
        test::wait(m_storage->dbService().saveChatMessages(kSearchChat, messages));
        // The records are saved without an id, so the ids are read back afterwards, in the order
        // the chat lists its messages.
        m_ids = test::idsOf(test::wait(m_storage->getChatMessages(kSearchChat)));
        QCOMPARE(m_ids.size(), count);
    }

private Q_SLOTS:
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        m_storage = new StorageService();
        // Lives to the end of init(), so it covers both deletes and the saving of the chat record.
        const DiskGuard::Allowed preparing("a test's own preparation");
        db()->exec("DELETE FROM chats");
        db()->exec("DELETE FROM messages");
        Record record{{"id", toStd(kSearchChat)}, {"title", "T"}};
        test::wait(m_storage->saveChatRecord(record));
    }
    void cleanup()
    {
        // Reverse order of init(): the service goes first, while the preferences it was created
        // under still exist.
        delete m_storage;
        m_prefs.reset();
        test::resetGlobals();
    }

    // Columns are positions, not ids. The window ends at the hit and reaches back one page: hit
    // 250 with pages of 100 starts at 250 - 100 + 1 = 151. One load forward ends at 250 + 100 =
    // 350, or at the newest message if that comes first.
    void window_data()
    {
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("hit");
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("more");
        QTest::addColumn<int>("nextLast"); // last position after one load, -1: none
        QTest::addColumn<bool>("moreAfter");
        QTest::newRow("middle") << 100 << 400 << 250 << 151 << true << 350 << true;
        QTest::newRow("newest") << 100 << 400 << 399 << 300 << false << -1 << false;
        // Reaching back stops at the oldest message, so this window holds 31 messages instead of
        // 100. The load after it is a full page again, 31 to 130.
        QTest::newRow("among the first page") << 100 << 400 << 30 << 0 << true << 130 << true;
        // Only 251 to 299 are left, 49 messages for a page of 100, so nothing remains after this
        // load.
        QTest::newRow("last page short") << 100 << 300 << 250 << 151 << true << 299 << false;
        // The smallest page holds the hit alone; the next load brings m3, and m4 is still to come.
        QTest::newRow("page of one") << 1 << 5 << 2 << 2 << true << 3 << true;
    }
    void window()
    {
        QFETCH(int, pageSize);
        QFETCH(int, count);
        QFETCH(int, hit);
        QFETCH(int, first);
        QFETCH(bool, more);
        QFETCH(int, nextLast);
        QFETCH(bool, moreAfter);
        fill(count);
        const auto opened = test::wait(
            ChatSearchWindow::open(*m_storage, kSearchChat, m_ids[hit], pageSize));
        QVERIFY(opened.found);
        QCOMPARE(test::contentsOf(opened.messages), numbered(first, hit));
        QCOMPARE(opened.hasMoreNewer, more);
        const auto newer = test::wait(
            ChatSearchWindow::newer(*m_storage, kSearchChat, opened.lastId, pageSize));
        // With the hit on the newest message there is no range to compare, only the outcome.
        if (nextLast < 0) {
            QCOMPARE(newer.outcome, ChatSearchWindow::Outcome::NoMore);
            return;
        }
        QCOMPARE(newer.outcome, ChatSearchWindow::Outcome::Appended);
        QCOMPARE(test::contentsOf(newer.messages), numbered(hit + 1, nextLast));
        QCOMPARE(newer.hasMoreNewer, moreAfter);
    }

    // The page is cut first and filtered afterwards. Four messages up to m7 are positions 4 to 7;
    // dropping 6 leaves three, and m3 is not fetched to fill the gap. The next load takes 8 and 9
    // and drops 9.
    void windowDropsContinueTurnsAfterCutting()
    {
        // The marker at position 6 has spaces and a line break around it, and is still recognised.
        fill(10, {{6, QStringLiteral("  <Continue the Chat/>\n")}, {9, QStringLiteral("<Continue the Chat/>")}});
        const auto opened = test::wait(ChatSearchWindow::open(*m_storage, kSearchChat, m_ids[7], 4));
        QCOMPARE(test::contentsOf(opened.messages), (QStringList{"m4", "m5", "m7"}));
        QVERIFY(opened.hasMoreNewer);
        const auto newer = test::wait(ChatSearchWindow::newer(*m_storage, kSearchChat, opened.lastId, 4));
        QCOMPARE(test::contentsOf(newer.messages), QStringList{"m8"});
        QVERIFY(!newer.hasMoreNewer);
    }

    // A hit can be deleted between the search and the click on it. Opening it then gives an empty
    // window, not one around its neighbours.
    void deletedHitIsNotFound()
    {
        fill(5);
        test::wait(m_storage->deleteChatMessage(kSearchChat, m_ids[3]));
        const auto opened = test::wait(ChatSearchWindow::open(*m_storage, kSearchChat, m_ids[3], 100));
        QVERIFY(!opened.found);
        QVERIFY(opened.messages.isEmpty());
        QVERIFY(!opened.hasMoreNewer);
        // An id that is not a number gets the same answer as a row that no longer exists.
        const auto other = test::wait(ChatSearchWindow::open(*m_storage, kSearchChat, QStringLiteral("x"), 100));
        QVERIFY(!other.found);
    }

    // The window ends at m2, whose id is the anchor for the next load. Once that row is deleted
    // its place in the order is unknown, so the outcome must differ from NoMore: m3 and m4 are
    // still there.
    void lostAnchor()
    {
        fill(5);
        const auto opened = test::wait(ChatSearchWindow::open(*m_storage, kSearchChat, m_ids[2], 100));
        test::wait(m_storage->deleteChatMessage(kSearchChat, opened.lastId));
        const auto newer = test::wait(ChatSearchWindow::newer(*m_storage, kSearchChat, opened.lastId, 100));
        QCOMPARE(newer.outcome, ChatSearchWindow::Outcome::AnchorLost);
    }

    // Paging forward from any message gives the rest of the list in its own order, also
    // across messages without a time (which come first) and equal times.
    void newerFollowsListOrder()
    {
        fill(8);
        const QString nulls = QStringLiteral("UPDATE messages SET timestamp = NULL WHERE id IN (%1, %2)")
                                  .arg(m_ids[5], m_ids[2]);
        {
            // The block limits the permission to this one statement; the reads further down run
            // without it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec(nulls.toStdString().c_str());
        }
        const QString equal =
            QStringLiteral("UPDATE messages SET timestamp = '2024-03-01T10:00:03.000' WHERE id = %1")
                .arg(m_ids[6]);
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec(equal.toStdString().c_str());
        }
        // The expected order is taken from the list itself, so the test ties paging to the list
        // query without fixing how equal times are sorted.
        const QStringList order = test::idsOf(test::wait(m_storage->getChatMessages(kSearchChat)));
        for (int i = 0; i < order.size(); ++i) {
            const QList<Record> after = test::wait(
                m_storage->getChatMessagesAfter(kSearchChat, 100, order[i].toLongLong()));
            // For the last message mid() is empty, so paging from the newest one must return
            // nothing.
            QCOMPARE(test::idsOf(after), order.mid(i + 1));
            const QList<Record> two = test::wait(
                m_storage->getChatMessagesAfter(kSearchChat, 2, order[i].toLongLong()));
            // A limit must keep the two messages next to the anchor, not the two newest.
            QCOMPARE(test::idsOf(two), order.mid(i + 1, 2));
        }
    }

    // Spaces belong to the keyword: " ab " is found in "x ab y" but not in "xaby". Only a keyword
    // made of nothing but spaces is blank.
    void searchKeepsKeywordAsTyped()
    {
        fill(3, {{0, QStringLiteral("x ab y")}, {1, QStringLiteral("xaby")}, {2, QStringLiteral("100% a_b")}});
        QVERIFY(ChatSearch::isBlankKeyword(QStringLiteral("   ")));
        QVERIFY(!ChatSearch::isBlankKeyword(QStringLiteral(" ab ")));
        auto hits = test::wait(ChatSearch::search(*m_storage, kSearchChat, QStringLiteral(" ab ")));
        QCOMPARE(test::contentsOf(hits.shown), QStringList{"x ab y"});
        QCOMPARE(m_storage->getSearchKeywordHistory(), QStringList{" ab "});
        // The percent sign is matched literally. Taken as an SQL LIKE wildcard it would hit all
        // three messages.
        hits = test::wait(ChatSearch::search(*m_storage, kSearchChat, QStringLiteral("%")));
        QCOMPARE(test::contentsOf(hits.shown), QStringList{"100% a_b"});
        hits = test::wait(ChatSearch::search(*m_storage, kSearchChat, QStringLiteral("a_b")));
        QCOMPARE(test::contentsOf(hits.shown), QStringList{"100% a_b"});
        // Searching an earlier keyword again moves it to the front instead of listing it twice.
        test::wait(ChatSearch::search(*m_storage, kSearchChat, QStringLiteral(" ab ")));
        QCOMPARE(m_storage->getSearchKeywordHistory(), (QStringList{" ab ", "a_b", "%"}));
    }

    // The 21st search pushes out k1, leaving k21 down to k2. None of these keywords occurs in the
    // only message, "m0", so searches without a hit are remembered too.
    void historyKeepsTwenty()
    {
        fill(1);
        for (int i = 1; i <= 21; ++i)
            test::wait(ChatSearch::search(*m_storage, kSearchChat, QStringLiteral("k%1").arg(i)));
        const QStringList history = m_storage->getSearchKeywordHistory();
        QCOMPARE(history.size(), 20);
        QCOMPARE(history.first(), QStringLiteral("k21"));
        QCOMPARE(history.last(), QStringLiteral("k2"));
    }

    // Both marker messages match "Continue" and are counted, yet neither is shown, so the count
    // can be above zero while the list is empty.
    void continueHitsCountButHide()
    {
        fill(3, {{0, QStringLiteral("<Continue the Chat/>")}, {2, QStringLiteral(" <Continue the Chat/> ")}});
        T::setChinese(false);
        const auto hits = test::wait(ChatSearch::search(*m_storage, kSearchChat, QStringLiteral("Continue")));
        QCOMPARE(hits.found, 2);
        QVERIFY(hits.shown.isEmpty());
        QCOMPARE(ChatSearch::countText(hits.found), QStringLiteral("Found 2 matching messages"));
        QCOMPARE(ChatSearch::countText(0), QStringLiteral("No matching messages found"));
        T::setChinese(true);
        QCOMPARE(ChatSearch::countText(2), QStringLiteral("找到 2 条匹配消息"));
    }

    // The limit is 100 characters: exactly 100 stay as they are, while 101 become the first 100
    // followed by three dots.
    void preview()
    {
        const QString hundred(100, u'字');
        QCOMPARE(ChatSearch::preview(hundred), hundred);
        QCOMPARE(ChatSearch::preview(hundred + u'x'), hundred + QStringLiteral("..."));
    }

    // A user name that is empty, or equal to the current language's own word for a user, is shown
    // as "ME" or "我". The other language's word counts as a real name.
    void names_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no mask en") << false << "" << "ME";
        QTest::newRow("no mask zh") << true << "" << "我";
        QTest::newRow("User en") << false << "User" << "ME";
        QTest::newRow("User zh is a name") << true << "User" << "User";
        QTest::newRow("用户 zh") << true << "用户" << "我";
        QTest::newRow("mask") << false << "Alice" << "Alice";
    }
    void names()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, userName);
        QFETCH(QString, shown);
        T::setChinese(chinese);
        QCOMPARE(ChatSearch::userDisplayName(userName), shown);
        // A role without a name is shown as "AI" in both languages.
        QCOMPARE(ChatSearch::roleDisplayName(QString()), QStringLiteral("AI"));
        const Record user{{"role", "user"}};
        const Record system{{"role", "system"}};
        QCOMPARE(ChatSearch::senderName(user, shown, QStringLiteral("R")), shown);
        // Only the role field decides: this system message takes the third argument, the role's
        // name, and not the user's.
        QCOMPARE(ChatSearch::senderName(system, shown, QStringLiteral("R")), QStringLiteral("R"));
    }

    // The stamp is shown to the minute. Text that is not a time is shown unchanged, and a record
    // without a stamp gives an empty text.
    void timeText()
    {
        QCOMPARE(ChatSearch::timeText(Record{{"timestamp", "2024-03-01T10:05:09.123"}}),
                 QStringLiteral("2024-03-01 10:05"));
        QCOMPARE(ChatSearch::timeText(Record{{"timestamp", "yesterday"}}), QStringLiteral("yesterday"));
        QCOMPARE(ChatSearch::timeText(Record{}), QString());
    }
};

VANTI_REGISTER_TEST(TestChatSearch)
#include "tst_chatsearch.moc"
