// The set-up of a chat session's services: budget, agent mode, vision, knowledge recall, the
// agent's tools (built-in switches, full-text search, MCP servers on the loopback server) and
// the view settings kept in the record.
#include "core/ai/VisionConfig.h"
#include "core/ai/agent/AgentService.h"
#include "core/chat/ChatEnvironment.h"
#include "core/chat/ChatMessageActions.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatToolsBuilder.h"
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/mcp/McpServerConfig.h"
#include "core/mcp/McpServerService.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// The order of the tools is kept, so comparisons with this list check the order in which they are
// offered as well.
QStringList toolNames(const QList<AgentTool> &tools)
{
    QStringList out;
    for (const AgentTool &tool : tools)
        out << tool.name;
    return out;
}

// A service that is not an agent gives a marker and not an empty list, so a test expecting an
// agent without tools cannot pass on a plain service.
QStringList agentToolNames(const std::shared_ptr<AIService> &service)
{
    const auto agent = std::dynamic_pointer_cast<AgentService>(service);
    return agent ? toolNames(agent->tools()) : QStringList{QStringLiteral("<not an agent>")};
}

// Stores a server and returns only when the clock has moved past its creation time. Without that
// wait two servers could share a microsecond and their order would be undefined; the tests rely on
// it when they expect one server's tools before another's.
McpServerConfig storeServer(const QString &id, const QString &url, bool active)
{
    McpServerConfig c;
    c.id = id;
    c.name = id;
    c.url = url;
    c.headers = McpServerConfig::Headers{{QStringLiteral("X-Api-Key"), QStringLiteral("secret-token-123")}};
    c.isActive = active;
    c.createdAtMicros = Clock::nowMicros();
    c.updatedAtMicros = c.createdAtMicros;
    StorageService storage;
    test::wait(storage.insertMcpServer(c.toRow()));
    // Newest first: the next server is made at a later time.
    (void)QTest::qWaitFor([&c] { return Clock::nowMicros() > c.createdAtMicros; },
                          vanti::test::kWaitMs);
    return c;
}

// The database must be ready before the rows are read. Each deletion is waited for, so no server
// is left when the function returns.
void clearServers()
{
    StorageService storage;
    test::wait(storage.ensureDatabaseInitialized());
    for (const Record &row : test::wait(storage.getAllMcpServers()))
        test::wait(storage.deleteMcpServer(json::getString(row, "id")));
}

} // namespace

// Most tests call open() with a patch to the test chat and get a session whose services are
// already set up. Those that must act before the set-up store the record with storeTurnChat(),
// build the ChatSession themselves and then wait for _initServices(). Anything the set-up reads,
// such as preferences, servers or a draft, has to be saved before either of these.
class TestChatSetup : public ChatTurnCase
{
    Q_OBJECT

private Q_SLOTS:
    // An active server reaches every agent, even in a chat that did not enable it, so one left by
    // an earlier test would add its tools to the lists expected here.
    void init()
    {
        startCase();
        clearServers();
        // This limit is global to the service, so it is set anew for each test. The fake servers
        // that must time out delay their answer far beyond these 10 seconds.
        McpServerService::setListingTimeoutMs(10'000);
    }
    void cleanup() { endCase(); }

    void budget_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<bool>("globals"); // 500 characters and 3 messages saved globally
        QTest::addColumn<int>("maxTokens");
        QTest::addColumn<int>("historyCount");
        // With the override on, a missing key falls back to the built-in 10000 and 10, not to the
        // saved globals 500 and 3.
        QTest::newRow("override without its keys") << "{\"override_global_settings\":true}" << true << 10000 << 10;
        QTest::newRow("override with its keys")
            << "{\"override_global_settings\":true,\"conversation_max_tokens\":2000,"
               "\"conversation_history_count\":4}"
            << true << 2000 << 4;
        QTest::newRow("no override, nothing saved") << "{}" << false << 10000 << 10;
        QTest::newRow("no override, globals saved") << "{\"override_global_settings\":false}" << true << 500 << 3;
    }
    void budget()
    {
        QFETCH(QString, patch);
        QFETCH(bool, globals);
        QFETCH(int, maxTokens);
        QFETCH(int, historyCount);
        if (globals) {
            // The globals are saved before open(), as the session works out its budget during the
            // set-up.
            PreferenceStore::instance().setIntLater(QStringLiteral("max_tokens"), 500);
            PreferenceStore::instance().setIntLater(QStringLiteral("history_count"), 3);
        }
        const ChatSession &session = open(*json::tryParse(patch));
        QCOMPARE(session.fields().maxTokens, maxTokens);
        QCOMPARE(session.fields().historyCount, historyCount);
        // The global limit is kept beside the effective one: with an override of 2000, maxTokens
        // is 2000 while this field still holds 500.
        QCOMPARE(session.fields().globalMaxTokens, globals ? 500 : 10000);
    }

