// The long-term memory file of a chat as the context and the memory extraction use it:
// reading (older array of texts included) and appending with the cap, the add-time suffix and
// the "update" flag, and a damaged file that is never written over.
#include "core/memory/MemoryService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>

using namespace vanti;

namespace {

const QString kChat = QStringLiteral("3f2a7c1e-0000-4000-8000-000000000001");

QString memoryFile(const QString &chatId = kChat)
{
    return AppPaths::documentsSubdir(QStringLiteral("memories")) + QLatin1Char('/') + chatId +
           QStringLiteral(".json");
}

void writeMemoryFile(const QByteArray &json)
{
    test::writeFile(memoryFile(), json);
}

Record storedFile()
{
    return json::tryParse(test::readFile(memoryFile())).value_or(Record());
}

} // namespace

class TestMemoryService : public QObject
{
    Q_OBJECT

    MemoryService m_memory;

private Q_SLOTS:
    void init()
    {
        QDir(AppPaths::documentsSubdir(QStringLiteral("memories"))).removeRecursively();
        Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 42)));
        T::setChinese(false);
    }
    void cleanup()
    {
        Clock::reset();
        T::setChinese(false);
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("enabled");
        QTest::newRow("in order, disabled left out")
            << QByteArray("[{\"content\":\"b\",\"enabled\":true,\"order\":5},"
                          "{\"content\":\"off\",\"enabled\":false,\"order\":1},"
                          "{\"content\":\"a\",\"order\":0}]")
            << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("an object") << QByteArray("{\"content\":\"a\"}") << QStringList();
        QTest::newRow("object then text")
            << QByteArray("[{\"content\":\"a\",\"order\":0},\"b\"]") << QStringList();
        QTest::newRow("an element without order")
            << QByteArray("[{\"content\":\"a\",\"order\":0},{\"content\":\"b\"}]") << QStringList();
        QTest::newRow("not JSON") << QByteArray("[{") << QStringList();
        QTest::newRow("older texts then an object")
            << QByteArray("[\"a\",{\"content\":\"b\",\"order\":1}]") << QStringList();
    }
    void reading()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, enabled);
        writeMemoryFile(file);
        QCOMPARE(test::wait(m_memory.getEnabledMemories(kChat)), enabled);
        QCOMPARE(test::readFile(memoryFile()), file); // reading alone never rewrites it
    }

    void olderArrayOfTextsIsConvertedAtOnce()
    {
        writeMemoryFile("[\"likes tea\",\"lives in Oslo\"]");
        QCOMPARE(test::wait(m_memory.getEnabledMemories(kChat)),
                 (QStringList{QStringLiteral("likes tea"), QStringLiteral("lives in Oslo")}));
        QCOMPARE(storedFile(),
                 Record::parse("[{\"content\":\"likes tea\",\"enabled\":true,\"order\":0},"
                               "{\"content\":\"lives in Oslo\",\"enabled\":true,\"order\":1}]"));
    }

    void noFileAndNothingToSave()
    {
        QVERIFY(test::wait(m_memory.getEnabledMemories(kChat)).isEmpty());
        const MemorySaveResult result = test::wait(m_memory.saveMemory(kChat, {}, false));
        QVERIFY(result.saved);
        QCOMPARE(result.toJson(), Record::parse("{\"update\":false}"));
        QCOMPARE(test::readFile(memoryFile()), QByteArray("[]"));
    }

    void appending_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("after the largest order")
            << QByteArray("[{\"content\":\"a\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"b\",\"enabled\":false,\"order\":5},"
                          "{\"content\":\"c\",\"enabled\":true,\"order\":1}]")
            << QStringList{QStringLiteral("d"), QStringLiteral("e")} << 1000 << false
            << QByteArray("[{\"content\":\"a\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"c\",\"enabled\":true,\"order\":1},"
                          "{\"content\":\"b\",\"enabled\":false,\"order\":5},"
                          "{\"content\":\"d\",\"enabled\":true,\"order\":6},"
                          "{\"content\":\"e\",\"enabled\":true,\"order\":7}]");
        QTest::newRow("the cap drops the lowest orders")
            << QByteArray("[{\"content\":\"a\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"b\",\"enabled\":true,\"order\":1},"
                          "{\"content\":\"c\",\"enabled\":true,\"order\":2}]")
            << QStringList{QStringLiteral("d"), QStringLiteral("e")} << 3 << false
            << QByteArray("[{\"content\":\"c\",\"enabled\":true,\"order\":2},"
                          "{\"content\":\"d\",\"enabled\":true,\"order\":3},"
                          "{\"content\":\"e\",\"enabled\":true,\"order\":4}]");
        QTest::newRow("a text already remembered")
            << QByteArray("[{\"content\":\"a\",\"enabled\":false,\"order\":0}]")
            << QStringList{QStringLiteral("a")} << 1000 << true
            << QByteArray("[{\"content\":\"a\",\"enabled\":false,\"order\":0},"
                          "{\"content\":\"a\",\"enabled\":true,\"order\":1}]");
    }
    void appending()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, texts);
        QFETCH(int, cap);
        QFETCH(bool, update);
        QFETCH(QByteArray, expected);
        writeMemoryFile(file);
        const MemorySaveResult result = test::wait(m_memory.saveMemory(kChat, texts, false, cap));
        QVERIFY(result.saved);
        QCOMPARE(result.update, update);
        QCOMPARE(storedFile(), Record::parse(expected.constData()));
    }

    void addTime_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("stored");
        QTest::newRow("English")
            << false
            << QStringLiteral("likes tea ( Recorded at real world time: 2024/05/01 13:05)");
        QTest::newRow("Chinese") << true
                                 << QStringLiteral(
                                        "likes tea ( 记录于现实世界时间：2024年05月01日13点)");
    }
    void addTime()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, stored);
        T::setChinese(chinese);
        test::wait(m_memory.saveMemory(kChat, {QStringLiteral("likes tea")}, true));
        QCOMPARE(test::wait(m_memory.getEnabledMemories(kChat)), QStringList{stored});
        // The stored text carries its suffix: the same fact saved again is not "already known".
        const MemorySaveResult again =
            test::wait(m_memory.saveMemory(kChat, {QStringLiteral("likes tea")}, true));
        QVERIFY(!again.update);
    }

    // A file that exists but cannot be read is left for the user: nothing is saved over it.
    void aDamagedFileIsNotOverwritten()
    {
        const QByteArray damaged("[{\"content\":\"a\",\"order\":0},{\"content\":");
        writeMemoryFile(damaged);
        const MemorySaveResult result =
            test::wait(m_memory.saveMemory(kChat, {QStringLiteral("new")}, false));
        QVERIFY(!result.saved);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(result.toJson(), Record::parse("{\"update\":false}"));
        QCOMPARE(test::readFile(memoryFile()), damaged);
    }

    // A chat id that would lead out of the memories folder reads nothing and writes nothing.
    void anIdOutsideTheFolderIsRefused()
    {
        const QString outside = QStringLiteral("../escaped");
        QVERIFY(test::wait(m_memory.getEnabledMemories(outside)).isEmpty());
        const MemorySaveResult result =
            test::wait(m_memory.saveMemory(outside, {QStringLiteral("x")}, false));
        QVERIFY(!result.saved);
        QVERIFY(!QFile::exists(AppPaths::documentsDir() + QStringLiteral("/escaped.json")));
    }
};

VANTI_REGISTER_TEST(TestMemoryService)
#include "tst_memoryservice.moc"
