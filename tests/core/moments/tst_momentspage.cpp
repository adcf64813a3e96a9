/*
 * Runs the moments page state against real storage and a local HTTP server that plays the model,
 * and checks which chats feed a run, what gets stored and what the user is told. The clock is
 * pinned to one fixed instant, so test times are written as second offsets from it. Before a test,
 * storage is emptied and one active API config pointing at the server is saved; the test then
 * stores its chats, moments and preferences, scripts the answer, and opens the page last. Page
 * coroutines are driven with wait(), or started detached when the test has to act while they run.
 * Results are read back from storage, the toast log, the thinking log, signal spies and the
 * recorded requests.
 */
#include "tests/core/moments/MomentsFixture.h"
#include "tests/support/AiTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"

#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsPageState.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;

namespace {

// Ties the page's role, the stored moments and the manager registry together: cleanup() releases
// the manager under this same key.
const QString kRoleId = QStringLiteral("role-1");

Record pageRole()
{
    return Record{{"id", toStd(kRoleId)}, {"name", "Mia"}, {"personality", "calm"}, {"desp", "a cat"}};
}

// Needs momentsNow() to be a timestamp that isotime can parse, because the result is dereferenced
// directly.
QDateTime nowTime()
{
    return isotime::parse(momentsNow())->time;
}

// Negative offsets lie in the past: at(-60) is one minute before the pinned time. The text has the
// format that isotime writes, so it can go straight into stored records.
QString at(int offsetSecs)
{
    return isotime::format(nowTime().addSecs(offsetSecs));
}

// A coroutine that finishes without ever suspending. Used in place of the page's real pauses, it
// keeps the order of the steps but takes no time.
QCoro::Task<void> noPause()
{
    co_return;
}

// Stores the chats of a case: {"id", "role", "times": [seconds from now, one message each]},
// each later chat changed later (so it comes first in the chat list).
void storeChats(const Record &chats)
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    StorageService storage;
    auto db = wait(storage.dbService().database());
    // Both tables are emptied first, so a second call within a test replaces the chats of the
    // first call instead of adding to them.
    db->exec("DELETE FROM chats");
    db->exec("DELETE FROM messages");
    int order = 0;
    for (const Record &chat : chats) {
        // The clock moves one minute per chat before the save: the first chat is saved at now -
        // 3600 s, the second at now - 3540 s. The order in the array, not the message times,
        // therefore decides which chat counts as the most recently changed.
        Clock::setFixed(nowTime().addSecs(-3600 + 60 * order++));
        const QString id = json::getString(chat, "id");
        Record messages = Record::array();
        int n = 0;
        for (const Record &offset : chat["times"]) {
            // Roles alternate, starting with the user, and the content is the chat id plus the
            // message index ("sel 0", "sel 1"), so an expected list shows both the source chat and
            // the position.
            messages.push_back(Record{{"role", n % 2 ? "assistant" : "user"},
                                      {"content", toStd(id + QStringLiteral(" %1").arg(n))},
                                      {"timestamp", toStd(at(int(offset.get<qint64>())))}});
            ++n;
        }
        Record record{{"id", toStd(id)}, {"title", toStd(id)}, {"messages", messages}};
        if (chat.contains("role"))
            record["role"] = chat["role"];
        wait(storage.saveChatRecord(record));
    }
    // Puts the clock back to the pinned time; otherwise the page would run at the save time of the
    // last chat, up to an hour early.
    Clock::setFixed(nowTime());
}

QStringList contents(const QList<Record> &messages)
{
    QStringList out;
    for (const Record &m : messages)
        out << json::getString(m, "content");
    return out;
}

// Offsets rise by one second, so messages are oldest first: times(3, -300) gives -300, -299, -298.
Record times(int count, int firstOffset)
{
    Record list = Record::array();
    for (int i = 0; i < count; ++i)
        list.push_back(firstOffset + i);
    return list;
}

