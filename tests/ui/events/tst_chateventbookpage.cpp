// A chat's event book page driven as a user would: the enable switch selecting the first book,
// an expanded event with its switches, the reset dialog's typed word, and `onClosed` once when
// the page goes; the page on screen in English and Chinese.
#include "core/platform/AppPaths.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/StoredChats.h"
#include "tests/support/TestMain.h"
#include "tests/ui/events/EventUiTestSupport.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/events/ChatEventBookPage.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::events;

namespace {

// Drives a ChatEventBookPage with mouse clicks on top of real stored books and a stored chat, then
// checks the widgets, the toast and the saved data. Books and chat are written first, because the
// page loads them when it opens; openPage() then waits for that load and lets the layout settle.
// Saving finishes later than the click, so the tests watch `saveFinished` before they look at
// results. The event book folder is emptied before each test, which makes the first stored book
// predictable.
void storeBook(const QString &id, const QString &name, const Record &events)
{
    Record book{{"id", toStd(id)}, {"meta", {{"name", toStd(name)}}}, {"events", events}};
    const DiskGuard::Allowed preparing("a test's own preparation");
    QVERIFY(StorageService().saveEventBook(book).done);
}

// Cards are told apart by their "eventId" property, since they share one object name. Null means
// that no such card is there at the moment; look it up again after a redraw instead of keeping the
// pointer.
QWidget *rowOf(ChatEventBookPage *page, const QString &id)
{
    for (QWidget *row : page->eventList()->findChildren<QWidget *>(QStringLiteral("eventCard")))
        if (row->property("eventId").toString() == id)
            return row;
    return nullptr;
}

} // namespace

// Pages are held in unique_ptrs inside the test functions, so they are gone before cleanup()
// resets the global state they use.
class TestChatEventBookPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatEventBookPage> openPage(const Record &record, int *closed = nullptr)
    {
        // The pointer is captured by value and written when the page goes, so the counter it
        // points to must outlive the page. Without a counter the callback does nothing.
        auto page = std::make_unique<ChatEventBookPage>(record, [closed] {
            if (closed)
                ++*closed;
        });
        page->resize(900, 700);
        page->show();
        // A timeout only warns, because this helper returns a page and cannot end the test itself;
        // the caller's own checks fail afterwards.
        if (!QTest::qWaitFor([&page] { return page->hasLoaded(); }, vanti::test::kWaitMs))
            qWarning("the page did not load");
        settle();
        return page;
    }

    // Stores the bare chat and hands back a copy. Fields a test adds to that copy later, such as
    // "eventData", reach the page through its constructor and not through this stored chat.
    static Record chat()
    {
        const Record record{{"id", "chat-events"}, {"title", "Story"}};
        test::storeOnlyChat(record);
        return record;
    }

