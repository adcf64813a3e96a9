// The moments page: the feed's rows and their order, the time texts and the drawn header
// pictures, likes and the comment input, the menu's pages, and how the page looks.
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/ColumnParts.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/ToastFrame.h"
#include "tests/support/ui/TestPictures.h"
#include "tests/support/ui/TextInk.h"

#include "core/moments/MomentsFeedRules.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsPageState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/ShareFacility.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/moments/CommentActionDialog.h"
#include "ui/moments/ImageSelectorDialog.h"
#include "ui/moments/MomentsFeedModel.h"
#include "ui/moments/MomentsFeedView.h"
#include "ui/moments/MomentsSettingsPage.h"
#include "ui/moments/PictureViewer.h"
#include "ui/stories/ThinkingLogDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QTimeZone>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test;
using MomentsFeedRules::Piece;
using Row = MomentsFeedRules::Row;

namespace momentsfeedtest {

// The opener's store of a changed role, done at once.
QCoro::Task<void> stored()
{
    // This statement makes the function a coroutine, so the returned task exists and is finished
    // without waiting for anything.
    co_return;
}


// Shared by role(), storeMoment() and the calls of releaseInstance(): moments stored here belong
// to the role that open() shows by default.
const QString kRoleId = QStringLiteral("feed-role");

// An empty name leaves the "name" key out instead of storing an empty string, which is how the
// tests get a role without a name.
Record role(const QString &id = kRoleId, const QString &name = QStringLiteral("Mia"))
{
    Record r{{"id", toStd(id)}, {"avatar", ""}};
    if (!name.isEmpty())
        r["name"] = toStd(name);
    return r;
}

// Returns only when the moment is stored. Tests call it before open(), so that the page finds the
// moment when it first loads.
void storeMoment(const QString &id, const QString &content, const QString &timestamp,
                 const QStringList &comments = {}, const QStringList &images = {})
{
    Record moment{{"id", toStd(id)},          {"role_id", toStd(kRoleId)}, {"role_name", "Mia"},
                  {"role_avatar", ""},        {"content", toStd(content)}, {"timestamp", toStd(timestamp)},
                  {"created_at", toStd(timestamp)}, {"comments", Record::array()}, {"images", Record::array()}};
    // Each comment is written as "user: content" and cut at the first ": " only. "ME: a: b" gives
    // the user "ME" and the content "a: b".
    for (const QString &c : comments)
        moment["comments"].push_back(Record{{"user", toStd(c.section(QStringLiteral(": "), 0, 0))},
                                            {"content", toStd(c.section(QStringLiteral(": "), 1, -1))}});
    for (const QString &image : images)
        moment["images"].push_back(toStd(image));
    wait(StorageService().createMoment(moment));
}

void clearMoments()
{
    StorageService storage;
    auto db = wait(storage.dbService().database());
    // Lives until the function returns, so all four deletions run under it.
    const DiskGuard::Allowed preparing("a test's own preparation");
    for (const char *table : {"moments", "moment_images", "moment_likes", "moment_comments"})
        db->exec(std::string("DELETE FROM ") + table);
}

QByteArray pictureBytes(QSize size)
{
    // Declared before the buffer, which writes into it through a pointer and so must not outlive
    // it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scenery(size).save(&buffer, "PNG");
    return bytes;
}

// Turns the rows into one line of words such as "header m0 m1 logo", so a single comparison checks
// the kinds, their order and the index each moment row carries.
QString rowPieces(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &row : rows) {
        switch (row.piece) {
        case Piece::Header: out << QStringLiteral("header"); break;
        case Piece::Empty: out << QStringLiteral("empty"); break;
        case Piece::Spinner: out << QStringLiteral("spinner"); break;
        case Piece::Moment: out << QStringLiteral("m%1").arg(row.moment); break;
        case Piece::LoadMore: out << QStringLiteral("more"); break;
        case Piece::Logo: out << QStringLiteral("logo"); break;
        }
    }
    return out.join(QLatin1Char(' '));
}

} // namespace momentsfeedtest

using namespace momentsfeedtest;

