/*
 * Runs the notebook tools that ToolService builds by passing JSON arguments to a tool's handler
 * and comparing the JSON it returns, often as a whole string so that field names and their order
 * count too. Before each test, init() puts a new FailingNotebookStore into the ToolService
 * singleton and empties the kvdata table; cleanup() takes the store out again. character() and
 * custom() build a new tool for each call, so a test that writes with one call and reads with the
 * next does not lean on the tool object. Some tests read m_store directly to see what a call left
 * behind.
 */
#include "tests/core/tools/FailingNotebookStore.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/tools/ToolService.h"

using namespace vanti;

namespace {
// Both the tools and the direct m_store->entries() reads use this id. They must agree, or the
// checks on stored rows would look at another chat.
const QString kNotebookChat = QStringLiteral("chat-1");
}

class TestNotebook : public QObject
{
    Q_OBJECT

    std::shared_ptr<test::FailingNotebookStore> m_store;

    // Waits for the handler to finish and parses its reply. A reply that is not JSON ends the
    // whole run through qFatal, because QCOMPARE and QVERIFY return without a value and so cannot
    // stand in a function that returns a Record.
    Record call(BuiltinTool tool, const Record &arguments)
    {
        const QString text = test::wait(tool.handler(arguments));
        auto reply = json::tryParse(text);
        if (!reply)
            qFatal("not JSON: %s", qPrintable(text));
        return *reply;
    }
    // The arguments carry no category here: the tool supplies "character" itself, as its replies
    // show.
    Record character(const Record &args) { return call(ToolService::instance().createCharacterNotebookTool(kNotebookChat), args); }
    // Unlike character(), the caller names the category in the arguments, except for
    // list_categories, which needs none.
    Record custom(const Record &args) { return call(ToolService::instance().createCustomNotebookTool(kNotebookChat), args); }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so the rows of
    // blankArguments() do not see each other's entries either.
    void init()
    {
        // A new store each time also means that a failNext set by one test cannot reach the next.
        m_store = std::make_shared<test::FailingNotebookStore>();
        ToolService::instance().setNotebookStore(m_store);
        DbService db;
        auto conn = test::wait(db.database());
        // Must be alive while the DELETE runs; it lasts until init() returns.
        const DiskGuard::Allowed preparing("a test's own preparation");
        conn->exec("DELETE FROM kvdata");
    }
    // Runs after a failed test as well. The singleton outlives this object, so the store has to be
    // taken out of it here.
    void cleanup()
    {
        ToolService::instance().setNotebookStore(nullptr);
        test::resetGlobals();
    }

    void setTrimsAndGetReturnsTheRow()
    {
        // A fixed clock makes the times in the row exact values that can be compared.
        Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
        Record reply = character(Record{{"action", "set"}, {"key", "  Alice "}, {"value", "\t brave  \n"}});
        QCOMPARE(json::dump(reply), std::string("{\"message\":\"Data set successfully\",\"category\":\"character\",\"key\":\"Alice\",\"value\":\"brave\",\"success\":true}"));

        // The key is padded differently from the one that was set, so the row is found only if get
        // trims its key too.
        reply = character(Record{{"action", "get"}, {"key", " Alice"}});
        QCOMPARE(reply["success"], Record(true));
        const Record data = reply["data"];
        QCOMPARE(json::getString(data, "chat_id"), kNotebookChat);
        QCOMPARE(json::getString(data, "category"), QStringLiteral("character"));
        QCOMPARE(json::getString(data, "key"), QStringLiteral("Alice"));
        QCOMPARE(json::getString(data, "value"), QStringLiteral("brave"));
        QCOMPARE(json::getString(data, "created_at"), QStringLiteral("2024-05-01T10:00:00.000"));
        // Only the type is checked, so the test does not depend on which number the row receives.
        QVERIFY(data["id"].is_number_integer());
        QCOMPARE(json::getString(reply, "key"), QStringLiteral("Alice"));

        // Set on an existing key replaces it; both times take the new write's time.
        Clock::setFixed(QDateTime(QDate(2024, 5, 2), QTime(11, 0)));
        character(Record{{"action", "set"}, {"key", "Alice"}, {"value", "braver"}});
        const Record again = character(Record{{"action", "get"}, {"key", "Alice"}})["data"];
        QCOMPARE(json::getString(again, "value"), QStringLiteral("braver"));
        QCOMPARE(json::getString(again, "created_at"), QStringLiteral("2024-05-02T11:00:00.000"));
        QCOMPARE(json::getString(again, "updated_at"), QStringLiteral("2024-05-02T11:00:00.000"));
    }

