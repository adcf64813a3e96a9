/*
 * Checks the settings that StorageService keeps in the preference store: their defaults, keys and
 * limits, and what happens when stored text cannot be read. One table, keyCases(), feeds two
 * generic tests, one for defaults on an empty store and one for a save that is read again from the
 * file. The remaining tests write raw text straight into the store and then call the service,
 * which shows how damaged or older values are treated. Each test and data row gets its own
 * FreshPreferences. Writes show in memory at once but reach the file later, so tests that look at
 * the file flush first.
 */
#include "core/platform/Clock.h"
#include "core/platform/Notifier.h"
#include "core/platform/VantiError.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QScopeGuard>
#include <QSemaphore>

using namespace vanti;

namespace {

// One preference-backed setting: how to read it, its default, how to change it and what it
// reads afterwards, and the preference key that must hold the change.
struct KeyCase
{
    const char *name;
    // Takes the service as an argument, so one case can run on the facade that saved the value and
    // on a second one that reads it back.
    std::function<QVariant(StorageService &)> get;
    // An invalid QVariant means "nothing stored", which differs from an empty string. Values are
    // wrapped in the type that get returns, such as qsizetype(0) for a list size.
    QVariant defaultValue;
    // May write more than the case's own key; saveSystemPrompt, for example, sets five settings in
    // one call.
    std::function<void(StorageService &)> set;
    QVariant afterSet;
    const char *prefKey;
};

// Keeps "no value" and "empty text" apart: nullopt becomes an invalid QVariant, while an empty
// QString stays a valid one.
QVariant opt(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant pos(const std::optional<QPointF> &p)
{
    return p ? QVariant(*p) : QVariant();
}

// Compares records by their JSON text, so key order and number form count too: 16.0 is not the
// same as 16.
QVariant rec(const std::optional<Record> &r)
{
    return r ? QVariant(json::dumpQ(*r)) : QVariant();
}

// Built on first use and kept for the whole run, so tests can hold a reference to an entry. To
// cover a new setting, add an entry; both generic tests pick it up.
const std::vector<KeyCase> &keyCases()
{
    using S = StorageService;
    // The first five entries share saveSystemPrompt("...", 12, 3000, true, 0.7), and each reads
    // another of its arguments, so two swapped arguments would show up. The "lab enabled" case
    // writes through prefs() directly instead of through a setter of the service.
    static const std::vector<KeyCase> cases = {
        {"system prompt", [](S &s) { return opt(s.getSystemPrompt()); }, QVariant(),
         [](S &s) { s.saveSystemPrompt("be kind", 12, 3000, true, 0.7); }, QString("be kind"),
         "system_prompt"},
        {"history count", [](S &s) { return QVariant(s.getHistoryCount()); }, 10,
         [](S &s) { s.saveSystemPrompt("", 12, 3000, true, 0.7); }, 12, "history_count"},
        {"max tokens", [](S &s) { return QVariant(s.getMaxTokens()); }, 10000,
         [](S &s) { s.saveSystemPrompt("", 12, 3000, true, 0.7); }, 3000, "max_tokens"},
        {"enable temperature", [](S &s) { return QVariant(s.getEnableTemperature()); }, false,
         [](S &s) { s.saveSystemPrompt("", 12, 3000, true, 0.7); }, true, "enable_temperature"},
        {"temperature", [](S &s) { return QVariant(s.getTemperature()); }, 0.0,
         [](S &s) { s.saveSystemPrompt("", 12, 3000, true, 0.7); }, 0.7, "temperature"},
        {"group chat enabled", [](S &s) { return QVariant(s.getGroupChatEnabled()); }, false,
         [](S &s) { s.saveGroupChatEnabled(true); }, true, "group_chat_enabled"},
        {"group chat history", [](S &s) { return QVariant(s.getGroupChatHistoryCount()); }, 20,
         [](S &s) { s.saveGroupChatSettings(30, 40000); }, 30, "group_chat_history_count"},
        {"group chat max tokens", [](S &s) { return QVariant(s.getGroupChatMaxTokens()); }, 20000,
         [](S &s) { s.saveGroupChatSettings(30, 40000); }, 40000, "group_chat_max_tokens"},
        {"page size", [](S &s) { return QVariant(s.getChatMessagePageSize()); }, 100,
         [](S &s) { s.setChatMessagePageSize(50); }, 50, "chat_message_page_size"},
        {"search history", [](S &s) { return QVariant(s.getSearchKeywordHistory()); },
         QStringList(), [](S &s) { s.saveSearchKeywordHistory("x"); }, QStringList{"x"},
         "search_keyword_history"},
        {"share count", [](S &s) { return QVariant(s.getShareCount()); }, 0,
         [](S &s) { s.incrementShareCount(); }, 1, "share_count"},
        {"lab notification", [](S &s) { return QVariant(s.hasShownLabNotification()); }, false,
         [](S &s) { s.setLabNotificationShown(); }, true, "lab_notification_shown"},
        {"lab enabled", [](S &s) { return QVariant(s.isLabEnabled()); }, false,
         [](S &s) { s.prefs().setBoolLater("lab_enabled", true); }, true, "lab_enabled"},
        {"floating ball enabled", [](S &s) { return QVariant(s.isFloatingBallEnabled()); }, false,
         [](S &s) { s.setFloatingBallEnabled(true); }, true, "floating_ball_enabled"},
        {"floating ball alpha", [](S &s) { return QVariant(s.getFloatingBallAlpha()); }, 0.3,
         [](S &s) { s.setFloatingBallAlpha(0.6); }, 0.6, "floating_ball_alpha"},
        {"floating ball position", [](S &s) { return pos(s.getFloatingBallPosition()); },
         QVariant(), [](S &s) { s.saveFloatingBallPosition(10, 20.5); }, QPointF(10, 20.5),
         "floating_ball_position"},
        {"floating ball route", [](S &s) { return opt(s.getFloatingBallLastRoute()); }, QVariant(),
         [](S &s) { s.setFloatingBallLastRoute(); }, QString("/creator/shortcut"),
         "floating_ball_last_route"},
        {"cloud base url", [](S &s) { return QVariant(s.getCloudApiBaseUrl()); },
         StorageService::builtInCloudApiBaseUrl(),
         [](S &s) { s.setCloudApiBaseUrl("https://my.example"); }, QString("https://my.example"),
         "cloud_api_base_url"},
        {"cloud sync", [](S &s) { return QVariant(s.getCloudChatSyncEnabled()); }, false,
         [](S &s) { s.setCloudChatSyncEnabled(true); }, true, "cloud_chat_sync_enabled"},
        {"shortcut favourites", [](S &s) { return QVariant(s.getShortcutFavorites()); },
         QStringList(),
         [](S &s) {
             // Not in alphabetical order, so a list that was sorted on the way would not match.
             s.saveShortcutFavorites({"mcp", "chat"});
         },
         QStringList{"mcp", "chat"}, "shortcut_favorites"},
        {"injected prompts",
         [](S &s) { return QVariant(qsizetype(s.getInjectedPrompts().size())); }, qsizetype(0),
         [](S &s) {
             // Only the number of prompts is compared, because the id given to a new prompt comes
             // from the clock and differs from run to run.
             s.addInjectedPrompt(Record{{"name", "n"}});
         },
         qsizetype(1), "injected_prompts"},
        {"custom prompts", [](S &s) { return QVariant(json::dumpQ(s.getCustomPrompts())); },
         QString("{}"),
         [](S &s) {
             s.saveCustomPrompts(Record{{"k", "v"}});
         },
         QString(R"({"k":"v"})"), "custom_prompts"},
        {"common texts", [](S &s) { return QVariant(qsizetype(s.getCommonTexts().size())); },
         qsizetype(0),
         [](S &s) {
             // An entry with an empty name still counts as a common text.
             s.saveCommonTexts({Record{{"name", ""}, {"text", "hi"}}});
         },
         qsizetype(1), "common_texts"},
        {"display defaults", [](S &s) { return rec(s.getDefaultDisplaySettings()); }, QVariant(),
         [](S &s) {
             s.saveDefaultDisplaySettings(Record{{"font_size", 16.0}});
         },
         QString(R"({"font_size":16.0})"), "default_display_settings"},
        {"draft", [](S &s) { return QVariant(s.getDraftMessage("c1")); }, QString(),
         [](S &s) { s.saveDraftMessage("c1", "half a thought"); }, QString("half a thought"),
         "draft_messages"},
        {"role configs", [](S &s) { return QVariant(qsizetype(s.getRoleConfigs().size())); },
         qsizetype(0),
         [](S &s) {
             s.saveRoleConfigs({Record{{"id", "r1"}}});
         },
         qsizetype(1), "role_configs"},
        {"mask configs", [](S &s) { return QVariant(qsizetype(s.getMaskConfigs().size())); },
         qsizetype(0),
         [](S &s) {
             s.saveMaskConfigs({Record{{"id", "m1"}}});
         },
         qsizetype(1), "mask_configs"},
        {"api configs",
         [](S &s) { return QVariant(json::getString(s.getActiveApiConfig(), "id")); },
         QString("siliconflow"),
         [](S &s) {
             // The flag is the text "true", not a JSON boolean. Once this list is stored, the
             // active configuration is a1 and no longer the default siliconflow.
             s.saveApiConfigs({Record{{"id", "a1"}, {"isActive", "true"}}});
         },
         QString("a1"), "api_configs"},
        {"moments max records", [](S &s) { return QVariant(s.getMomentsMaxChatRecords()); }, 20,
         [](S &s) { s.saveMomentsMaxChatRecords(5); }, 5, "moments_max_chat_records"},
        {"moments images", [](S &s) { return QVariant(s.getMomentsEnableImageGeneration()); },
         false, [](S &s) { s.saveMomentsEnableImageGeneration(true); }, true,
         "moments_enable_image_generation"},
        {"moments image key", [](S &s) { return QVariant(s.getMomentsUnsplashAccessKey()); },
         QString(""), [](S &s) { s.saveMomentsUnsplashAccessKey("k-1"); }, QString("k-1"),
         "moments_unsplash_access_key"},
        {"moments api id", [](S &s) { return opt(s.getMomentsSelectedApiId()); }, QVariant(),
         [](S &s) { s.saveMomentsSelectedApiId(QString("a1")); }, QString("a1"),
         "moments_selected_api_id"},
        {"moments chat id", [](S &s) { return opt(s.getMomentsSelectedChatId()); }, QVariant(),
         [](S &s) { s.saveMomentsSelectedChatId(QString("c1")); }, QString("c1"),
         "moments_selected_chat_id"},
        {"moments auto config",
         [](S &s) { return QVariant(json::dumpQ(s.getMomentsAutoConfig("r1"))); },
         json::dumpQ(StorageService::defaultMomentsAutoConfig()),
         [](S &s) {
             // The role id is part of the key, giving moments_auto_config_r1. A stored object
             // comes back as it was saved: the groups of the default are not added to it.
             s.saveMomentsAutoConfig("r1", Record{{"enabled", true}});
         },
         QString(R"({"enabled":true})"), "moments_auto_config_r1"},
        {"selected knowledge books", [](S &s) { return QVariant(s.getSelectedKnowledgeBooks()); },
         QStringList(), [](S &s) { s.saveSelectedKnowledgeBooks({"a.txt"}); }, QStringList{"a.txt"},
         "selected_knowledge_books"},
    };
    return cases;
}

} // namespace

// The data-driven tests fetch either an index into keyCases() or raw stored text together with the
// expected reading.
class TestPreferenceKeys : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