// Each test stores its moments first, opens the page with open(), acts on it through clickOn() or
// the page's own methods, and then compares the page's state, its model and the toast. Most
// results arrive through the event loop, hence the QTRY checks; a plain QVERIFY or QCOMPARE right
// after an action also demands that the effect is immediate. A test that needs the AI calls
// useAiServer() before open().
class TestMomentsFeed : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> m_shell;
    std::unique_ptr<LoopbackServer> m_server; // the AI and the pictures
    std::unique_ptr<CharacterMomentsPage> m_page;
    // Filled by the callback that open() hands to the page: one entry for each changed role the
    // page passes to its opener.
    QList<Record> m_roleChanges;

    // The returned reference holds until the next open() or until m_page is reset. An assignment
    // builds the new page before it destroys the old one, so a test that needs the old page gone
    // first has to reset m_page itself, as screenshots() does.
    CharacterMomentsPage &open(const Record &config = role(), QSize size = QSize(900, 760))
    {
        m_page = std::make_unique<CharacterMomentsPage>(config, [this](Record r) {
            m_roleChanges << r;
            return stored();
        });
        m_page->resize(size);
        m_page->show();
        // Runs the event loop until the page has started up. A timeout is not reported here; the
        // tests' own checks on rows and state then fail.
        [[maybe_unused]] const bool started = QTest::qWaitFor(
            [this] { return m_page->state().isInitialized(); }, vanti::test::kWaitMs);
        return *m_page;
    }

    // The header takes row 0, so a result above 0 tells the tests that the moment is in the feed.
    int rowOf(const QString &momentId) const { return m_page->model()->rowOfMoment(momentId); }

    // The pages opened after this ask the loopback server as their AI.
    void useAiServer()
    {
        // The list holds this one entry, marked active. Its base address ends in /v1, which
        // together with the chat path gives the route that startHeldReply() sets up.
        StorageService().saveApiConfigs({Record{{"id", "api-1"},
                                                {"name", "api-1"},
                                                {"isActive", "true"},
                                                {"apiSpec", "openai"},
                                                {"apiKey", toStd(openAiTestKey())},
                                                {"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                                                {"chatModel", "model-1"}}});
    }

    // The role starts answering a comment on the moment; the AI holds its answer until the
    // server goes, so the typing line stays.
    void startHeldReply(CharacterMomentsPage &page, const QString &momentId)
    {
        // The delay of 600,000 ms is ten minutes, far longer than the test needs the typing line,
        // so the text of this reply is not meant to arrive.
        ScriptedReply held = openAiWhole(QStringLiteral("Thank you!"));
        held.firstByteDelayMs = 600000;
        m_server->route("POST", "/v1/chat/completions", held);
        // Replaces the state's delay with one that ends at once, so the request goes out without a
        // pause.
        page.state().setDelayFunction([](int) -> QCoro::Task<void> { co_return; });
        // Requests made earlier must not count as this one. After three picture requests, for
        // example, the wait below is for a total of four.
        const int asked = int(m_server->requests().size());
        // Runs detached, since awaiting the reply would block the test for as long as the server
        // holds it back.
        runDetached(page.state()._generateAIReply(momentId, QStringLiteral("Beautiful!")), lcUi,
                    QStringLiteral("The test's reply failed:"));
        // Checked without waiting: the reply has to be marked as running before its coroutine
        // first suspends.
        QVERIFY(page.state().isReplying(momentId));
        QVERIFY(m_server->waitForRequests(asked + 1));
    }

    // The held answer ends with its server: the reply fails and the typing line goes.
    void endHeldReply(CharacterMomentsPage &page, const QString &momentId)
    {
        // m_server is null from here on, so neither useAiServer() nor startHeldReply() may follow
        // in the same test; init() makes the next server.
        m_server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!page.state().isReplying(momentId), vanti::test::kWaitMs);
    }

    // Clicks the centre of a part of a moment's row found by scanning for its hit.
    void clickOn(int row, MomentsFeedDelegate::Hit wanted)
    {
        // The same width goes to each hit test, so the parts are looked for where the feed's
        // present width puts them.
        const int width = m_page->feed()->viewport()->width();
        const QModelIndex index = m_page->model()->index(row);
        const QSize size = m_page->delegate()->sizeHint(QStyleOptionViewItem(), index);
        // The scan runs line by line from the top left and stops at the first match, so of several
        // equal parts, such as a moment's pictures, the topmost and leftmost is taken. With steps
        // of 2 down and 4 across, a part at least 2 high and 4 wide cannot be missed.
        for (int y = 0; y < size.height(); y += 2)
            for (int x = 0; x < width; x += 4)
                if (m_page->delegate()->hitTest(index, QPoint(x, y), width).hit == wanted) {
                    // Calls the page directly, with a point relative to the row, instead of
                    // sending mouse events. The row therefore need not be scrolled into view.
                    m_page->activate(row, QPoint(x, y));
                    return;
                }
        // Marks the test as failed but returns from this helper only; the calling test carries on
        // with its next line.
        QFAIL("no such part in the row");
    }

private Q_SLOTS:
    void init()
    {
        resetGlobals();
        m_shell = std::make_unique<ShellFixture>();
        m_server = std::make_unique<LoopbackServer>();
        // The expected toasts and titles are in English unless a test switches the language
        // itself.
        useLanguage(false);
        clearMoments();
        ThinkingLog::clear();
        m_roleChanges.clear();
        ToastUtils::clearSnackBars();
    }
    void cleanup()
    {
        // Dialogs are windows of their own, and a test that stopped halfway may leave one open.
        // The list is a copy, so closing windows does not disturb the loop.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        // The page goes first, before the server it may be asking and the manager of its role.
        m_page.reset();
        m_server.reset();
        MomentsManager::releaseInstance(kRoleId);
        // Runs the deletions queued with deleteLater() now, while the shell fixture still exists,
        // instead of leaving them to the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ChatMetaManager::resetForTests();
        m_shell.reset();
        resetGlobals();
    }

    // ---- Rows ----

    void pieces_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("moments");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<QString>("expected");
        // While loading without moments the feed has both the empty row and the spinner.
        QTest::newRow("starting") << true << 0 << false << "header empty spinner";
        // Loading hides moments that are there, and the "more" row with them, even though hasMore
        // is true.
        QTest::newRow("clearing with moments") << true << 2 << true << "header spinner";
        QTest::newRow("empty after start-up") << false << 0 << false << "header empty";
        QTest::newRow("all loaded") << false << 2 << false << "header m0 m1 logo";
        // The "more" row stands directly before the logo, which is last.
        // loadMoreKeepsTheReadersPlace() finds the button by that.
        QTest::newRow("more to load") << false << 2 << true << "header m0 m1 more logo";
    }
    void pieces()
    {
        QFETCH(bool, loading);
        QFETCH(int, moments);
        QFETCH(bool, hasMore);
        QFETCH(QString, expected);
        QCOMPARE(rowPieces(MomentsFeedRules::rows(loading, moments, hasMore)), expected);
    }

    void timeText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // A time without an offset is taken as local, so the hour shown is the hour stored,
        // whatever zone the test runs in.
        QTest::newRow("local") << "2025-03-07T09:05:00.000" << "03-07 09:05";
        // The expected text is computed with the machine's own zone, so this row holds everywhere:
        // two hours east of UTC it reads "03-07 11:05".
        const QDateTime utc(QDate(2025, 3, 7), QTime(9, 5), QTimeZone::utc());
        QTest::newRow("offset") << "2025-03-07T09:05:00Z" << utc.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
        // A text that is no date is shown as it is, not as an empty time.
        QTest::newRow("no date") << "abc" << "abc";
    }
    void timeText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(MomentsFeedRules::formatMomentTime(stored), shown);
    }

    // The header picture of a role without one is drawn here from its id: never fetched.
    void placeholderPerRole()
    {
        const QImage a = MomentsFeedDelegate::placeholderPicture(QStringLiteral("role-a"), QSize(80, 56));
        const QImage b = MomentsFeedDelegate::placeholderPicture(QStringLiteral("role-b"), QSize(80, 56));
        // The same id must give the same pixels on every call, since QImage compares contents
        // here; otherwise a role's header would change from one drawing to the next.
        QCOMPARE(MomentsFeedDelegate::placeholderPicture(QStringLiteral("role-a"), QSize(80, 56)), a);
        QVERIFY(a != b);
    }

    void title_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << false << "Mia" << "Mia's moments";
        QTest::newRow("zh") << true << "Mia" << "Mia的朋友圈";
        // role() turns the empty name into a missing key, so this row covers a config without any
        // name.
        QTest::newRow("no name") << false << "" << "Unknown role's moments";
    }
    void title()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, name);
        QFETCH(QString, title);
        // Not undone here: init() sets English again before the next test.
        T::setChinese(chinese);
        QCOMPARE(MomentsFeedRules::title(role(kRoleId, name)), title);
    }

    // ---- The page ----

    void feedShowsTheStoredMoments()
    {
        // Stored oldest first, so the newest-first order checked below cannot simply be the order
        // of insertion.
        storeMoment(QStringLiteral("m-old"), QStringLiteral("Older"), QStringLiteral("2025-03-06T08:00:00.000"));
        storeMoment(QStringLiteral("m-new"), QStringLiteral("Newer"), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open();
        QTRY_COMPARE(rowPieces(page.model()->feedRows()), QStringLiteral("header m0 m1 logo"));
        // Row 1 is the first one under the header.
        QCOMPARE(page.model()->index(1).data(MomentsFeedModel::MomentIdRole).toString(), QStringLiteral("m-new"));
        QCOMPARE(page.titleBar()->title(), QStringLiteral("Mia's moments"));
    }

    // A moment of 70,000 characters, or a comment as long, in a feed 420 wide: every screen
    // from the feed's top to its bottom shows text, from the first frame on.
    void longMomentShownInFull_data()
    {
        // One flag picks where the long text goes; the other place gets a short one, so each run
        // tests a single long part.
        QTest::addColumn<bool>("longComment");
        QTest::newRow("moment") << false;
        QTest::newRow("comment") << true;
    }
    void longMomentShownInFull()
    {
        QFETCH(bool, longComment);
        const QString text = longMessage();
        // The prefix "ME: " is what storeMoment() splits off as the comment's user; only the rest
        // is the content.
        storeMoment(QStringLiteral("m-long"), longComment ? QStringLiteral("At the sea") : text,
                    QStringLiteral("2025-03-07T09:05:00.000"),
                    {QStringLiteral("ME: ") + (longComment ? text : QStringLiteral("Lovely"))});
        CharacterMomentsPage &page = open(role(), QSize(420, 800));
        QTRY_VERIFY(rowOf(QStringLiteral("m-long")) > 0);
        MomentsFeedView *feed = page.feed();
        // Waits until the scroll range exceeds 10,000 pixels, a sign that the long text has been
        // laid out, before scrolling starts.
        QTRY_VERIFY(feed->verticalScrollBar()->maximum() > 10000);
        // An empty result means that no blank screen was met; otherwise the text says what was
        // wrong and becomes the failure message.
        const QString blank = blankWhileScrolling(*feed, QStringLiteral("moments"));
        QVERIFY2(blank.isEmpty(), qPrintable(blank));
    }

    // A moment of a megabyte scrolled through: the feed builds the parts of its text in view
    // (and near it) and no others, also after its width changed.
    void longMomentBuildsOnlyNearView()
    {
        storeMoment(QStringLiteral("m-long"), longMessage(1024 * 1024),
                    QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open(role(), QSize(420, 800));
        QTRY_VERIFY(rowOf(QStringLiteral("m-long")) > 0);
        // Reports like blankWhileScrolling(): empty when all went well, else a description for the
        // failure message.
        const QString fault = scrollThroughBuildingOnlyNearView(*page.feed(), QStringLiteral("moments"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // After "load more" the first new moment must stand exactly where the button was, so that the
    // reader goes on reading without scrolling.
    void loadMoreKeepsTheReadersPlace()
    {
        // More than two pages: the feed is long enough to be laid out in several batches.
        const int total = MomentsManager::kPageSize * 2 + 5;
        // Each moment is a minute older than the one before, so lm-00 is the newest and a moment's
        // number is also its place in the feed. The two-digit padding is repeated below where the
        // ids are looked up.
        for (int i = 0; i < total; ++i)
            storeMoment(QStringLiteral("lm-%1").arg(i, 2, 10, QLatin1Char('0')),
                        QStringLiteral("Post %1: a note about an old map found in the archive.").arg(i),
                        QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC)
                            .addSecs(-60 * i)
                            .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        CharacterMomentsPage &page = open();
        MomentsFeedView *feed = page.feed();
        // One turn for each press of the button. With a page size of 10 there would be 25 moments
        // and two turns: from 10 to 20, then from 20 to 25.
        for (int loaded = MomentsManager::kPageSize; loaded < total; loaded += MomentsManager::kPageSize) {
            QTRY_COMPARE(int(page.state().moments().size()), loaded);
            // The reader scrolls down to the button.
            const int moreRow = page.model()->rowCount() - 2;
            QCOMPARE(page.model()->feedRows().at(moreRow).piece, Piece::LoadMore);
            // The view lays out its rows in batches, so the button's rectangle stays invalid until
            // its batch is done. Scrolling to it earlier would have no position to go to.
            QTRY_VERIFY(feed->visualRect(page.model()->index(moreRow)).isValid());
            feed->scrollTo(page.model()->index(moreRow), QAbstractItemView::PositionAtBottom);
            // Taken before the press, in viewport coordinates, so it stands for the place on the
            // screen and not in the content.
            const int buttonTop = feed->visualRect(page.model()->index(moreRow)).top();
            // Makes sure the feed really is scrolled; from the very top, keeping the place would
            // prove little.
            QVERIFY(feed->verticalScrollBar()->value() > 0);
            clickOn(moreRow, MomentsFeedDelegate::Hit::LoadMore);
            // The last page is a short one, so the count is capped at the total.
            const int next = std::min(loaded + MomentsManager::kPageSize, total);
            QTRY_COMPARE(int(page.state().moments().size()), next);
            // Places count from 0, so with 10 moments loaded the first new one is lm-10.
            const QString firstNew = QStringLiteral("lm-%1").arg(loaded, 2, 10, QLatin1Char('0'));
            QTRY_VERIFY(feed->visualRect(page.model()->index(rowOf(firstNew))).isValid());
            // Equal only if the scroll position survived the insertion of the new rows. A jump to
            // the top or the end would move this moment elsewhere.
            QCOMPARE(feed->visualRect(page.model()->index(rowOf(firstNew))).top(), buttonTop);
        }
    }

    // The same part of the row likes and then unlikes: the second click has to take the user's
    // name out again.
    void likeTwice()
    {
        storeMoment(QStringLiteral("m1"), QStringLiteral("At the sea"), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open();
        QTRY_VERIFY(rowOf(QStringLiteral("m1")) > 0);
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Like);
        QTRY_COMPARE(toastText(), QStringLiteral("Like success"));
        QTRY_VERIFY(json::getBool(page.state().moments().first(), "isLiked"));
        // The list of likes holds the user's feed name and nothing else, so one click adds exactly
        // one entry.
        QCOMPARE(json::getStringList(page.state().moments().first(), "likes"), QStringList{MomentsManager::userFeedName()});
        // Takes the first toast away, so the next one is read on its own.
        ToastUtils::clearSnackBars();
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Like);
        QTRY_COMPARE(toastText(), QStringLiteral("Like canceled"));
        QTRY_VERIFY(json::getStringList(page.state().moments().first(), "likes").isEmpty());
    }

    // Opening a second moment's input closes the first; what was typed there comes back.
    void oneCommentInputAtATime()
    {
        storeMoment(QStringLiteral("m1"), QStringLiteral("One"), QStringLiteral("2025-03-06T09:05:00.000"));
        storeMoment(QStringLiteral("m2"), QStringLiteral("Two"), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open();
        QTRY_VERIFY(rowOf(QStringLiteral("m1")) > 0);
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Comment);
        QVERIFY(page.commentInput()->isVisible());
        QCOMPARE(page.commentField()->placeholderText(), QStringLiteral("Write comment..."));
        // Never sent: the text is left in the field as a draft when the other moment's input
        // opens.
        page.commentField()->setPlainText(QStringLiteral("draft one"));
        clickOn(rowOf(QStringLiteral("m2")), MomentsFeedDelegate::Hit::Comment);
        QCOMPARE(page.state().commentingMomentId(), std::optional<QString>(QStringLiteral("m2")));
        // The second moment has no draft yet, so the field must not carry over the text of the
        // first.
        QVERIFY(page.commentField()->toPlainText().isEmpty());
        // The input sits in the second moment's row.
        QVERIFY(page.rowRect(rowOf(QStringLiteral("m2"))).contains(page.commentInput()->geometry()));
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Comment);
        QCOMPARE(page.commentField()->toPlainText(), QStringLiteral("draft one"));
        // Pressing the comment part of the moment whose input is already open closes it.
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Comment);
        QVERIFY(!page.commentInput()->isVisible());
    }

    // ---- Comments and edits ----

    void regenerateOnlyOnTheRolesComments_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("roleName");
        QTest::addColumn<bool>("offered");
        QTest::newRow("the role's") << "Mia" << "Mia" << true;
        QTest::newRow("the user's") << "ME" << "Mia" << false;
        // A comment by anyone other than the role gets no regenerate button, even if that person
        // is not the user either.
        QTest::newRow("another name") << "Bo" << "Mia" << false;
        // A role without a name signs its comments as "Role", so that word has to be recognised as
        // the role here.
        QTest::newRow("role without a name") << "Role" << "" << true;
    }
    void regenerateOnlyOnTheRolesComments()
    {
        QFETCH(QString, user);
        QFETCH(QString, roleName);
        QFETCH(bool, offered);
        // Empty actions are enough, as nothing is clicked; only the buttons' existence is tested.
        CommentActionDialog dialog(Record{{"id", 7}, {"user", toStd(user)}, {"content", "Hi"}}, roleName, {});
        // When regenerating is not offered the accessor gives null, so callers have to check it
        // before use.
        QCOMPARE(dialog.regenerateButton() != nullptr, offered);
        QVERIFY(dialog.editButton() && dialog.deleteButton());
    }

    // The warning of an empty comment shows on the dialog, which stays open; "no change" on
    // the feed's window, as the dialog closes (a toast on the closing dialog would go with it).
    void commentEditRules()
    {
        // Records every call of the save action. Both attempts below are turned down, so it has to
        // stay empty to the end.
        QList<QPair<qint64, QString>> saved;
        CommentActionDialog::Actions actions;
        actions.saveEdit = [&saved](qint64 id, const QString &text) { saved << qMakePair(id, text); };
        test::ToastFrame frame;
        // The last argument is the window that takes over the toast when the dialog closes.
        CommentActionDialog dialog(Record{{"id", 7}, {"user", "ME"}, {"content", "Nice"}}, QStringLiteral("Mia"),
                                   actions, frame.window());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.editButton()->click();
        QVERIFY(dialog.isEditing());
        // Blanks alone count as empty, so this is refused although the field is not.
        dialog.editor()->setText(QStringLiteral("   "));
        dialog.saveButton()->click();
        QCOMPARE(toastText(), QStringLiteral("Comment content cannot be empty"));
        QVERIFY(dialog.isVisible());
        QVERIFY(frame.shownLayer());
        QCOMPARE(frame.shownLayer()->window(), &dialog);
        dialog.cancelEditButton()->click();
        QVERIFY(!dialog.isEditing());
        // Cancelling throws the typed text away and brings the stored comment back.
        QCOMPARE(dialog.editor()->text(), QStringLiteral("Nice"));
        dialog.editButton()->click();
        // Blanks around the text do not make a change: " Nice " trimmed equals the stored "Nice",
        // so nothing is saved and the dialog closes.
        dialog.editor()->setText(QStringLiteral(" Nice "));
        dialog.saveButton()->click();
        QCOMPARE(toastText(), QStringLiteral("Comment content no change"));
        QVERIFY(!dialog.isVisible());
        QVERIFY(saved.isEmpty());
        // Asked for again, because this toast belongs on the frame's window and no longer on the
        // dialog, which is hidden by now.
        ToastOverlay *shown = frame.shownLayer();
        QVERIFY(shown);
        QCOMPARE(shown->window(), frame.window());
        QVERIFY(shown->isVisible());
    }

    // A dialog opened on a comment acts on that comment by its row id: when it was deleted
    // meanwhile, the user is told and nothing else changes.
    void commentGoneUnderAnOpenDialog()
    {
        storeMoment(QStringLiteral("m1"), QStringLiteral("At the sea"), QStringLiteral("2025-03-07T09:05:00.000"),
                    {QStringLiteral("ME: first"), QStringLiteral("Mia: second")});
        CharacterMomentsPage &page = open();
        QTRY_COMPARE(page.state().moments().size(), 1);
        // Both dialogs are opened while "first" is at index 0. Once it is deleted, "second" moves
        // to that index, so a save that went by position would overwrite the wrong comment.
        CommentActionDialog *first = page._showCommentActions(QStringLiteral("m1"), 0);
        CommentActionDialog *again = page._showCommentActions(QStringLiteral("m1"), 0);
        QVERIFY(first && again);
        QVERIFY(!first->regenerateButton());
        first->deleteButton()->click();
        QTRY_COMPARE(toastText(), QStringLiteral("Comment deleted success"));
        // Waits until the deletion has reached the page's state before the second dialog saves.
        QTRY_COMPARE(page.state().moments().first()["comments"].size(), size_t(1));
        again->startEditing();
        again->editor()->setText(QStringLiteral("changed"));
        again->saveEdit();
        QTRY_COMPARE(toastText(), QStringLiteral("Comment does not exist"));
        // The remaining comment kept its text, so the late save touched nothing.
        QCOMPARE(json::getString(page.state().moments().first()["comments"][0], "content"), QStringLiteral("second"));
    }

    void momentEditAndDelete()
    {
        storeMoment(QStringLiteral("m1"), QStringLiteral("At the sea"), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open();
        QTRY_COMPARE(page.state().moments().size(), 1);
        // An empty edit warns and the editor still closes.
        page._editMoment(QStringLiteral("m1"));
        auto *editor = page.findChild<QDialog *>(QStringLiteral("momentEditor"));
        QVERIFY(editor);
        editor->findChild<QPlainTextEdit *>(QStringLiteral("momentEditField"))->setPlainText(QStringLiteral("  "));
        editor->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
        // The toast and the closing come through the event loop, as does the removal of the
        // editor, which the next line waits for by its object name.
        QTRY_COMPARE(toastText(), QStringLiteral("Please enter moment content..."));
        QTRY_VERIFY(!page.findChild<QDialog *>(QStringLiteral("momentEditor")));
        QCOMPARE(json::getString(page.state().moments().first(), "content"), QStringLiteral("At the sea"));

        page._confirmDeleteMoment(QStringLiteral("m1"));
        auto *box = page.findChild<QMessageBox *>(QStringLiteral("deleteMomentConfirm"));
        QVERIFY(box);
        box->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QCOMPARE(page.state().moments().size(), 1);
        // Waits until the cancelled box is really gone; otherwise the search for the second box
        // could find the first one again.
        QTRY_VERIFY(!page.findChild<QMessageBox *>(QStringLiteral("deleteMomentConfirm")));
        page._confirmDeleteMoment(QStringLiteral("m1"));
        box = page.findChild<QMessageBox *>(QStringLiteral("deleteMomentConfirm"));
        QVERIFY(box);
        box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        QTRY_VERIFY(page.state().moments().isEmpty());
        QCOMPARE(toastText(), QStringLiteral("Moment deleted success"));
    }

    // ---- Picture editors ----

    void headerChoiceReachesTheOpener()
    {
        CharacterMomentsPage &page = open();
        ImageSelectorDialog *selector = page._editHeaderImage();
        QVERIFY(selector);
        selector->findChild<QLineEdit *>(QStringLiteral("urlField"))->setText(QStringLiteral("http://127.0.0.1:9/h.jpg"));
        selector->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        // The change travels through the callback given to the page in open(), exactly once.
        QTRY_COMPARE(m_roleChanges.size(), 1);
        QCOMPARE(json::getString(m_roleChanges.first(), "headerImage"), QStringLiteral("http://127.0.0.1:9/h.jpg"));
        // The page's own copy of the role has to follow too, not only the one handed to the
        // opener.
        QCOMPARE(json::getString(page.state().currentRoleConfig(), "headerImage"), QStringLiteral("http://127.0.0.1:9/h.jpg"));
    }

    // The viewer's "Edit image" opens the moment's picture editor; its choice replaces all the
    // moment's pictures.
    void pictureChoiceReplacesAllPictures()
    {
        storeMoment(QStringLiteral("m1"), QStringLiteral("Three views"), QStringLiteral("2025-03-07T09:05:00.000"), {},
                    {QStringLiteral("http://127.0.0.1:9/1.jpg"), QStringLiteral("http://127.0.0.1:9/2.jpg"),
                     QStringLiteral("http://127.0.0.1:9/3.jpg")});
        CharacterMomentsPage &page = open();
        QTRY_VERIFY(rowOf(QStringLiteral("m1")) > 0);
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Picture);
        PictureViewer *viewer = nullptr;
        // The viewer is looked for among the application's windows, not among the page's children.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<PictureViewer *>(w))
                viewer = found;
        QVERIFY(viewer);
        // Raises the viewer's signal directly, so the test does not depend on where its button is.
        Q_EMIT viewer->editRequested();
        ImageSelectorDialog *selector = nullptr;
        // The lambda is called within the macro's expression, which is evaluated again on every
        // try, so the search repeats until a visible selector turns up.
        QTRY_VERIFY([&selector] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<ImageSelectorDialog *>(w); found && found->isVisible())
                    selector = found;
            return selector != nullptr;
        }());
        // The editor starts with the first of the three addresses; clickOn() had taken the first
        // picture it met.
        QCOMPARE(selector->findChild<QLineEdit *>(QStringLiteral("urlField"))->text(), QStringLiteral("http://127.0.0.1:9/1.jpg"));
        selector->findChild<QLineEdit *>(QStringLiteral("urlField"))->setText(QStringLiteral("http://127.0.0.1:9/new.jpg"));
        selector->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        // One address in place of three: the choice is neither added to the list nor put in the
        // first place alone.
        QTRY_COMPARE(json::getStringList(page.state().moments().first(), "images"),
                     QStringList{QStringLiteral("http://127.0.0.1:9/new.jpg")});
        viewer->close();
    }

    // ---- Spinners ----

    // A spinner turns while it shows: the feed repaints for it, and no longer once none is on
    // screen (start-up over, the reply written, the page hidden).
    void spinnersTurnOnlyWhileShown()
    {
        // Has to come before open(), as only pages opened afterwards use this configuration.
        useAiServer();
        storeMoment(QStringLiteral("m1"), QStringLiteral("At the sea"), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open();
        QTRY_VERIFY(rowOf(QStringLiteral("m1")) > 0);
        // A frame without a spinner: no timer runs.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Paints at once rather than with the next event, so the check below follows a complete
        // frame without a spinner.
        page.feed()->viewport()->repaint();
        QVERIFY(!page.spinnersTurning());
        startHeldReply(page, QStringLiteral("m1"));
        QTRY_VERIFY(page.spinnersTurning());
        // The typing line's spinner moves from one frame to the next.
        const QRect row = page.rowRect(rowOf(QStringLiteral("m1")));
        // Only this moment's row is grabbed, so a change elsewhere in the feed cannot pass for a
        // turning spinner.
        const QImage first = page.feed()->viewport()->grab(row).toImage();
        QTRY_VERIFY(page.feed()->viewport()->grab(row).toImage() != first);
        page.hide();
        // Must hold at once, without waiting: hiding the page itself stops the timer, although the
        // reply is still running.
        QVERIFY(!page.spinnersTurning());
        page.show();
        // The reply is still held, so its spinner has to start again when the page is back.
        QTRY_VERIFY(page.spinnersTurning());
        endHeldReply(page, QStringLiteral("m1"));
        QTRY_VERIFY(!page.spinnersTurning());
    }

    // ---- Screenshot share ----

    void sharePressedTwiceSharesOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inFileName");
        QTest::newRow("plain") << "Mia" << "vanti_moments_Mia_";
        // A slash in the name would make a directory of the file's first part, so it becomes an
        // underscore: "a/b" gives "a_b".
        QTest::newRow("a separator") << "a/b" << "vanti_moments_a_b_";
    }
    void sharePressedTwiceSharesOnce()
    {
        QFETCH(QString, name);
        QFETCH(QString, inFileName);
        auto share = std::make_shared<RecordingShareFacility>();
        // Takes the place of the real sharing, so the test can read the files, texts and subjects
        // handed over. It is removed at the end of the test.
        ShareFacility::install(share);
        storeMoment(QStringLiteral("m1"), QStringLiteral("At the sea"), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open(role(kRoleId, name));
        QTRY_COMPARE(page.state().moments().size(), 1);
        // Starts the first share and returns while it is still running, so the busy look can be
        // checked right after it.
        page.shareButton()->click();
        // While it runs the button is busy: disabled, a spinner in place of its icon.
        auto *spinner = page.shareButton()->findChild<QWidget *>(QStringLiteral("actionBusySpinner"));
        QVERIFY(spinner && spinner->isVisible());
        QVERIFY(!page.shareButton()->isEnabled());
        QVERIFY(page.shareButton()->icon().isNull());
        // A second press while it runs (the flag guards also where the button cannot).
        wait(page._shareScreenshot());
        QTRY_VERIFY(!page.state().isSharing());
        QVERIFY(page.shareButton()->isEnabled());
        QVERIFY(!spinner->isVisible());
        QVERIFY(!page.shareButton()->icon().isNull());
        QCOMPARE(share->paths.size(), 1);
        const QFileInfo file(share->paths.first());
        // Both sides are made absolute, so a different spelling of the temporary directory does
        // not matter.
        QCOMPARE(file.absolutePath(), QFileInfo(AppPaths::temporaryDir()).absoluteFilePath());
        QVERIFY(file.fileName().startsWith(inFileName));
        // The text keeps the name as it is, slash included; only the file name is changed.
        QCOMPARE(share->fileTexts.first(), QStringLiteral("Screenshot from Vanti: ") + name);
        QCOMPARE(share->fileSubjects.first(), QStringLiteral("Vanti screenshot"));
        QCOMPARE(toastText(), QStringLiteral("Moments screenshot saved and shared"));
        // Held to the end of the test, so reading the picture back happens under it.
        const DiskGuard::Allowed checking("the test's check of the written picture");
        QImageReader reader(file.absoluteFilePath());
        const QImage picture = reader.read();
        QVERIFY2(!picture.isNull(), qPrintable(reader.errorString()));
        // The picture is drawn at three times the size, and its height is that of the whole feed,
        // not of the part in view. A viewport 400 wide with a feed 1000 high would give 1200 by
        // 3000.
        QCOMPARE(picture.width(), page.feed()->viewport()->width() * 3);
        QCOMPARE(picture.height(), page.feedHeight() * 3);
        ShareFacility::install(nullptr);
    }

    void dismissedShareIsNotReportedAsShared()
    {
        auto share = std::make_shared<RecordingShareFacility>();
        // The sharing itself answers, but says that the user dismissed it. The toast must then
        // speak of the clipboard and not claim a share.
        share->fileStatus = ShareFacility::Status::dismissed;
        ShareFacility::install(share);
        CharacterMomentsPage &page = open();
        // No moments are stored here: an empty feed can be shared too, once loading is over.
        QTRY_VERIFY(!page.state().isLoading());
        wait(page._shareScreenshot());
        QCOMPARE(toastText(), QStringLiteral("Screenshot copied to clipboard"));
        ShareFacility::install(nullptr);
    }

    void settingsEntryHandsOverTheRole()
    {
        // The settings open as a page on the navigator, so one has to exist, with a page at its
        // bottom, before the menu entry is used.
        AppNavigator navigator;
        navigator.push(new QWidget);
        CharacterMomentsPage &page = open();
        auto *settings = qobject_cast<MomentsSettingsPage *>(page.openMenuEntry(QStringLiteral("settings")));
        QVERIFY(settings);
        QCOMPARE(navigator.top(), settings);
        settings->recordsSlider()->plusButton()->click();
        // One press of plus adds 5, so 30 would become 35. The state still has the old number
        // here, because the slider changes nothing until it is saved.
        const int expected = page.state().settings().maxChatRecords + 5;
        settings->saveButton()->click();
        QTRY_COMPARE(page.state().settings().maxChatRecords, expected);
    }

    void thinkingLogCopiesNothingWhenEmpty()
    {
        CharacterMomentsPage &page = open();
        // Cleared after the page is open, so that nothing logged during its start is counted.
        ThinkingLog::clear();
        // A marker: if copying an empty log wrote to the clipboard at all, even an empty text,
        // this would be gone.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        auto *dialog = qobject_cast<ThinkingLogDialog *>(page.openMenuEntry(QStringLiteral("thinking_log")));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Moments logs"));
        // Fills the dialog anew from the log, so the count below is current.
        dialog->rebuild();
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("0 logs"));
        dialog->copyAll();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        QCOMPARE(toastText(), QStringLiteral("No thinking logs to copy"));
    }

    // ---- Look ----

    void screenshots_data() { addLanguageRows(); }
    // Takes the pictures in one fixed order: the empty feed, the filled feed with a running reply
    // and an open input, its end, the comment dialog and the log. The language is part of each
    // name, so the two rows do not overwrite each other.
    void screenshots()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        {
            CharacterMomentsPage &empty = open();
            QTRY_VERIFY(!empty.state().isLoading());
            QVERIFY(!saveScreenshot(&empty, QStringLiteral("moments_feed_empty_") + lang).isEmpty());
            // Page and manager both go, so the next open() starts afresh and loads the moments
            // stored below.
            m_page.reset();
            MomentsManager::releaseInstance(kRoleId);
        }
        QStringList pictures;
        // Three pictures of different widths, 320, 360 and 400, each served under its own path, so
        // the grid has to deal with unequal shapes.
        for (int i = 0; i < 3; ++i) {
            const QByteArray path = "/img/" + QByteArray::number(i) + ".png";
            m_server->route("GET", path, ScriptedReply::text(pictureBytes(QSize(320 + 40 * i, 240)), 200, "image/png"));
            pictures << m_server->url(QString::fromLatin1(path));
        }
        useAiServer();
        // The user's comment is at index 0 and the role's at index 1; the comment dialog below is
        // opened on the latter.
        storeMoment(QStringLiteral("m1"), QStringLiteral("Watched the **sunset** by the sea today. The waves were loud."),
                    QStringLiteral("2025-03-06T19:40:00.000"),
                    {MomentsManager::userFeedName() + QStringLiteral(": Beautiful!"), QStringLiteral("Mia: Thank you, come next time.")},
                    pictures);
        storeMoment(QStringLiteral("m2"), QStringLiteral("Tea and a book, a quiet morning."), QStringLiteral("2025-03-07T09:05:00.000"));
        CharacterMomentsPage &page = open();
        QTRY_VERIFY(rowOf(QStringLiteral("m1")) > 0);
        page.grab(); // drawing the grid starts its pictures' loads
        // Waits for every picture to be in the cache, since a screenshot taken earlier could show
        // gaps in the grid.
        for (const QString &picture : pictures)
            QTRY_VERIFY(NetworkImageLoader::cached(picture).has_value());
        // Leaves the typing line under m2, so that it is in the pictures.
        startHeldReply(page, QStringLiteral("m2"));
        clickOn(rowOf(QStringLiteral("m2")), MomentsFeedDelegate::Hit::Like);
        // m2 is the newer moment and therefore the first in the list.
        QTRY_VERIFY(json::getBool(page.state().moments().first(), "isLiked"));
        clickOn(rowOf(QStringLiteral("m1")), MomentsFeedDelegate::Hit::Comment);
        page.commentField()->setPlainText(QStringLiteral("See you there"));
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_feed_") + lang).isEmpty());
        // Scrolls to the very end for the second picture, which shows the bottom of the feed.
        page.feed()->verticalScrollBar()->setValue(page.feed()->verticalScrollBar()->maximum());
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_feed_end_") + lang).isEmpty());
        // The role's own comment, so the dialog is shown with its regenerate button.
        CommentActionDialog *comment = page._showCommentActions(QStringLiteral("m1"), 1);
        QVERIFY(comment);
        QVERIFY(!saveScreenshot(comment, QStringLiteral("moments_comment_dialog_") + lang).isEmpty());
        comment->reject();
        // One entry, so the log dialog is not pictured empty.
        ThinkingLog::log(QStringLiteral("Start generating moments"));
        auto *dialog = qobject_cast<QWidget *>(page.openMenuEntry(QStringLiteral("thinking_log")));
        QVERIFY(dialog);
        QVERIFY(!saveScreenshot(dialog, QStringLiteral("moments_thinking_log_") + lang).isEmpty());
        dialog->close();
        // Ends the detached reply while the page is still there, instead of leaving it to
        // cleanup().
        endHeldReply(page, QStringLiteral("m2"));
    }
};

VANTI_REGISTER_TEST(TestMomentsFeed)
#include "tst_momentsfeed.moc"
