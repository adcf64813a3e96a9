// The MCP server service against a loopback MCP server: listing, caching, time-outs, failures
// and a tool call made by the agent.
#include "tests/support/AgentWire.h"
#include "tests/support/CoroWait.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/TestMain.h"

#include "core/ai/agent/AgentService.h"
#include "core/ai/agent/AgentToolNames.h"
#include "core/ai/agent/CustomProviders.h"
#include "core/mcp/McpClient.h"
#include "core/mcp/McpServerService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Both times come from Clock and are equal; the creation time matters because the service lists
// servers newest first. The header belongs to a working record: failedServerLosesItsClient shows
// that the fake server gives no tools without it.
McpServerConfig serverRecord(const QString &name, const QString &url, bool active = true)
{
    McpServerConfig c;
    c.id = newUuid();
    c.name = name;
    c.url = url;
    c.headers = McpServerConfig::Headers{{QStringLiteral("X-Api-Key"), QStringLiteral("secret-token-123")}};
    c.isActive = active;
    c.createdAtMicros = Clock::nowMicros();
    c.updatedAtMicros = c.createdAtMicros;
    return c;
}

// Returns only when the insert is done, so a service built afterwards finds the row.
void store(const McpServerConfig &c)
{
    StorageService storage;
    test::wait(storage.insertMcpServer(c.toRow()));
}

QStringList names(const QList<AgentTool> &tools)
{
    QStringList out;
    for (const AgentTool &t : tools)
        out << t.name;
    return out;
}

// getActiveTools asks the servers again on each call unless a listing is already under way, so
// calling this twice in a row tests the second listing and not a remembered answer.
QList<AgentTool> activeTools(McpServerService &service)
{
    return test::wait(service.getActiveTools());
}

} // namespace

