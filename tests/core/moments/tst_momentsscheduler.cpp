/*
 * Runs single checks of the automatic moments scheduler against a loopback model server, a fixed
 * clock and a notifier that only records. A test stores time groups for a role, picks what the
 * model will answer and awaits one check. It then judges the result by the requests the server
 * saw, the stored moments, the recorded notifications, the lastRunDate written back and the log
 * lines. init() rebuilds roles, API config, chat and groups before each test and each data row, so
 * a test stores only what differs. The server has to exist before the API config is stored,
 * because the config holds its address.
 */
#include "tests/core/moments/MomentsFixture.h"
#include "tests/support/AiTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"

#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsNotifier.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/StorageService.h"

using namespace vanti;
using namespace vanti::test;

namespace schedulertest {

// malformedGroupEndsTheRun() relies on role-1 being checked before role-2.
const QString kMia = QStringLiteral("role-1");
const QString kLeo = QStringLiteral("role-2");

class RecordingNotifier : public MomentsNotifier
{
public:
    QCoro::Task<void> notify(QString title, std::optional<QString> body) override
    {
        titles << title;
        bodies << body.value_or(QStringLiteral("<none>"));
        co_return;
    }
    QStringList titles;
    QStringList bodies;
};

// The day is fixed at 2025-03-07, which is why the tests expect exactly that text in lastRunDate.
// Only the time of day varies.
QDateTime localTime(const QString &hhmm)
{
    return QDateTime(QDate(2025, 3, 7), QTime::fromString(hhmm, QStringLiteral("HH:mm")));
}

// The hour is a decimal number, so 10.5 means 10:30. A null lastRunDate stands for a group that
// has not run yet.
Record group(double hour, bool notify = true, const Record &lastRunDate = nullptr, bool enabled = true)
{
    return Record{{"hour", hour}, {"enabled", enabled}, {"notify", notify}, {"lastRunDate", lastRunDate}};
}

// Builds the JSON list that the model's reply text carries. No contents give "[]", which is still
// a proper list and so counts as a successful answer with zero posts.
QByteArray posts(const QStringList &contents)
{
    Record list = Record::array();
    for (const QString &c : contents)
        list.push_back(Record{{"content", toStd(c)}, {"search_keywords", "sea"}});
    return json::dumpUtf8(list);
}

} // namespace schedulertest

using namespace schedulertest;