    // Shared by both generic tests. Only the index travels through QFETCH, since a KeyCase with
    // its functions would first have to be made known to the meta-type system. It is not a slot,
    // so Qt Test does not run it as a test.
    static void addCaseRows()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(keyCases().size()); ++i)
            QTest::newRow(keyCases()[size_t(i)].name) << i;
    }

private Q_SLOTS:
    // A new store for each row, so a key written by one case cannot make the next case's default
    // check pass or fail.
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    void defaultsOnAFreshStore_data() { addCaseRows(); }
    void defaultsOnAFreshStore()
    {
        QFETCH(int, index);
        const KeyCase &c = keyCases()[size_t(index)];
        StorageService storage;
        QCOMPARE(c.get(storage), c.defaultValue);
        // Reading a default never writes it.
        QVERIFY(!m_prefs->store().contains(c.prefKey));
    }

    void roundTrip_data() { addCaseRows(); }
    void roundTrip()
    {
        QFETCH(int, index);
        // Refers into the static table, which outlives both facades below.
        const KeyCase &c = keyCases()[size_t(index)];
        {
            StorageService storage;
            c.set(storage);
            // Checked before any flush: the change must be visible in the store's memory right
            // after the call.
            QVERIFY(m_prefs->store().contains(c.prefKey));
        }
        // Another facade, and the store re-read from its file, see the same value (batched
        // writers reach the file at the latest when the app quits, which flushes).
        QVERIFY(test::written(m_prefs->store().flushAsync()));
        // Must come after the flush. Reloading earlier would read a file that does not yet hold
        // the change.
        m_prefs->store().reload();
        StorageService again;
        QCOMPARE(c.get(again), c.afterSet);
    }

    // Saving a known keyword moves it to the front instead of adding it twice: a, b, a gives [a,
    // b]. Keywords are compared exactly, so "A" and " a" are entries of their own.
    void searchHistoryKeepsNewestDistinctTwenty()
    {
        StorageService s;
        for (const char *k : {"a", "b", "a"})
            s.saveSearchKeywordHistory(k);
        QCOMPARE(s.getSearchKeywordHistory(), QStringList({"a", "b"}));
        s.saveSearchKeywordHistory("A");  // case-sensitive
        s.saveSearchKeywordHistory(" a"); // not trimmed
        QCOMPARE(s.getSearchKeywordHistory(), QStringList({" a", "A", "a", "b"}));

        s.clearSearchKeywordHistory();
        // Clearing removes the key itself; it does not leave an empty list behind.
        QVERIFY(!m_prefs->store().contains("search_keyword_history"));
        // One more than the limit: after 21 saves the newest is first and only keyword 1 has been
        // pushed out.
        for (int i = 1; i <= 21; ++i)
            s.saveSearchKeywordHistory(QString::number(i));
        const QStringList history = s.getSearchKeywordHistory();
        QCOMPARE(history.size(), 20);
        QCOMPARE(history.first(), QStringLiteral("21"));
        QCOMPARE(history.last(), QStringLiteral("2")); // "1", the oldest, dropped
    }

    void floatingBallAlphaIsClamped_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        QTest::newRow("above") << 1.7 << 1.0;
        QTest::newRow("below") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.4 << 0.4;
        QTest::newRow("edge") << 1.0 << 1.0;
        // Needs a case of its own, because comparisons with NaN are false and an ordinary clamp
        // would let it through. It is stored as 0.0.
        QTest::newRow("not a number") << std::nan("") << 0.0;
    }
    void floatingBallAlphaIsClamped()
    {
        QFETCH(double, given);
        QFETCH(double, stored);
        StorageService s;
        s.setFloatingBallAlpha(given);
        // Reads the store and not the getter, which shows that the limit is applied when saving.
        QCOMPARE(m_prefs->store().getDouble("floating_ball_alpha"), stored);
    }

    // A position is taken whole or not at all. If a coordinate is missing or is text such as "10",
    // the result is no position, not one with a zero filled in.
    void floatingBallPosition_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("integer and real")
            << R"({"x": 10, "y": 20.5})" << QVariant(QPointF(10, 20.5));
        QTest::newRow("not JSON") << "10,20" << QVariant();
        QTest::newRow("text number") << R"({"x": "10", "y": 2})" << QVariant();
        QTest::newRow("missing y") << R"({"x": 1})" << QVariant();
        QTest::newRow("a list") << "[1,2]" << QVariant();
    }
    void floatingBallPosition()
    {
        QFETCH(QString, stored);
        QFETCH(QVariant, expected);
        // Bypasses saveFloatingBallPosition, which takes numbers and so could not store these
        // texts.
        m_prefs->store().setStringLater("floating_ball_position", stored);
        QCOMPARE(pos(StorageService().getFloatingBallPosition()), expected);
    }

    // Anything other than a JSON object reads as "no defaults set", the same answer as for a
    // missing key.
    void displayDefaultsOfAnotherKindReadAsNone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("list") << "[1]";
        QTest::newRow("empty") << "";
        QTest::newRow("broken") << "{\"a\":";
    }
    void displayDefaultsOfAnotherKindReadAsNone()
    {
        QFETCH(QString, stored);
        m_prefs->store().setStringLater("default_display_settings", stored);
        StorageService s;
        QVERIFY(!s.getDefaultDisplaySettings());
        // Saving over the unreadable text and then clearing must leave no key, so the next read
        // finds nothing stored.
        s.saveDefaultDisplaySettings(Record{{"font_size", 14}});
        s.clearDefaultDisplaySettings();
        QVERIFY(!m_prefs->store().contains("default_display_settings"));
    }

    void draftsSurviveBadValues()
    {
        StorageService s;
        s.saveDraftMessage("c1", "");
        // Saving an empty draft keeps an entry with empty text; it does not remove the chat's
        // entry. Through the getter this cannot be told from a missing draft, hence the look at
        // the raw text.
        QVERIFY(m_prefs->store().getString("draft_messages")->contains("\"c1\":\"\""));
        QCOMPARE(s.getDraftMessage("c1"), QString());

        // A list is no drafts; the next save writes a one-entry object and keeps the list aside.
        m_prefs->store().setStringLater("draft_messages", "[\"old\"]");
        QCOMPARE(s.getDraftMessage("c1"), QString());
        s.saveDraftMessage("c2", "hello");
        QCOMPARE(*m_prefs->store().getString("draft_messages"), QString(R"({"c2":"hello"})"));
        // The unreadable list was moved to a file of its own before its key was overwritten.
        QCOMPARE(m_prefs->asideFiles("draft_messages").size(), 1);

        // Values of other kinds are read as their text; deleting an absent entry writes nothing.
        m_prefs->store().setStringLater("draft_messages", R"({"n": 5, "c": "x"})");
        QCOMPARE(s.getDraftMessage("n"), QStringLiteral("5"));
        s.deleteDraftMessage("absent");
        // The spaces in the text show that nothing was rewritten. The next delete does rewrite the
        // value: the spaces go and the number 5 is stored as the text "5".
        QCOMPARE(*m_prefs->store().getString("draft_messages"), QString(R"({"n": 5, "c": "x"})"));
        s.deleteDraftMessage("c");
        QCOMPARE(*m_prefs->store().getString("draft_messages"), QString(R"({"n":"5"})"));
    }

    void injectedPrompts()
    {
        StorageService s;
        // With the clock fixed, the id of a new prompt is known in advance: the milliseconds as
        // text.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000123));
        // The id passed in, "old", is replaced on adding; the other fields keep their values and
        // types, as the check on depth shows.
        QVERIFY(s.addInjectedPrompt(Record{{"id", "old"}, {"name", "a"}, {"depth", 1}}));
        QVERIFY(s.addInjectedPrompt(Record{{"name", "b"}}));
        QList<Record> prompts = s.getInjectedPrompts();
        QCOMPARE(prompts.size(), 2);
        // Both got the current millisecond as their id (equal within one millisecond).
        QCOMPARE(json::getString(prompts[0], "id"), QStringLiteral("1700000000123"));
        QCOMPARE(json::getString(prompts[1], "id"), QStringLiteral("1700000000123"));
        QVERIFY(prompts[0]["depth"].is_number_integer());

        // Update replaces only the first match; an unknown id answers false and writes nothing.
        Record changed = prompts[0];
        changed["name"] = "a2";
        QVERIFY(s.updateInjectedPrompt(changed));
        QCOMPARE(json::getString(s.getInjectedPrompts()[0], "name"), QStringLiteral("a2"));
        QCOMPARE(json::getString(s.getInjectedPrompts()[1], "name"), QStringLiteral("b"));
        const QString before = *m_prefs->store().getString("injected_prompts");
        // The stored text is compared in full, so even a rewrite with the same content but another
        // layout would be noticed.
        QVERIFY(!s.updateInjectedPrompt(Record{{"id", "nope"}, {"name", "x"}}));
        QCOMPARE(*m_prefs->store().getString("injected_prompts"), before);

        // Unlike an update, deleting an unknown id answers true, because the wanted state is
        // already reached.
        QVERIFY(s.deleteInjectedPrompt("nope"));
        QCOMPARE(s.getInjectedPrompts().size(), 2);
        QVERIFY(s.deleteInjectedPrompt("1700000000123")); // every match goes
        QVERIFY(s.getInjectedPrompts().isEmpty());

        // The given list becomes the stored one as it stands. The store is empty at this point, so
        // the ids are not required to exist already.
        QVERIFY(s.reorderInjectedPrompts({Record{{"id", "2"}}, Record{{"id", "1"}}}));
        QCOMPARE(json::getString(s.getInjectedPrompts()[0], "id"), QStringLiteral("2"));

        // An id stored as a number (older imports) is matched by its text, as delete matches it.
        QVERIFY(test::written(s.saveInjectedPrompts({Record{{"id", 5}, {"name", "n"}}})));
        QVERIFY(s.updateInjectedPrompt(Record{{"id", "5"}, {"name", "m"}}));
        QCOMPARE(json::getString(s.getInjectedPrompts()[0], "name"), QStringLiteral("m"));
    }

    // Forces a race that is otherwise rare. The first run reads [1] and stops; the test then
    // stores [2] and lets it go on. Its result, [1,9], is based on an old value and must be
    // dropped, so the function runs again on [2] and [2,9] is stored. A function passed to
    // changeOnWorker must therefore bear being run more than once.
    void changeOnWorkerRunsAgainOnANewerValue()
    {
        PreferenceStore &store = m_prefs->store();
        store.setStringLater(QStringLiteral("list"), QStringLiteral("[1]"));
        // Shared with the worker, which may outlive a failed test function.
        struct Worker
        {
            // Released by the worker once it has read its first value; the test may store the
            // newer list only after that.
            QSemaphore inside;
            // Holds the worker inside its first run until the newer list is in place.
            QSemaphore goOn;
            QStringList seen; // written on the worker, read once the change is over
        };
        const auto worker = std::make_shared<Worker>();
        auto changing = JsonPreference::changeOnWorker(
            store, QStringLiteral("list"), JsonPreference::Shape::List,
            [worker](std::optional<Record> stored) -> std::optional<Record> {
                // Appended before the size is tested, so the size is 1 in the first run only. The
                // second run does not stop, and no further release is needed for it.
                worker->seen << json::dumpQ(stored.value_or(Record()));
                if (worker->seen.size() == 1) {
                    worker->inside.release();
                    worker->goOn.acquire();
                }
                Record next = stored.value_or(Record::array());
                next.push_back(9);
                return next;
            });
        // Whatever happens below, the worker is never left waiting.
        const auto release = qScopeGuard([worker] { worker->goOn.release(); });
        // Another screen stores a newer list while the first change runs (on a loaded machine
        // the worker may take a while to start).
        QTRY_VERIFY_WITH_TIMEOUT(worker->inside.available() > 0, vanti::test::kWaitMs);
        store.setStringLater(QStringLiteral("list"), QStringLiteral("[2]"));
        worker->goOn.release();
        // Waits for the change itself; the future it yields then tells whether the value was
        // written.
        std::optional<QFuture<bool>> written = test::wait(std::move(changing));
        QVERIFY(written);
        QVERIFY(test::written(*written));
        // Can be read without a lock here, because the change has ended and the worker no longer
        // touches the list.
        QCOMPARE(worker->seen, (QStringList{"[1]", "[2]"}));
        QCOMPARE(store.getString(QStringLiteral("list")), std::optional<QString>("[2,9]"));
    }

    // Text is set aside when it holds something that would be lost, whether it is broken JSON or
    // valid JSON of the wrong shape. An empty text holds nothing, so no file is made for it.
    void unreadableListIsKeptAsideBeforeTheNextAdd_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("keptAside");
        QTest::newRow("broken JSON") << "[{\"name\": \"my precious prompt\"" << true;
        QTest::newRow("an object") << R"({"name": "x"})" << true;
        QTest::newRow("empty text") << "" << false;
    }
    void unreadableListIsKeptAsideBeforeTheNextAdd()
    {
        QFETCH(QString, stored);
        QFETCH(bool, keptAside);
        m_prefs->store().setStringLater("injected_prompts", stored);
        StorageService s;
        QVERIFY(s.getInjectedPrompts().isEmpty());
        QVERIFY(m_prefs->asideFiles("injected_prompts").isEmpty()); // reading changes nothing
        QVERIFY(s.addInjectedPrompt(Record{{"name", "new"}}));
        QCOMPARE(s.getInjectedPrompts().size(), 1);
        const QStringList aside = m_prefs->asideFiles("injected_prompts");
        QCOMPARE(aside.size(), keptAside ? 1 : 0);
        if (keptAside) {
            QFile f(m_prefs->asideFolder() + "/" + aside.first());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The copy must be the stored text exactly, broken parts included, so that a user's
            // prompts can still be recovered by hand.
            QCOMPARE(QString::fromUtf8(f.readAll()), stored);
        }
        // Once readable again, later writes keep nothing more aside.
        QVERIFY(s.addInjectedPrompt(Record{{"name", "newer"}}));
        QCOMPARE(m_prefs->asideFiles("injected_prompts").size(), keptAside ? 1 : 0);
    }

    void unreadableValueIsNotOverwrittenWhenItCannotBeKept()
    {
        // The aside folder cannot be created: the file is not written, so it keeps the old
        // text, and the refused write is told.
        QFile blocker(m_prefs->asideFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_prefs->store().setStringLater("common_texts", "{broken");
        // The broken text has to be in the file before the save is tried, otherwise the comparison
        // with the file below would have nothing to find.
        QVERIFY(test::written(m_prefs->store().flushAsync()));
        // Connected before the save, so the toast cannot be missed.
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        StorageService s;
        s.saveCommonTexts({Record{{"text", "t"}}});
        QVERIFY(!test::written(m_prefs->store().flushAsync()));
        // A second store opened on the same file shows what is on disk, whatever the first one
        // holds in memory.
        QCOMPARE(PreferenceStore(m_prefs->store().filePath()).string(QStringLiteral("common_texts")),
                 QStringLiteral("{broken"));
        // The toast may arrive through the event loop, so the check waits for it. Its second
        // argument is the message text.
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().at(1).toString(),
                 QStringLiteral("Saving the common texts failed"));
    }

    // Unreadable custom prompts throw instead of reading as empty, so a caller cannot take them
    // for "none" and save over them. The common texts in the next test take the other way and read
    // as an empty list.
    void customPromptsUnreadableReachTheCaller()
    {
        m_prefs->store().setStringLater("custom_prompts", "[1,2]");
        QVERIFY_THROWS_EXCEPTION(VantiError, StorageService().getCustomPrompts());
    }

    void commonTextsUnreadableReadEmpty()
    {
        m_prefs->store().setStringLater("common_texts", "nope");
        QVERIFY(StorageService().getCommonTexts().isEmpty());
    }

    void momentsConfig()
    {
        StorageService s;
        QCOMPARE(
            json::dumpQ(s.getMomentsConfig()),
            QString(
                R"({"maxChatRecords":20,"enableImageGeneration":false,"unsplashAccessKey":"","selectedApiId":null,"selectedChatId":null})"));
        // The values are, in order: images enabled, record limit, API id, chat id and access key.
        // An empty API id is stored as empty text, but an empty chat id removes its key and reads
        // back as null.
        test::wait(s.saveMomentsConfig({true, 30, QString(""), QString(""), QStringLiteral("key")}));
        QVERIFY(!m_prefs->store().contains("moments_selected_chat_id"));
        QCOMPARE(m_prefs->store().getString("moments_selected_api_id"), QString(""));
        QCOMPARE(
            json::dumpQ(s.getMomentsConfig()),
            QString(
                R"({"maxChatRecords":30,"enableImageGeneration":true,"unsplashAccessKey":"key","selectedApiId":"","selectedChatId":null})"));
        // For the API id only nullopt removes the key, which here also replaces the empty text
        // stored by the previous save.
        test::wait(s.saveMomentsConfig({false, 20, std::nullopt, QString("c9"), QString()}));
        QVERIFY(!m_prefs->store().contains("moments_selected_api_id"));
        QCOMPARE(s.getMomentsSelectedChatId(), QString("c9"));
    }

    // Whatever is not an object gives the complete default. An object is returned unchanged, with
    // its number of groups and its hours, 13.5 included.
    void momentsAutoConfig_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Taken from the service, so these rows follow the default if it changes; its exact form
        // is pinned in momentsAutoConfigDefaultShape.
        const QString def = json::dumpQ(StorageService::defaultMomentsAutoConfig());
        QTest::newRow("array") << "[1]" << def;
        QTest::newRow("not JSON") << "on" << def;
        QTest::newRow("empty") << "" << def;
        QTest::newRow("two groups kept")
            << R"({"enabled":true,"groups":[{"hour":9.0},{"hour":13.5}]})"
            << R"({"enabled":true,"groups":[{"hour":9.0},{"hour":13.5}]})";
    }
    void momentsAutoConfig()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        m_prefs->store().setStringLater("moments_auto_config_r1", stored);
        QCOMPARE(json::dumpQ(StorageService().getMomentsAutoConfig("r1")), expected);
    }

    // Fixes the default as text: three groups at 9, 13 and 20 hours, all switched off but set to
    // notify. The comparison also covers key order and the form of the hours, 9.0 and not 9.
    void momentsAutoConfigDefaultShape()
    {
        QCOMPARE(json::dumpQ(StorageService::defaultMomentsAutoConfig()),
                 QString(R"({"enabled":false,"groups":[)"
                         R"({"hour":9.0,"enabled":false,"notify":true,"lastRunDate":null},)"
                         R"({"hour":13.0,"enabled":false,"notify":true,"lastRunDate":null},)"
                         R"({"hour":20.0,"enabled":false,"notify":true,"lastRunDate":null}]})"));
    }
};

VANTI_REGISTER_TEST(TestPreferenceKeys)
#include "tst_preferencekeys.moc"
