// The store of the records the chat settings page hands back, on a real database: one store per
// chat in flight, the latest record winning, and every submitter told when it is over.
#include "core/chatsettings/ChatRecordStoreQueue.h"
#include "core/platform/Json.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/StoredChats.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {

// The title of the chat in the list the manager hands its listener (no reading inside it).
QString listedTitle(const QList<Record> &records)
{
    for (const Record &record : records)
        if (json::getString(record, "id") == u"c1")
            return json::getString(record, "title");
    return {};
}

QString storedTitle(const QString &id)
{
    return json::getString(test::storedChatData(id), "title");
}

} // namespace

class TestChatRecordStoreQueue : public QObject
{
    Q_OBJECT

    ChatRecordStoreQueue &queue() { return ChatRecordStoreQueue::instance(); }
    QStringList m_written; // the stored title after each store

private Q_SLOTS:
    void init()
    {
        test::storeOnlyChat(Record{{"id", "c1"}, {"title", "Stored"}});
        test::wait(ChatMetaManager::instance().refreshChatRecords());
        m_written.clear();
        ChatMetaManager::instance().onRecordsChanged = [this](const QList<Record> &records) {
            m_written << listedTitle(records);
        };
    }
    void cleanup()
    {
        ChatMetaManager::instance().onRecordsChanged = {};
        ChatMetaManager::resetForTests();
        test::resetGlobals();
    }

    void aBurstStoresOnlyTheLatest()
    {
        auto first = queue().submit(Record{{"id", "c1"}, {"title", "A"}});
        auto second = queue().submit(Record{{"id", "c1"}, {"title", "B"}});
        auto third = queue().submit(Record{{"id", "c1"}, {"title", "C"}});
        QVERIFY(queue().isBusy(QStringLiteral("c1")));
        // Every submitter hears of the end, also the ones whose record was replaced.
        test::wait(std::move(first));
        test::wait(std::move(second));
        test::wait(std::move(third));
        QCOMPARE(m_written, QStringList{"C"});
        QCOMPARE(storedTitle(QStringLiteral("c1")), QStringLiteral("C"));
        QVERIFY(!queue().isBusy(QStringLiteral("c1")));
    }

    void recordsHandedInDuringAStoreWaitForIt()
    {
        ChatMetaManager::instance().onRecordsChanged = [this](const QList<Record> &records) {
            m_written << listedTitle(records);
            if (m_written.size() == 1) {
                auto later = queue().submit(Record{{"id", "c1"}, {"title", "second"}});
                auto latest = queue().submit(Record{{"id", "c1"}, {"title", "third"}});
                Q_UNUSED(later);
                Q_UNUSED(latest);
            }
        };
        auto first = queue().submit(Record{{"id", "c1"}, {"title", "first"}});
        Q_UNUSED(first);
        test::wait(queue().whenIdle(QStringLiteral("c1")));
        QCOMPARE(m_written, (QStringList{"first", "third"}));
    }

    void aRecordWithoutIdIsRefused()
    {
        test::wait(queue().submit(Record{{"title", "no id"}}));
        QVERIFY(m_written.isEmpty());
        QCOMPARE(storedTitle(QStringLiteral("c1")), QStringLiteral("Stored"));
    }
};

VANTI_REGISTER_TEST(TestChatRecordStoreQueue)
#include "tst_chatrecordstorequeue.moc"