class TestMomentsScheduler : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // Ownership is shared with the installed notifier, so a test can read the records after the
    // run.
    std::shared_ptr<RecordingNotifier> m_notifier;

    // Gives the step a storage object of its own that is gone when the call returns. The disk
    // permission is declared first, so it outlives the storage and also covers its destructor.
    void prepare(const std::function<void(StorageService &)> &step)
    {
        const DiskGuard::Allowed preparing("a test's own preparation");
        StorageService storage;
        step(storage);
    }

    void storeRoles()
    {
        prepare([](StorageService &storage) {
            const QList<Record> roles{Record{{"id", toStd(kMia)}, {"name", "Mia"}},
                                      Record{{"id", toStd(kLeo)}, {"name", "Leo"}}};
            storage.saveRoleConfigs(roles); // read back at once; written in the background
        });
    }

    // Needs a running m_server, whose address becomes the base URL. With any = false an empty list
    // is saved, which leaves the scheduler without a model to ask.
    void storeApi(bool any = true)
    {
        QList<Record> configs;
        if (any)
            configs << Record{{"id", "api-1"},       {"name", "api-1"},
                              {"isActive", "true"}, {"apiSpec", "openai"},
                              {"apiKey", toStd(openAiTestKey())},
                              {"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                              {"chatModel", "model-1"}};
        prepare([&](StorageService &storage) { storage.saveApiConfigs(configs); });
    }

    // A chat of the role with `count` messages "<id> n".
    void storeChat(const QString &id, const QString &roleId, const QString &roleName, int count)
    {
        const DiskGuard::Allowed preparing("a test's own preparation");
        Record messages = Record::array();
        // Messages alternate between user and assistant, starting with user, and lie one second
        // apart from ten minutes before the fixed time. With a count of 4 at 10:00 they run from
        // 09:50:00 to 09:50:03, and the last reads "<id> 3".
        for (int n = 0; n < count; ++n)
            messages.push_back(Record{{"role", n % 2 ? "assistant" : "user"},
                                      {"content", toStd(id + QStringLiteral(" %1").arg(n))},
                                      {"timestamp", toStd(isotime::format(Clock::now().addSecs(-600 + n)))}});
        Record record{{"id", toStd(id)},
                      {"title", toStd(id)},
                      {"role", Record{{"id", toStd(roleId)}, {"name", toStd(roleName)}}},
                      {"messages", messages}};
        StorageService storage;
        // The save is awaited, so the chat is complete before a check looks for it.
        wait(storage.saveChatRecord(record));
    }

    void storeGroups(const QString &roleId, const Record &groups, bool enabled = true)
    {
        prepare([&](StorageService &storage) {
            storage.saveMomentsAutoConfig(roleId, Record{{"enabled", enabled}, {"groups", groups}});
        });
    }

    // Reads through a new storage object, so the result is what the scheduler saved and not a copy
    // the test still holds. The index is the group's position in the stored array.
    Record storedGroup(const QString &roleId, int i)
    {
        return StorageService().getMomentsAutoConfig(roleId)["groups"][size_t(i)];
    }

    // Counts model requests by the end of their path, including those answered with an error. The
    // count grows over the whole test, so a second run adds to the first.
    int generations() const
    {
        int n = 0;
        for (const RecordedRequest &r : m_server->requests())
            n += r.path.endsWith("/chat/completions") ? 1 : 0;
        return n;
    }

    QStringList logLines() { return wait(MomentsAutoLog::latestLoaded()); }
    bool logged(const QString &part)
    {
        for (const QString &line : logLines())
            if (line.contains(part))
                return true;
        return false;
    }

    // What the model answers from now on (the server keeps its first route for a path).
    void answer(const QStringList &contents) { m_posts = contents; }
    // Read by the route handler when a request arrives, so a change between two runs affects only
    // the later one.
    QStringList m_posts;
    std::optional<ScriptedReply> m_reply; // answered instead of the posts when set
    bool m_holdAnswer = false; // the model answers once the test lets it (releaseHeld())

    // Returns once the whole check has ended, so its results can be compared right away.
    void run() { wait(MomentAutoScheduler::_checkAndGenerateMoments()); }

private Q_SLOTS:
    void init()
    {
        // The clock is set before storeChat(), which derives the message times from it. Tests that
        // need another hour move it again before their run.
        Clock::setFixed(localTime(QStringLiteral("10:00")));
        m_server = std::make_unique<LoopbackServer>();
        m_notifier = std::make_shared<RecordingNotifier>();
        MomentsNotifier::install(m_notifier);
        MomentsAutoLog::resetForTests();
        ChatMetaManager::resetForTests();
        clearMomentTables();
        // Clears what an earlier test may have left: chats, messages, both roles' time groups and
        // the chosen chat. A leftover group could otherwise become due in a test that never stored
        // it.
        prepare([](StorageService &storage) {
            auto db = wait(storage.dbService().database());
            db->exec("DELETE FROM chats");
            db->exec("DELETE FROM messages");
            storage.saveMomentsAutoConfig(kMia, StorageService::defaultMomentsAutoConfig());
            storage.saveMomentsAutoConfig(kLeo, StorageService::defaultMomentsAutoConfig());
            storage.saveMomentsSelectedChatId(std::nullopt);
        });
        storeRoles();
        storeApi();
        storeChat(QStringLiteral("chat-mia"), kMia, QStringLiteral("Mia"), 4);
        answer({QStringLiteral("A walk by the sea today")});
        m_holdAnswer = false;
        m_reply.reset();
        // Registered once and steered through the members, since a later route for the same path
        // would not replace it. A scripted m_reply wins over the posts, and m_holdAnswer has no
        // effect on it.
        m_server->route("POST", "/v1/chat/completions", [this](const RecordedRequest &) {
            if (m_reply)
                return *m_reply;
            ScriptedReply reply = openAiWhole(QString::fromUtf8(posts(m_posts)));
            reply.held = m_holdAnswer;
            return reply;
        });
    }
    // The notifier and the clock are process-wide, so both are put back here and do not reach the
    // tests of another class.
    void cleanup()
    {
        wait(MomentsAutoLog::flush());
        MomentsNotifier::install(nullptr);
        MomentsManager::releaseInstance(kMia);
        m_server.reset();
        Clock::reset();
    }

    // The window spans one hour on both sides of the group's hour, ends included. For hour 9.0,
    // 10:00 is exactly 1.0 away and due, while 10:01 is about 1.017 away and not.
    void dueRule_data()
    {
        QTest::addColumn<double>("hour");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("lastRun");
        QTest::addColumn<bool>("due");
        QTest::newRow("9.0 at 10:00") << 9.0 << "10:00" << QString() << true;
        QTest::newRow("9.0 at 10:01") << 9.0 << "10:01" << QString() << false;
        QTest::newRow("9.0 at 08:00") << 9.0 << "08:00" << QString() << true;
        // The distance does not wrap at midnight: 23:30 is 23.5 hours from 0.0, not half an hour.
        // A group meant for the end of the day uses 24.0, which 23:00 just reaches.
        QTest::newRow("0.0 at 23:30") << 0.0 << "23:30" << QString() << false;
        QTest::newRow("24.0 at 23:00") << 24.0 << "23:00" << QString() << true;
        // A group runs at most once per date. The same hour and time are due again when the stored
        // date is yesterday's.
        QTest::newRow("run today") << 9.0 << "10:00" << "2025-03-07" << false;
        QTest::newRow("run yesterday") << 9.0 << "10:00" << "2025-03-06" << true;
    }
    void dueRule()
    {
        QFETCH(double, hour);
        QFETCH(QString, now);
        QFETCH(QString, lastRun);
        QFETCH(bool, due);
        Clock::setFixed(localTime(now));
        storeGroups(kMia, Record::array({group(hour, true, lastRun.isEmpty() ? Record() : Record(toStd(lastRun)))}));
        run();
        QCOMPARE(generations(), due ? 1 : 0);
        // isInWindow() looks at the time alone and knows nothing of the last run. The "run today"
        // row is therefore inside the window although nothing is generated.
        QCOMPARE(MomentAutoScheduler::isInWindow(hour, localTime(now).time().hour() + localTime(now).time().minute() / 60.0),
                 lastRun == QStringLiteral("2025-03-07") || due);
        if (due)
            QCOMPARE(json::getString(storedGroup(kMia, 0), "lastRunDate"), QStringLiteral("2025-03-07"));
        // The closing log line is written whether or not a group was due.
        QVERIFY(logged(QStringLiteral("检查完成")));
    }

    // At 10:00 the groups are 1.0 and 0.5 hours away, so both are due. Two generations of two
    // posts each give four moments, yet the role raises one notification for the whole check.
    void twoDueGroupsNotifyOnce()
    {
        storeGroups(kMia, Record::array({group(9.0), group(10.5)}));
        answer({QStringLiteral("Fifteen chars!!"), QStringLiteral("second")});
        run();
        QCOMPARE(generations(), 2);
        QCOMPARE(storedMomentCount(kMia), 4);
        QCOMPARE(m_notifier->titles, QStringList{QStringLiteral("Mia 发布了新的朋友圈")});
        QCOMPARE(m_notifier->bodies.size(), 1);
        QVERIFY(logged(QStringLiteral("MomentAutoScheduler - 通知已发送: Mia 发布了新的朋友圈")));
        QVERIFY(logged(QStringLiteral("MomentAutoScheduler - 角色 Mia 时间组 0 详情: hour=9.0h, notify=true, lastRunDate=null")));
    }

    // The notify flag silences only the notification; the post is still generated and stored.
    void notifyFalseRaisesNone()
    {
        storeGroups(kMia, Record::array({group(9.0, false)}));
        run();
        QCOMPARE(generations(), 1);
        QCOMPARE(storedMomentCount(kMia), 1);
        QVERIFY(m_notifier->titles.isEmpty());
    }

    // An empty list is a successful run with nothing to announce. The date is spent, unlike after
    // a failed run.
    void zeroPostsStillMarkTheGroup()
    {
        storeGroups(kMia, Record::array({group(9.0)}));
        answer({});
        run();
        QCOMPARE(generations(), 1);
        QVERIFY(m_notifier->titles.isEmpty());
        QCOMPARE(json::getString(storedGroup(kMia, 0), "lastRunDate"), QStringLiteral("2025-03-07"));
    }

    // A failed generation stays within its role: the date remains null, the error is logged and
    // the check still reaches its closing line.
    void failedGenerationLeavesTheGroupDue()
    {
        storeGroups(kMia, Record::array({group(9.0)}));
        storeApi(false); // no API config: the generation fails
        run();
        QVERIFY(storedGroup(kMia, 0)["lastRunDate"].is_null());
        bool failureLine = false;
        for (const QString &line : logLines())
            failureLine = failureLine || line.contains(QStringLiteral("  [ERROR] MomentAutoScheduler - 角色 Mia 朋友圈生成失败 "));
        QVERIFY(failureLine);
        QVERIFY(logged(QStringLiteral("检查完成")));
    }

    // A run whose model answered no list, or whose request failed, is recorded as failed and
    // leaves the day's slot: the next check inside the window runs it again.
    void failedRunDoesNotSpendTheDay_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        // The first two replies arrive whole, but their text is not a list; the third fails as an
        // HTTP request.
        QTest::newRow("a reply that is not a list")
            << openAiWhole(QStringLiteral("Sorry, I cannot write posts today."));
        QTest::newRow("an object instead of a list")
            << openAiWhole(QStringLiteral("{\"content\": \"x\", \"search_keywords\": \"y\"}"));
        QTest::newRow("a server error")
            << ScriptedReply::json("{\"error\":{\"message\":\"upstream exploded\"}}", 500);
    }
    void failedRunDoesNotSpendTheDay()
    {
        QFETCH(ScriptedReply, reply);
        storeGroups(kMia, Record::array({group(10.0)}));
        m_reply = reply;
        run();
        QCOMPARE(generations(), 1);
        QVERIFY(storedGroup(kMia, 0)["lastRunDate"].is_null());
        QCOMPARE(storedMomentCount(kMia), 0);
        QVERIFY(m_notifier->titles.isEmpty());
        QVERIFY(logged(QStringLiteral("[ERROR] MomentAutoScheduler - AI生成失败 ")));
        QVERIFY(logged(QStringLiteral("[ERROR] MomentAutoScheduler - 角色 Mia 朋友圈生成失败 ")));
        // These absences have to be checked before the retry, which writes the success line into
        // the same log.
        QVERIFY(!logged(QStringLiteral("朋友圈生成成功")));
        QVERIFY(!logged(QStringLiteral("的lastRunDate=")));
        QVERIFY(!logged(QStringLiteral("生成了 0 条动态")));

        // The retry: the same check a little later, now with posts.
        m_reply.reset();
        // 10:20 is a third of an hour from the group's 10.0, so still inside the window. With
        // m_reply cleared the handler falls back to the single post set in init().
        Clock::setFixed(localTime(QStringLiteral("10:20")));
        run();
        // The failed request and the retry together make two.
        QCOMPARE(generations(), 2);
        QCOMPARE(storedMomentCount(kMia), 1);
        QCOMPARE(json::getString(storedGroup(kMia, 0), "lastRunDate"),
                 QStringLiteral("2025-03-07"));
        QVERIFY(logged(QStringLiteral("MomentAutoScheduler - 角色 Mia 朋友圈生成成功")));
    }

    // A string in place of a group object ends the whole check, not just that role. Leo's group
    // would be due at 10:00 but is never reached.
    void malformedGroupEndsTheRun()
    {
        storeGroups(kMia, Record::array({Record("not a group")}));
        storeGroups(kLeo, Record::array({group(9.0)}));
        run();
        QVERIFY(logged(QStringLiteral("[ERROR] MomentAutoScheduler - 检查过程出错")));
        QVERIFY(!logged(QStringLiteral("检查完成")));
        QVERIFY(!logged(QStringLiteral("检查角色: role-2")));
        QCOMPARE(generations(), 0);
    }

    // Runs of blanks become one space and the ends are trimmed before the text is measured. More
    // than ten characters are cut to ten plus an ellipsis, and a text of blanks alone has no body.
    void notificationBody_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("body");
        QTest::newRow("15 characters") << QStringLiteral("abcdefghijklmno") << QStringLiteral("abcdefghij…");
        QTest::newRow("line break") << QStringLiteral("abc\ndef") << QStringLiteral("abc def");
        // The line break counts as one of the ten: "abcd efghi" is four letters, a space and five
        // letters.
        QTest::newRow("break in a long text") << QStringLiteral("abcd\nefghijklmn") << QStringLiteral("abcd efghi…");
        QTest::newRow("5 between blanks") << QStringLiteral("  hello  ") << QStringLiteral("hello");
        QTest::newRow("blank runs") << QStringLiteral("a \t  b") << QStringLiteral("a b");
        QTest::newRow("blanks only") << QStringLiteral(" \n\t ") << QStringLiteral("<none>");
        // Each emoji takes two UTF-16 units, so ten of them have a QString size of 20. Cutting by
        // units would leave only five.
        QTest::newRow("emoji counts one") << QStringLiteral("😀😀😀😀😀😀😀😀😀😀x") << QStringLiteral("😀😀😀😀😀😀😀😀😀😀…");
        QTest::newRow("ten emoji") << QStringLiteral("😀😀😀😀😀😀😀😀😀😀") << QStringLiteral("😀😀😀😀😀😀😀😀😀😀");
    }
    void notificationBody()
    {
        QFETCH(QString, content);
        QFETCH(QString, body);
        QCOMPARE(MomentAutoScheduler::notificationBody(content).value_or(QStringLiteral("<none>")), body);
    }

    // The chosen chat belongs to Leo while the due group is Mia's, so the prompt has to draw on
    // Mia's own chat from init(), whose last message is "chat-mia 3".
    void chosenChatOfAnotherRoleIsNotRead()
    {
        storeChat(QStringLiteral("chat-leo"), kLeo, QStringLiteral("Leo"), 3);
        prepare([](StorageService &storage) { storage.saveMomentsSelectedChatId(QStringLiteral("chat-leo")); });
        storeGroups(kMia, Record::array({group(9.0)}));
        run();
        QCOMPARE(generations(), 1);
        const QString prompt = QString::fromUtf8(m_server->requests().last().body);
        QVERIFY(prompt.contains(QStringLiteral("chat-mia 3")));
        QVERIFY(!prompt.contains(QStringLiteral("chat-leo")));
    }

    void triggerDuringARunIsSkipped()
    {
        storeGroups(kMia, Record::array({group(9.0)}));
        m_holdAnswer = true; // the second trigger comes while the model answers
        QCoro::Task<void> first = MomentAutoScheduler::_checkAndGenerateMoments();
        // Makes sure the first check is already waiting for the model before the second starts.
        QVERIFY(m_server->waitForRequests(1));
        // This returns while the answer is still held, which shows that a skipped check does not
        // wait for the running one.
        run();
        QVERIFY(logged(QStringLiteral("上一次检查仍在进行, 跳过本次检查")));
        m_server->releaseHeld();
        // The first task is awaited to its end before the counts are compared. One request and one
        // moment show that the second check generated nothing.
        wait(std::move(first));
        QCOMPARE(generations(), 1);
        QCOMPARE(storedMomentCount(kMia), 1);
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this source file and not in
// a header.
VANTI_REGISTER_TEST(TestMomentsScheduler)
#include "tst_momentsscheduler.moc"
