/*
 * Checks how StorageService keeps MCP servers, live pages and the live page settings. Servers and
 * pages are database rows, which the tests write through the service and partly check through a
 * separate DbService, so both must reach the same database. The settings tests go through
 * PreferenceStore or the service's own save calls. Each test gets a new StorageService and two
 * emptied tables from init, and cleanup destroys the service before resetting the globals.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestMain.h"

#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

// Fills a whole server row, with one time used for both creation and update, so a row read back
// can be compared with it directly. The headers are JSON kept as text, not a nested object.
Record server(const char *id, const char *name, const char *createdAt)
{
    return Record{{"id", id},
                  {"name", name},
                  {"url", "http://127.0.0.1:9/mcp"},
                  {"headers", R"({"Authorization":"Bearer x"})"},
                  {"is_active", 1},
                  {"created_at", createdAt},
                  {"updated_at", createdAt}};
}

// Fills a whole page row, including two null fields, so equality after reading also shows that
// nulls come back as nulls. Only the update time varies between pages; the creation time is the
// same for all of them, so it cannot explain an expected order.
Record page(const char *id, const char *slug, qint64 updatedAt, const char *name = "Page")
{
    return Record{{"id", id},          {"name", name},        {"slug", slug},
                  {"icon", "📄"},       {"show_icon", 1},      {"html_code", "<p>hi</p>"},
                  {"data_define", nullptr}, {"data_demo", "{\"a\":1}"}, {"note", nullptr},
                  {"created_at", 1000}, {"updated_at", updatedAt}};
}

// Keeps the order of the rows, so the comparisons below also check sorting.
QStringList idsOf(const QList<Record> &rows)
{
    QStringList out;
    for (const Record &r : rows)
        out << toQ(r["id"].get<std::string>());
    return out;
}

} // namespace

class TestMcpLivePages : public QObject
{
    Q_OBJECT

    StorageService *m_storage = nullptr;
    // Used for clearing tables, counting rows and looking up tables directly, beside the service
    // under test.
    DbService m_db;

    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }

private Q_SLOTS:
    void init()
    {
        // Owned by this class through a raw pointer; cleanup deletes it after every test and every
        // data row.
        m_storage = new StorageService();
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("DELETE FROM mcp_servers");
        }
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("DELETE FROM live_pages");
        }
    }
    void cleanup()
    {
        delete m_storage;
        test::resetGlobals();
    }

    void mcpServers()
    {
        test::wait(m_storage->insertMcpServer(server("a", "first", "2024-01-01T00:00:00.000")));
        test::wait(m_storage->insertMcpServer(server("b", "second", "2024-02-01T00:00:00.000")));
        // Latest creation time first: "b" was created a month after "a".
        QCOMPARE(idsOf(test::wait(m_storage->getAllMcpServers())), QStringList({"b", "a"}));

        // Inserting the same id again replaces the row whole.
        Record again = server("a", "renamed", "2024-03-01T00:00:00.000");
        // A null must replace the old header text. If the second insert merged with the stored
        // row, the old headers would remain and the full comparison below would fail.
        again["headers"] = nullptr;
        test::wait(m_storage->insertMcpServer(again));
        QList<Record> all = test::wait(m_storage->getAllMcpServers());
        // The new creation time is later than that of "b", so "a" moves to the front. Two ids in
        // the list show that the insert made no duplicate.
        QCOMPARE(idsOf(all), QStringList({"a", "b"}));
        QCOMPARE(all[0], again);

        // Holds only the field to change; the others, such as the name checked below, must keep
        // their values.
        test::wait(m_storage->updateMcpServer(QStringLiteral("b"), Record{{"is_active", 0}}));
        all = test::wait(m_storage->getAllMcpServers());
        QCOMPARE(all[1]["is_active"], Record(0));
        QCOMPARE(all[1]["name"], Record("second"));
        // Unknown ids are no error.
        test::wait(m_storage->updateMcpServer(QStringLiteral("none"), Record{{"name", "x"}}));
        test::wait(m_storage->deleteMcpServer(QStringLiteral("none")));
        test::wait(m_storage->deleteMcpServer(QStringLiteral("b")));
        QCOMPARE(idsOf(test::wait(m_storage->getAllMcpServers())), QStringList({"a"}));
    }

    void rowKeysMustBeColumns_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("unknown") << "colour";
        QTest::newRow("SQL in a key") << "name) VALUES ('x'); DROP TABLE mcp_servers; --";
    }
    void rowKeysMustBeColumns()
    {
        QFETCH(QString, key);
        Record row = server("a", "n", "2024-01-01T00:00:00.000");
        // The row is valid apart from this one extra key, so the key alone must cause the
        // refusals.
        row[toStd(key)] = "x";
        QVERIFY_THROWS_EXCEPTION(DbError, test::wait(m_storage->insertMcpServer(row)));
        // No server "a" was stored, yet the update must still throw. An unknown id alone is
        // accepted silently, as the test above shows, so the column names are checked whether or
        // not a row matches.
        QVERIFY_THROWS_EXCEPTION(DbError,
                                 test::wait(m_storage->updateMcpServer(QStringLiteral("a"), row)));
        Record live = page("p", "s", 1);
        live[toStd(key)] = "x";
        QVERIFY_THROWS_EXCEPTION(DbError, test::wait(m_storage->saveLivePage(live)));
        QVERIFY(db()->tableExists(QStringLiteral("mcp_servers")));
        // Counts cannot be negative, so a sum of 0 means that both tables are empty.
        QCOMPARE(test::countRowsOf(*db(), "mcp_servers") + test::countRowsOf(*db(), "live_pages"), 0);
    }

    void livePageInsertThenUpdate()
    {
        test::wait(m_storage->saveLivePage(page("p1", "alpha", 10)));
        test::wait(m_storage->saveLivePage(page("p2", "beta", 20)));
        // Latest update first: 20 comes before 10.
        QCOMPARE(idsOf(test::wait(m_storage->getLivePages())), QStringList({"p2", "p1"}));

        // The id is already stored, so this changes that page instead of adding one: the count
        // stays at 2. Its update time of 30 passes the 20 of "p2" and puts it first.
        test::wait(m_storage->saveLivePage(page("p1", "alpha", 30, "Renamed")));
        QCOMPARE(test::countRowsOf(*db(), "live_pages"), 2);
        const auto byId = test::wait(m_storage->getLivePageById(QStringLiteral("p1")));
        QVERIFY(byId);
        QCOMPARE(*byId, page("p1", "alpha", 30, "Renamed"));
        QCOMPARE(idsOf(test::wait(m_storage->getLivePages())), QStringList({"p1", "p2"}));
        QCOMPARE((*test::wait(m_storage->getLivePageBySlug(QStringLiteral("beta"))))["id"],
                 Record("p2"));
        QVERIFY(!test::wait(m_storage->getLivePageBySlug(QStringLiteral("none"))));
        QVERIFY(!test::wait(m_storage->getLivePageById(QStringLiteral("none"))));

        test::wait(m_storage->deleteLivePage(QStringLiteral("p2")));
        QCOMPARE(idsOf(test::wait(m_storage->getLivePages())), QStringList({"p1"}));
    }

    // The slug "alpha" belongs to "p1". The rows cover both ways to collide with it: inserting a
    // page with an unused id, and updating "p2", which held "beta".
    void slugInUseIsRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("new page") << "p3";
        QTest::newRow("existing page renamed to the slug") << "p2";
    }
    void slugInUseIsRefused()
    {
        QFETCH(QString, id);
        test::wait(m_storage->saveLivePage(page("p1", "alpha", 10, "A")));
        test::wait(m_storage->saveLivePage(page("p2", "beta", 20, "B")));
        const QList<Record> before = test::wait(m_storage->getLivePages());

        // The temporary string behind c_str() lives until the end of this statement, by which time
        // page() has copied the text into the record.
        Record clash = page(toStd(id).c_str(), "alpha", 40, "Clash");
        try {
            test::wait(m_storage->saveLivePage(clash));
            QFAIL("a slug held by another page was accepted");
        } catch (const VantiError &e) {
            // The message must name the slug, so catching the right type of error is not enough.
            QVERIFY2(e.message().contains(QLatin1String("alpha")), qPrintable(e.message()));
        }
        // Compares whole rows, so a refused save may not have changed the name or time of "p2"
        // either.
        QCOMPARE(test::wait(m_storage->getLivePages()), before);
    }

    void slugExists()
    {
        test::wait(m_storage->saveLivePage(page("p1", "alpha", 10)));
        QVERIFY(test::wait(m_storage->livePageSlugExists(QStringLiteral("alpha"))));
        // The second argument names a page to leave out of the search. "alpha" is held only by
        // "p1", so leaving out "p1" finds nothing, while leaving out "p9" still finds it.
        QVERIFY(!test::wait(m_storage->livePageSlugExists(QStringLiteral("alpha"), QStringLiteral("p1"))));
        QVERIFY(test::wait(m_storage->livePageSlugExists(QStringLiteral("alpha"), QStringLiteral("p9"))));
        QVERIFY(!test::wait(m_storage->livePageSlugExists(QStringLiteral("beta"))));
    }

    void livePageIdMustBeText()
    {
        Record row = page("p", "s", 1);
        // A number and a missing id are both refused with std::invalid_argument, unlike the
        // unknown columns above, which raise DbError.
        row["id"] = 5;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, test::wait(m_storage->saveLivePage(row)));
        row.erase("id");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, test::wait(m_storage->saveLivePage(row)));
        QCOMPARE(test::countRowsOf(*db(), "live_pages"), 0);
    }

    void envVariables_data()
    {
        QTest::addColumn<QString>("stored"); // "<absent>" for none
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << "<absent>" << "{}";
        QTest::newRow("empty") << "" << "{}";
        QTest::newRow("array") << "[1,2]" << "{}";
        QTest::newRow("not JSON") << "{" << "{}";
        // Values that are not text become their JSON form, so 3 gives "3" and null gives "null".
        // Text stays as it is, without added quotes.
        QTest::newRow("values as text")
            << R"({"n":3,"s":"x","b":true,"f":1.5,"z":null})"
            << R"({"n":"3","s":"x","b":"true","f":"1.5","z":"null"})";
    }
    void envVariables()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // For the absent row nothing is written, which keeps it distinct from the row that stores
        // an empty string.
        if (stored != QLatin1String("<absent>"))
            PreferenceStore::instance().setStringLater(QStringLiteral("livepage_env_variables"),
                                                       stored);
        QCOMPARE(json::dumpQ(m_storage->getLivePageEnvVariables()), expected);
    }

    void envVariablesAndApiConfigIdRoundTrip()
    {
        // The names are deliberately out of alphabetical order, so the comparisons below would
        // fail if saving or reading sorted them.
        test::wait(m_storage->saveLivePageEnvVariables(Record{{"TOKEN_B", "2"}, {"A", "1"}}));
        QCOMPARE(PreferenceStore::instance().getString(QStringLiteral("livepage_env_variables")),
                 std::optional<QString>(QStringLiteral(R"({"TOKEN_B":"2","A":"1"})")));
        QCOMPARE(json::dumpQ(m_storage->getLivePageEnvVariables()),
                 QStringLiteral(R"({"TOKEN_B":"2","A":"1"})"));

        // Before any id is saved the result is an empty optional, not an empty string. This holds
        // only while no earlier test's setting remains in the preferences.
        QCOMPARE(m_storage->getLivePageApiConfigId(), std::nullopt);
        test::wait(m_storage->setLivePageApiConfigId(QStringLiteral("cfg-1")));
        QCOMPARE(m_storage->getLivePageApiConfigId(), std::optional<QString>("cfg-1"));
    }

    void livePageApiConfigFallsBackToTheActiveOne()
    {
        // The chosen config is marked inactive, so getting it back shows that the saved id wins
        // over the active flag.
        Record chosen = {{"id", "cfg-1"}, {"name", "chosen"}, {"isActive", "false"}};
        Record active = {{"id", "cfg-2"}, {"name", "active"}, {"isActive", "true"}};
        m_storage->saveApiConfigs({chosen, active});
        test::wait(m_storage->setLivePageApiConfigId(QStringLiteral("cfg-1")));
        QCOMPARE(json::getString(m_storage->getLivePageApiConfig(), "name"), QStringLiteral("chosen"));
        // The chosen config was deleted: the active one serves.
        test::wait(m_storage->setLivePageApiConfigId(QStringLiteral("deleted")));
        QCOMPARE(json::getString(m_storage->getLivePageApiConfig(), "name"), QStringLiteral("active"));
    }
};

VANTI_REGISTER_TEST(TestMcpLivePages)
#include "tst_mcplivepages.moc"
