// The share preview on a real database and preference store: pages, ticks, names, the long
// screenshot with a recording share facility, and the text share.
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/ShareUtils.h"
#include "core/roles/PngChunks.h"
#include "core/share/SharedConversation.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "ui/share/LongScreenshot.h"
#include "ui/share/ScreenshotPreviewPage.h"
#include "ui/share/ScreenshotShareToast.h"
#include "ui/share/SharePreviewCanvas.h"
#include "ui/share/TextShareDialog.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace previewtest {

// The seeding, the page's inputs, the route parameters and the release in cleanup() all use this
// one id, so they address the same chat.
const QString kChat = QStringLiteral("share-chat");

// Gives message i the time 10:00:00 plus i seconds, zero-padded so that a later message also sorts
// later as text. For i = 249 the minutes are 249 / 60 % 60 = 4 and the seconds 249 % 60 = 9, which
// makes "2024-05-01T10:04:09.000". The hour does not wrap, so i must stay below 50400 to keep it
// under 24.
QString stamp(int i)
{
    return QStringLiteral("2024-05-01T%1:%2:%3.000")
        .arg(10 + i / 3600, 2, 10, QLatin1Char('0'))
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

// Messages "m1" (oldest) to "m<count>", the user's and the assistant's in turn.
QList<Record> numbered(int count)
{
    QList<Record> messages;
    // Counting from 1 makes odd numbers the user's. A list index is one below the number in the
    // text: messages[9] is "m10", from the assistant.
    for (int i = 1; i <= count; ++i)
        messages << Record{{"role", i % 2 ? "user" : "assistant"},
                           {"content", toStd(QStringLiteral("m%1").arg(i))}};
    return messages;
}

// A message without "content" still adds an entry, an empty one, so positions in the result match
// positions in the list.
QStringList contents(const QList<Record> &messages)
{
    QStringList out;
    for (const Record &m : messages)
        out << json::getString(m, "content");
    return out;
}

// Both ends are included: range(151, 250) gives 100 names. A last below first gives an empty list.
QStringList range(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("m%1").arg(i);
    return out;
}

// Width and height from a PNG file's IHDR.
QSize pngSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // These 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, the
    // type "IHDR" at 12, the width at 16 and the height at 20.
    const QByteArray head = file.read(24);
    // The length is tested first so that the reads at 16 and 20 stay inside the bytes. Any failure
    // returns an invalid QSize of -1 by -1, which no real picture has.
    if (head.size() < 24 || !head.startsWith(png::signature().toByteArray()) ||
        head.mid(12, 4) != "IHDR")
        return {};
    return QSize(int(png::readBigEndian32(head, 16)), int(png::readBigEndian32(head, 20)));
}

} // namespace previewtest

using namespace previewtest;

// Each test seeds the chat, opens a page with open(), drives it through its own methods and waits
// for their coroutines to end. It then reads the page's state, the last toast, m_shared and what
// the recording facility kept. The database object serves all tests, so init() empties its tables;
// preferences, facility and counter are new for each test.
class TestScreenshotPreviewPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Installed as the share facility and kept here too, so a test can choose its answer or
    // failure beforehand and read the recorded paths and texts afterwards.
    std::shared_ptr<test::RecordingShareFacility> m_facility;
    DbService m_db;
    // Counts the onShared calls of pages made by open(). A page made by fromRoute() is not given
    // this callback, so openedByRoute() reads the stored count instead.
    int m_shared = 0;

    // Saves the chat record, then the messages with timestamps taken from their place in the list,
    // replacing any they had. The list must therefore run from oldest to newest, and the call must
    // come before open(), which loads what is stored.
    void seed(const QList<Record> &messages, const Record &role = Record{{"id", "r1"}},
              const Record &mask = Record())
    {
        Record record{{"id", toStd(kChat)}, {"title", "T"}, {"role", role}};
        // Without a mask the key is left out of the record instead of being stored as null; the
        // tests that expect the user name "我" rely on this.
        if (!mask.is_null())
            record["mask"] = mask;
        StorageService storage;
        test::wait(storage.saveChatRecord(record));
        QList<Record> stamped;
        for (int i = 0; i < messages.size(); ++i) {
            Record m = messages[i];
            m["timestamp"] = toStd(stamp(i));
            stamped << m;
        }
        test::wait(m_db.saveChatMessages(kChat, stamped));
    }

    // init() has already saved "r1" as Mira. A test that needs other values for that role saves it
    // again before it opens the page.
    void saveRole(const Record &role) { StorageService().saveRoleConfigs({role}); }

    // Returns a page whose first load has ended, or on which kWaitMs has passed. The caller owns
    // it and may destroy it early, as closedDuringCapture() does.
    std::unique_ptr<ScreenshotPreviewPage> open(int pageSize)
    {
        ScreenshotPreviewPage::Inputs inputs;
        inputs.chatId = kChat;
        inputs.roleId = QStringLiteral("r1");
        inputs.pageSize = pageSize;
        // The lambda holds the fixture's pointer, which is sound because the fixture outlives the
        // pages, which are locals of its tests.
        inputs.onShared = [this] { ++m_shared; };
        auto page = std::make_unique<ScreenshotPreviewPage>(std::move(inputs));
        page->resize(420, 760);
        // A page that has already started would not send the signal again, and the wait would run
        // to its limit. Hence the state is asked first and the spy made only when there is
        // something to wait for.
        if (!page->isStarted()) {
            QSignalSpy started(page.get(), &ScreenshotPreviewPage::started);
            started.wait(vanti::test::kWaitMs);
        }
        return page;
    }

    // Runs the load to its end, so the checks after it see the new page. Index 0 is the newest
    // page and higher indexes go back in time.
    void loadPage(ScreenshotPreviewPage &page, int index) { test::wait(page._loadPage(index)); }

