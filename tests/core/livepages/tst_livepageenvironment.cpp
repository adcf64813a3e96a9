/*
 * Checks how the environment map of a live page is built from saved variables, the chat's own
 * environment and the chat's newest messages. A test stores its input through StorageService or
 * direct inserts, runs the load coroutine to its end and compares the resulting JSON, so key order
 * and value types count too. The tests share one database path, so cleanup removes the files after
 * each test, and a test must store whatever it needs itself.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageEnvironment.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QRegularExpression>

using namespace vanti;

class TestLivePageEnvironment : public QObject
{
    Q_OBJECT

    QString m_path;

    static Record load(const QString &chatId, std::optional<Record> chatEnvironment = {})
    {
        return test::wait(LivePageEnvironment::load(chatId, std::move(chatEnvironment)));
    }

    static void setVariables(const Record &variables)
    {
        StorageService storage;
        test::wait(storage.saveLivePageEnvVariables(variables));
    }

    // A chat with `count` messages "m0" ... (the oldest first); every fifth has no role.
    static void storeChat(const QString &chatId, int count)
    {
        StorageService storage;
        Record chat{{"id", toStd(chatId)}, {"title", "t"}};
        test::wait(storage.saveChatRecord(chat));
        auto db = test::wait(storage.dbService().database());
        const DiskGuard::Allowed preparing("a test's own preparation");
        for (int i = 0; i < count; ++i) {
            Statement st(*db, "INSERT INTO messages (chat_id, role, content, timestamp, is_deleted) "
                              "VALUES (?, ?, ?, ?, 0)");
            st.bind(1, chatId);
            // Rows 4, 9, 14 and so on get a NULL role in place of the alternating one, so the
            // history test can see how a missing role is read back.
            if (i % 5 == 4)
                st.bindNull(2);
            else
                st.bind(2, QString::fromLatin1(i % 2 ? "assistant" : "user"));
            st.bind(3, QStringLiteral("m%1").arg(i)).bind(4, test::stampAt(i));
            st.exec();
        }
    }

private Q_SLOTS:
    void initTestCase() { m_path = DbService::getDatabasePath(); }

    void cleanup()
    {
        // Close before deleting: Windows refuses to delete a file that is still open, and
        // elsewhere the old connection would go on using the deleted file.
        test::closeSharedDatabase(m_path);
        test::removeDatabaseFiles(m_path);
        test::resetGlobals();
    }

    void nothingGivesAnEmptyMap()
    {
        QCOMPARE(json::dumpQ(load(QString())), QStringLiteral("{}"));
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json"); // what the page reads
        QTest::newRow("whole") << "42" << "42";
        QTest::newRow("fraction") << "2.5" << "2.5";
        QTest::newRow("blanks and sign") << " -7 " << "-7";
        QTest::newRow("plus") << "+3" << "3";
        QTest::newRow("exponent") << "1e3" << "1000.0";
        QTest::newRow("leading point") << ".5" << "0.5";
        // Past the largest unsigned 64-bit integer, about 1.8e19, so the value becomes a double
        // and is rounded to 17 digits.
        QTest::newRow("beyond 64 bits") << "123456789012345678901" << "1.2345678901234568e+20";
        QTest::newRow("word") << "abc" << "\"abc\"";
        QTest::newRow("hex") << "0x10" << "\"0x10\"";
        QTest::newRow("NaN") << "NaN" << "\"NaN\"";
        QTest::newRow("infinity") << "Infinity" << "\"Infinity\"";
        // The largest double is about 1.8e308; JSON has no infinity, so the text is kept.
        QTest::newRow("too large a double") << "1e999" << "\"1e999\"";
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("two numbers") << "1 2" << "\"1 2\"";
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(QString, json);
        setVariables(Record{{"count", toStd(text)}});
        QCOMPARE(json::dumpQ(load(QString())["count"]), json);
    }

    // The chat's role takes the place the variable had, so the order stays role, level, mask. A
    // null from the chat counts as a value and replaces "m".
    void chatEnvironmentReplacesVariablesInOrder()
    {
        setVariables(Record{{"role", "teacher"}, {"level", "3"}, {"mask", "m"}});
        const Record env = load(QStringLiteral("0"), Record{{"role", {{"name", "Aria"}, {"age", "20"}}},
                                                          {"mask", nullptr}});
        // Maps inside stay as they are, and "0" is no chat: no history.
        QCOMPARE(json::dumpQ(env),
                 QStringLiteral(R"({"role":{"name":"Aria","age":"20"},"level":3,"mask":null})"));
    }

    void historyIsTheNewestTenOldestFirst()
    {
        storeChat(QStringLiteral("c1"), 25);
        setVariables(Record{{"history", "a variable"}, {"x", "1"}});
        const Record env = load(QStringLiteral("c1"));
        QCOMPARE(env["x"], Record(1));
        const Record history = env["history"];
        QCOMPARE(int(history.size()), 10);
        for (int i = 0; i < 10; ++i) {
            // Of m0 to m24 the newest ten are m15 to m24, so entry i holds message 15 + i.
            const int n = 15 + i;
            QCOMPARE(history[i]["content"], Record(toStd(QStringLiteral("m%1").arg(n))));
            // A NULL role reads as user. Message 19 shows it, being odd and otherwise assistant;
            // message 24 is even and gives user either way.
            const char *role = n % 5 == 4 ? "user" : n % 2 ? "assistant" : "user";
            QCOMPARE(history[i]["role"], Record(role));
        }
    }

    void failedHistoryKeepsTheRest()
    {
        setVariables(Record{{"x", "1"}});
        test::closeSharedDatabase(m_path);
        // These bytes are no SQLite header, so opening the file again fails. x was saved before
        // this and is still expected below, so the variables must not depend on this file.
        test::writeFile(m_path, QByteArray(4096, 'x'));
        // Must come before load. It is a check as well: QtTest fails the test if the warning never
        // appears.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[LivePage\\] Failed to load chat history: ")));
        const Record env = load(QStringLiteral("c1"), Record{{"role", {{"name", "Aria"}}}});
        QCOMPARE(json::dumpQ(env), QStringLiteral(R"({"x":1,"role":{"name":"Aria"}})"));
    }
};

VANTI_REGISTER_TEST(TestLivePageEnvironment)
#include "tst_livepageenvironment.moc"