// Builds the JSON array the model is expected to answer with. The numbered contents ("post 0",
// "post 1") let a test check the order after storing.
QByteArray generatedPosts(int n)
{
    Record list = Record::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Record{{"content", toStd(QStringLiteral("post %1").arg(i))},
                              {"search_keywords", "sea"}});
    return json::dumpUtf8(list);
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and once per row where a
// matching _data function supplies rows. Rows therefore share no stored state.
class TestMomentsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // Created before the page is opened, so it also holds toasts from start-up. Tests that count
    // toasts of a later step clear its shown list first.
    std::unique_ptr<ToastLog> m_toasts;
    // Owned here so that the reference returned by open() stays valid until the next open() or
    // cleanup(), also after the page was closed.
    std::unique_ptr<MomentsPageState> m_page;
    // The pauses the page asked for, in milliseconds and in order. They are recorded instead of
    // waited for, so tests can compare the exact sequence.
    QList<int> m_delays;

    // Needs m_server to exist, since the base URL is taken from it. The path tells configs apart:
    // a config with "/v2" sends its requests to "/v2/chat/completions". Note that isActive is
    // stored as text, not as a boolean.
    Record apiConfig(const QString &id, const QString &path, const QString &model, bool active)
    {
        return Record{{"id", toStd(id)},
                      {"name", toStd(id)},
                      {"isActive", active ? "true" : "false"},
                      {"apiSpec", "openai"},
                      {"apiKey", toStd(openAiTestKey())},
                      {"apiBaseUrl", toStd(m_server->url(path))},
                      {"chatModel", toStd(model)}};
    }

    // Reads storage during start-up, so chats, moments, preferences and API configs must be stored
    // before the call. Calling it again destroys the previous page.
    MomentsPageState &open(const Record &role = pageRole())
    {
        m_page = std::make_unique<MomentsPageState>(role);
        // Set before initialization so that no pause of the page escapes the recording.
        m_page->setDelayFunction([this](int ms) {
            m_delays << ms;
            return noPause();
        });
        wait(m_page->_initializeServices());
        return *m_page;
    }

    // A stored moment of the page's role with the given comments ("user: content").
    QString storeMoment(const QStringList &comments = {}, const QString &createdAt = at(-7200))
    {
        // The id is fixed, so a test can have one such moment at a time. Its creation time also
        // matters to source selection: chat messages up to that time count as already used.
        Record moment{{"id", "m1"},
                      {"role_id", toStd(kRoleId)},
                      {"role_name", "Mia"},
                      {"role_avatar", ""},
                      {"content", "At the sea"},
                      {"timestamp", toStd(createdAt)},
                      {"created_at", toStd(createdAt)},
                      {"comments", Record::array()}};
        // Splits at the first ": " and leaves the rest whole: "ME: a: b" gives the user "ME" and
        // the content "a: b".
        for (const QString &c : comments)
            moment["comments"].push_back(
                Record{{"user", toStd(c.section(QStringLiteral(": "), 0, 0))},
                       {"content", toStd(c.section(QStringLiteral(": "), 1))}});
        StorageService storage;
        wait(storage.createMoment(moment));
        return QStringLiteral("m1");
    }

    // Reads through a fresh StorageService rather than from the page, so it shows what was really
    // written. The result has the same "user: content" form that storeMoment() takes, and is empty
    // if the moment is not found.
    QStringList storedComments(const QString &momentId = QStringLiteral("m1"))
    {
        QStringList out;
        for (const Record &m : wait(StorageService().getRoleMoments(kRoleId, 50)))
            if (json::getString(m, "id") == momentId)
                for (const Record &c : m["comments"])
                    out << json::getString(c, "user") + QStringLiteral(": ")
                               + json::getString(c, "content");
        return out;
    }

    // The prompt is the content of the last entry in the request's message list. At least one
    // request must have been received before.
    QString lastPrompt() const
    {
        const Record body = bodyOf(m_server->lastRequest());
        return json::getString(body["messages"].back(), "content");
    }

    // The last toast this test showed.
    QString lastToast() const
    {
        return m_toasts->shown.isEmpty() ? QString() : m_toasts->shown.last().text;
    }

    // Scripts the answer for the "/v1" path, which is the one the config from init() uses. Tests
    // that choose another config or need a delay set their own route.
    void reply(const QString &answer)
    {
        m_server->route("POST", "/v1/chat/completions", openAiWhole(answer));
    }