    // Only "1", "true" and the boolean true switch agent mode on; other texts count as off. The
    // absent row passes a JSON null.
    void agentMode_data()
    {
        QTest::addColumn<QString>("agentMode"); // JSON value
        QTest::addColumn<bool>("agent");
        QTest::newRow("text 1") << "\"1\"" << true;
        QTest::newRow("text true") << "\"true\"" << true;
        QTest::newRow("bool true") << "true" << true;
        QTest::newRow("text yes") << "\"yes\"" << false;
        QTest::newRow("absent") << "null" << false;
    }
    void agentMode()
    {
        QFETCH(QString, agentMode);
        QFETCH(bool, agent);
        // The vision model is set so that a vision service exists too; all three services must be
        // of the same kind.
        const ChatSession &session = open(Record{{"api", {{"agentMode", *json::tryParse(agentMode)},
                                                          {"visionModel", "gpt-vision"}}}});
        QCOMPARE(bool(std::dynamic_pointer_cast<AgentService>(session.chatService())), agent);
        QCOMPARE(bool(std::dynamic_pointer_cast<AgentService>(session.summaryService())), agent);
        QCOMPARE(bool(std::dynamic_pointer_cast<AgentService>(session.visionService())), agent);
        // For the rows without agent mode the cast above would give null for a missing service as
        // well, so its existence is checked on its own.
        QVERIFY(session.visionService());
        QVERIFY(session.isReady());
    }

