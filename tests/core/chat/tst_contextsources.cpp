// The sources of a chat's context taken one by one: the active event and its deferred load,
// the template override rule of side requests, the history tail read from storage, regex rules
// run on a worker, and what the assembly leaves untouched.
#include "core/ai/ChatContextDebug.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/ContextHistoryTail.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/DbService.h"
#include "core/storage/InjectedPromptsRead.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ContextFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <optional>
#include <QTimer>

using namespace vanti;

namespace {

Record eventRecord(const Record &states, bool enabled = true)
{
    return Record{{"id", "chat-ev"},
                  {"eventData",
                   {{"enabled", enabled},
                    {"eventBookId", "book"},
                    {"eventBooks", {{"book", {{"events", states}}}}}}}};
}

Record activeState(bool active)
{
    return Record{{"is_active", active}};
}

Record libraryPrompt(const char *id, const char *content)
{
    return Record{{"id", id},           {"name", id},           {"content", content},
                  {"role", "system"},   {"position", "relative"}, {"enableStatus", "global"}};
}

Record message(const char *id, const char *role, const QString &content)
{
    return Record{{"id", id}, {"role", role}, {"content", toStd(content)}};
}

ChatContextSources plainSources(std::shared_ptr<StorageService> storage)
{
    ChatContextSources sources;
    sources.storage = std::move(storage);
    sources.localizations = std::make_shared<AppLocalizationsEn>();
    return sources;
}

} // namespace

class TestContextSources : public QObject
{
    Q_OBJECT

    std::shared_ptr<StorageService> m_storage;

