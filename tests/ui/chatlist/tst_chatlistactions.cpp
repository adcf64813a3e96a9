// The chat list's quick actions driven from the page: copying the last messages with the
// delete offer, and the recovery of old chat files from the search button.
#include "tests/support/TestMain.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/chatlist/ChatListState.h"
#include "core/storage/PathUtils.h"
#include "ui/chatlist/ChatListPage.h"

#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::toastText;

class TestChatListActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::chatlist::ChatListFixture> m_fixture;
    std::unique_ptr<QTemporaryDir> m_documents;

    std::unique_ptr<ChatListPage> shownPage()
    {
        auto page = std::make_unique<ChatListPage>();
        page->resize(700, 600);
        page->show();
        if (!QTest::qWaitFor(
                [&] { return page->state()->isInitialized() && !page->state()->isLoading(); },
                10000))
            qWarning("the chat list did not load");
        return page;
    }

    void seedChat(int messages)
    {
        Record record{{"id", "c1"}, {"title", "Tea"}};
        test::wait(m_fixture->storage->saveChatRecord(record));
        for (int i = 0; i < messages; ++i) {
            Record m{{"role", i % 2 ? "assistant" : "user"},
                     {"content", QStringLiteral("m%1").arg(i).toStdString()},
                     {"timestamp", QStringLiteral("2024-03-01T10:00:0%1.000").arg(i).toStdString()}};
            test::wait(m_fixture->storage->appendChatMessage(QStringLiteral("c1"), m));
        }
    }

    static QAbstractButton *answer(ChatListPage *page, const char *name)
    {
        auto *box = qobject_cast<QMessageBox *>(page->openQuestion());
        if (!box)
            return nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->objectName() == QLatin1String(name))
                return b;
        return nullptr;
    }

    QString legacyFolder() const { return PathUtils::documentsPath() + QStringLiteral("/chats"); }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_fixture = std::make_unique<test::chatlist::ChatListFixture>();
        m_documents = std::make_unique<QTemporaryDir>();
        PathUtils::setRootsForTests(m_documents->path(), m_documents->path() + QStringLiteral("/cache"));
    }
    void cleanup()
    {
        m_fixture.reset();
        m_documents.reset();
        test::resetGlobals();
    }

    void copyThenDecline()
    {
        seedChat(3);
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto copying = page->_copyLastMessagesToClipboard(QStringLiteral("c1"), QStringLiteral("Tea"));
        Q_UNUSED(copying);
        QTRY_VERIFY_WITH_TIMEOUT(answer(page.get(), "noButton"), 5000);
        QVERIFY(QApplication::clipboard()->text().startsWith(
            QStringLiteral("=== Tea ===\n最后3条聊天记录：\n\n")));
        QCOMPARE(toastText(), QStringLiteral("已复制最后3条聊天记录到剪贴板"));
        answer(page.get(), "noButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(test::wait(m_fixture->storage->getChatMessagesCount(QStringLiteral("c1"))), 3);
    }

    void copyThenDeleteLast()
    {
        seedChat(3);
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto copying = page->_copyLastMessagesToClipboard(QStringLiteral("c1"), QStringLiteral("Tea"));
        Q_UNUSED(copying);
        QTRY_VERIFY_WITH_TIMEOUT(answer(page.get(), "yesButton"), 5000);
        answer(page.get(), "yesButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(toastText(), QStringLiteral("已删除最后一条消息"));
        const auto last = test::wait(m_fixture->storage->getLastChatMessage(QStringLiteral("c1")));
        QCOMPARE(json::getString(*last, "content"), QStringLiteral("m1"));
        const auto record = test::wait(m_fixture->storage->dbService().getChatRecordData(QStringLiteral("c1")));
        QCOMPARE(json::getString(*record, "last_message"), QStringLiteral("m1"));
    }

    void copyEmptyChatWarns()
    {
        seedChat(0);
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto copying = page->_copyLastMessagesToClipboard(QStringLiteral("c1"), QStringLiteral("Tea"));
        Q_UNUSED(copying);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(toastText(), QStringLiteral("该对话暂无消息记录"));
        QVERIFY(!page->openQuestion());
    }

    void searchRightClickWithoutOldFiles()
    {
        QDir().mkpath(legacyFolder() + QStringLiteral("/only-a-folder.json.d"));
        QVERIFY(!ChatListPage::_checkOldChatFilesExist());
        auto page = shownPage();
        page->_onSearchLongPress();
        QTRY_VERIFY_WITH_TIMEOUT(page->searchField()->isVisible(), 5000);
        QVERIFY(!page->openQuestion());
    }

    void recoveryWithNothingToRecover()
    {
        QDir().mkpath(legacyFolder());
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto recovering = page->_recoverOldChats();
        Q_UNUSED(recovering);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(toastText(), QStringLiteral("No recoverable chat records found"));
    }

    void recoveryAskedWhenFilesExist()
    {
        QDir().mkpath(legacyFolder());
        QFile file(legacyFolder() + QStringLiteral("/old.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"id\":\"old\",\"title\":\"Old chat\",\"messages\":[]}");
        file.close();
        QVERIFY(ChatListPage::_checkOldChatFilesExist());
        auto page = shownPage();
        page->_onSearchLongPress();
        QTRY_VERIFY_WITH_TIMEOUT(answer(page.get(), "noButton"), 5000);
        answer(page.get(), "noButton")->click();
        QVERIFY(!page->searchField()->isVisible());
    }
};

VANTI_REGISTER_TEST(TestChatListActions)
#include "tst_chatlistactions.moc"