private Q_SLOTS:
    // The order matters: the server must exist before apiConfig() asks it for a URL, and the
    // tables are emptied before a page can load anything from them.
    void init()
    {
        Clock::setFixed(nowTime());
        m_server = std::make_unique<LoopbackServer>();
        m_toasts = std::make_unique<ToastLog>();
        m_delays.clear();
        ChatMetaManager::resetForTests();
        clearMomentTables();
        storeChats(Record::array());
        StorageService().saveApiConfigs({apiConfig(QStringLiteral("api-1"), QStringLiteral("/v1"),
                                                   QStringLiteral("model-1"), true)});
        ThinkingLog::clear();
    }
    void cleanup()
    {
        // The page goes first, because its delay function writes to this object and its requests
        // go to the server. The manager is released next so that the following test does not get
        // one with cached moments.
        m_page.reset();
        MomentsManager::releaseInstance(kRoleId);
        m_toasts.reset();
        m_server.reset();
        resetGlobals();
    }

    // ---- Sources ----

    void sources_data()
    {
        QTest::addColumn<Record>("setup");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no moments: every message of the selected chat")
            << Record{{"chats", {{{"id", "sel"}, {"role", {{"id", "role-1"}}}, {"times", times(3, -300)}}}},
                      {"selected", "sel"}}
            << QStringList{"sel 0", "sel 1", "sel 2"};
        // The selected chat belongs to role-2 and was even saved last, yet it must not be used: a
        // selection counts only if the chat is the role's own.
        QTest::newRow("selected chat of another role: the role's own chat")
            << Record{{"chats",
                       {{{"id", "own"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -300)}},
                        {{"id", "sel"}, {"role", {{"id", "role-2"}, {"name", "Bo"}}}, {"times", times(3, -200)}}}},
                      {"selected", "sel"}}
            << QStringList{"own 0", "own 1"};
        // The second chat has the older messages (-400 against -300) but was saved later. It wins,
        // so the place in the chat list decides and not the age of the messages, and the two chats
        // are not merged.
        QTest::newRow("two chats of the role: the first of the list only")
            << Record{{"chats",
                       {{{"id", "older"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -300)}},
                        {{"id", "newer"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -400)}}}}}
            << QStringList{"newer 0", "newer 1"};
        // The role id differs, but the name "Mia" matches, which is enough for ownership. The chat
        // without a role was saved later and is still passed over.
        QTest::newRow("owned by name")
            << Record{{"chats",
                       {{{"id", "byname"}, {"role", {{"id", "old-id"}, {"name", "Mia"}}}, {"times", times(1, -300)}},
                        {{"id", "norole"}, {"times", times(1, -200)}}}}}
            << QStringList{"byname 0"};
        QStringList newest20;
        for (int i = 10; i < 30; ++i)
            newest20 << QStringLiteral("sel %1").arg(i);
        // The messages lie at -100 to -71. The limit drops the ten oldest, which leaves indexes 10
        // to 29, still in time order.
        QTest::newRow("30 qualifying, limit 20: the newest 20 oldest first")
            << Record{{"chats", {{{"id", "sel"}, {"role", {{"id", "role-1"}}}, {"times", times(30, -100)}}}},
                      {"selected", "sel"}, {"limit", 20}}
            << newest20;
        // The messages lie at -601, -600 and -599 and the stored moment at -600. The comparison is
        // strict, so the message at exactly -600 is left out and only index 2 remains.
        QTest::newRow("a message at the cut-off is left out")
            << Record{{"chats", {{{"id", "sel"}, {"role", {{"id", "role-1"}}}, {"times", times(3, -601)}}}},
                      {"selected", "sel"}, {"cutOff", -600}}
            << QStringList{"sel 2"};
        // The selected chat ends at -899, before the cut-off of -600, so it yields nothing. The
        // search then goes on to the role's other chat, whose message at -60 is newer than the
        // cut-off.
        QTest::newRow("nothing new in the selected chat: the role's other chat")
            << Record{{"chats",
                       {{{"id", "fresh"}, {"role", {{"id", "role-1"}}}, {"times", times(1, -60)}},
                        {{"id", "sel"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -900)}}}},
                      {"selected", "sel"}, {"cutOff", -600}}
            << QStringList{"fresh 0"};
        QTest::newRow("no chat of the role") << Record{{"chats", {{{"id", "x"}, {"role", {{"id", "r9"}}}, {"times", times(2, -60)}}}}}
                                             << QStringList();
    }
    void sources()
    {
        QFETCH(Record, setup);
        QFETCH(QStringList, expected);
        storeChats(setup["chats"]);
        // The cut-off comes from the newest stored moment, so it is set by storing one with that
        // creation time. Without a moment there is no cut-off and old messages qualify too.
        if (setup.contains("cutOff"))
            storeMoment({}, at(int(setup["cutOff"].get<qint64>())));
        {
            // The permission ends with this block, before the page is opened, so it does not cover
            // disk access made by the page itself.
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().setInt(QStringLiteral("moments_max_chat_records"),
                                               json::getInt(setup, "limit", 20));
            if (setup.contains("selected"))
                PreferenceStore::instance().setString(QStringLiteral("moments_selected_chat_id"),
                                                      json::getString(setup, "selected"));
        }
        MomentsPageState &page = open();
        QVERIFY(page.isInitialized());
        QCOMPARE(contents(wait(page._getChatRecordsForRole())), expected);
    }

    // The key falls back from the id to the name and then to the fixed word "unknown", so even an
    // empty role has a usable key.
    void roleKey_data()
    {
        QTest::addColumn<Record>("role");
        QTest::addColumn<QString>("key");
        QTest::newRow("id") << pageRole() << kRoleId;
        QTest::newRow("name without id") << Record{{"name", "Mia"}} << QStringLiteral("Mia");
        QTest::newRow("neither") << Record::object() << QStringLiteral("unknown");
    }
    void roleKey()
    {
        QFETCH(Record, role);
        QFETCH(QString, key);
        MomentsPageState &page = open(role);
        QCOMPARE(page.roleKey(), key);
        QCOMPARE(page.momentsManager()->roleId(), key);
        page.close();
        // cleanup() releases only the manager of kRoleId; the ones registered as "Mia" or
        // "unknown" would otherwise live on into later tests.
        MomentsManager::releaseInstance(key);
    }

    // ---- Generation runs ----

    void noApiConfig()
    {
        // Replaces the config saved by init() with none. The page must still start and show its
        // stored moment; just the AI service is absent, and a run then ends with a toast before
        // any request is sent.
        StorageService().saveApiConfigs({});
        storeMoment();
        MomentsPageState &page = open();
        QVERIFY(page.isInitialized());
        QCOMPARE(page.moments().size(), 1);
        QVERIFY(!page.aiService());
        wait(page._generateNewMoments());
        QCOMPARE(lastToast(), QStringLiteral("Service not initialized, please try again"));
        QVERIFY(m_server->requests().isEmpty());
    }

    void runOutcomes_data()
    {
        QTest::addColumn<bool>("withChat");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no sources") << false << QString() << QStringLiteral("No new moments (no new chat records)");
        QTest::newRow("empty list") << true << QStringLiteral("[]") << QStringLiteral("Failed to generate new moments");
    }
    void runOutcomes()
    {
        QFETCH(bool, withChat);
        QFETCH(QString, reply);
        QFETCH(QString, toast);
        if (withChat)
            storeChats(Record::array({{{"id", "c"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -60)}}}));
        // The fetched local variable hides the method of the same name, hence the explicit this.
        this->reply(reply);
        MomentsPageState &page = open();
        QSignalSpy flags(&page, &MomentsPageState::flagsChanged);
        wait(page._generateNewMoments());
        QCOMPARE(lastToast(), toast);
        QVERIFY(!page.isGenerating());
        // One signal when the busy flag goes up and one when it comes down, also when the run ends
        // early because there are no sources.
        QCOMPARE(flags.size(), 2);
        QCOMPARE(storedMomentCount(kRoleId), 0);
        QCOMPARE(ThinkingLog::logs().first(), QStringLiteral("Start generating moments"));
    }

    void runStoresPostsInOrder()
    {
        storeChats(Record::array({{{"id", "c"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -60)}}}));
        reply(QString::fromUtf8(generatedPosts(3)));
        MomentsPageState &page = open();
        QSignalSpy changed(&page, &MomentsPageState::momentsChanged);
        wait(page._generateNewMoments());
        QCOMPARE(page.moments().size(), 3);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(m_toasts->texts(Toast::Error), QStringList());
        // Newest display time first: the order of the reply; ids in the order of storing.
        QStringList ids, texts;
        for (const Record &m : page.moments()) {
            ids << json::getString(m, "id");
            texts << json::getString(m, "content");
        }
        QCOMPARE(texts, QStringList({"post 0", "post 1", "post 2"}));
        // The ids are compared as text, so this relies on ids that sort in the order in which they
        // were made.
        QVERIFY(ids[0] < ids[1] && ids[1] < ids[2]);
        const QStringList log = ThinkingLog::logs();
        const qsizetype start = log.indexOf(QStringLiteral("===== Start inserting database log ====="));
        const qsizetype end = log.indexOf(QStringLiteral("===== Inserting database log success ====="));
        QVERIFY(start >= 0 && end > start);
        // The slice runs from the start marker up to, but not including, the end marker. Success
        // lines outside that section would not be counted.
        QCOMPARE(log.mid(start, end - start).count(QStringLiteral("✓ Database insert moment success")), 3);
        QVERIFY(json::getString(bodyOf(m_server->lastRequest()), "model") == QStringLiteral("model-1"));
    }

    // A run asked for while one is under way (F5 beside the chip) does nothing: one request,
    // one set of posts, and the busy flag stays until the first run ends.
    void secondRunWhileOneRunsDoesNothing()
    {
        storeChats(Record::array({{{"id", "c"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -60)}}}));
        m_server->route("POST", "/v1/chat/completions", [](const RecordedRequest &) {
            ScriptedReply slow = openAiWhole(QString::fromUtf8(generatedPosts(2)));
            slow.firstByteDelayMs = 200; // the second run is asked for while the model answers
            return slow;
        });
        MomentsPageState &page = open();
        bool firstEnded = false;
        runDetached(
            [](MomentsPageState *state, bool *ended) -> QCoro::Task<void> {
                auto running = state->_generateNewMoments();
                co_await std::move(running);
                *ended = true;
            }(&page, &firstEnded),
            lcAi, QStringLiteral("first run"));
        // Once the request has arrived, the first run is certainly waiting for the model, so the
        // second call below meets a run in progress and not one that has yet to start.
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(page.isGenerating());
        wait(page._generateNewMoments());
        // The second call has returned while the first run is still open, which shows that it
        // neither waited for that run nor cleared its busy flag.
        QVERIFY(!firstEnded);
        QVERIFY(page.isGenerating());
        QTRY_VERIFY(firstEnded);
        QVERIFY(!page.isGenerating());
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(storedMomentCount(kRoleId), 2);
        QCOMPARE(page.moments().size(), 2);
    }

    void failingSecondInsertKeepsTheFirst()
    {
        storeChats(Record::array({{{"id", "c"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -60)}}}));
        reply(QString::fromUtf8(generatedPosts(3)));
        MomentsPageState &page = open();
        StorageService storage;
        // A table trigger: the writer's own connection meets it too.
        const auto prepare = [&](const char *sql) {
            const DiskGuard::Allowed preparing("a test's own preparation");
            wait(storage.dbService().database())->exec(sql);
        };
        // The condition counts the rows before the insert: the first post sees 0 and passes, the
        // second sees 1 and is aborted. This needs the empty table that init() leaves.
        prepare("CREATE TRIGGER second_refused BEFORE INSERT ON moments "
                "WHEN (SELECT COUNT(*) FROM moments) >= 1 BEGIN SELECT RAISE(ABORT, 'full'); END");
        // A failing check returns from the test function at once, so the trigger is dropped by a
        // guard; left in place it would refuse inserts in later tests.
        const auto dropTrigger = qScopeGuard([&] { prepare("DROP TRIGGER IF EXISTS second_refused"); });
        wait(page._generateNewMoments());
        // The posts are not stored as one transaction: the first stays although the second failed,
        // and the user gets a single error toast for the run.
        QCOMPARE(storedMomentCount(kRoleId), 1);
        QCOMPARE(m_toasts->texts(Toast::Error),
                 QStringList{QStringLiteral("Failed to generate new moments, please try again")});
        QVERIFY(!page.isGenerating());
    }

    void settingsChooseTheNextRequestsConfig()
    {
        // api-2 is not the active config, so a request can reach it only through the setting. Path
        // and model both differ, which makes the config used visible in the request.
        StorageService().saveApiConfigs(
            {apiConfig(QStringLiteral("api-1"), QStringLiteral("/v1"), QStringLiteral("model-1"), true),
             apiConfig(QStringLiteral("api-2"), QStringLiteral("/v2"), QStringLiteral("model-2"), false)});
        storeChats(Record::array({{{"id", "c"}, {"role", {{"id", "role-1"}}}, {"times", times(2, -60)}}}));
        m_server->route("POST", "/v2/chat/completions", openAiWhole(QStringLiteral("[]")));
        MomentsPageState &page = open();
        MomentsPageState::Settings settings = page.settings();
        settings.selectedApiId = QStringLiteral("api-2");
        settings.maxChatRecords = 7;
        // Applied after the page was opened: the new choice must be stored and also reach the AI
        // service of the running page without reopening it.
        wait(page.applySettings(settings));
        QCOMPARE(StorageService().getMomentsSelectedApiId(), std::optional<QString>(QStringLiteral("api-2")));
        QCOMPARE(StorageService().getMomentsMaxChatRecords(), 7);
        wait(page._generateNewMoments());
        QCOMPARE(m_server->lastRequest().path, QByteArray("/v2/chat/completions"));
        QCOMPARE(json::getString(bodyOf(m_server->lastRequest()), "model"), QStringLiteral("model-2"));
    }

    // The header picture is reported as updated only once the opener stored the role; a
    // refused store is told and the header shows the stored picture again.
    void headerImageOutcome_data()
    {
        QTest::addColumn<bool>("stores");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("error");
        QTest::newRow("stored") << true << QStringLiteral("rel://new.png")
                                << QStringLiteral("Background image updated success") << QString();
        QTest::newRow("refused") << false << QStringLiteral("rel://old.png") << QString()
                                 << QStringLiteral("Update background image failed: The role no longer exists");
    }
    void headerImageOutcome()
    {
        QFETCH(bool, stores);
        QFETCH(QString, header);
        QFETCH(QString, info);
        QFETCH(QString, error);
        Record role = pageRole();
        role["headerImage"] = "rel://old.png";
        MomentsPageState &page = open(role);
        // Drops toasts from start-up, so that the exact lists compared below contain those of the
        // update alone.
        m_toasts->shown.clear();
        QList<Record> handed;
        // Stands in for the opener's save. It notes the role before it may throw, so the test can
        // see that the new picture was offered in the refused case too. The exception reaches the
        // page when it awaits the task.
        auto store = [&handed, stores](Record changed) -> QCoro::Task<void> {
            handed << changed;
            if (!stores)
                throw VantiError(QStringLiteral("The role no longer exists"));
            co_return;
        };
        wait(page.updateHeaderImage(QStringLiteral("rel://new.png"), store));
        QCOMPARE(handed.size(), 1);
        QCOMPARE(json::getString(handed[0], "headerImage"), QStringLiteral("rel://new.png"));
        QCOMPARE(json::getString(page.currentRoleConfig(), "headerImage"), header);
        QCOMPARE(m_toasts->texts(Toast::Info), info.isEmpty() ? QStringList() : QStringList{info});
        QCOMPARE(m_toasts->texts(Toast::Error), error.isEmpty() ? QStringList() : QStringList{error});
    }

    // Besides the empty list and the toast, the loading flag must be down again at the end, or the
    // page would stay in its loading state.
    void clearAll()
    {
        storeMoment();
        MomentsPageState &page = open();
        QCOMPARE(page.moments().size(), 1);
        wait(page._clearAllMoments());
        QVERIFY(page.moments().isEmpty());
        QVERIFY(!page.isLoading());
        QCOMPARE(lastToast(), QStringLiteral("Moments cleared"));
    }

    // ---- Replies ----

    void typingDelay_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("typing");
        QTest::addColumn<bool>("stored");
        // The rows fit 300 ms plus 50 ms per character, capped at 1800: 10 characters give 800, 30
        // give exactly 1800, and 60 would give 3300 but stay at 1800. The blank answer counts as
        // zero characters and gives 300.
        QTest::newRow("10 characters") << QStringLiteral("0123456789") << 800 << true;
        QTest::newRow("30 characters") << QString(30, QLatin1Char('x')) << 1800 << true;
        QTest::newRow("60 characters") << QString(60, QLatin1Char('x')) << 1800 << true;
        QTest::newRow("blank") << QStringLiteral("  ") << 300 << false;
    }
    void typingDelay()
    {
        QFETCH(QString, answer);
        QFETCH(int, typing);
        QFETCH(bool, stored);
        const QString id = storeMoment({QStringLiteral("ME: Nice")});
        reply(answer);
        MomentsPageState &page = open();
        QSignalSpy replying(&page, &MomentsPageState::replyingChanged);
        wait(page._generateAIReply(id, QStringLiteral("Nice")));
        // The first pause is the same for all rows; the second depends on the length of the
        // answer, so it can come only after the model has replied.
        QCOMPARE(m_delays, QList<int>({800, typing}));
        QCOMPARE(replying.size(), 2);
        QVERIFY(!page.isReplying(id));
        // The user's comment is there from the start, so a stored reply makes two. A blank answer
        // adds nothing and leaves one.
        QCOMPARE(storedComments().size(), stored ? 2 : 1);
        if (stored)
            QCOMPARE(storedComments().last(), QStringLiteral("Mia: ") + answer);
        else
            QVERIFY(ThinkingLog::logs().contains(QStringLiteral("Comment content empty")));
        QCOMPARE(ThinkingLog::logs().last(), QStringLiteral("AI comment generated success"));
    }

    void submittedCommentIsInTheReplyPrompt()
    {
        const QString id = storeMoment();
        reply(QStringLiteral("Thanks!"));
        MomentsPageState &page = open();
        page.toggleCommentInput(id);
        // The spaces around the draft must be gone in both the stored comment and the prompt.
        page.setCommentDraft(id, QStringLiteral("  Lovely view  "));
        wait(page._submitComment(id));
        QCOMPARE(lastToast(), QStringLiteral("Comment published success"));
        QVERIFY(!page.commentingMomentId());
        QVERIFY(page.commentDraft(id).isEmpty());
        // The reply goes on after _submitComment() has finished, so its result is polled for while
        // the event loop runs.
        QTRY_COMPARE(storedComments().size(), 2);
        QTRY_VERIFY(!page.isReplying(id));
        // 100 and 200 belong to the submission, and 800 is the first pause of the reply. The
        // typing pause after it is left out here, since typingDelay() covers it.
        QCOMPARE(m_delays.mid(0, 3), QList<int>({100, 200, 800}));
        const QString prompt = lastPrompt();
        // The new comment must be stored before the reply builds its prompt; otherwise the prompt
        // would lack the very comment it answers.
        QVERIFY2(prompt.contains(QStringLiteral("Previous comments:\nME: Lovely view")), qPrintable(prompt));
        QVERIFY(prompt.contains(QStringLiteral("No chat context")));
        QCOMPARE(storedComments(), QStringList({"ME: Lovely view", "Mia: Thanks!"}));
    }

    void blankDraftWarns()
    {
        const QString id = storeMoment();
        MomentsPageState &page = open();
        // A draft of spaces counts as empty: the user gets a warning, and nothing is stored.
        page.setCommentDraft(id, QStringLiteral("   "));
        wait(page._submitComment(id));
        QCOMPARE(m_toasts->texts(Toast::Warning), QStringList{QStringLiteral("Please enter comment content")});
        QCOMPARE(storedComments().size(), 0);
    }

    void templateOverrideLogged()
    {
        // The template is 156 characters long (140 plus the 16 of the placeholder), so cutting it
        // at 100 shows. A first reply logs the shortened text with dots, a rewrite logs the
        // template in full.
        const QString templ = QString(140, QLatin1Char('t')) + QStringLiteral("{{user_comment}}");
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().setString(
                QStringLiteral("custom_prompts"),
                json::dumpQ(Record{{"momentsCommentReplyPrompt", toStd(templ)}}));
        }
        const QString id = storeMoment({QStringLiteral("ME: hi"), QStringLiteral("Mia: hello")});
        reply(QStringLiteral("again"));
        MomentsPageState &page = open();
        wait(page._generateAIReply(id, QStringLiteral("hi")));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("Use comment reply template: ")
                                             + templ.left(100) + QStringLiteral("...")));
        wait(page._regenerateAIComment(id, 1));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("Use comment reply template: ") + templ));
    }

    void rewriteFindsTheUsersComment_data()
    {
        QTest::addColumn<QStringList>("comments");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("userComment");
        QTest::addColumn<QString>("others");
        // The search goes backwards from the rewritten comment, so the nearest one, "hello", is
        // taken and not "first". The comment being rewritten is left out of the list of the
        // others.
        QTest::newRow("before the index")
            << QStringList{"ME: first", "ME: hello", "Mia: reply", "ME: later"} << 2
            << QStringLiteral("hello") << QStringLiteral("Previous comments:\nME: first\nME: hello\nME: later");
        // No comment of the user stands before index 0, so the search turns to those after it.
        // "Bo" is not the user and is skipped, but is still listed among the others.
        QTest::newRow("only after") << QStringList{"Mia: reply", "Bo: other", "ME: later"} << 0
                                    << QStringLiteral("later")
                                    << QStringLiteral("Previous comments:\nBo: other\nME: later");
        // With no comment by the user and no others left, both placeholders get fixed default
        // texts instead of staying empty.
        QTest::newRow("none") << QStringList{"Mia: reply"} << 0 << QStringLiteral("Interesting moment")
                              << QStringLiteral("This is the first comment");
    }
    void rewriteFindsTheUsersComment()
    {
        QFETCH(QStringList, comments);
        QFETCH(int, index);
        QFETCH(QString, userComment);
        QFETCH(QString, others);
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // The template consists of the placeholders alone, joined by bars, so the whole prompt
            // can be compared exactly. The preference is stored before the page opens.
            PreferenceStore::instance().setString(
                QStringLiteral("custom_prompts"),
                QStringLiteral(R"({"momentsCommentReplyPrompt": "{{user_comment}}|{{existing_comments}}|{{char}}"})"));
        }
        const QString id = storeMoment(comments);
        reply(QStringLiteral("rewritten"));
        MomentsPageState &page = open();
        wait(page._regenerateAIComment(id, index));
        QCOMPARE(lastPrompt(), userComment + u'|' + others + QStringLiteral("|Mia"));
        QStringList expected = comments;
        // The rewrite replaces the comment in place: the number and order of comments stay the
        // same.
        expected[index] = QStringLiteral("Mia: rewritten");
        QCOMPARE(storedComments(), expected);
        // Unlike a first reply, a rewrite asks for no pauses.
        QVERIFY(m_delays.isEmpty());
        QCOMPARE(m_toasts->texts(Toast::Error), QStringList());
    }

    void rewriteRefusals()
    {
        const QString id = storeMoment({QStringLiteral("ME: hi"), QStringLiteral("Mia: hello")});
        reply(QStringLiteral("later"));
        MomentsPageState &page = open();
        // Valid indexes are 0 and 1, so 2 is just past the end. The refusal must also leave the
        // moment free, not marked as replying.
        wait(page._regenerateAIComment(id, 2));
        QCOMPARE(lastToast(), QStringLiteral("Comment does not exist"));
        QVERIFY(!page.isReplying(id));

        // The reply waits for the model when the rewrite is asked.
        runDetached(page._generateAIReply(id, QStringLiteral("hi")), lcAi, QStringLiteral("reply"));
        // Holds right after the start because the coroutine runs at once up to its first real
        // suspension, and the recorded pauses do not suspend it.
        QVERIFY(page.isReplying(id));
        wait(page._regenerateAIComment(id, 1));
        QCOMPARE(lastToast(), QStringLiteral("Generating reply in progress, please wait"));
        QTRY_VERIFY(!page.isReplying(id));
        // The refused rewrite leaves the running reply alone: it still adds its comment to the two
        // stored ones.
        QCOMPARE(storedComments().size(), 3);
    }

    void rewriteAfterADeletionKeepsTheOtherComments()
    {
        const QString id = storeMoment({QStringLiteral("ME: a"), QStringLiteral("Mia: b"),
                                        QStringLiteral("ME: c"), QStringLiteral("Mia: d")});
        MomentsPageState &page = open();
        std::shared_ptr<MomentsManager> manager = page.momentsManager();
        // While the model writes, a comment is deleted: first the one before the rewritten
        // comment (its index shifts), then the rewritten comment itself.
        auto deleting = std::make_shared<QList<int>>(QList<int>{0, 2});
        auto answers = std::make_shared<QStringList>(QStringList{"new b", "lost"});
        m_server->route("POST", "/v1/chat/completions", [manager, id, deleting, answers](const RecordedRequest &) {
            wait(manager->deleteComment(id, deleting->takeFirst()));
            return openAiWhole(answers->takeFirst());
        });
        // Index 1 is "Mia: b". Deleting index 0 during the request moves it to index 0, and the
        // answer must follow it there; writing to the old index 1 would overwrite "ME: c".
        wait(page._regenerateAIComment(id, 1));
        QCOMPARE(storedComments(), QStringList({"Mia: new b", "ME: c", "Mia: d"}));
        QCOMPARE(m_toasts->texts(Toast::Error), QStringList());

        // The list now has three entries and index 2 is "Mia: d", which the handler deletes
        // itself. The answer then has no target and is dropped, and "ME: c" stays as it was.
        wait(page._regenerateAIComment(id, 2));
        QCOMPARE(lastToast(), QStringLiteral("Comment does not exist"));
        QCOMPARE(storedComments(), QStringList({"Mia: new b", "ME: c"}));
    }

    // ---- Closing ----

    void closeAfterFailedStartUpKeepsTheManager()
    {
        const QString path = DbService::getDatabasePath();
        // The shared connection has to be closed before the file is moved, or the page could go on
        // using the open database and start up normally.
        closeSharedDatabase(path);
        QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
        // A directory under the database's name makes opening fail, where a missing file might
        // simply be created anew.
        QVERIFY(QDir().mkdir(path));
        // Makes the page start with a new manager, so nothing already loaded can hide the failure.
        MomentsManager::releaseInstance(kRoleId);
        MomentsPageState &page = open();
        QVERIFY(!page.isInitialized());
        QVERIFY(!page.isLoading());
        QVERIFY(page.momentsManager());
        page.close();
        // The page did not finish starting, so close() leaves the registered manager alone and the
        // registry still returns the same one. After a normal start it is released, as the next
        // test shows.
        QCOMPARE(MomentsManager::forRole(kRoleId), page.momentsManager());
        // The real database must be back before cleanup and the following tests use storage. rmdir
        // removes an empty directory only, so it would also fail if something had been written
        // there.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
        m_toasts->shown.clear();
        wait(page._generateNewMoments());
        QVERIFY(m_toasts->shown.isEmpty()); // closed: no toast
    }

    void replyRunningAtCloseStoresQuietly()
    {
        const QString id = storeMoment({QStringLiteral("ME: hi")});
        m_server->route("POST", "/v1/chat/completions", [](const RecordedRequest &) {
            ScriptedReply slow = openAiWhole(QStringLiteral("bye"));
            slow.firstByteDelayMs = 100; // the page closes while the model answers
            return slow;
        });
        MomentsPageState &page = open();
        runDetached(page._generateAIReply(id, QStringLiteral("hi")), lcAi, QStringLiteral("reply"));
        // Makes sure that the reply is already waiting for the model when the page closes; closing
        // earlier would test a different path.
        QVERIFY(m_server->waitForRequests(1));
        page.close();
        // The spies start after close(), so signals from the start of the reply and from closing
        // itself are not counted.
        QSignalSpy replying(&page, &MomentsPageState::replyingChanged);
        QSignalSpy moments(&page, &MomentsPageState::momentsChanged);
        m_toasts->shown.clear();
        // The answer is still stored although the page is closed. The page object lives on in
        // m_page, so the running reply has a valid state to finish on.
        QTRY_COMPARE(storedComments(), QStringList({"ME: hi", "Mia: bye"}));
        QCOMPARE(replying.size(), 0);
        QCOMPARE(moments.size(), 0);
        QVERIFY(m_toasts->shown.isEmpty());
        // Released at close: the next page gets a manager of its own.
        QVERIFY(MomentsManager::forRole(kRoleId) != page.momentsManager());
    }
};

// Makes the class known to the shared test main. The moc include after it is needed because a
// class with Q_OBJECT is defined in this source file and not in a header.
VANTI_REGISTER_TEST(TestMomentsPage)
#include "tst_momentspage.moc"
