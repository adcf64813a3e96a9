// The Tools tab's lists and switch maps without widgets: the false entries added for every
// listed tool and server, the immediate-save copies of two toggles, a server enabled before it
// was deactivated, and stored maps of the wrong shape.
#include "core/chatsettings/ChatSettingsState.h"
#include "core/chatsettings/ChatToolSettings.h"
#include "core/mcp/McpServerConfig.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/tools/ToolService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QtTest/QtTest>

using namespace vanti;

namespace {

// Runs ChatToolSettings against a server table emptied before each test. A test stores server
// rows, hands a chat record to initialize() and compares the status, the two lists and the two
// maps. The maps returned by setToolEnabled() and setServerEnabled() go through
// ChatSettingsState::immediateSave(), whose result is the record copy to save. Storage and the
// tool service are set up again by init() for every test. The list below is compared in order,
// with the listed tools and with the keys of the saved map.
const QStringList kChatTools{
    QStringLiteral("calculator"),         QStringLiteral("scrape_webpage"),
    QStringLiteral("read_calendar_events"), QStringLiteral("add_calendar_event"),
    QStringLiteral("list_calendars"),     QStringLiteral("query_chat_messages"),
    QStringLiteral("character_notebook"), QStringLiteral("scene_notebook"),
    QStringLiteral("item_notebook"),      QStringLiteral("custom_notebook")};

// One creation time fills both time fields, and the sorting test leans on it: 2'000'000 counts as
// newer than 1'000'000.
McpServerConfig server(const QString &id, bool active, qint64 createdMicros)
{
    McpServerConfig config;
    config.id = id;
    config.name = QStringLiteral("Server ") + id;
    config.url = QStringLiteral("http://127.0.0.1:9/") + id;
    config.isActive = active;
    config.createdAtMicros = createdMicros;
    config.updatedAtMicros = createdMicros;
    return config;
}

} // namespace

class TestToolSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    std::shared_ptr<StorageService> m_storage;

    void storeServers(const QList<McpServerConfig> &servers)
    {
        for (const McpServerConfig &config : servers)
            test::wait(m_storage->insertMcpServer(config.toRow()));
    }

    // Keeps the order in which the map yields its keys, so comparing with kChatTools tests the
    // order of the entries and not only their presence.
    static QStringList keysOf(const Record &map)
    {
        QStringList keys;
        for (const auto &[key, value] : map.items())
            keys << toQ(key);
        return keys;
    }