private Q_SLOTS:
    void init()
    {
        test::useLanguage(false);
        ToastUtils::clearSnackBars();
        // Books left by an earlier test would change which one counts as the first.
        QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).removeRecursively();
    }
    void cleanup()
    {
        // Deferred deletions and posted events are run while the global state still exists.
        settle();
        ToastUtils::clearSnackBars();
        test::resetGlobals();
    }

    // Only the enable switch at first; turning it on selects the first book and stores it.
    void enableSelectsTheFirstBook()
    {
        storeBook("b1", "One", Record::array({Record{{"id", "e1"}, {"number", 10}, {"title", "Gate"}}}));
        storeBook("b2", "Two", Record::array());
        int closed = 0;
        {
            // The inner scope destroys the page while `closed` is still alive, so the callback can
            // be counted after the block.
            auto page = openPage(chat(), &closed);
            QVERIFY(page->enableSwitch()->isVisible());
            QVERIFY(!page->enableSwitch()->isChecked());
            QVERIFY(!page->autoDetectSwitch()->isVisible());
            // The spy is set up before the click so that no signal is missed. QSignalSpy::wait()
            // sees only new signals, hence the count is checked first in case the save is already
            // done.
            QSignalSpy saved(page.get(), &ChatEventBookPage::saveFinished);
            QTest::mouseClick(page->enableSwitch(), Qt::LeftButton);
            QVERIFY(saved.count() > 0 || saved.wait(vanti::test::kWaitMs));
            // The expected text is Chinese although init() chose English.
            QCOMPARE(test::toastText(), QStringLiteral("事件书设置已保存"));
            QVERIFY(page->autoDetectSwitch()->isVisible());
            QCOMPARE(page->bookPicker()->currentText(), QStringLiteral("One"));
            QVERIFY(rowOf(page.get(), "e1"));
            // Reading the chat back from storage shows that the choice was written, not merely
            // displayed.
            const Record stored = test::storedChatData(QStringLiteral("chat-events"));
            QCOMPARE(json::getString(stored["eventData"], "eventBookId"), QStringLiteral("b1"));
            QCOMPARE(closed, 0);
        }
        QCOMPARE(closed, 1);
    }

    // The reset dialog takes only the exact word; then every subtitle is back to the start.
    void resetTakesTheExactWord_data()
    {
        // The two refused words differ from the right one by a capital letter and by a trailing
        // blank, so the input may be neither case-folded nor trimmed before it is compared.
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("capital") << "Reset" << false;
        QTest::newRow("trailing blank") << "reset " << false;
        QTest::newRow("exact") << "reset" << true;
    }
    void resetTakesTheExactWord()
    {
        QFETCH(QString, word);
        QFETCH(bool, accepted);
        storeBook("b1", "One", Record::array({Record{{"id", "e1"}, {"number", 10}, {"title", "Gate"}}}));
        Record record = chat();
        // Event e1 starts out unlocked, so the "Locked" expected at the end can only come from the
        // reset.
        record["eventData"] = Record{
            {"enabled", true},
            {"eventBookId", "b1"},
            {"eventBooks", {{"b1", {{"events", {{"e1", {{"is_unlocked", true}}}}}}}}}};
        auto page = openPage(record);
        QVERIFY(page->resetButton()->isVisible());
        QTest::mouseClick(page->resetButton(), Qt::LeftButton);
        auto *dialog = waitForChild<TypedConfirmDialog>(page.get());
        QVERIFY(dialog);
        dialog->field()->setText(word);
        QSignalSpy saved(page.get(), &ChatEventBookPage::saveFinished);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        if (!accepted) {
            QCOMPARE(test::toastText(), QStringLiteral("Input incorrect"));
            QVERIFY(dialog->isVisible());
            // The dialog stays open after a wrong word, so it is closed here before the page is
            // destroyed.
            dialog->reject();
            return;
        }
        QVERIFY(saved.count() > 0 || saved.wait(vanti::test::kWaitMs));
        QCOMPARE(page->state().subtitle(QStringLiteral("e1")),
                 QStringLiteral("Locked | Pending | Pending"));
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        storeBook("b1", "Harbour tales",
                  Record::array(
                      {Record{{"id", "e1"}, {"number", 10}, {"title", "Arrival"}, {"desp", "The ship docks at dawn."}},
                       Record{{"id", "e2"},
                              {"number", 20},
                              {"title", "The storm"},
                              {"desp", "A storm breaks over the harbour."},
                              {"unlockType", "events"},
                              {"unlockCondition", "[\"e1\"]"},
                              {"completeType", "prompt"},
                              {"compeletCondition", "The storm is over"},
                              {"backgroundImage", "https://example.invalid/storm.png"}}}));
        Record record = chat();
        // One finished event and one active event put both states into the same picture.
        record["eventData"] = Record{
            {"enabled", true},
            {"eventBookId", "b1"},
            {"eventBooks",
             {{"b1", {{"events", {{"e1", {{"is_unlocked", true}, {"is_complete", true}}},
                                  {"e2", {{"is_unlocked", true}, {"is_active", true}}}}}}}}}};
        auto page = openPage(record);
        QTest::mouseClick(rowOf(page.get(), "e2"), Qt::LeftButton);
        // The row is looked up afresh on every try and checked for null, because expanding may
        // replace the card that was clicked. The "unlockLine" label shows that the details are
        // there.
        QTRY_VERIFY(rowOf(page.get(), "e2") &&
                    rowOf(page.get(), "e2")->findChild<QLabel *>(QStringLiteral("unlockLine")));
        settle();
        QVERIFY(!test::saveScreenshot(page.get(), "chatevents-expanded-" + lang).isEmpty());
        QTest::mouseClick(page->resetButton(), Qt::LeftButton);
        auto *dialog = waitForChild<TypedConfirmDialog>(page.get());
        QVERIFY(dialog);
        settle();
        QVERIFY(!test::saveScreenshot(dialog, "chatevents-reset-" + lang).isEmpty());
        dialog->reject();
    }
};

VANTI_REGISTER_TEST(TestChatEventBookPage)
#include "tst_chateventbookpage.moc"