// Tests that list tools store their server rows first and build the service afterwards, since the
// service loads its servers from the database. The fake server records the requests it gets, so a
// test can compare both ends: the tools the service returns, and the methods, headers and sessions
// the server saw.
class TestMcpService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        T::setChinese(false);
        StorageService storage;
        test::wait(storage.ensureDatabaseInitialized());
        // The database outlives a single test. A server left in it would add its tools to the next
        // listing and upset the counts.
        for (const Record &row : test::wait(storage.getAllMcpServers()))
            test::wait(storage.deleteMcpServer(toQ(row["id"].get<std::string>())));
        // Ten seconds is ample for a loopback server, yet far below the 60 seconds that the slow
        // server takes in slowServerIsGivenUpAndKeepsItsClient.
        McpServerService::setListingTimeoutMs(10'000);
    }
    void cleanup() { test::resetGlobals(); }

    // Both ways of framing a reply, a plain JSON body and server-sent events, must lead to the
    // same tools, so one test body serves both.
    void listsToolsOfAnActiveServer_data()
    {
        QTest::addColumn<bool>("sse");
        QTest::newRow("JSON replies") << false;
        QTest::newRow("event stream replies") << true;
    }
    void listsToolsOfAnActiveServer()
    {
        QFETCH(bool, sse);
        FakeMcpServer mcp;
        mcp.sse = sse;
        store(serverRecord(QStringLiteral("Files"), mcp.url()));
        McpServerService service;
        const QList<AgentTool> tools = activeTools(service);
        QCOMPARE(names(tools), (QStringList{"read_file", "ping"}));
        QCOMPARE(tools[0].description, QStringLiteral("Files: Reads a file"));
        // A description is the server's name, a colon and the tool's own text. Where there is no
        // text, the prefix stays, with its blank at the end.
        QCOMPARE(tools[1].description, QStringLiteral("Files: "));
        QCOMPARE(json::getStringList(tools[0].parameters, "required"), QStringList{"path"});
        // The protocol fixes this order: the client initializes, confirms with the notification,
        // and only then asks for the list.
        QCOMPARE(mcp.methods(), (QByteArrayList{"initialize", "notifications/initialized", "tools/list"}));
        // The record's own header has to go along on the handshake too, not just on the listing.
        for (const RecordedRequest &r : mcp.http.requests())
            QCOMPARE(r.header("X-Api-Key"), QByteArray("secret-token-123"));
        // The session id handed out at initialize must be repeated on later requests, or the
        // server cannot tell which session they belong to.
        QCOMPARE(mcp.http.requests().last().header("Mcp-Session-Id"), QByteArray("session-42"));

        // The next call asks for the list again through the cached, connected client.
        const auto client = service.cachedClient(service.servers().first().id);
        QVERIFY(client);
        QCOMPARE(names(activeTools(service)), (QStringList{"read_file", "ping"}));
        QCOMPARE(service.cachedClient(service.servers().first().id), client);
        // Two listings in one session show that the second went without a new handshake.
        QCOMPARE(mcp.sessionsOpened, 1);
        QCOMPARE(mcp.methods().count("tools/list"), 2);
    }

    // Two servers play different parts here: mcp offers the tools, and model stands for the
    // language model that asks for one of them.
    void agentCallsAnMcpTool()
    {
        FakeMcpServer mcp;
        mcp.sse = true;
        store(serverRecord(QStringLiteral("Files"), mcp.url()));
        McpServerService service;

        LoopbackServer model;
        const AgentWire wire(QStringLiteral("openai"));
        // The order of the queue is the course of the talk: the first reply asks for read_file,
        // and the second, sent after the tool has run, is the final text. That makes two requests
        // to the model.
        model.enqueue(wire.toolCalls({WireCall{QStringLiteral("call_1"), QStringLiteral("read_file"), Record{{"path", "/notes.txt"}}}}, false));
        model.enqueue(wire.text({QStringLiteral("It says hello.")}, false));
        const Record config{{"apiSpec", "openai"}, {"apiKey", "sk-test"}, {"apiBaseUrl", toStd(wire.baseUrl(model))}, {"chatModel", "m"}};
        // The agent gets its tools from the service while it is being built. It is declared after
        // the service, so it is also destroyed before it.
        std::unique_ptr<AgentService> agent = test::wait(AgentService::fromConfigWithChat(config, {}, &service));
        QCOMPARE(names(agent->tools()), (QStringList{"read_file", "ping"}));

        auto [reply, error] = await(agent->createChatCompletion(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("Read my notes"))})));
        // The error is handed back as a value, so it has to be checked before reply is used.
        QVERIFY(!error);
        QCOMPARE(reply->content, QStringLiteral("It says hello."));
        QCOMPARE(mcp.lastCallArguments(), (Record{{"path", "/notes.txt"}}));
        QCOMPARE(model.requests().size(), 2);
        const Record second = *json::tryParse(model.requests()[1].body);
        // The result travels back to the model in the second request, tied to its call by the id
        // call_1.
        QCOMPARE(wire.toolResults(second), QStringList{"call_1=Hello world"});
        // The call went through the client that listed the tools: one session.
        QCOMPARE(mcp.sessionsOpened, 1);
    }

    void sameNamedToolsGetDistinctSafeNames()
    {
        // Two servers offer "search", and so does a built-in tool: the model sees three
        // distinct names, and each call reaches its own tool under its own name.
        FakeMcpServer first;
        first.firstToolName = QStringLiteral("search");
        first.callReplyText = QStringLiteral("from first");
        FakeMcpServer second;
        second.firstToolName = QStringLiteral("search");
        second.callReplyText = QStringLiteral("from second");
        store(serverRecord(QStringLiteral("First"), first.url()));
        // One second apart, the two records cannot share a creation time, so their order in the
        // list does not hang on a tie.
        Clock::setFixed(Clock::now().addSecs(1));
        store(serverRecord(QStringLiteral("Second"), second.url()));
        McpServerService service;
        int builtinCalls = 0;
        // The handler counts through a reference, so builtinCalls must live longer than the agents
        // that hold this tool.
        AgentTool builtin{QStringLiteral("search"), QStringLiteral("Searches the chat"), Record::object(),
                          [&builtinCalls](Record) -> QCoro::Task<Record> {
                              ++builtinCalls;
                              co_return Record("from the chat");
                          }};

        LoopbackServer model;
        const AgentWire wire(QStringLiteral("openai"));
        // A first agent is built just to read the names it offers. The lambda returns the list by
        // value, because that agent is gone once the return statement ends.
        const QList<AgentTool> offered = [&] {
            const Record config{{"apiSpec", "openai"}, {"apiKey", "sk-test"}, {"apiBaseUrl", toStd(wire.baseUrl(model))}, {"chatModel", "m"}};
            return test::wait(AgentService::fromConfigWithChat(config, {builtin}, &service))->tools();
        }();
        // Built-in tools come first and keep their names, then follow the two tools of each
        // server. The second search becomes search_2 and the third search_3, while ping is met
        // only twice and so stops at ping_2.
        QCOMPARE(names(offered), (QStringList{"search", "search_2", "ping", "search_3", "ping_2"}));

        // The paths a, b and c mark the three calls, so a call that reached the wrong tool would
        // show in the arguments received.
        model.enqueue(wire.toolCalls({WireCall{QStringLiteral("c1"), QStringLiteral("search"), Record{{"path", "a"}}},
                                      WireCall{QStringLiteral("c2"), QStringLiteral("search_2"), Record{{"path", "b"}}},
                                      WireCall{QStringLiteral("c3"), QStringLiteral("search_3"), Record{{"path", "c"}}}},
                                     false));
        model.enqueue(wire.text({QStringLiteral("Done.")}, false));
        const Record config{{"apiSpec", "openai"}, {"apiKey", "sk-test"}, {"apiBaseUrl", toStd(wire.baseUrl(model))}, {"chatModel", "m"}};
        std::unique_ptr<AgentService> agent = test::wait(AgentService::fromConfigWithChat(config, {builtin}, &service));
        auto [reply, error] = await(agent->createChatCompletion(
            chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("Find it"))})));
        QVERIFY(!error);
        QCOMPARE(reply->content, QStringLiteral("Done."));
        QCOMPARE(wire.declaredTools(*json::tryParse(model.requests()[0].body)),
                 (QStringList{"search", "search_2", "ping", "search_3", "ping_2"}));
        QCOMPARE(builtinCalls, 1);
        // The servers come in the order the service lists them.
        const bool firstListedFirst = service.servers().first().name == QLatin1String("First");
        FakeMcpServer &listedFirst = firstListedFirst ? first : second;
        FakeMcpServer &listedSecond = firstListedFirst ? second : first;
        // The suffix exists only towards the model; the server is called by the name it gave its
        // tool. Built-in search took the plain name, so search_2 with path b belongs to the server
        // listed first.
        QCOMPARE(listedFirst.lastCallName(), QStringLiteral("search"));
        QCOMPARE(listedFirst.lastCallArguments(), (Record{{"path", "b"}}));
        QCOMPARE(listedSecond.lastCallName(), QStringLiteral("search"));
        QCOMPARE(listedSecond.lastCallArguments(), (Record{{"path", "c"}}));
        // The results keep the order and ids of the calls, and the differing reply texts prove
        // which server answered which.
        QCOMPARE(wire.toolResults(*json::tryParse(model.requests()[1].body)),
                 (QStringList{"c1=from the chat", "c2=Hello " + listedFirst.callReplyText,
                              "c3=Hello " + listedSecond.callReplyText}));
    }

    // A character that is not allowed becomes one underscore, so two Chinese characters give two.
    // A leading digit or dash is kept behind an added underscore, an empty name becomes tool, and
    // 80 letters are cut to 64.
    void toolNamesAreMadeSafe_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "read_file" << "read_file";
        QTest::newRow("dots and spaces") << "files.read all" << "files_read_all";
        QTest::newRow("not ascii") << QStringLiteral("搜索") << "__";
        QTest::newRow("digit first") << "2fa" << "_2fa";
        QTest::newRow("dash first") << "-x" << "_-x";
        QTest::newRow("empty") << "" << "tool";
        QTest::newRow("too long") << QString(80, QLatin1Char('a')) << QString(64, QLatin1Char('a'));
    }
    void toolNamesAreMadeSafe()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(agenttools::safeName(name), safe);
        // A long name that repeats keeps within the length.
        const QList<AgentTool> two = agenttools::withOfferedNames(
            {AgentTool{name, {}, Record::object(), {}}, AgentTool{name, {}, Record::object(), {}}});
        // The first of two equal names stays as it is and only the later one changes. A name that
        // already fills the whole length has no room for a suffix, so some of its letters must
        // give way.
        QCOMPARE(two[0].name, safe);
        QVERIFY(two[1].name != safe);
        QVERIFY(two[1].name.size() <= agenttools::kMaxNameLength);
    }

    void slowServerIsGivenUpAndKeepsItsClient()
    {
        // The slow server answers long after the listing's time limit (the app's, set by init()),
        // which gives it up; for the quick one the limit only bounds a hang. A short limit would
        // have the quick server race it, its connection and handshake included, on a busy
        // machine.
        FakeMcpServer slow;
        // This is six times the limit, so it is the limit that ends the first listing, and that
        // call takes about as long as the limit.
        slow.listDelayMs = 60'000;
        FakeMcpServer quick;
        const McpServerConfig slowServer = serverRecord(QStringLiteral("Slow"), slow.url());
        store(slowServer);
        // Newest first: the quick server, made later, is listed before the slow one.
        QTRY_VERIFY(Clock::nowMicros() > slowServer.createdAtMicros);
        store(serverRecord(QStringLiteral("Quick"), quick.url()));
        McpServerService service;
        // A server that runs out of time costs only its own tools; those of the quick one are
        // still returned.
        QCOMPARE(names(activeTools(service)), (QStringList{"read_file", "ping"}));
        const auto client = service.cachedClient(slowServer.id);
        QVERIFY(client);
        // Running out of time does not count as a failure: the client stays cached, unlike in
        // failedServerLosesItsClient, where the count falls to 0.
        QCOMPARE(service.cachedClientCount(), 2);

        // Asked again, through the same client.
        slow.listDelayMs = 0;
        const QList<AgentTool> again = activeTools(service);
        // Two tools from each of the two servers.
        QCOMPARE(again.size(), 4);
        QCOMPARE(service.cachedClient(slowServer.id), client);
        // The handshake had succeeded before the first listing was given up, so the second one
        // needs no new session.
        QCOMPARE(slow.sessionsOpened, 1);
    }

    // Needs that come while a server's listing is under way share it: a second road of the same
    // need, and a new need (a Save during the set-up). One that comes after the listing ended
    // lists again; one of the same need gets the listing's answer.
    void needsShareTheListingUnderWay()
    {
        FakeMcpServer mcp;
        // A held listing stays unanswered until releaseHeld, which keeps it under way while the
        // later calls are made.
        mcp.holdListing = true;
        const McpServerConfig server = serverRecord(QStringLiteral("Files"), mcp.url());
        store(server);
        McpServerService service;
        test::wait(service.waitUntilLoaded());
        auto first = service.toolsOf(server);
        // Waiting for the request to arrive makes sure that the calls below find a listing already
        // begun.
        QTRY_COMPARE(mcp.methods().count("tools/list"), 1);
        auto sameNeed = service.activeTools();
        // Starts a new need while the listing is still held. If the next call did not join that
        // listing, the server would count a second tools/list.
        service.listAfresh();
        auto nextNeed = service.getActiveTools();
        mcp.http.releaseHeld();
        // Holding ends here, as the listing requested at the end of the test must be answered at
        // once.
        mcp.holdListing = false;
        // QCoro tasks start when they are created, so all three have been running since their
        // calls and can be waited for in turn.
        for (QCoro::Task<QList<AgentTool>> *task : {&first, &sameNeed, &nextNeed})
            QCOMPARE(names(test::wait(std::move(*task))), (QStringList{"read_file", "ping"}));
        QCOMPARE(mcp.methods().count("tools/list"), 1);

        // activeTools stays within the need already answered and sends nothing, while
        // getActiveTools opens a new one and raises the count from 1 to 2, still in the same
        // session.
        QCOMPARE(names(test::wait(service.activeTools())), (QStringList{"read_file", "ping"}));
        QCOMPARE(mcp.methods().count("tools/list"), 1);
        QCOMPARE(names(test::wait(service.getActiveTools())), (QStringList{"read_file", "ping"}));
        QCOMPARE(mcp.methods().count("tools/list"), 2);
        QCOMPARE(mcp.sessionsOpened, 1);
    }

    // A server whose address or headers changed is another server: its listing and client are
    // new, also within one need.
    void changedServerIsListedThroughANewClient()
    {
        FakeMcpServer before;
        FakeMcpServer after;
        McpServerConfig server = serverRecord(QStringLiteral("Files"), before.url());
        store(server);
        McpServerService service;
        QCOMPARE(test::wait(service.getActiveTools()).size(), 2);
        const auto client = service.cachedClient(server.id);
        // Only this local record changes; the stored row keeps the old address. toolsOf therefore
        // has to go by the record it is given and not by the id alone.
        server.url = after.url();
        QCOMPARE(test::wait(service.toolsOf(server)).size(), 2);
        QCOMPARE(after.methods().count("tools/list"), 1);
        QVERIFY(service.cachedClient(server.id) != client);
        // The old client is closed, not merely replaced; the pointer held here is what lets the
        // test see it. With the id unchanged, the cache still holds a single client.
        QVERIFY(!client->isConnected());
        QCOMPARE(service.cachedClientCount(), 1);
    }

    void unusableAddressesAreSkipped_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("used");
        // The address leads to the running fake server, so a request sent in spite of the scheme
        // would be recorded.
        QTest::newRow("ftp") << "ftp://127.0.0.1:%1/mcp" << false;
        QTest::newRow("https without host") << "https:///mcp" << false;
        QTest::newRow("no URI") << "::not a uri::" << false;
        QTest::newRow("no scheme") << "127.0.0.1:%1/mcp" << false;
        // URI schemes are not case-sensitive, so this address must be used like any http one.
        QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:%1/mcp" << true;
    }
    void unusableAddressesAreSkipped()
    {
        QFETCH(QString, url);
        QFETCH(bool, used);
        FakeMcpServer mcp;
        store(serverRecord(QStringLiteral("S"), QString(url).replace(QStringLiteral("%1"), QString::number(mcp.http.port()))));
        McpServerService service;
        QCOMPARE(activeTools(service).size(), used ? 2 : 0);
        // A skipped address leaves no trace: no request is sent and no client is cached.
        QCOMPARE(mcp.http.requests().isEmpty(), !used);
        QCOMPARE(service.cachedClientCount(), used ? 1 : 0);
    }

    void failedServerLosesItsClient_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withoutHeader");
        QTest::newRow("server error") << 500 << false;
        // Status 0 forces no error, so the failure here comes from the missing header alone.
        QTest::newRow("missing custom header") << 0 << true;
    }
    void failedServerLosesItsClient()
    {
        QFETCH(int, status);
        QFETCH(bool, withoutHeader);
        FakeMcpServer mcp;
        mcp.failStatus = status;
        McpServerConfig server = serverRecord(QStringLiteral("Broken"), mcp.url());
        if (withoutHeader)
            server.headers.reset();
        store(server);
        McpServerService service;
        // A failing server yields an empty list, not an exception.
        QVERIFY(activeTools(service).isEmpty());
        QCOMPARE(service.cachedClientCount(), 0);
        // Without this check a server that was never contacted would pass the two checks above as
        // well.
        QVERIFY(!mcp.http.requests().isEmpty());
    }

    void recoveredServerGetsANewClient()
    {
        FakeMcpServer mcp;
        mcp.failStatus = 503;
        store(serverRecord(QStringLiteral("Flaky"), mcp.url()));
        McpServerService service;
        QVERIFY(activeTools(service).isEmpty());
        // The failure is not remembered: the next call contacts the server again and caches a
        // working client.
        mcp.failStatus = 0;
        QCOMPARE(activeTools(service).size(), 2);
        QCOMPARE(service.cachedClientCount(), 1);
    }

    void inactiveServersAreNotContacted()
    {
        FakeMcpServer mcp;
        store(serverRecord(QStringLiteral("Off"), mcp.url(), false));
        McpServerService service;
        test::wait(service.waitUntilLoaded());
        // The row was loaded, so it is the flag that keeps the server from being contacted, and
        // not an empty list.
        QCOMPARE(service.servers().size(), 1);
        QVERIFY(service.activeServers().isEmpty());
        QVERIFY(activeTools(service).isEmpty());
        QVERIFY(mcp.http.requests().isEmpty());
        QCOMPARE(service.cachedClientCount(), 0);
        service.dispose(); // nothing cached: nothing happens
    }

    void forgottenSessionIsSetUpAgain()
    {
        FakeMcpServer mcp;
        store(serverRecord(QStringLiteral("Files"), mcp.url()));
        McpServerService service;
        QCOMPARE(activeTools(service).size(), 2);
        // The server now no longer knows the session that the cached client holds. The next
        // listing must still return both tools, so a second session is opened within that same
        // call.
        mcp.forgetSessionOnce = true;
        QCOMPARE(activeTools(service).size(), 2);
        QCOMPARE(mcp.sessionsOpened, 2);
    }

    void disposeClosesTheSession()
    {
        FakeMcpServer mcp;
        store(serverRecord(QStringLiteral("Files"), mcp.url()));
        auto service = std::make_unique<McpServerService>();
        const QList<AgentTool> tools = activeTools(*service);
        // Fetched before dispose empties the cache, so that the closed connection can still be
        // checked afterwards.
        const auto client = service->cachedClient(service->servers().first().id);
        service->dispose();
        QCOMPARE(service->cachedClientCount(), 0);
        QVERIFY(!client->isConnected());
        // A tool handed out earlier still works: it connects again.
        QCOMPARE(test::wait(tools[1].handler(Record::object())), Record("Hello world"));
        // The first session ended with dispose, so the handler had to open one of its own.
        QCOMPARE(mcp.sessionsOpened, 2);
    }

    void unreadableRowLeavesTheListEmpty()
    {
        // A good row beside the bad one shows that an unreadable row is not just skipped: the
        // whole list ends up empty.
        store(serverRecord(QStringLiteral("Fine"), QStringLiteral("http://127.0.0.1:9/mcp")));
        DbService db;
        auto database = test::wait(db.database());
        {
            // The inner block ends this permission before the service is built, so it covers the
            // insert alone.
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Plain SQL is needed because store goes through toRow, which would not write headers
            // that are not JSON. The other columns are readable, so the headers are what makes the
            // row fail.
            database->exec("INSERT INTO mcp_servers (id, name, url, headers, is_active, created_at, updated_at) "
                           "VALUES ('bad', 'Bad', 'http://x', 'not json', 1, '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000')");
        }
        McpServerService service;
        test::wait(service.waitUntilLoaded());
        QVERIFY(service.servers().isEmpty());
        QVERIFY(activeTools(service).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestMcpService)
#include "tst_mcpservice.moc"