private Q_SLOTS:
    void init()
    {
        // The order counts: globals are reset before the preferences and the storage are created,
        // and the database is initialised before the DELETE needs its table.
        test::resetGlobals();
        m_prefs = std::make_unique<test::FreshPreferences>();
        m_storage = std::make_shared<StorageService>();
        test::wait(m_storage->ensureDatabaseInitialized());
        auto db = test::wait(DbService().database());
        {
            // The named guard lives until the closing brace, so the direct exec() runs within its
            // lifetime; an unnamed temporary would be gone before it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Tests compare the exact number of servers, so a row left in the table would make
            // them fail.
            db->exec("DELETE FROM mcp_servers");
        }
        ToolService::resetInstance();
    }
    void cleanup()
    {
        m_storage.reset();
        m_prefs.reset();
        ToolService::resetInstance();
        test::resetGlobals();
    }

    void firstToggleStoresEveryListedTool()
    {
        storeServers({server(QStringLiteral("old"), true, 1'000'000),
                      server(QStringLiteral("new"), true, 2'000'000)});
        ChatSettingsState state(Record{{"id", "tools-chat"}}, m_storage);
        state.loadNow();
        ChatToolSettings tools(m_storage);
        test::wait(tools.initialize(state.chatId(), state.record()));
        QCOMPARE(tools.status(), ChatToolSettings::Status::Ready);
        QStringList names;
        for (const auto &tool : tools.tools())
            names << tool.name;
        QCOMPARE(names, kChatTools);
        QCOMPARE(tools.servers().size(), 2);
        QCOMPARE(tools.servers()[0].id, QStringLiteral("new")); // newest first
        // The record has no tool map, and a listed tool without a stored entry counts as off.
        QVERIFY(!tools.toolEnabled(QStringLiteral("calculator")));

        const Record first = state.immediateSave(
            "enabled_tools", tools.setToolEnabled(QStringLiteral("scene_notebook"), true));
        const Record &map = first.at("enabled_tools");
        // One switch turned on must yield ten entries, nine false and scene_notebook true, in the
        // order of the list.
        QCOMPARE(keysOf(map), kChatTools);
        for (const QString &name : kChatTools)
            QCOMPARE(map.at(toStd(name)).get<bool>(), name == QStringLiteral("scene_notebook"));
        QVERIFY(!first.contains("enabled_mcp_servers"));

        // A server toggled next: the second copy holds both.
        const Record second = state.immediateSave(
            "enabled_mcp_servers", tools.setServerEnabled(QStringLiteral("old"), true));
        // The second copy builds on the first. Made from the record as loaded, it would lack the
        // tool map and lose the first toggle when saved.
        QCOMPARE(second.at("enabled_tools"), map);
        QCOMPARE(second.at("enabled_mcp_servers"), (Record{{"new", false}, {"old", true}}));
        QCOMPARE(ChatToolSettings::toolToast(QStringLiteral("calculator"), false),
                 QStringLiteral("Tool calculator disabled"));
        QCOMPARE(ChatToolSettings::serverToast(QStringLiteral("Maps"), true),
                 QStringLiteral("MCP server Maps enabled"));
    }

    void storedMapsAreKept()
    {
        storeServers({server(QStringLiteral("gone-quiet"), false, 1'000'000)});
        // Covers a listed tool that is on, a tool no longer in the list and a listed tool with
        // null. The null reads as off and does not make the status Failed.
        const Record record{{"id", "tools-chat"},
                            {"enabled_tools", {{"calculator", true}, {"retired_tool", true},
                                               {"list_calendars", nullptr}}},
                            {"enabled_mcp_servers", {{"gone-quiet", true}}}};
        ChatToolSettings tools(m_storage);
        test::wait(tools.initialize(QStringLiteral("tools-chat"), record));
        QCOMPARE(tools.status(), ChatToolSettings::Status::Ready);
        QVERIFY(tools.toolEnabled(QStringLiteral("calculator")));
        QVERIFY(!tools.toolEnabled(QStringLiteral("list_calendars")));
        // No longer listed, still kept and saved.
        QCOMPARE(tools.toolMap().at("retired_tool").get<bool>(), true);
        // Ten listed tools plus retired_tool make 11; calculator and list_calendars were stored
        // already and are not counted twice.
        QCOMPARE(tools.toolMap().size(), size_t(kChatTools.size() + 1));
        // Enabled, then deactivated in the settings: still on (the tab locks it).
        QCOMPARE(tools.servers().size(), 1);
        QVERIFY(!tools.servers()[0].isActive);
        QVERIFY(tools.serverEnabled(QStringLiteral("gone-quiet")));
    }

    // The rows show the order of reading: a bad tool map leaves both maps unread, while a bad
    // server map is met after the tool map was taken over.
    void mapsOfTheWrongShape_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("toolsRead");
        QTest::newRow("tools as a list") << "enabled_tools" << R"(["calculator"])" << false;
        QTest::newRow("tools with a text") << "enabled_tools" << R"({"calculator":"true"})" << false;
        QTest::newRow("servers as a number") << "enabled_mcp_servers" << "3" << true;
        QTest::newRow("servers with a number") << "enabled_mcp_servers" << R"({"a":1})" << true;
    }
    void mapsOfTheWrongShape()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, toolsRead);
        storeServers({server(QStringLiteral("a"), true, 1'000'000)});
        Record record{{"id", "tools-chat"}, {"enabled_tools", {{"calculator", true}}}};
        // Replaces the good tool map in the first two rows and adds a server map beside it in the
        // others. The result is dereferenced unchecked, so each text has to be valid JSON.
        record[toStd(key)] = *json::tryParse(stored.toUtf8());
        ChatToolSettings tools(m_storage);
        // Connected before initialize(), since a signal sent during the call would otherwise go
        // uncounted.
        QSignalSpy ready(&tools, &ChatToolSettings::ready);
        test::wait(tools.initialize(QStringLiteral("tools-chat"), record));
        QCOMPARE(tools.status(), ChatToolSettings::Status::Failed);
        QCOMPARE(ready.size(), 0);
        // Both lists were loaded; the maps hold what was read before, without added entries.
        QCOMPARE(tools.tools().size(), kChatTools.size());
        QCOMPARE(tools.servers().size(), 1);
        QCOMPARE(tools.toolMapRead(), toolsRead);
        // A tool map that was read holds its one stored entry and not ten; otherwise it is an
        // empty object.
        const Record expected = toolsRead ? Record{{"calculator", true}} : Record::object();
        QCOMPARE(tools.toolMap(), expected);
        QVERIFY(!tools.serverMapRead());
        QCOMPARE(tools.serverMap(), Record::object());
    }

    void unreadableServerRowEmptiesTheServerList()
    {
        storeServers({server(QStringLiteral("fine"), true, 1'000'000)});
        auto db = test::wait(DbService().database());
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("INSERT INTO mcp_servers (id, name, url, headers, is_active, created_at, "
                     "updated_at) VALUES ('bad', 'Bad', 'http://127.0.0.1:9', '[1]', 1, "
                     "'not a time', 'not a time')");
        }
        ChatToolSettings tools(m_storage);
        test::wait(tools.initialize(QStringLiteral("tools-chat"), Record{{"id", "tools-chat"}}));
        QCOMPARE(tools.status(), ChatToolSettings::Status::Ready);
        // One bad row costs the whole list, the good row "fine" included, but the status is still
        // Ready and the tools stay listed.
        QVERIFY(tools.servers().isEmpty());
        QCOMPARE(tools.tools().size(), kChatTools.size());
        QCOMPARE(tools.serverMap(), Record::object());
    }
};

VANTI_REGISTER_TEST(TestToolSettings)
#include "tst_toolsettings.moc"
