// Start-up's database check: it opens (and upgrades) the database before any page does, and
// prepares the full-text index when a chat keeps persistent memory.
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestMain.h"

#include "core/memory/PersistentMemoryService.h"
#include "core/storage/DbService.h"

#include <QDir>

using namespace vanti;
using test::DbFixture;

Q_DECLARE_METATYPE(DbFixture)

class TestStartupCheck : public QObject
{
    Q_OBJECT

    QString m_path;


private Q_SLOTS:
    void initTestCase() { m_path = DbService::getDatabasePath(); }
    void init() { test::closeSharedDatabase(m_path); }
    void cleanup()
    {
        test::closeSharedDatabase(m_path);
        test::removeDatabaseFiles(m_path);
        QDir().rmdir(m_path);
        test::resetGlobals();
    }

    void olderDatabaseIsUpgradedAtStartUp_data()
    {
        QTest::addColumn<DbFixture>("fixture");
        QTest::addColumn<bool>("persistentMemory");
        QTest::newRow("version 1") << DbFixture::Version1 << false;
        QTest::newRow("version 4") << DbFixture::Version4Fts4 << true;
        QTest::newRow("version 7") << DbFixture::Version7 << true;
        QTest::newRow("version 7, no persistent memory") << DbFixture::Version7 << false;
    }
    void olderDatabaseIsUpgradedAtStartUp()
    {
        QFETCH(DbFixture, fixture);
        QFETCH(bool, persistentMemory);
        const test::FixtureRows rows = test::buildFixture(fixture, m_path);
        if (persistentMemory) {
            Database db(m_path);
            db.exec("UPDATE chats SET data = json_set(data, '$.persistent_memory_enabled', "
                    "json('true')) WHERE id = 'chat-1'");
        }
        QVERIFY(!Database::findShared(m_path));

        // What start-up runs; no page, no storage facade.
        test::wait(PersistentMemoryService::preInitialize());

        QVERIFY(Database::findShared(m_path));
        Database raw(m_path);
        QCOMPARE(raw.userVersion(), 10);
        QCOMPARE(test::describeSchema(raw), test::goldenSchema());
        QCOMPARE(test::countRowsOf(raw, "messages"), rows.messages);
        QCOMPARE(test::countRowsOf(raw, "chats"), rows.chats);
    }

    void failureIsLoggedAndKeepsGoing()
    {
        // A folder where the database file should be: the open fails, the check only logs.
        test::removeDatabaseFiles(m_path);
        QVERIFY(QDir().mkpath(m_path));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("永久记忆服务预初始化失败")));
        test::wait(PersistentMemoryService::preInitialize());
        QVERIFY(!Database::findShared(m_path));
    }
};

VANTI_REGISTER_TEST(TestStartupCheck)
#include "tst_startupcheck.moc"