    // The vision config is a copy of the api map in which the vision model takes the place of
    // chatModel, and the vision address, key and provider replace the main ones when they are
    // given. The vision keys themselves stay in the copy.
    void visionConfig_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("vision"); // the vision config, "none" without one
        QTest::newRow("empty vision model") << "{\"apiKey\":\"k\",\"visionModel\":\"\"}" << "none";
        QTest::newRow("no vision model") << "{\"apiKey\":\"k\"}" << "none";
        // An empty visionApiKey does not overwrite the main key: apiKey stays "k" while chatModel
        // changes from "c" to "v".
        QTest::newRow("empty vision key keeps the main key")
            << "{\"apiKey\":\"k\",\"apiBaseUrl\":\"https://a\",\"chatModel\":\"c\",\"visionModel\":\"v\",\"visionApiKey\":\"\"}"
            << "{\"apiKey\":\"k\",\"apiBaseUrl\":\"https://a\",\"chatModel\":\"v\",\"visionModel\":\"v\",\"visionApiKey\":\"\"}";
        QTest::newRow("own address, key and provider")
            << "{\"apiKey\":\"k\",\"apiBaseUrl\":\"https://a\",\"apiSpec\":\"openai\",\"visionModel\":\"v\","
               "\"visionApiUrl\":\"https://b\",\"visionApiKey\":\"vk\",\"visionApiSpec\":\"gemini\"}"
            << "{\"apiKey\":\"vk\",\"apiBaseUrl\":\"https://b\",\"apiSpec\":\"gemini\",\"visionModel\":\"v\","
               "\"visionApiUrl\":\"https://b\",\"visionApiKey\":\"vk\",\"visionApiSpec\":\"gemini\",\"chatModel\":\"v\"}";
    }
    void visionConfig()
    {
        QFETCH(QString, api);
        QFETCH(QString, vision);
        const std::optional<Record> config = VisionConfig::of(*json::tryParse(api));
        // The expected text is parsed and dumped by the same functions as the result, so its
        // spacing cannot cause a difference.
        QCOMPARE(config ? json::dumpQ(*config) : QStringLiteral("none"),
                 vision == QLatin1String("none") ? vision : json::dumpQ(*json::tryParse(vision)));
    }

    // Running the set-up again must clear what the new record no longer asks for, not only create
    // what is new.
    void staleVisionServiceIsDropped()
    {
        ChatSession &session = open(Record{{"api", {{"visionModel", "gpt-vision"}}}});
        QVERIFY(session.visionService());
        Record record = session.chatRecord();
        record["api"].erase("visionModel");
        // The edit was made on a copy; the session sees it only once the queue holds the changed
        // record.
        session.recordQueue().setRecord(record);
        wait(session._initServices());
        QVERIFY(!session.visionService());
        QVERIFY(!session._hasVisionModel());
    }

    void runningRequestKeepsItsService()
    {
        ScriptedReply slow = openAiStream({"still ", "here"}, 0);
        slow.chunks[1].held = true; // the reply goes on once the set-up has run again
        m_server->route("POST", "/v1/chat/completions", slow);
        ChatSession &session = open();
        // A weak pointer lets the test watch the first service without keeping it alive, which a
        // shared one would do.
        const std::weak_ptr<AIService> first = session.chatService();
        // The send is started but not waited for yet, so the set-up can run in the middle of the
        // reply.
        auto sending = session._sendMessage(QStringLiteral("hi"));
        // A held piece shows that the request has reached the server and its reply has begun.
        // Running the set-up before that would not test a request under way.
        QTRY_COMPARE(m_server->heldPieces(), 1);
        wait(session._initServices()); // the language changed
        QVERIFY(session.chatService() != first.lock());
        QVERIFY(!first.expired()); // held by the request under way
        m_server->releaseHeld();
        wait(std::move(sending));
        // Row 0 is the user's message and row 1 the reply, which must hold the pieces from before
        // and after the second set-up.
        QCOMPARE(json::getString(storedRows().value(1), "content"), QStringLiteral("still here"));
        // With the request finished nothing may hold the old service any more; a reference kept
        // somewhere would show up here.
        QTRY_VERIFY(first.expired());
    }

    void knowledge_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("books");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<int>("count");
        // The text is split at the comma into "a" and " b". The second keeps its blank, so it does
        // not match the selected book b and drops out.
        QTest::newRow("names are not trimmed")
            << "{\"enabled_knowledge_books\":\"a, b\"}" << QStringList{"a"} << 0.5 << 5;
        // "7.5" is not a whole number, so the count falls back to 5 and is not cut to 7; "abc"
        // falls back to 0.5.
        QTest::newRow("unreadable numbers")
            << "{\"similarity_threshold\":\"abc\",\"max_recall_count\":\"7.5\"}" << QStringList{} << 0.5 << 5;
        // The empty part between the commas is skipped, c is dropped because it is not selected
        // globally, and the role's own order b, a is kept.
        QTest::newRow("readable numbers")
            << "{\"enabled_knowledge_books\":\"b,,a,c\",\"similarity_threshold\":\"0.8\",\"max_recall_count\":\"7\"}"
            << QStringList{"b", "a"} << 0.8 << 7;
    }
    void knowledge()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, books);
        QFETCH(double, threshold);
        QFETCH(int, count);
        // A book counts only if it is both in this global selection and in the role's list.
        StorageService().saveSelectedKnowledgeBooks({QStringLiteral("a"), QStringLiteral("b")});
        Record roleMap = *json::tryParse(role);
        roleMap["id"] = "role-1";
        // The embedding model is set so that there is a vectorization service to check.
        const ChatSession &session =
            open(Record{{"role", roleMap}, {"api", {{"embeddingModel", "embed-1"}}}});
        QCOMPARE(session.fields().knowledge.enabledKnowledgeBooks, books);
        QCOMPARE(session.fields().knowledge.similarityThreshold, threshold);
        QCOMPARE(session.fields().knowledge.maxRecallCount, count);
        const auto embeddings = session.fields().knowledge.vectorizationService;
        QVERIFY(embeddings);
        QCOMPARE(embeddings->apiKey(), kTurnKey); // no embedding key: the main one
        QCOMPARE(embeddings->model(), QStringLiteral("embed-1"));
        QVERIFY(session.momentsManager());
    }

    void builtInToolSwitches_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("one on, one off")
            << "{\"enabled_tools\":{\"calculator\":true,\"scrape_webpage\":false}}" << QStringList{"calculator"};
        // The switches are stored with item_notebook first, yet calculator is offered first: the
        // order comes from the built-in list and not from the record.
        QTest::newRow("order of the built-in list")
            << "{\"enabled_tools\":{\"item_notebook\":true,\"calculator\":true}}"
            << QStringList{"calculator", "item_notebook"};
        QTest::newRow("empty map") << "{\"enabled_tools\":{}}" << QStringList{};
        QTest::newRow("absent") << "{}" << QStringList{};
        // The switch alone is not enough for the search tool; with nothing indexed it is left out.
        QTest::newRow("search tool with an empty index")
            << "{\"persistent_memory_enabled\":true,\"enable_full_text_search_tool\":true}" << QStringList{};
    }
    void builtInToolSwitches()
    {
        QFETCH(QString, patch);
        QFETCH(QStringList, tools);
        Record record = *json::tryParse(patch);
        // Agent mode is forced on for every row, as only an agent has a tool list to read.
        record["api"] = Record{{"agentMode", "true"}};
        ChatSession &session = open(record);
        QCOMPARE(agentToolNames(session.chatService()), tools);
        // Building the tools directly must give the same list as the agent received during the
        // set-up.
        QCOMPARE(toolNames(wait(session._createChatTools())), tools);
    }

    void mcpServersEnabledForTheChat()
    {
        // The silent server answers long after the listing's time limit (the app's, set by
        // init()), which gives it up; for the good one the limit only bounds a hang. A short
        // limit would have the good server race it, its connection and handshake included, on
        // a busy machine.
        FakeMcpServer good;
        FakeMcpServer silent;
        silent.listDelayMs = 60'000;
        FakeMcpServer inactive;
        // This server and the next three are enabled for the chat, and each fails for a different
        // reason: not active, a scheme that is not HTTP, no host, and no answer in time.
        storeServer(QStringLiteral("inactive"), inactive.url(), false);
        storeServer(QStringLiteral("ftp"), QStringLiteral("ftp://127.0.0.1:%1/mcp").arg(good.http.port()), true);
        storeServer(QStringLiteral("hostless"), QStringLiteral("http:///mcp"), true);
        storeServer(QStringLiteral("silent"), silent.url(), true);
        storeServer(QStringLiteral("good"), good.url(), true);
        storeServer(QStringLiteral("not-enabled"), QStringLiteral("http://127.0.0.1:1/mcp"), false);
        // The map holds only servers switched on; "not-enabled" is left out of it on purpose to
        // show that a stored server does not join by itself.
        Record enabled = Record::object();
        for (const char *id : {"inactive", "ftp", "hostless", "silent", "good"})
            enabled[id] = true;
        const Record record = storeTurnChat(*m_server, Record{{"enabled_mcp_servers", enabled},
                                                             {"enabled_tools", {{"calculator", true}}}});
        ChatSession session(record);
        wait(session._initServices()); // makes the MCP server service
        const QList<AgentTool> tools = wait(session._createChatTools());
        // The built-in tool comes first, then those of the good server. The failing servers
        // neither add tools nor stop the others from being listed.
        QCOMPARE(toolNames(tools), (QStringList{"calculator", "read_file", "ping"}));
        // An inactive server is not even contacted; leaving its tools out after asking would not
        // be enough.
        QVERIFY(inactive.http.requests().isEmpty());
        QVERIFY(!good.methods().isEmpty());
        // The silent server was asked and given up; the good one's client is the chat's MCP
        // service's, whose end closes its connection.
        QVERIFY(silent.methods().contains("initialize"));
        session.mcpServerService()->dispose();
        QTRY_COMPARE(good.http.openConnections(), 0);
    }

    // One need of the MCP tools lists each server once, though two roads reach a server that
    // is enabled for the chat and active: the chat's set-up, then a Save of its settings. A
    // server that does not list in time is given up once, not waited for on each road.
    void eachServerIsListedOncePerNeed_data()
    {
        QTest::addColumn<bool>("answering");
        QTest::newRow("answering server") << true;
        QTest::newRow("server that does not list in time") << false;
    }
    void eachServerIsListedOncePerNeed()
    {
        QFETCH(bool, answering);
        FakeMcpServer files;
        // The delay of 600 seconds is far beyond the listing limit of 10, so the set-up has to
        // give this server up.
        files.listDelayMs = answering ? 0 : 600'000;
        files.numberedSessions = true;
        FakeMcpServer other; // active, not enabled for the chat
        other.firstToolName = QStringLiteral("search");
        // "files" is stored last and so is the newer of the two, which puts its tools before those
        // of "other".
        storeServer(QStringLiteral("other"), other.url(), true);
        storeServer(QStringLiteral("files"), files.url(), true);
        // The listing's time limit is the app's (init()): the silent server is given up when it
        // runs out, while for the other one it only bounds a hang. (A short limit would have the
        // other server race it on a busy machine, its connection and handshake included.)
        ChatSession &session = open(Record{{"api", {{"agentMode", "1"}}},
                                           {"enabled_mcp_servers", {{"files", true}}}});
        // (A listing given up goes on in the background: its request is counted once it
        // arrives.)
        QTRY_COMPARE(files.methods().count("tools/list"), 1);
        // "other" is reached only because it is active, so it is listed once as well, whether or
        // not "files" answers.
        QCOMPARE(other.methods().count("tools/list"), 1);
        // Both servers have a tool named "ping", and a name is offered once. When "files" answers,
        // "other" adds only "search"; when it does not, "search" and "ping" both come from
        // "other".
        const QStringList offered = answering ? QStringList{"read_file", "ping", "search"}
                                              : QStringList{"search", "ping"};
        QCOMPARE(agentToolNames(session.chatService()), offered);

        // The next need lists each server again; the silent server answers this time.
        files.listDelayMs = 0;
        ChatMessageActions actions(session);
        // Saving the unchanged record is enough to count as a new need: the services are set up
        // again, and each server's count goes from 1 to 2 and no further.
        wait(actions._saveManagedRecord(session.chatRecord()));
        QCOMPARE(files.methods().count("tools/list"), 2);
        QCOMPARE(other.methods().count("tools/list"), 2);
        QCOMPARE(agentToolNames(session.chatService()),
                 (QStringList{"read_file", "ping", "search"}));
        // Both roads' tools call through one client: one session per server.
        QCOMPARE(files.sessionsOpened, 1);
    }

    // The server is reached twice, but its tools must appear once in the list. The vision model is
    // set because the vision agent gets the same tools and has to meet the same rule.
    void eachToolNameIsOfferedOnce()
    {
        FakeMcpServer mcp;
        storeServer(QStringLiteral("files"), mcp.url(), true);
        // Enabled for the chat and active: it reaches the agent along both roads.
        ChatSession &session = open(Record{{"api", {{"agentMode", "1"}, {"visionModel", "v"}}},
                                           {"enabled_mcp_servers", {{"files", true}}},
                                           {"enabled_tools", {{"calculator", true}}}});
        QCOMPARE(agentToolNames(session.chatService()), (QStringList{"calculator", "read_file", "ping"}));
        QCOMPARE(agentToolNames(session.visionService()), (QStringList{"calculator", "read_file", "ping"}));
    }

    // With an empty switch map and no active server, the built-in tool comes alone and the server
    // receives no request at all.
    void noMcpRowsAreReadWithoutEnabledServers()
    {
        FakeMcpServer mcp;
        storeServer(QStringLiteral("files"), mcp.url(), false);
        ChatSession &session = open(Record{{"enabled_mcp_servers", Record::object()},
                                           {"enabled_tools", {{"calculator", true}}}});
        QCOMPARE(toolNames(wait(session._createChatTools())), QStringList{"calculator"});
        QVERIFY(mcp.http.requests().isEmpty());
    }

    void viewSettingsFromTheRecord()
    {
        StorageService().saveDraftMessage(kTurnChat, QStringLiteral("unsent words"));
        // A null pinned_buttons counts as missing, so the defaults replace it and are written
        // back. The slug list contains a blank and a repeat.
        const Record record = storeTurnChat(
            *m_server, Record{{"pinned_buttons", nullptr},
                              {"auto_speech_enabled", true},
                              {"show_top_icons", false},
                              {"livepage_pinned_slugs", Record::array({"clock", "", "notes", "clock"})}});
        ChatSession session(record);
        QString replaced;
        int caret = -1;
        // The session is built by hand so that this connection exists before the set-up, which is
        // when the draft is put into the input field.
        connect(&session, &ChatSession::inputTextReplaced, this, [&](const QString &text, int at) {
            replaced = text;
            caret = at;
        });
        wait(session._initServices());
        QCOMPARE(replaced, QStringLiteral("unsent words"));
        // The caret goes behind the last character: "unsent words" has 12 of them.
        QCOMPARE(caret, 12);
        QCOMPARE(session.fields().pinnedButtons, ChatServiceSettings::defaultPinnedButtons());
        QVERIFY(session.fields().autoSpeechEnabled);
        QVERIFY(!session.fields().showTopIcons);
        // The blank slug is dropped and the second "clock" too; the first one keeps its place.
        QCOMPARE(session.fields().pinnedLivePageSlugs, (QStringList{"clock", "notes"}));
        // Stored once with the default buttons and a new change time.
        QTRY_COMPARE(session.recordQueue().pendingCount(), 0);
        // The row is read only after the queue has drained, as the write happens in the
        // background.
        const std::optional<Record> stored = wait(DbService().getChatRecordData(kTurnChat));
        QCOMPARE(json::getStringList(*stored, "pinned_buttons"), ChatServiceSettings::defaultPinnedButtons());
        QCOMPARE(json::getStringList(session.chatRecord(), "pinned_buttons"), ChatServiceSettings::defaultPinnedButtons());
        QVERIFY(json::getString(*stored, "updated_at") != json::getString(record, "updated_at"));
    }

    // Unlike a null, an empty list is a valid value: no defaults replace it, and so the queue has
    // nothing to write.
    void emptyPinnedListStaysEmptyAndUnstored()
    {
        ChatSession &session = open(); // the test chat has an empty list
        QVERIFY(session.fields().pinnedButtons.isEmpty());
        QCOMPARE(session.recordQueue().pendingCount(), 0);
    }

    void chatEnvironment()
    {
        const Record record{{"role", {{"avatar", "rel://avatars/ada.png"},
                                      {"background", "https://example.org/bg.png"},
                                      {"name", "Ada"}}}};
        const Record environment = ChatEnvironment::build(record);
        QCOMPARE(json::getString(environment["role"], "avatar"),
                 QStringLiteral("file://") + PathUtils::documentsPath() + QStringLiteral("/avatars/ada.png"));
        QCOMPARE(json::getString(environment["role"], "background"), QStringLiteral("https://example.org/bg.png"));
        QCOMPARE(json::getString(environment["role"], "name"), QStringLiteral("Ada"));
        QVERIFY(environment["mask"].is_null());
        QCOMPARE(ChatEnvironment::absoluteReference(QStringLiteral("/tmp/a.png")), QStringLiteral("file:///tmp/a.png"));
        QCOMPARE(ChatEnvironment::absoluteReference(QStringLiteral("data:image/png;base64,AA")),
                 QStringLiteral("data:image/png;base64,AA"));
    }
};

VANTI_REGISTER_TEST(TestChatSetup)
#include "tst_chatsetup.moc"
