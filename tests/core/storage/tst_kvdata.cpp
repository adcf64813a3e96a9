/*
 * Exercises two kinds of per-chat storage: key-value rows kept in the kvdata table through
 * DbService, and a list of category names kept as JSON text in PreferenceStore and read through
 * StorageService. The database service is a member shared by the slots, so init empties the table
 * before each test and each test writes the rows it then reads. The preference tests write raw
 * text under the chat's key, or save through the service, and check what the service makes of it.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestMain.h"

#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

const QString kKvChat = QStringLiteral("chat-1");

// Joins category and key for each row without sorting, so comparing the result checks the order of
// the rows as well as which ones came back.
QStringList keysOf(const QList<Record> &rows)
{
    QStringList out;
    for (const Record &r : rows)
        out << toQ(r["category"].get<std::string>()) + u'/' + toQ(r["key"].get<std::string>());
    return out;
}

} // namespace

class TestKvData : public QObject
{
    Q_OBJECT

    DbService m_db;

    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }

private Q_SLOTS:
    void init()
    {
        // This object lives until the end of init, so it covers both the wait for the database and
        // the delete.
        const DiskGuard::Allowed preparing("a test's own preparation");
        db()->exec("DELETE FROM kvdata");
    }
    void cleanup() { test::resetGlobals(); }

    void setReplacesWholeEntry()
    {
        // The two writes happen at fixed times a day apart, so the timestamps read back show which
        // write they came from.
        Clock::setFixed(isotime::parse(QStringLiteral("2024-01-01T10:00:00.000"))->time);
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("cat"), QStringLiteral("k"),
                                  QStringLiteral("v1")));
        // Copied out before the second write, because its id is compared with the new one at the
        // end.
        const Record first = *test::wait(m_db.getKvDataByKey(kKvChat, QStringLiteral("cat"),
                                                             QStringLiteral("k")));
        Clock::setFixed(isotime::parse(QStringLiteral("2024-01-02T10:00:00.000"))->time);
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("cat"), QStringLiteral("k"),
                                  QStringLiteral("v2")));
        const auto second = test::wait(m_db.getKvDataByKey(kKvChat, QStringLiteral("cat"),
                                                           QStringLiteral("k")));
        // Must pass before the dereferences below, as a missing entry gives an empty optional.
        QVERIFY(second);
        QCOMPARE(test::countRowsOf(*db(), "kvdata"), 1);
        QStringList keys;
        for (const auto &[key, value] : second->items())
            keys << toQ(key);
        QCOMPARE(keys, QStringList({"id", "chat_id", "category", "key", "value", "created_at",
                                    "updated_at"}));
        QCOMPARE((*second)["value"], Record("v2"));
        // The creation time moves too, and the id changes: writing an existing key leaves a fresh
        // row, not the old one with a new value.
        QCOMPARE((*second)["created_at"], Record("2024-01-02T10:00:00.000"));
        QCOMPARE((*second)["updated_at"], Record("2024-01-02T10:00:00.000"));
        QVERIFY((*second)["id"] != first["id"]);
        QVERIFY(!test::wait(m_db.getKvDataByKey(kKvChat, QStringLiteral("cat"), QStringLiteral("x"))));
    }

    void entriesAreSeparatePerChatAndCategory()
    {
        const QString other = QStringLiteral("chat-2");
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("item"), QStringLiteral("k"), QStringLiteral("1")));
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("Item"), QStringLiteral("k"), QStringLiteral("2")));
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("Item"), QStringLiteral("B"), QStringLiteral("3")));
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("Item"), QStringLiteral("a"), QStringLiteral("4")));
        test::wait(m_db.setKvData(other, QStringLiteral("item"), QStringLiteral("k"), QStringLiteral("5")));

        // Rows come sorted by category, then key, in character code order and not in insertion
        // order. Capitals sort before small letters, so "B" precedes "a" and "Item" precedes
        // "item".
        QCOMPARE(keysOf(test::wait(m_db.getAllKvData(kKvChat))),
                 QStringList({"Item/B", "Item/a", "Item/k", "item/k"}));
        QCOMPARE(keysOf(test::wait(m_db.getKvDataByCategory(kKvChat, QStringLiteral("Item")))),
                 QStringList({"Item/B", "Item/a", "Item/k"}));
        // Three rows share "Item", yet it is listed once.
        QCOMPARE(test::wait(m_db.getKvDataCategories(kKvChat)), QStringList({"Item", "item"}));
        QCOMPARE(test::wait(m_db.getKvDataCategories(QStringLiteral("none"))), QStringList());
        QCOMPARE((*test::wait(m_db.getKvDataByKey(other, QStringLiteral("item"), QStringLiteral("k"))))["value"],
                 Record("5"));
    }

    void deletes()
    {
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("1")));
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("2")));
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("3")));
        QCOMPARE(test::wait(m_db.deleteKvDataByKey(kKvChat, QStringLiteral("c"), QStringLiteral("zz"))), false);
        QCOMPARE(test::wait(m_db.deleteKvDataByKey(kKvChat, QStringLiteral("c"), QStringLiteral("a"))), true);
        QCOMPARE(test::wait(m_db.deleteKvDataByCategory(kKvChat, QStringLiteral("empty"))), 0);
        // Only "b" is left in category "c" after the delete by key, so this entry makes the count
        // below 2. "d/a" survives although it shares its key with a deleted entry.
        test::wait(m_db.setKvData(kKvChat, QStringLiteral("c"), QStringLiteral("e"), QStringLiteral("4")));
        QCOMPARE(test::wait(m_db.deleteKvDataByCategory(kKvChat, QStringLiteral("c"))), 2);
        QCOMPARE(keysOf(test::wait(m_db.getAllKvData(kKvChat))), QStringList({"d/a"}));
    }

    void valuesAreBoundNotSpliced()
    {
        // The quote would end a literal if this text were pasted into the statement. It serves as
        // category, key and value at once, so all three must pass through unchanged, in the write
        // and in the lookup.
        const QString tricky = QStringLiteral("x'); DROP TABLE kvdata; --");
        test::wait(m_db.setKvData(kKvChat, tricky, tricky, tricky));
        QCOMPARE((*test::wait(m_db.getKvDataByKey(kKvChat, tricky, tricky)))["value"],
                 Record(toStd(tricky)));
    }

    void autoLoadCategories_data()
    {
        QTest::addColumn<QString>("stored"); // "<absent>" for none
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("never saved") << "<absent>" << QStringList();
        QTest::newRow("object") << R"({"a":1})" << QStringList();
        QTest::newRow("not JSON") << "[\"a\"" << QStringList();
        // One wrong element voids the whole list: the result is empty, not just "a".
        QTest::newRow("non-text element") << R"(["a",1])" << QStringList();
        QTest::newRow("empty array") << "[]" << QStringList();
        // The first occurrence decides the place, so "b", "a", "b" gives "b", "a".
        QTest::newRow("names in order, repeats once")
            << R"(["b","a","b"])" << QStringList({"b", "a"});
    }
    void autoLoadCategories()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        StorageService storage;
        // The text is stored behind the service's back, so this key must match the one the service
        // builds from the chat id. With a mismatch only the last row would fail, since the others
        // expect an empty list anyway.
        const QString key = QStringLiteral("notebook_auto_load_categories_") + kKvChat;
        if (stored != QLatin1String("<absent>"))
            PreferenceStore::instance().setStringLater(key, stored);
        QCOMPARE(storage.getNotebookAutoLoadCategories(kKvChat), expected);
    }

    void autoLoadCategoriesRoundTrip()
    {
        StorageService storage;
        const QString key = QStringLiteral("notebook_auto_load_categories_") + kKvChat;
        test::wait(storage.saveNotebookAutoLoadCategories(kKvChat, {}));
        // Saving an empty list writes "[]" and does not leave the preference unset, though both
        // read back as an empty list.
        QCOMPARE(PreferenceStore::instance().getString(key), std::optional<QString>("[]"));
        QCOMPARE(storage.getNotebookAutoLoadCategories(kKvChat), QStringList());
        test::wait(storage.saveNotebookAutoLoadCategories(kKvChat, {"eventbook", "人物"}));
        QCOMPARE(storage.getNotebookAutoLoadCategories(kKvChat), QStringList({"eventbook", "人物"}));
        QCOMPARE(storage.getNotebookAutoLoadCategories(QStringLiteral("other")), QStringList());
    }
};

VANTI_REGISTER_TEST(TestKvData)
#include "tst_kvdata.moc"
