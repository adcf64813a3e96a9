/*
 * Checks that an archived topic can be brought back as the current conversation, and that a failed
 * attempt leaves the conversation as it was. The cases store messages through MessageManager,
 * archive them through StorageService, clear the chat and then call reloadFromChatHistory with the
 * archive's id. Results are read from the database as well as from the manager's own list, since
 * the two could drift apart. The cases use one chat id, so rows, archives and the manager instance
 * are reset around them.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/chat/MessageManager.h"
#include "core/platform/AppPaths.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QFile>

using namespace vanti;

namespace {

const QString kTopicChat = QStringLiteral("topic-chat");

// Keeps the list's order, so the comparisons also fail when the right messages come back in the
// wrong order.
QStringList visibleContents(const QList<Record> &messages)
{
    QStringList out;
    for (const Record &m : messages)
        out << json::getString(m, "content");
    return out;
}

} // namespace

class TestTopicReload : public QObject
{
    Q_OBJECT

    std::unique_ptr<StorageService> m_storage;

    // Reads through the database service and not through the manager, which makes it an
    // independent check on what was stored.
    QList<Record> visible() { return test::wait(DbService().getChatMessages(kTopicChat)); }

    // Archives the current conversation as a topic and clears it, as the new-topic action does.
    QString archiveAndStartNewTopic()
    {
        // The messages are read and saved before the clear; the other way round the archive would
        // be empty. The returned id is what a reload needs.
        const QList<Record> messages = test::wait(DbService().getChatMessages(kTopicChat));
        const QString id = test::wait(m_storage->saveChatHistory(kTopicChat, messages, "topic"));
        test::wait(MessageManager::forChat(kTopicChat)->clearMessages());
        return id;
    }

    // The second is padded to two digits, so 1 gives "10:00:01.000" and the timestamps sort as
    // text. Callers pass rising values below 60.
    void add(const QString &content, int second)
    {
        const Record m{{"role", "user"}, {"content", toStd(content)},
                       {"timestamp", toStd(QStringLiteral("2024-02-02T10:00:%1.000").arg(second, 2, 10, QLatin1Char('0')))}};
        test::wait(MessageManager::forChat(kTopicChat)->addMessage(m));
    }

private Q_SLOTS:
    void init()
    {
        m_storage = std::make_unique<StorageService>();
        // Lives until the end of init(), so the direct disk work below runs under it.
        const DiskGuard::Allowed preparing("a test's own preparation");
        // Removes the rows of every chat, while the next line clears the archives of this chat
        // only.
        test::wait(DbService().database())->exec("DELETE FROM messages");
        m_storage->clearAllChatHistories(kTopicChat);
    }
    void cleanup()
    {
        // Managers are looked up by chat id, so one left behind would bring its messages into the
        // next case.
        MessageManager::releaseInstance(kTopicChat);
        m_storage.reset();
        test::resetGlobals();
    }

    void reloadReplacesTheConversation()
    {
        add("old 1", 1);
        add("old 2", 2);
        const QString topic = archiveAndStartNewTopic();
        add("newer", 3);
        auto manager = MessageManager::forChat(kTopicChat);
        // "newer" was never archived and has to leave the visible conversation, as a reload
        // replaces and does not append.
        test::wait(manager->reloadFromChatHistory(topic));
        QCOMPARE(visibleContents(visible()), (QStringList{"old 1", "old 2"}));
        QCOMPARE(visibleContents(manager->messages()), (QStringList{"old 1", "old 2"}));
        // The same topic again gives the same conversation: archived messages meet their rows.
        test::wait(manager->reloadFromChatHistory(topic));
        QCOMPARE(visibleContents(visible()), (QStringList{"old 1", "old 2"}));
        // Counts hidden rows too: "old 1", "old 2" and "newer" make 3. Had each reload inserted
        // the archived messages as new rows, the count would be higher although the visible list
        // looked right.
        Statement rows(*test::wait(DbService().database()),
                       "SELECT COUNT(*) FROM messages WHERE chat_id = ?");
        rows.bind(1, kTopicChat);
        QVERIFY(rows.step());
        QCOMPARE(rows.int64(0), 3);
    }

    void missingArchiveChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("archive"); // empty: the file is removed
        QTest::newRow("removed") << QByteArray();
        QTest::newRow("damaged") << QByteArray("{\"messages\": [");
    }
    void missingArchiveChangesNothing()
    {
        QFETCH(QByteArray, archive);
        add("old", 1);
        const QString topic = archiveAndStartNewTopic();
        add("current 1", 2);
        add("current 2", 3);
        const QList<Record> listed = test::wait(m_storage->getChatHistories(kTopicChat));
        QCOMPARE(listed.size(), 1);
        // Between the listing and the reload the archive goes away (or is damaged).
        const QString path = AppPaths::documentsDir() + QStringLiteral("/chats/") + kTopicChat +
            QStringLiteral("/history/") + topic + QStringLiteral(".json");
        // Shows that the path built by hand is the real one; otherwise the damaged row would write
        // a stray file and leave the archive intact.
        QVERIFY(QFile::exists(path));
        if (archive.isEmpty()) {
            QVERIFY(QFile::remove(path));
        } else {
            // Closed at the end of this block, which flushes the cut-off JSON to disk before the
            // reload reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(archive);
        }
        auto manager = MessageManager::forChat(kTopicChat);
        // The failure has to surface as an exception and come before anything is removed, which
        // the unchanged rows below confirm.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(manager->reloadFromChatHistory(topic)));
        QCOMPARE(visibleContents(visible()), (QStringList{"current 1", "current 2"}));
    }
};

VANTI_REGISTER_TEST(TestTopicReload)
#include "tst_topicreload.moc"