    // The arguments are raw JSON so that a missing parameter and a blank one can be told apart;
    // both must give the same error.
    void blankArguments_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("set blank key") << QByteArray("{\"action\":\"set\",\"key\":\"  \",\"value\":\"v\"}") << "Key parameter cannot be empty";
        QTest::newRow("set blank value") << QByteArray("{\"action\":\"set\",\"key\":\"k\",\"value\":\" \"}") << "Value parameter cannot be empty";
        QTest::newRow("set no value") << QByteArray("{\"action\":\"set\",\"key\":\"k\"}") << "Value parameter cannot be empty";
        QTest::newRow("get no key") << QByteArray("{\"action\":\"get\"}") << "Key parameter cannot be empty";
        QTest::newRow("update blank key") << QByteArray("{\"action\":\"update\",\"key\":\"\",\"value\":\"v\"}") << "Key parameter cannot be empty";
        QTest::newRow("delete no key") << QByteArray("{\"action\":\"delete\"}") << "Key parameter cannot be empty";
        // No key is given, yet the error names the action: an unknown action is not reported as a
        // missing key. The custom tool does know list_categories.
        QTest::newRow("unknown action") << QByteArray("{\"action\":\"list_categories\"}") << "Operation failed: list_categories";
    }
    void blankArguments()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QString, error);
        // The parse result is used unchecked, so every row must hold valid JSON.
        const Record reply = character(*json::tryParse(arguments));
        QCOMPARE(json::dump(reply), toStd(QStringLiteral("{\"error\":\"%1\",\"success\":false}").arg(error)));
    }

    // The language is not set to Chinese here, yet this tool's failures start with the Chinese
    // prefix. An action it does not know is different: blankArguments() expects that one in
    // English.
    void fixedToolFailuresAreChinese()
    {
        const Record reply = character(Record{{"key", "x"}});
        QVERIFY2(json::getString(reply, "error").startsWith(QStringLiteral("操作失败: ")), json::dump(reply).c_str());
        // Makes the store fail once; the error text expected below is the store's own, put after
        // the prefix.
        m_store->failNext = true;
        const Record broken = character(Record{{"action", "list"}});
        QCOMPARE(json::getString(broken, "error"), QStringLiteral("操作失败: database disk image is malformed"));
    }

    // The three replies differ in shape: get and delete put the text under "message", update puts
    // it under "error".
    void notFoundShapes()
    {
        QCOMPARE(json::dump(character(Record{{"action", "get"}, {"key", "nobody"}})),
                 std::string("{\"message\":\"Specified data not found\",\"success\":false}"));
        QCOMPARE(json::dump(character(Record{{"action", "delete"}, {"key", "nobody"}})),
                 std::string("{\"message\":\"Specified data not found\",\"success\":false}"));
        QCOMPARE(json::dump(character(Record{{"action", "update"}, {"key", "nobody"}, {"value", "x"}})),
                 std::string("{\"error\":\"Specified data not found\",\"success\":false}"));
        // Shows that the failed update did not create the row.
        QVERIFY(test::wait(m_store->entries(kNotebookChat, QStringLiteral("character"))).isEmpty());
    }

    // Bob is stored before Alice but listed after her, so the lists are ordered by key and not by
    // time of writing.
    void updateListAndDelete()
    {
        character(Record{{"action", "set"}, {"key", "Bob"}, {"value", "tall"}});
        character(Record{{"action", "set"}, {"key", "Alice"}, {"value", "brave"}});
        QCOMPARE(json::dump(character(Record{{"action", "update"}, {"key", " Bob "}, {"value", " short "}})),
                 std::string("{\"message\":\"Data updated successfully\",\"category\":\"character\",\"key\":\"Bob\",\"old_value\":\"tall\",\"new_value\":\"short\",\"success\":true}"));
        QCOMPARE(json::dump(character(Record{{"action", "list"}})),
                 std::string("{\"keys\":[\"Alice\",\"Bob\"],\"category\":\"character\",\"count\":2,\"success\":true}"));
        const Record withValues = character(Record{{"action", "list_with_value"}});
        QCOMPARE(withValues["count"], Record(2));
        // Index 1 is Bob, since list_with_value uses the same order; the value is the trimmed one
        // from the update.
        QCOMPARE(json::getString(withValues["data"][1], "value"), QStringLiteral("short"));
        QCOMPARE(json::dump(character(Record{{"action", "delete"}, {"key", "Bob"}})),
                 std::string("{\"message\":\"Data deleted successfully\",\"category\":\"character\",\"key\":\"Bob\",\"success\":true}"));
        QCOMPARE(character(Record{{"action", "list"}})["count"], Record(1));
    }

    // A blank category is refused, but a padded one is kept as given, unlike keys and values,
    // which are trimmed.
    void customCategories()
    {
        QCOMPARE(json::dump(custom(Record{{"action", "set"}, {"category", "   "}, {"key", "k"}, {"value", "v"}})),
                 std::string("{\"error\":\"Category is required\",\"success\":false}"));
        character(Record{{"action", "set"}, {"key", "A"}, {"value", "1"}});
        call(ToolService::instance().createSceneNotebookTool(kNotebookChat), Record{{"action", "set"}, {"key", "S"}, {"value", "2"}});
        // " notes" and "notes" are two categories, so the same key "k" holds a separate value in
        // each.
        custom(Record{{"action", "set"}, {"category", " notes"}, {"key", "k"}, {"value", "spaced"}});
        custom(Record{{"action", "set"}, {"category", "notes"}, {"key", "k"}, {"value", "plain"}});
        // The list covers the whole chat, including what the character and scene tools wrote. The
        // leading space sorts " notes" first.
        QCOMPARE(json::dump(custom(Record{{"action", "list_categories"}})),
                 std::string("{\"categories\":[\" notes\",\"character\",\"notes\",\"scene\"],\"count\":4,\"success\":true}"));
        QCOMPARE(json::getString(custom(Record{{"action", "get"}, {"category", " notes"}, {"key", "k"}})["data"], "value"),
                 QStringLiteral("spaced"));
        // Any query type other than by_key reads the whole category.
        QCOMPARE(custom(Record{{"action", "get"}, {"category", "notes"}, {"query_type", "everything"}})["count"], Record(1));
    }

    void customDeleteWholeCategoryOnlyWhenAsked()
    {
        custom(Record{{"action", "set"}, {"category", "c"}, {"key", "a"}, {"value", "1"}});
        custom(Record{{"action", "set"}, {"category", "c"}, {"key", "b"}, {"value", "2"}});

        // "all" is not a delete type the tool knows. It must be refused and not taken as a wish to
        // delete everything, so both rows are still there afterwards.
        const Record wrong = custom(Record{{"action", "delete"}, {"category", "c"}, {"delete_type", "all"}});
        QCOMPARE(wrong["success"], Record(false));
        QVERIFY(json::getString(wrong, "error").startsWith(QLatin1String("Operation failed: ")));
        QCOMPARE(test::wait(m_store->entries(kNotebookChat, QStringLiteral("c"))).size(), 2);

        QCOMPARE(json::dump(custom(Record{{"action", "delete"}, {"category", "c"}, {"delete_type", "by_category"}})),
                 std::string("{\"message\":\"Data deleted successfully\",\"category\":\"c\",\"deleted_count\":2,\"success\":true}"));
        // Deleting a category that is already empty reports a count of 0.
        QCOMPARE(custom(Record{{"action", "delete"}, {"category", "c"}, {"delete_type", "by_category"}})["deleted_count"],
                 Record(0));
    }

    void customFailures()
    {
        QCOMPARE(json::dump(custom(Record{{"action", "shred"}, {"category", "c"}})),
                 std::string("{\"error\":\"Operation failed: shred\",\"success\":false}"));
        m_store->failNext = true;
        QCOMPARE(json::dump(custom(Record{{"action", "list_categories"}})),
                 std::string("{\"error\":\"Operation failed: database disk image is malformed\",\"success\":false}"));
        T::setChinese(true);
        // A number as the action makes the call fail. Only the first five characters are compared:
        // the four of the prefix and its full-width colon.
        QCOMPARE(json::getString(custom(Record{{"action", 3}}), "error").left(5), QStringLiteral("操作失败："));
    }

    // A tool can still be built without a store; the failure comes as an ordinary JSON reply when
    // it is called.
    void withoutStoreEveryCallFails()
    {
        ToolService::instance().setNotebookStore(nullptr);
        const Record reply = custom(Record{{"action", "list_categories"}});
        QCOMPARE(reply["success"], Record(false));
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Operation failed: ")));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
VANTI_REGISTER_TEST(TestNotebook)
#include "tst_notebook.moc"
