/*
 * Calls the chat data tools through their handlers, with a Record going in and JSON text coming
 * out: keyword query over stored messages, full text search and image search. The messages for the
 * keyword query are written once in initTestCase() and only read afterwards, so their number and
 * times are fixed for those tests. Image search is pointed at a loopback server through a
 * preference and gets scripted replies. The preference store is rebuilt around each test and
 * installed as the global instance.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include "core/memory/PersistentMemoryService.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/tools/ToolService.h"
#include "core/tools/ToolSettings.h"

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {
const QString kChat = QStringLiteral("chat-q");

// Puts i in as the minute, padded to two digits: ts(7) is 2024-03-01T10:07:00.000. The padding
// makes text order equal time order, and i must stay below 60 to give a valid time.
QString ts(int i)
{
    return QStringLiteral("2024-03-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0'));
}

// Stops the whole run when the reply is not JSON. QVERIFY can't be used in here, as it returns
// without a value on failure.
Record call(const BuiltinTool &tool, const Record &arguments)
{
    const QString text = test::wait(tool.handler(arguments));
    auto reply = json::tryParse(text);
    if (!reply)
        qFatal("not JSON: %s", qPrintable(text));
    return *reply;
}

// Keeps the order of the results, so comparing the list checks the sorting too.
QStringList contents(const Record &results)
{
    QStringList out;
    for (const auto &r : results)
        out << json::getString(r, "content");
    return out;
}
} // namespace

class TestChatDataTools : public QObject
{
    Q_OBJECT

    std::unique_ptr<PreferenceStore> m_prefs;
    // One directory serves all tests of the class, so each new store is opened on the same file
    // path.
    QTemporaryDir m_dir;

    // The chat is fixed when the tool is made; the arguments carry only the search itself.
    Record query(const Record &args) { return call(ToolService::instance().createDatabaseQueryTool(kChat), args); }

private Q_SLOTS:
    // Runs once, ahead of the first init(). Thirty matching messages are more than the default
    // limit of 20, so a query without a limit shows that limit at work.
    void initTestCase()
    {
        DbService db;
        for (int i = 0; i < 30; ++i)
            test::wait(db.appendChatMessage(kChat, Record{{"role", "user"},
                                                          {"content", toStd(QStringLiteral("match %1").arg(i))},
                                                          {"timestamp", toStd(ts(i))}}));
        // This and the next two messages are for the wildcard test. In an SQL LIKE a bare % would
        // match everything, and a bare _ would let "a_b" find "axb" as well.
        test::wait(db.appendChatMessage(kChat, Record{{"role", "user"}, {"content", "100% sure"}, {"timestamp", toStd(ts(40))}}));
        test::wait(db.appendChatMessage(kChat, Record{{"role", "user"}, {"content", "a_b"}, {"timestamp", toStd(ts(41))}}));
        test::wait(db.appendChatMessage(kChat, Record{{"role", "user"}, {"content", "axb"}, {"timestamp", toStd(ts(42))}}));
        // Has the same word and the latest time, but in another chat. A query that ignored the
        // chat would return this one first.
        test::wait(db.appendChatMessage(QStringLiteral("other"), Record{{"role", "user"}, {"content", "match other"}, {"timestamp", toStd(ts(50))}}));
    }
    void init()
    {
        m_prefs = std::make_unique<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        // The global instance is a plain pointer, and m_prefs stays the owner.
        PreferenceStore::setInstance(m_prefs.get());
    }
    void cleanup()
    {
        test::resetGlobals();
        // Released only after resetGlobals(), so the store still exists while the globals are put
        // back.
        m_prefs.reset();
    }

    // The limit always picks from the newest matches, and the order only arranges what was picked.
    // So "oldest" with a limit of 5 gives 25 to 29, not 0 to 4.
    void newestAndOldest()
    {
        Record reply = query(Record{{"keyword", "match"}, {"limit", 5}, {"order", "oldest"}});
        QCOMPARE(contents(reply["results"]),
                 QStringList({"match 25", "match 26", "match 27", "match 28", "match 29"}));
        QCOMPARE(reply["total_found"], Record(5));
        QCOMPARE(json::getString(reply, "order"), QStringLiteral("oldest"));
        QCOMPARE(json::getString(reply, "chat_id"), kChat);
        reply = query(Record{{"keyword", "match"}});
        // Counts the results returned and not all that match: 20 of the 30, from "match 29" down
        // to "match 10".
        QCOMPARE(reply["total_found"], Record(20));
        QCOMPARE(json::getString(reply["results"][0], "content"), QStringLiteral("match 29"));
        QCOMPARE(json::getString(reply, "order"), QStringLiteral("newest"));
    }

    // Limits below 1 are raised to 1. The huge row shows only that a large limit is accepted,
    // since no more than 30 messages match.
    void limitsAreClamped_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("found");
        QTest::newRow("negative") << -3 << 1;
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("huge") << 100000 << 30;
    }
    void limitsAreClamped()
    {
        QFETCH(int, limit);
        QFETCH(int, found);
        const Record reply = query(Record{{"keyword", "match"}, {"limit", limit}});
        QCOMPARE(reply["total_found"], Record(found));
    }

    void wildcardsAreLiteral_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("percent") << "%" << QStringList{"100% sure"};
        QTest::newRow("underscore") << "a_b" << QStringList{"a_b"};
        // Case is ignored, while the underscore still stands for itself, so "axb" is not found.
        QTest::newRow("case") << "A_B" << QStringList{"a_b"};
    }
    void wildcardsAreLiteral()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, found);
        QCOMPARE(contents(query(Record{{"keyword", toStd(keyword)}})["results"]), found);
    }

    // A blank keyword has its own message. A number as the keyword fails while being read, and
    // that failure comes back as a reply with the "Query failed: " prefix.
    void emptyKeywordAndBadTypes()
    {
        QCOMPARE(json::dump(query(Record{{"keyword", "   "}})),
                 std::string("{\"error\":\"Search keyword cannot be empty\",\"success\":false}"));
        const Record bad = query(Record{{"keyword", 5}});
        QVERIFY(json::getString(bad, "error").startsWith(QLatin1String("Query failed: ")));
        QCOMPARE(bad["success"], Record(false));
    }

    // Uses chat ids of its own, so the messages from initTestCase() play no part. Availability is
    // judged per chat: "ft" has indexed messages, "empty" has none.
    void fullTextSearch()
    {
        PersistentMemoryService memory;
        test::wait(memory.initialize());
        test::wait(memory.addMessageToIndex(QStringLiteral("ft"), QStringLiteral("1"), QStringLiteral("user"),
                                            QStringLiteral("the purple elephant dances"), ts(1)));
        test::wait(memory.addMessageToIndex(QStringLiteral("ft"), QStringLiteral("2"), QStringLiteral("assistant"),
                                            QStringLiteral("a purple elephant sings"), ts(2)));
        QVERIFY(test::wait(ToolService::instance().isFullTextSearchAvailable(QStringLiteral("ft"))));
        QVERIFY(!test::wait(ToolService::instance().isFullTextSearchAvailable(QStringLiteral("empty"))));

        const auto tool = ToolService::instance().createFullTextSearchTool(QStringLiteral("ft"));
        // Both messages contain both words, so the single hit is the work of the role filter.
        Record reply = call(tool, Record{{"query", "purple elephant"}, {"role_filter", "assistant"}});
        QVERIFY2(reply.value("success", false), json::dump(reply).c_str());
        QCOMPARE(reply["total_found"], Record(1));
        QCOMPARE(json::getString(reply["results"][0], "content"), QStringLiteral("a purple elephant sings"));
        QCOMPARE(reply["results"][0].begin().key(), std::string("message_id"));
        // The index's own score (both words once), not the tool's stand-in for a missing one.
        QCOMPARE(reply["results"][0]["relevance_score"], Record(22.0));
        QCOMPARE(json::getString(reply, "role_filter"), QStringLiteral("assistant"));
        QCOMPARE(json::dump(call(tool, Record{{"query", " "}})),
                 std::string("{\"error\":\"Search query cannot be empty\",\"success\":false}"));
    }

    void imageSearch()
    {
        LoopbackServer server;
        m_prefs->setStringLater(toolsettings::unsplashApiBaseKey, server.baseUrl().toString());
        // Three photos come back although two are asked for, and the reply has to keep just the
        // first two. The second lacks a description and a thumbnail, to show what takes their
        // place.
        server.route("GET", "/search/photos", ScriptedReply::json(
            "{\"total\":42,\"results\":["
            "{\"id\":\"p1\",\"description\":\"A cat\",\"urls\":{\"regular\":\"https://img/1\",\"thumb\":\"https://img/1t\"},"
            "\"user\":{\"name\":\"Ann\",\"links\":{\"html\":\"https://u/ann\"}},\"links\":{\"download_location\":\"https://d/1\"}},"
            "{\"id\":\"p2\",\"description\":null,\"alt_description\":null,\"urls\":{\"regular\":\"https://img/2\"},"
            "\"user\":{\"name\":\"Bo\",\"links\":{}},\"links\":{}},"
            "{\"id\":\"p3\",\"urls\":{},\"user\":{\"links\":{}},\"links\":{}}]}"));
        const auto tool = ToolService::instance().createUnsplashSearchTool(QStringLiteral("sekret"));
        const Record reply = call(tool, Record{{"query", "cat & dog(s)"}, {"count", 2}});
        QVERIFY2(reply.value("success", false), json::dump(reply).c_str());
        // The ampersand has to be escaped, or it would end the query parameter and cut the search
        // short; the parentheses may stay as they are.
        QCOMPARE(server.lastRequest().target,
                 QByteArray("/search/photos?page=1&per_page=2&lang=zh-Hans&query=cat%20%26%20dog(s)&client_id=sekret"));
        // The total of 42 is the server's count, next to the 2 images listed. A photo without a
        // description is called "Untitled Image" in this text, but its record below keeps an empty
        // string.
        QCOMPARE(json::getString(reply, "message"),
                 QStringLiteral("Found 2 images (total 42) - Search: cat & dog(s)\n\n"
                                "- A cat\n  Image URL: https://img/1\n  Author: Ann\n\n"
                                "- Untitled Image\n  Image URL: https://img/2\n  Author: Bo"));
        QCOMPARE(json::dump(reply["images"][0]),
                 std::string("{\"id\":\"p1\",\"url\":\"https://img/1\",\"thumb_url\":\"https://img/1t\",\"description\":\"A cat\",\"author\":\"Ann\",\"author_url\":\"https://u/ann\",\"download_url\":\"https://d/1\"}"));
        QCOMPARE(json::dump(reply["images"][1]["description"]), std::string("\"\""));
        // A missing thumbnail stays in the record as null; the key is not dropped.
        QVERIFY(reply["images"][1]["thumb_url"].is_null());
        QCOMPARE(reply["total"], Record(42));
    }

    // Each queued reply answers one request, so an enqueue and the call after it belong together,
    // and their order matters.
    void imageSearchFailures()
    {
        LoopbackServer server;
        m_prefs->setStringLater(toolsettings::unsplashApiBaseKey, server.baseUrl().toString());
        const auto tool = ToolService::instance().createUnsplashSearchTool(QStringLiteral("sekret"));

        server.enqueue(ScriptedReply::json("{\"errors\":[\"OAuth error\"]}", 401));
        Record reply = call(tool, Record{{"query", "x"}});
        QCOMPARE(json::dump(reply), std::string("{\"error\":\"Image search failed: HTTP 401\",\"success\":false}"));

        // Finding nothing is a success with an empty list, not an error.
        server.enqueue(ScriptedReply::json("{\"total\":0,\"results\":[]}"));
        reply = call(tool, Record{{"query", "nothing"}});
        QCOMPARE(json::dump(reply),
                 std::string("{\"message\":\"No images found for \\\"nothing\\\"\",\"images\":[],\"total\":0,\"query\":\"nothing\",\"success\":true}"));

        // This photo has neither urls nor user, and one such entry fails the whole search.
        server.enqueue(ScriptedReply::json("{\"total\":1,\"results\":[{\"id\":\"x\"}]}"));
        reply = call(tool, Record{{"query", "x"}});
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Image search failed: ")));

        // 202 is a success status with a well-formed body, yet the tool doesn't accept it, and its
        // message differs from the one for 401.
        server.enqueue(ScriptedReply::json("{\"total\":0,\"results\":[]}", 202));
        reply = call(tool, Record{{"query", "x"}});
        QCOMPARE(json::dump(reply), std::string("{\"error\":\"Unsplash API request failed: HTTP 202\",\"success\":false}"));

        QCOMPARE(json::dump(call(tool, Record{{"query", "  "}})),
                 std::string("{\"error\":\"Search keywords cannot be empty\",\"success\":false}"));
        // Five calls but four requests: blank keywords are refused before anything is sent.
        QCOMPARE(server.requests().size(), 4);
    }
};

VANTI_REGISTER_TEST(TestChatDataTools)
#include "tst_chatdatatools.moc"