    void storeBook(const Record &events)
    {
        Record book{{"id", "book"}, {"events", events}};
        const DiskGuard::Allowed preparing("a test's own preparation");
        m_storage->saveEventBook(book);
    }

private Q_SLOTS:
    void init()
    {
        test::clearContextState();
        Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 9)));
        m_storage = std::make_shared<StorageService>();
        test::wait(m_storage->ensureDatabaseInitialized());
    }
    void cleanup()
    {
        m_storage.reset();
        Clock::reset();
    }

    // Which event the event data marks active: the last marked one; nothing when switched
    // off, incomplete or malformed.
    void activeIds_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const Record &record, const char *expected) {
            QTest::newRow(name) << json::dumpQ(record) << QString::fromLatin1(expected);
        };
        row("one active", eventRecord({{"a", activeState(false)}, {"b", activeState(true)}}), "b");
        row("two active: the later wins",
            eventRecord({{"b", activeState(true)}, {"a", activeState(true)}}), "a");
        row("none active", eventRecord({{"a", activeState(false)}}), "");
        row("switched off", eventRecord({{"a", activeState(true)}}, false), "");
        row("events not a map", eventRecord(Record::array({activeState(true)})), "");
        row("no event data", Record{{"id", "x"}}, "");
        Record noBookId = eventRecord({{"a", activeState(true)}});
        noBookId["eventData"].erase("eventBookId");
        row("no book id", noBookId, "");
        row("flag as text", eventRecord({{"a", {{"is_active", "true"}}}}), "");
    }
    void activeIds()
    {
        QFETCH(QString, record);
        QFETCH(QString, expected);
        const auto ids = ActiveEventSource::activeIds(*json::tryParse(record));
        QCOMPARE(ids ? ids->eventId : QString(), expected);
        if (ids)
            QCOMPARE(ids->bookId, QStringLiteral("book"));
    }

    // A miss answers nothing and starts a load on a worker (the guard fails a read of the
    // books on this thread); once it is back, the event is answered. Misses while it runs
    // start no second read. A cache holding another event answers nothing, also after the
    // event data is switched off.
    void deferredLoadFillsTheCache()
    {
        storeBook(Record::array(
            {Record{{"id", "a"}, {"title", "A"}}, Record{{"id", "b"}, {"title", "B"}}}));
        ActiveEventSource source(m_storage);
        int loaded = 0;
        source.setOnLoaded([&] { ++loaded; });
        source.setActiveEvent(Record{{"id", "a"}, {"title", "A"}});

        const Record markedB = eventRecord({{"a", activeState(false)}, {"b", activeState(true)}});
        QVERIFY(!source.getActiveEvent(markedB));
        QVERIFY(!source.getActiveEvent(markedB));
        QCOMPARE(loaded, 0);
        QTRY_COMPARE(loaded, 1);
        QVERIFY(test::settleWorkers());
        QCOMPARE(loaded, 1);
        const auto event = source.getActiveEvent(markedB);
        QVERIFY(event);
        QCOMPARE(json::getString(*event, "title"), QStringLiteral("B"));

        QVERIFY(!source.getActiveEvent(eventRecord({{"b", activeState(true)}}, false)));
        QVERIFY(test::settleWorkers());
        QCOMPARE(loaded, 1);
    }

    // The owner went away before its load came back: nothing is touched.
    void aLoadAfterTheOwnerIsGoneDoesNothing()
    {
        storeBook(Record::array({Record{{"id", "b"}, {"title", "B"}}}));
        int loaded = 0;
        {
            ActiveEventSource source(m_storage);
            source.setOnLoaded([&] { ++loaded; });
            QVERIFY(!source.getActiveEvent(eventRecord({{"b", activeState(true)}})));
        }
        QVERIFY(test::settleWorkers());
        QCOMPARE(loaded, 0);
    }

    // An event missing from its book is never found: every call after a finished load misses
    // and tries again.
    void aMissingEventIsNeverAnswered()
    {
        storeBook(Record::array({Record{{"id", "a"}}}));
        ActiveEventSource source(m_storage);
        int loaded = 0;
        source.setOnLoaded([&] { ++loaded; });
        const Record record = eventRecord({{"gone", activeState(true)}});
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!source.getActiveEvent(record));
            QVERIFY(test::settleWorkers());
        }
        QCOMPARE(loaded, 0);
        QVERIFY(!source.cachedEvent());
    }

    void processPromptTemplate_data()
    {
        QTest::addColumn<QString>("overrides");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no override") << QStringLiteral("{}") << QStringLiteral("BUILT-IN");
        QTest::newRow("original twice")
            << QStringLiteral("{\"titlePrompt\": \"<{{original}}|{{original}}>\"}")
            << QStringLiteral("<BUILT-IN|BUILT-IN>");
        QTest::newRow("without original")
            << QStringLiteral("{\"titlePrompt\": \"mine\"}") << QStringLiteral("mine");
        QTest::newRow("another key only")
            << QStringLiteral("{\"memoryPrompt\": \"mine\"}") << QStringLiteral("BUILT-IN");
    }
    void processPromptTemplate()
    {
        QFETCH(QString, overrides);
        QFETCH(QString, expected);
        QCOMPARE(ChatContextBuilder::processPromptTemplate(*json::tryParse(overrides),
                                                           QStringLiteral("titlePrompt"),
                                                           QStringLiteral("BUILT-IN")),
                 expected);
    }

    // Prompt overrides that cannot be read end the assembly: nothing is to be sent.
    void unreadableOverridesEndTheAssembly()
    {
        PreferenceStore::instance().setStringLater(QStringLiteral("custom_prompts"),
                                              QStringLiteral("[not an object"));
        ChatContextDebug::setLastContextMessages({});
        const QList<Record> messages{message("1", "user", QStringLiteral("hi"))};
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 test::wait(ChatContextBuilder::getContextMessages(
                                     plainSources(m_storage), Record{{"id", "c"}}, messages)));
        QVERIFY(ChatContextDebug::lastContextMessages().isEmpty());
    }

    // Rows sent are copies that keep every key but "content"; the given rows stay as they were.
    void rowsAreCopiesKeepingTheirKeys()
    {
        Record older = message("1", "assistant", QStringLiteral("<think>x</think>Hello"));
        older["timestamp"] = "2024-05-01T12:00:00.000";
        Record current{{"role", "user"},
                       {"content", "Look <think>y</think>"},
                       {"images", Record::array({"a.png"})}};
        const QList<Record> messages{older, current};
        const QList<Record> context = test::wait(ChatContextBuilder::getContextMessages(
            plainSources(m_storage), Record{{"id", "c"}}, messages));
        QCOMPARE(messages.at(0), older);
        QCOMPARE(messages.at(1), current);
        QCOMPARE(context.size(), 3); // time line, history row, current turn
        Record expectedOlder = older;
        expectedOlder["content"] = "Hello";
        QCOMPARE(context.at(1), expectedOlder);
        QCOMPARE(context.at(2), current);
        QCOMPARE(ChatContextDebug::lastContextMessages(), context);
    }

    // Rules from a role card run on a worker: the window keeps taking events while a rule
    // that backtracks without end is worked through, and the given history is left alone.
    void regexRulesRunOffTheUiThread()
    {
        const Record rule{{"id", "r"},
                          {"scriptName", "runaway"},
                          {"findRegex", "(a+)+$"},
                          {"replaceString", "x"},
                          {"placement", "to_api"}};
        ChatRegexConfig config;
        config.loadRegexConfig(
            Record{{"id", "c"},
                   {"role", {{"regexEnabled", true}, {"regexSettings", Record::array({rule})}}}});
        QVERIFY(config.regexEnabled());
        QList<Record> history;
        for (int i = 0; i < 200; ++i)
            history << message("1", "user", QString(40, QLatin1Char('a')) + QLatin1Char('!'));
        const QList<Record> given = history;

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("runaway")));
        const QList<Record> rewritten = test::wait(config.applyRegexRules(history));
        ticker.stop();
        QVERIFY2(ticks > 0, "the event loop did not run while the rules were applied");
        QCOMPARE(history, given);
        QCOMPARE(rewritten.size(), history.size());
    }

    // The rows a context reads: the window, and back to the n-th row with text.
    void rowsNeeded_data()
    {
        QTest::addColumn<int>("historyCount");
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("expected");
        // history: "a", "", "b", "  ", "c" (oldest first)
        QTest::newRow("nothing") << 0 << 0 << 0;
        QTest::newRow("window 2") << 2 << 0 << 2;
        QTest::newRow("window larger than history") << 9 << 0 << 5;
        QTest::newRow("two rows with text") << 0 << 2 << 3;
        QTest::newRow("three rows with text") << 1 << 3 << 5;
        QTest::newRow("more than there are") << 0 << 4 << 5;
        QTest::newRow("window deeper than the query") << 4 << 1 << 4;
    }
    void rowsNeeded()
    {
        QFETCH(int, historyCount);
        QFETCH(int, recent);
        QFETCH(int, expected);
        const QList<Record> history{message("1", "user", QStringLiteral("a")),
                                    message("2", "assistant", QString()),
                                    message("3", "user", QStringLiteral("b")),
                                    message("4", "assistant", QStringLiteral("  ")),
                                    message("5", "user", QStringLiteral("c"))};
        QCOMPARE(ContextHistoryTail::rowsNeeded(history, historyCount, recent),
                 qsizetype(expected));
    }

    // The tail read from storage, page by page, is the tail of what a whole read gives (system
    // rows left out), and the context built from it is the same.
    void tailReadFromStorage()
    {
        const QString chatId = QStringLiteral("chat-tail");
        QList<Record> stored;
        for (int i = 0; i < 150; ++i) {
            const char *role = i % 10 == 0 ? "system" : (i % 2 ? "assistant" : "user");
            const QString content =
                i >= 120 && i % 3 == 0 ? QStringLiteral(" ") : QStringLiteral("m%1").arg(i);
            stored << Record{{"role", role},
                             {"content", toStd(content)},
                             {"timestamp", toStd(QStringLiteral("2024-05-01T10:%1:%2.000")
                                                     .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                     .arg(i % 60, 2, 10, QLatin1Char('0')))}};
        }
        test::wait(m_storage->dbService().saveChatMessages(chatId, stored));
        QList<Record> whole;
        for (const Record &m : test::wait(m_storage->getChatMessages(chatId)))
            if (json::getString(m, "role") != QLatin1String("system"))
                whole << m;

        for (const auto &[count, recent] : {std::pair{10, 0}, {3, 40}, {0, 0}, {200, 0}}) {
            const QList<Record> tail =
                test::wait(ContextHistoryTail::load(m_storage, chatId, count, recent));
            QCOMPARE(tail, ContextHistoryTail::tailOf(whole, count, recent));
        }

        const Record record{{"id", toStd(chatId)}, {"recent_history_count", 40}};
        ChatContextSources sources = plainSources(m_storage);
        sources.historyCount = 3;
        const Record current{{"role", "user"}, {"content", "now"}};
        QList<Record> fromWhole = whole;
        fromWhole << current;
        QList<Record> fromTail = test::wait(ContextHistoryTail::load(m_storage, chatId, 3, 40));
        QVERIFY(fromTail.size() < whole.size());
        fromTail << current;
        QCOMPARE(test::wait(ChatContextBuilder::getContextMessages(sources, record, fromTail)),
                 test::wait(ChatContextBuilder::getContextMessages(sources, record, fromWhole)));
    }

    // The rows are put together on a worker from what was read as the assembly began: a
    // library changed on the UI thread meanwhile reaches the next request, not this one.
    void libraryChangedWhileAssemblingWaitsForTheNextRequest()
    {
        m_storage->saveInjectedPrompts({libraryPrompt("a", "Before")});
        const Record record{{"id", "c"}};
        const QList<Record> messages{message("1", "user", QStringLiteral("hi"))};
        auto assembling =
            ChatContextBuilder::getContextMessages(plainSources(m_storage), record, messages);
        m_storage->saveInjectedPrompts({libraryPrompt("b", "After")});
        const QStringList first = test::contentsOf(test::wait(std::move(assembling)));
        QCOMPARE(first.first(), QStringLiteral("Before"));
        QVERIFY(!first.contains(QStringLiteral("After")));
        QCOMPARE(first.last(), QStringLiteral("hi"));

        const QStringList next = test::contentsOf(test::wait(
            ChatContextBuilder::getContextMessages(plainSources(m_storage), record, messages)));
        QCOMPARE(next.first(), QStringLiteral("After"));
        QVERIFY(!next.contains(QStringLiteral("Before")));
    }

    // The library's parse is kept while its stored value stays: a change between two requests,
    // whichever way it came (same length of text, so no size can tell), reaches the second.
    void libraryChangedBetweenTwoRequestsReachesTheSecond_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("batched write") << 0;
        QTest::newRow("changed on a worker") << 1;
        QTest::newRow("file replaced and read again") << 2;
        QTest::newRow("another store") << 3;
    }
    void libraryChangedBetweenTwoRequestsReachesTheSecond()
    {
        QFETCH(int, how);
        const QString key = QStringLiteral("injected_prompts");
        const Record record{{"id", "c"}};
        const QList<Record> messages{message("1", "user", QStringLiteral("hi"))};
        m_storage->saveInjectedPrompts({libraryPrompt("a", "Alpha1")});
        auto request = [&] {
            return test::contentsOf(test::wait(
                ChatContextBuilder::getContextMessages(plainSources(m_storage), record, messages)));
        };
        QCOMPARE(request().first(), QStringLiteral("Alpha1"));
        const Record after = Record::array({libraryPrompt("a", "Bravo2")});
        std::optional<PreferenceStore> other;
        // The app's store is read from its file again by the next test.
        const auto restore = qScopeGuard([] { PreferenceStore::setInstance(nullptr); });
        switch (how) {
        case 0:
            PreferenceStore::instance().setStringLater(key, json::dumpQ(after));
            break;
        case 1:
            QVERIFY(test::wait(JsonPreference::changeOnWorker(
                PreferenceStore::instance(), key, JsonPreference::Shape::List,
                [after](std::optional<Record>) -> std::optional<Record> { return after; })));
            break;
        case 2: {
            const DiskGuard::Allowed preparing("the test replaces the file");
            QVERIFY(PreferenceStore::instance().flush());
            QVERIFY(PreferenceStore(PreferenceStore::instance().filePath()).setString(key, json::dumpQ(after)));
            PreferenceStore::instance().reload();
            break;
        }
        case 3: {
            const DiskGuard::Allowed preparing("the test prepares another store");
            other.emplace(PreferenceStore::instance().filePath() + QStringLiteral(".other"));
            QVERIFY(other->setString(key, json::dumpQ(after)));
            PreferenceStore::setInstance(&*other);
            break;
        }
        }
        const QStringList second = request();
        QCOMPARE(second.first(), QStringLiteral("Bravo2"));
        QVERIFY(!second.contains(QStringLiteral("Alpha1")));
    }

    // A library stored under the cache's back (an import writes the text itself) is parsed on
    // a worker, with the same answer as the synchronous read, unreadable texts included.
    void libraryReadOffThreadAnswersAsTheStore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<int>("count");
        QTest::newRow("list") << json::dumpQ(Record::array(
            {libraryPrompt("a", "A"), libraryPrompt("b", "B")})) << false << 2;
        QTest::newRow("empty text") << QString() << false << 0;
        QTest::newRow("not JSON") << QStringLiteral("[{\"id\": ") << true << 0;
        QTest::newRow("an object") << QStringLiteral("{\"id\": \"a\"}") << true << 0;
    }
    void libraryReadOffThreadAnswersAsTheStore()
    {
        QFETCH(QString, stored);
        QFETCH(bool, unreadable);
        QFETCH(int, count);
        PreferenceStore::instance().setStringLater(QStringLiteral("injected_prompts"), stored);
        const QRegularExpression warning(QStringLiteral("Error parsing injected prompts"));
        if (unreadable)
            QTest::ignoreMessage(QtWarningMsg, warning);
        const QList<Record> offThread = test::wait(readInjectedPromptsOffThread(*m_storage));
        if (unreadable)
            QTest::ignoreMessage(QtWarningMsg, warning);
        QCOMPARE(offThread, m_storage->getInjectedPrompts());
        QCOMPARE(offThread.size(), count);
    }
};

VANTI_REGISTER_TEST(TestContextSources)
#include "tst_contextsources.moc"