private Q_SLOTS:
    // Qt Test runs none of the test functions when this one fails, so a database that cannot be
    // opened gives one failure here and not one per test.
    void initTestCase()
    {
        auto db = test::wait(m_db.database());
        QVERIFY(db);
    }

    // The order matters at one point: the new preferences must exist before saveRole(), or the
    // role would be written before the store the test uses is in place.
    void init()
    {
        test::resetGlobals();
        // Many tests compare the current toast, and closedWhileLoading() expects none, so one left
        // from an earlier test would break them.
        ToastUtils::clearSnackBars();
        m_prefs = std::make_unique<test::FreshPreferences>();
        auto db = test::wait(m_db.database());
        {
            // The inner block ends the guard object's life right after its one statement, so its
            // permission does not reach into the test itself.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM chats");
        }
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Messages have a table of their own. As all tests share one chat id, rows left here
            // would be counted in the next test's totals.
            db->exec("DELETE FROM messages");
        }
        m_facility = std::make_shared<test::RecordingShareFacility>();
        ShareFacility::install(m_facility);
        // An empty function means no hook: captures then run for real, as shareOutcome() needs.
        LongScreenshot::setHookForTests({});
        m_shared = 0;
        saveRole(Record{{"id", "r1"}, {"name", "Mira"}});
    }

    // Qt Test calls this after a failed test too, so a test that returns early at a failed check
    // still leaves nothing installed.
    void cleanup()
    {
        // The next test uses the same chat id, so the instance held under it is let go here and
        // not carried over.
        MessageManager::releaseInstance(kChat);
        ShareFacility::install(nullptr);
        // The hooks capture locals of their test by reference. Left installed, one would refer to
        // variables that no longer exist.
        LongScreenshot::setHookForTests({});
        m_prefs.reset();
    }

    // 250 messages in pages of 100: three pages, the oldest holds the 50 oldest, and what a
    // page holds does not depend on the pages visited before.
    void pagesCountedOnceAndStable()
    {
        seed(numbered(250));
        auto page = open(100);
        QCOMPARE(page->totalMessages(), 250);
        // 250 / 100 is rounded up to 3. Pages are cut from the newest end: index 0 holds m151 to
        // m250, index 1 m51 to m150, and index 2 the 50 that remain.
        QCOMPARE(page->maxPage(), 3);
        QCOMPARE(contents(page->displayMessages()), range(151, 250));
        // The label counts from 1 while currentPage() counts from 0, so index 0 reads "1/3" and
        // index 2 "3/3".
        QCOMPARE(page->pageLabelText(), QStringLiteral("1/3"));
        QVERIFY(!page->newerButton()->isEnabled());
        QVERIFY(page->olderButton()->isEnabled());

        loadPage(*page, 1);
        QCOMPARE(contents(page->displayMessages()), range(51, 150));
        loadPage(*page, 2);
        QCOMPARE(contents(page->displayMessages()), range(1, 50));
        QCOMPARE(page->pageLabelText(), QStringLiteral("3/3"));
        QVERIFY(page->newerButton()->isEnabled());
        QVERIFY(!page->olderButton()->isEnabled());
        loadPage(*page, 1);
        QCOMPARE(contents(page->displayMessages()), range(51, 150));
        QCOMPARE(page->currentPage(), 1);

        // A page outside the range is ignored.
        loadPage(*page, 3);
        QCOMPARE(page->currentPage(), 1);

        // The newest ten of a full page are ticked on load.
        const QList<bool> ticks = page->selectedMessages();
        QCOMPARE(ticks.count(true), 10);
        // Index 90 starts the last ten of the 100, here m141 to m150. With the total of ten
        // checked above, this also proves that the first ninety are not ticked.
        QVERIFY(ticks.mid(90).count(true) == 10);
    }

    // Seven messages are fewer than the ten ticked on load, so all of them are. With one page
    // there is nowhere to go, and both buttons are off.
    void smallChatAllTicked()
    {
        seed(numbered(7));
        auto page = open(100);
        QCOMPARE(page->maxPage(), 1);
        QCOMPARE(page->selectedCount(), 7);
        QCOMPARE(page->bottomInfoText(),
                 QStringLiteral("Selected 7/7 messages, click the top right icon to export"));
        QVERIFY(!page->newerButton()->isEnabled());
        QVERIFY(!page->olderButton()->isEnabled());
    }

    void bottomTextFitsTheNarrowWindow_data() { test::addLanguageRows(); }
    void bottomTextFitsTheNarrowWindow()
    {
        // As wide as the main window: the count and the hint wrap inside the bar, none cut.
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        seed(numbered(150));
        auto page = open(100);
        page->resize(400, 760);
        page->show();
        // The label counts as visible only when its window is shown, and the sizes checked below
        // are those of the laid-out window.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        auto *label = page->findChild<QLabel *>(QStringLiteral("shareBottomLabel"));
        auto *bar = page->findChild<QWidget *>(QStringLiteral("shareBottomBar"));
        QVERIFY(label && bar && label->isVisible());
        QCOMPARE(label->text(), page->bottomInfoText());
        // The label's rectangle is mapped into the bar's coordinates, so the containment check
        // holds however deep the label is nested.
        const QRect inBar(label->mapTo(bar, QPoint(0, 0)), label->size());
        QVERIFY(bar->rect().contains(inBar));
        // heightForWidth() is the height the wrapped text needs at the present width; a lower
        // label would cut off lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 high for %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        // The minimum hint is the narrowest width the label asks for; below it, text that cannot
        // wrap further would be cut at the side.
        QVERIFY2(label->width() >= label->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 wide for %2").arg(label->width()).arg(label->minimumSizeHint().width())));
    }

    // Select All ticks the oldest 100 of a page of 150; the 101st tick is refused until one is
    // taken away.
    void tickLimit()
    {
        seed(numbered(150));
        auto page = open(150);
        QCOMPARE(page->displayMessages().size(), 150);
        page->_selectAllMessages();
        QCOMPARE(page->selectedCount(), 100);
        QCOMPARE(page->selectedMessages().mid(0, 100).count(true), 100);
        QCOMPARE(page->selectedMessages().mid(100).count(true), 0);

        // Index 149 is the newest message. The refusal must leave both the count and this tick as
        // they were, and say why in a toast.
        page->setSelected(149, true);
        QCOMPARE(page->selectedCount(), 100);
        QVERIFY(!page->selectedMessages()[149]);
        QCOMPARE(test::toastText(), QStringLiteral("You can only select up to 100 messages"));

        // This brings the count to 99, so the same tick is now accepted and fills the limit again.
        page->setSelected(0, false);
        page->setSelected(149, true);
        QCOMPARE(page->selectedCount(), 100);
        QVERIFY(page->selectedMessages()[149]);

        page->_deselectAllMessages();
        QCOMPARE(page->selectedCount(), 0);
    }

    // Continue turns are never shown nor ticked, but they count in the number of pages.
    void continueTurnsHiddenButCounted()
    {
        QList<Record> messages = numbered(12);
        // White space around the marker does not matter: this still counts as a continue turn,
        // like the bare one in messages[9].
        messages[11]["content"] = "  <Continue the Chat/>\n";
        messages[9]["content"] = "<Continue the Chat/>";
        // Only the key is missing here, which does not make it a continue turn: it stays on the
        // page with an empty text.
        messages[10].erase("content");
        seed(messages);
        auto page = open(5);
        QCOMPARE(page->totalMessages(), 12);
        // The 12 stored messages give 12 / 5 rounded up, 3 pages. The 10 that can be shown would
        // give only 2, so this value proves the hidden ones are counted.
        QCOMPARE(page->maxPage(), 3);
        // The newest five: m8, m9, (continue), a message without content, (continue).
        QCOMPARE(page->displayMessages().size(), 3);
        // The page takes the five newest stored messages, m8 to m12, and then drops the two
        // continue turns. It is not filled up again from older ones.
        QCOMPARE(contents(page->displayMessages()),
                 (QStringList{QStringLiteral("m8"), QStringLiteral("m9"), QString()}));
        QCOMPARE(page->selectedCount(), 3);
        QCOMPARE(page->bottomInfoText(),
                 QStringLiteral("Selected 3/3 messages, click the top right icon to export"));
    }

    // A role without a name and messages without a usable sender give "助手" in either
    // language; the header circle then shows its first character.
    void fallbackRoleName_data() { test::addLanguageRows(); }
    void fallbackRoleName()
    {
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        // Replaces the Mira saved by init() with a role that has no name and an empty avatar.
        saveRole(Record{{"id", "r1"}, {"avatar", ""}});
        QList<Record> messages = numbered(4);
        // Both ways of having no usable sender are set on assistant messages: the word "AI" at
        // index 1 and an empty string at index 3.
        messages[1]["sender"] = "AI";
        messages[3]["sender"] = "";
        seed(messages);
        auto page = open(100);
        QCOMPARE(page->roleName(), QStringLiteral("助手"));
        // The seeded chat has no mask, so the user has no name either and gets this word in both
        // languages.
        QCOMPARE(page->userName(), QStringLiteral("我"));
        QCOMPARE(page->canvas().nameOf(1), QStringLiteral("助手"));
        QCOMPARE(page->canvas().initial(), QStringLiteral("助"));
    }

    // The role's name and avatar come from its config, the user's from the chat's mask; an
    // assistant message with a sender of its own keeps it.
    void namesFromConfigs()
    {
        saveRole(Record{{"id", "r1"}, {"name", "Mira"}, {"avatar", "avatars/mira.png"}});
        QList<Record> messages = numbered(3);
        messages[1]["sender"] = "Guest";
        seed(messages, Record{{"id", "r1"}}, Record{{"id", "k1"}, {"name", "Yan"}});
        auto page = open(100);
        QCOMPARE(page->roleName(), QStringLiteral("Mira"));
        QCOMPARE(page->roleAvatar(), QStringLiteral("rel://avatars/mira.png"));
        QCOMPARE(page->userName(), QStringLiteral("Yan"));
        QCOMPARE(page->canvas().nameOf(0), QStringLiteral("Yan"));
        QCOMPARE(page->canvas().nameOf(1), QStringLiteral("Guest"));
        QCOMPARE(page->canvas().nameOf(2), QStringLiteral("Yan"));
    }

    // The starting background is read and not assumed, since any value from 1 to 14 is accepted.
    // Fourteen steps must pass through the whole ring and end where they began.
    void backgroundCycles()
    {
        seed(numbered(2));
        auto page = open(100);
        const int first = page->backgroundIndex();
        QVERIFY(first >= 1 && first <= 14);
        for (int i = 0; i < 14; ++i) {
            const int before = page->backgroundIndex();
            page->_switchToNextBackground();
            // After 14 comes 1, never 0 or 15; 13 goes to 14 as usual.
            QCOMPARE(page->backgroundIndex(), before == 14 ? 1 : before + 1);
        }
        QCOMPARE(page->backgroundIndex(), first);
    }

    void shareWithoutTicksWarns()
    {
        seed(numbered(3));
        auto page = open(100);
        page->_deselectAllMessages();
        bool captured = false;
        // The hook stands in for the capture, so the flag tells whether _takeScreenshot() got that
        // far. It must stop before, at the warning.
        LongScreenshot::setHookForTests(
            [&captured](SharePreviewCanvas &, QString, LongScreenshot::Alive) -> QCoro::Task<bool> {
                captured = true;
                co_return true;
            });
        test::wait(page->_takeScreenshot());
        QVERIFY(!captured);
        QCOMPARE(test::toastText(), QStringLiteral("Please select at least one message"));
        QVERIFY(!page->isProcessing());
    }

    // A capture that answers nothing: the error, and the controls come back.
    void emptyCaptureFails_data() { test::addLanguageRows(); }
    void emptyCaptureFails()
    {
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        seed(numbered(3));
        auto page = open(100);
        bool hiddenDuringCapture = false;
        LongScreenshot::setHookForTests(
            [&](SharePreviewCanvas &canvas, QString, LongScreenshot::Alive) -> QCoro::Task<bool> {
                // The controls are hidden only while the capture runs, so their state is read here
                // and checked later: QVERIFY leaves by a plain return, which a coroutine cannot
                // contain. isVisibleTo() is used because this page is never shown, and isVisible()
                // would be false in any case.
                hiddenDuringCapture = canvas.captureMode() && page->controlsHidden() &&
                                      !page->shareButton()->isVisibleTo(page.get());
                co_return false;
            });
        test::wait(page->_takeScreenshot());
        QVERIFY(hiddenDuringCapture);
        // The hook answered false, which must end in the error toast, with no share tried and none
        // counted.
        QCOMPARE(test::toastText(), chinese ? QStringLiteral("截图失败") : QStringLiteral("Screenshot failed"));
        QVERIFY(!page->controlsHidden());
        QVERIFY(!page->isProcessing());
        QVERIFY(page->shareButton()->isVisibleTo(page.get()));
        QVERIFY(!page->canvas().captureMode());
        QCOMPARE(m_shared, 0);
        QVERIFY(m_facility->paths.isEmpty());
    }

    // A window resized during a capture leaves the picture's layout as the capture began.
    void resizeDuringCaptureKeepsTheLayout()
    {
        seed(numbered(6));
        auto page = open(100);
        // Qt holds back the resize event of a hidden widget until it is shown, so without this the
        // resize inside the hook would not reach the page.
        page->show();
        QRectF before;
        QRectF during;
        LongScreenshot::setHookForTests(
            [&](SharePreviewCanvas &canvas, QString, LongScreenshot::Alive) -> QCoro::Task<bool> {
                before = canvas.columnRect();
                page->resize(260, 700);
                // Delivers whatever the resize has queued, so the second reading would show a new
                // layout if one were made.
                QCoreApplication::processEvents();
                during = canvas.columnRect();
                co_return false;
            });
        test::wait(page->_takeScreenshot());
        // The column must start wider than 300. Otherwise the last check, below 300 in a window of
        // 260, could pass without the picture having followed the window.
        QVERIFY(before.width() > 300);
        QCOMPARE(during, before);
        // Afterwards the picture follows the window again.
        QTRY_VERIFY(page->canvas().columnRect().width() < 300);
    }

    // The picture is the column at three times its size, decodes, and grows with the ticks.
    void captureSizeAndGrowth()
    {
        // The canvas is used without a page, so the test does the page's part itself: messages
        // with ticks, capture mode, then a layout at a width of 400. The capture depends on that
        // layout, so a change of ticks needs a new one.
        SharePreviewCanvas canvas;
        canvas.setMessages(numbered(3), {true, false, false});
        canvas.setCaptureMode(true);
        canvas.layout(400);
        const QRectF one = canvas.columnRect();
        const QString first = QDir::temp().filePath(QStringLiteral("share-one.png"));
        QVERIFY(test::wait(LongScreenshot::capture(canvas, first, [] { return true; })));
        // The scaled sides are cut to whole pixels, not rounded: a height of 100.5 gives
        // int(301.5) = 301.
        QCOMPARE(pngSize(first), QSize(int(one.width() * 3), int(one.height() * 3)));
        QImageReader reader(first);
        const QImage decoded = reader.read();
        QVERIFY2(!decoded.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(decoded.size(), pngSize(first));

        // A second ticked message must make the picture taller, while the width stays the same
        // because the layout width is again 400.
        canvas.setTicked(1, true);
        canvas.layout(400);
        const QString second = QDir::temp().filePath(QStringLiteral("share-two.png"));
        QVERIFY(test::wait(LongScreenshot::capture(canvas, second, [] { return true; })));
        QVERIFY(pngSize(second).height() > pngSize(first).height());
        QCOMPARE(pngSize(second).width(), pngSize(first).width());
        QVERIFY(!QImageReader(second).read().isNull());
        QFile::remove(first);
        QFile::remove(second);
    }

    // A capture stopped part-way (the page closed) leaves no file behind.
    void stoppedCaptureLeavesNothing()
    {
        SharePreviewCanvas canvas;
        canvas.setMessages(numbered(40), QList<bool>(40, true));
        canvas.setCaptureMode(true);
        canvas.layout(400);
        const QString path = QDir::temp().filePath(QStringLiteral("share-stopped.png"));
        // A file left by an earlier run would make the last check fail, so the path is cleared
        // first.
        QFile::remove(path);
        // The function passed in is how a capture learns whether to go on. Here it says no from
        // the first time it is asked, and the capture must answer false.
        QVERIFY(!test::wait(LongScreenshot::capture(canvas, path, [] { return false; })));
        QVERIFY(!QFile::exists(path));
    }

    // What the share answers decides the toast and whether the share is counted.
    void shareOutcome_data()
    {
        // The status travels as an int in the table and is cast back to ShareFacility::Status in
        // the test.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("counted");
        QTest::addColumn<QString>("toast");
        QTest::newRow("completed") << int(ShareFacility::Status::completed) << 1
                                   << QStringLiteral("Screenshot saved and shared");
        QTest::newRow("dismissed") << int(ShareFacility::Status::dismissed) << 0
                                   << QStringLiteral("Screenshot copied to clipboard");
    }
    void shareOutcome()
    {
        QFETCH(int, status);
        QFETCH(int, counted);
        QFETCH(QString, toast);
        // The answer is set before the screenshot is taken, as the share happens inside
        // _takeScreenshot(). No hook is installed, so a real picture is made and handed over.
        m_facility->fileStatus = ShareFacility::Status(status);
        seed(numbered(4));
        auto page = open(100);
        test::wait(page->_takeScreenshot());
        QCOMPARE(m_shared, counted);
        QCOMPARE(test::toastText(), toast);
        QCOMPARE(m_facility->paths.size(), 1);
        const QString path = m_facility->paths[0];
        QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("vanti_screenshot_")), qPrintable(path));
        QVERIFY(path.endsWith(QStringLiteral(".png")));
        QVERIFY(!QImageReader(path).read().isNull());
        QCOMPARE(m_facility->fileTexts, QStringList{QStringLiteral("Screenshot from Vanti")});
        QCOMPARE(m_facility->fileSubjects, QStringList{QStringLiteral("Vanti screenshot")});
        QVERIFY(!page->controlsHidden());
        // The picture is still on disk after the share, so the test removes it.
        QFile::remove(path);
    }

    // The toast of a screenshot share, as the preview and the moments feed show it: the
    // caller's text only for a share the user completed, the file's place when the share
    // cannot tell.
    void screenshotShareToast_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::newRow("completed")
            << int(ShareResultStatus::success) << QStringLiteral("Pictures shared");
        QTest::newRow("dismissed") << int(ShareResultStatus::dismissed)
                                   << QStringLiteral("Screenshot copied to clipboard");
        // When the outcome is unknown the toast gives the path, with its space unchanged, and not
        // the caller's text.
        QTest::newRow("cannot tell") << int(ShareResultStatus::unavailable)
                                     << QStringLiteral("Screenshot saved: /tmp/shot 1.png");
    }
    void screenshotShareToast()
    {
        QFETCH(int, status);
        QFETCH(QString, toast);
        reportScreenshotShare(ShareResultStatus(status), QStringLiteral("/tmp/shot 1.png"),
                              QStringLiteral("Pictures shared"));
        QCOMPARE(test::toastText(), toast);
    }

    // A file share that fails falls back to the text; a failure of that too is an error.
    void shareFailure()
    {
        // With both ways failing, the page goes through the whole chain: the file, then the text,
        // then the error.
        m_facility->failFiles = true;
        m_facility->failText = true;
        seed(numbered(2));
        auto page = open(100);
        test::wait(page->_takeScreenshot());
        QCOMPARE(m_shared, 0);
        // Only the start is compared, because the reason for the failure follows it.
        QVERIFY2(test::toastText().startsWith(QStringLiteral("Screenshot failed: ")),
                 qPrintable(test::toastText()));
        // The facility records a text even when it then fails, so an entry here shows that the
        // fallback was really tried.
        QVERIFY(!m_facility->texts.isEmpty());
        QVERIFY(!page->isProcessing());
        for (const QString &path : m_facility->paths)
            QFile::remove(path);
    }

    // Closing the page during the capture: no toast, no share, no callback afterwards.
    void closedDuringCapture()
    {
        seed(numbered(3));
        auto page = open(100);
        // The task runs up to its first suspension before it is returned, so the toast of the next
        // line is already up. The task is kept, not waited for, to leave room for closing the page
        // in between.
        auto taking = page->_takeScreenshot();
        QCOMPARE(test::toastText(), QStringLiteral("Generating screenshot, please wait..."));
        page.reset();
        // The coroutine must still come to its end with the page gone. The toast staying the same
        // afterwards shows that nothing newer was reported.
        test::wait(std::move(taking));
        QCOMPARE(test::toastText(), QStringLiteral("Generating screenshot, please wait..."));
        QCOMPARE(m_shared, 0);
        QVERIFY(m_facility->paths.isEmpty());
    }

    // A page closed before its first load ended touches nothing.
    void closedWhileLoading()
    {
        seed(numbered(30));
        // The inputs are filled by hand because open() would wait for the load to end, and the
        // page must be destroyed before that.
        ScreenshotPreviewPage::Inputs inputs;
        inputs.chatId = kChat;
        inputs.pageSize = 10;
        auto page = std::make_unique<ScreenshotPreviewPage>(std::move(inputs));
        page.reset();
        QVERIFY(test::settleWorkers()); // the load it started ends by itself
        QCOMPARE(test::toastText(), QString());
    }

    // The text of the ticked messages of the page shown, with its subject.
    void textShareSelected()
    {
        seed(numbered(3), Record{{"id", "r1"}}, Record{{"id", "k1"}, {"name", "Yan"}});
        auto page = open(100);
        page->setSelected(0, false);
        test::wait(page->_shareAsText(true));
        QCOMPARE(m_facility->texts.size(), 1);
        // The first message was unticked, so the expected text is built from the second and third,
        // m2 and m3.
        QCOMPARE(m_facility->texts[0],
                 SharedConversation::buildText(QStringLiteral("Mira"), QStringLiteral("Yan"),
                                               page->displayMessages().mid(1)));
        // The literal text pins the format itself; a comparison with buildText() alone would still
        // pass if that function changed.
        QVERIFY(m_facility->texts[0].startsWith(
            QStringLiteral("In Vanti and Mira conversation\n\n【Mira】: m2\n\n【Yan】: m3\n\n")));
        QCOMPARE(m_facility->subjects, QStringList{QStringLiteral("Vanti conversation content")});
        QCOMPARE(m_shared, 1);
        QCOMPARE(test::toastText(), QStringLiteral("Conversation content shared"));
        QVERIFY(!page->isProcessing());
    }

    void textShareAll()
    {
        QList<Record> messages = numbered(25);
        messages[24]["content"] = "<Continue the Chat/>";
        seed(messages);
        auto page = open(10);
        // The page shows only the ten newest of the 25, one of them hidden. Finding m1 in the text
        // proves that the whole chat was read and not just that page.
        test::wait(page->_shareAsText(false));
        QCOMPARE(m_facility->texts.size(), 1);
        const QString text = m_facility->texts[0];
        QVERIFY(text.contains(QStringLiteral("【我】: m1\n\n")));
        QVERIFY(text.contains(QStringLiteral("【Mira】: m24\n\n")));
        QVERIFY(!text.contains(QStringLiteral("Continue the Chat")));
        QCOMPARE(m_shared, 1);
    }

    void textShareNothing_data()
    {
        QTest::addColumn<bool>("selectedOnly");
        QTest::addColumn<QString>("warning");
        QTest::newRow("selected") << true << QStringLiteral("Please select at least one message");
        QTest::newRow("all") << false << QStringLiteral("No shareable messages");
    }
    void textShareNothing()
    {
        QFETCH(bool, selectedOnly);
        QFETCH(QString, warning);
        // The chat has one stored message but none to show, so both choices end without a share,
        // each with its own warning.
        seed({Record{{"role", "user"}, {"content", "<Continue the Chat/>"}}});
        auto page = open(100);
        QCOMPARE(page->displayMessages().size(), 0);
        test::wait(page->_shareAsText(selectedOnly));
        QCOMPARE(test::toastText(), warning);
        QVERIFY(m_facility->texts.isEmpty());
        QCOMPARE(m_shared, 0);
        QVERIFY(!page->isProcessing());
    }

    // The route reads what the chat screen would hand over from the stored record, and a
    // completed share counts in "share_count".
    void openedByRoute()
    {
        // A route without a chat id is refused by an exception before there is any page.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ScreenshotPreviewPage::fromRoute({}));
        seed(numbered(2), Record{{"id", "r1"}});
        {
            StorageService storage;
            // The stored record is read back and changed, so the fields seed() wrote are still
            // there when it is saved again.
            Record record = test::wait(storage.getLatestChatRecordById(kChat));
            record["font_size"] = 20;
            // No colour is stored with this flag, and the page is expected to use black then.
            record["use_custom_user_bubble_color"] = true;
            test::wait(storage.saveChatRecord(record));
        }
        // fromRoute() hands over a bare pointer that the caller owns, so it goes into a unique_ptr
        // at once.
        std::unique_ptr<QWidget> widget(ScreenshotPreviewPage::fromRoute(
            {{QStringLiteral("chatId"), kChat}}));
        auto *page = qobject_cast<ScreenshotPreviewPage *>(widget.get());
        QVERIFY(page);
        // This page did not come from open(), so the test waits for its first load itself.
        QTRY_VERIFY_WITH_TIMEOUT(page->isStarted(), vanti::test::kWaitMs);
        QCOMPARE(page->roleName(), QStringLiteral("Mira"));
        QCOMPARE(page->style().fontSize, 20.0);
        QCOMPARE(page->style().userBubbleColor, std::optional<QColor>(QColor(Qt::black)));
        // Only the difference is checked, so the test does not depend on the count it starts from.
        const int before = StorageService().getShareCount();
        test::wait(page->_shareAsText(true));
        QCOMPARE(StorageService().getShareCount(), before + 1);
    }

    // Selected messages are the choice at the start; checking the other radio button is enough to
    // change what selectedOnly() answers.
    void textShareDialogStartsWithSelected()
    {
        TextShareDialog dialog;
        QVERIFY(dialog.selectedOnly());
        dialog.allChoice()->setChecked(true);
        QVERIFY(!dialog.selectedOnly());
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // The messages cover the kinds that are painted differently: a system line, emphasis and a
        // quote, and an assistant message with a sender of its own.
        seed({Record{{"role", "system"}, {"content", "The tavern is quiet tonight."}},
              Record{{"role", "user"}, {"content", "Hello! Is the kitchen still open?"}},
              Record{{"role", "assistant"},
                     {"content", "*wipes the counter* Of course. We have **stew** and fresh bread.\n\n"
                                 "> The house special, they say."}},
              Record{{"role", "user"}, {"content", "Stew, please."}},
              Record{{"role", "assistant"}, {"sender", "Cook"}, {"content", "Coming right up!"}}},
             Record{{"id", "r1"}}, Record{{"id", "k1"}, {"name", "Yan"}});
        auto page = open(100);
        // One message is unticked so that the picture shows both states.
        page->setSelected(0, false);
        page->scrollArea()->verticalScrollBar()->setValue(0);
        // The messages are painted on one canvas: the picture checks its frame and controls.
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("share_preview_") + (chinese ? "zh" : "en"), {});
        QScrollBar *bar = page->scrollArea()->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum()); // the scroll to the newest message
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("share_preview_end_") + (chinese ? "zh" : "en"), {});

        // The dialog is a child of the page but lives on the stack. Being declared after the page,
        // it is destroyed first, so the page does not delete it a second time.
        TextShareDialog dialog(page.get());
        VANTI_VERIFY_PICTURE(&dialog, QStringLiteral("share_text_dialog_") + (chinese ? "zh" : "en"),
                             {dialog.allChoice()->text()});

        // The long screenshot itself, kept beside the page's pictures.
        test::wait(page->_takeScreenshot());
        QCOMPARE(m_facility->paths.size(), 1);
        // This picture is saved only to learn the directory the pictures go to, and is removed
        // again at the end.
        const QString dir = QFileInfo(test::saveScreenshot(page.get(), QStringLiteral("share_tmp")))
                                .absolutePath();
        const QString kept = dir + QStringLiteral("/share_capture_") + (chinese ? "zh" : "en") +
                             QStringLiteral(".png");
        // QFile::rename() does not overwrite, so a picture kept from an earlier run has to go
        // first.
        QFile::remove(kept);
        QVERIFY(QFile::rename(m_facility->paths[0], kept));
        QFile::remove(dir + QStringLiteral("/share_tmp.png"));
    }
};

// The class declares Q_OBJECT in a .cpp file, so its generated .moc must be included after the
// class; without it the test would not link.
VANTI_REGISTER_TEST(TestScreenshotPreviewPage)
#include "tst_screenshotpreviewpage.moc"
