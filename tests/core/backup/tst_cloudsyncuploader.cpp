/*
 * Checks that adding a message to a chat is enough to send it to the cloud, and that it stays
 * local when a condition is missing. init() hands the store of a fake service to the uploader, a
 * test saves the chat record and then adds a message through MessageManager, and the upload
 * follows from that write. The outcome is read from two sides: what the service received and the
 * is_synced column of the messages table. Both tests use one chat id, so rows and the manager have
 * to be cleared between them.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TestMain.h"

#include "core/backup/CloudSyncUploader.h"
#include "core/chat/CloudMessageUploader.h"
#include "core/chat/MessageManager.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {
const QString kAutoChat = QStringLiteral("auto-chat");
}

// The automatic upload of a chat with "auto_sync_enabled" through the installed cloud client.
class TestCloudSyncUploader : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FakeCloudService> m_cloud;

    void makeChat(bool autoSync)
    {
        StorageService storage;
        Record record{{"id", toStd(kAutoChat)}, {"title", "Auto"}, {"auto_sync_enabled", autoSync}};
        test::wait(storage.saveChatRecord(record));
    }

    // Gives -1 when the query yields no row, which matches neither expected count, so a failed
    // read can't pass for "nothing synced".
    int synced()
    {
        Statement st(*test::wait(DbService().database()),
                     "SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_synced = 1");
        st.bind(1, kAutoChat);
        return st.step() ? int(st.int64(0)) : -1;
    }

private Q_SLOTS:
    void init()
    {
        const DiskGuard::Allowed preparing("a test's own preparation");
        // Rows left by an earlier test carry the same chat id and would be counted by synced().
        test::wait(DbService().database())->exec("DELETE FROM messages");
        m_cloud = std::make_unique<test::FakeCloudService>();
        m_cloud->configure();
        m_cloud->answerChecks(kAutoChat);
        CloudSyncUploader::install(m_cloud->store);
    }
    void cleanup()
    {
        MessageManager::releaseInstance(kAutoChat);
        // Goes before the fake cloud is destroyed, because install() was given that object's
        // store.
        CloudMessageUploader::setFactory(nullptr);
        m_cloud.reset();
        test::resetGlobals();
    }

    void newMessagesOfAnAutoSyncChatUpload()
    {
        makeChat(true);
        m_cloud->chats.insert(kAutoChat);
        auto manager = MessageManager::forChat(kAutoChat);
        const Record message{{"role", "user"}, {"content", "hello cloud"}};
        // Adding the message starts the upload by itself.
        test::wait(manager->addMessage(message));
        // addMessage() can return before the upload is through, so both sides are polled. The
        // local mark has a wait of its own, since receipt by the service doesn't prove that the
        // row is already updated.
        QTRY_VERIFY(!m_cloud->received.isEmpty());
        QCOMPARE(json::getString(m_cloud->received.last(), "content"), QStringLiteral("hello cloud"));
        QTRY_COMPARE(synced(), 1);
    }

    void nothingWithoutTheCloudOrTheSwitch_data()
    {
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<bool>("inCloud");
        QTest::addColumn<bool>("configured");
        QTest::newRow("switch off") << false << true << true;
        QTest::newRow("chat not in the cloud") << true << false << true;
        QTest::newRow("no key") << true << true << false;
    }
    void nothingWithoutTheCloudOrTheSwitch()
    {
        QFETCH(bool, autoSync);
        QFETCH(bool, inCloud);
        QFETCH(bool, configured);
        makeChat(autoSync);
        if (inCloud)
            m_cloud->chats.insert(kAutoChat);
        // Takes out one entry and leaves the rest of configure() in place, so this row fails for
        // the missing key alone.
        if (!configured)
            m_cloud->store.entries.remove(QStringLiteral("e2ee_key"));
        const Record message{{"role", "user"}, {"content", "stays local"}};
        test::wait(MessageManager::forChat(kAutoChat)->addMessage(message));
        // Nothing may reach the service within this period, whatever the upload started by the
        // write does (a longer one only makes the test slower).
        QTest::qWait(300);
        QVERIFY(m_cloud->received.isEmpty());
        QCOMPARE(synced(), 0);
    }
};

VANTI_REGISTER_TEST(TestCloudSyncUploader)
#include "tst_cloudsyncuploader.moc"
