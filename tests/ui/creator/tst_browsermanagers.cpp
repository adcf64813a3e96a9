// The image browser's bookmark and history managers driven as a user would: the add and edit
// dialogs with their page-owned fields, delete, drag reorder, import, the history's day groups,
// search and deletes, and what each page hands back when it closes.
#include "tests/ui/creator/CreatorTestSupport.h"

#include "core/creator/BrowserLists.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/creator/BrowserEntryList.h"
#include "ui/creator/BrowserManagers.h"
#include "ui/creator/CreatorPages.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;
using vanti::test::toastText;

namespace {

// Records come out in the order given and share one timestamp, so a test that needs different
// times changes a record afterwards, as editKeepsPlaceAndTime does. The default of 1 is for tests
// that don't look at the time; history tests that rely on day groups pass a real time instead.
QList<Record> entries(const QList<std::pair<QString, QString>> &urlAndTitle, qint64 timestamp = 1)
{
    QList<Record> list;
    for (const auto &[url, title] : urlAndTitle)
        list << BrowserLists::entry(url, title, timestamp);
    return list;
}

// Result i belongs to record i, so one comparison of two string lists checks both which records
// are there and their order.
QStringList field(const QList<Record> &list, const char *key)
{
    QStringList out;
    for (const Record &r : list)
        out << json::getString(r, key);
    return out;
}

// Built in local time. The hour defaults to noon, so a row that gives just a date sits well away
// from midnight on either side.
QDateTime at(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

} // namespace

// Each test, and each data row, runs between init() and cleanup(). A test builds its page through
// bookmarks() or history(), works it with the static helpers, then compares three things: the
// page's own list, what the page reported into m_changes, and the toast.
class TestBrowserManagers : public QObject
{
    Q_OBJECT

    std::unique_ptr<CreatorFixture> m_fixture;
    // The window that holds the page under test. show() replaces it, so treat a page pointer from
    // an earlier show() as gone once a new page is opened.
    std::unique_ptr<AppNavigator> m_navigator;
    QList<QList<Record>> m_changes; // every list handed back, in order

    // Each report is appended as a copy, so m_changes.size() counts the reports and last() is the
    // latest state. The callback holds this, which is fine because the test object outlives the
    // pages it creates.
    BrowserListChanged recorder()
    {
        return [this](const QList<Record> &list) { m_changes << list; };
    }

    // Puts an empty widget under the page so that there is something to go back to. Waiting for
    // exposure matters because the tests click at rectangles the view computes from its layout. If
    // the window isn't exposed in time the result is null, which a test has to check before using
    // the page.
    template <typename Page> Page *show(Page *page)
    {
        m_navigator = std::make_unique<AppNavigator>();
        m_navigator->resize(480, 720);
        m_navigator->push(new QWidget);
        m_navigator->push(page);
        m_navigator->show();
        return QTest::qWaitForWindowExposed(m_navigator.get()) ? page : nullptr;
    }
    BookmarkManager *bookmarks(QList<Record> list)
    {
        return show(new BookmarkManager(std::move(list), recorder()));
    }
    HistoryManager *history(QList<Record> list)
    {
        return show(new HistoryManager(std::move(list), recorder()));
    }

    // Looked up afresh on each call, and hidden dialogs don't count, so a test can wait for the
    // dialog to close with QTRY_VERIFY(!dialog()). Adding and editing both use a dialog of this
    // object name.
    static QDialog *dialog() { return openDialog<QDialog>(QStringLiteral("bookmarkDialog")); }
    // Replaces both texts the way a user does: select what is there and type over it. The dialog
    // must be open, as neither d nor the two fields are checked for null.
    static void type(QDialog *d, const QString &title, const QString &url)
    {
        auto *t = d->findChild<QLineEdit *>(QStringLiteral("titleField"));
        auto *u = d->findChild<QLineEdit *>(QStringLiteral("urlField"));
        t->selectAll();
        QTest::keyClicks(t, title);
        // Typing an empty string sends no keys, so the selected old text would stay; it has to be
        // cleared explicitly. The address below is treated the same way.
        if (title.isEmpty())
            t->clear();
        u->selectAll();
        QTest::keyClicks(u, url);
        if (url.isEmpty())
            u->clear();
    }
    static QString shown(QDialog *d, const char *name)
    {
        return d->findChild<QLineEdit *>(QString::fromLatin1(name))->text();
    }
    // A failed QVERIFY in a helper returns from the helper and not from the test, so the test is
    // marked as failed but runs on. The same goes for clickCard() and confirm().
    static void press(QDialog *d, const char *button)
    {
        auto *b = d->findChild<QPushButton *>(QString::fromLatin1(button));
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The row counts what the list shows, day headers included: in the history row 0 is a header
    // and the first record is row 1, while bookmarks start at row 0. The rectangle is in viewport
    // coordinates, so the click goes to the viewport.
    static void clickCard(BrowserEntryView *view, int row, BrowserEntryView::Button button)
    {
        const QRect rect = view->buttonRect(row, button);
        QVERIFY(!rect.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Waits for the question to appear, keeping the box found by the last try, then clicks its
    // confirm button. Callers compare the page's list as soon as this returns, so the page has to
    // act on the answer within the click.
    static void confirm(const char *name)
    {
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openDialog<QMessageBox>(QString::fromLatin1(name))));
        auto *ok = box->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        QVERIFY(ok);
        ok->click();
    }
    static QStringList headers(HistoryManager *page)
    {
        QStringList out;
        for (const auto &group : page->_groupHistoryByDate())
            out << group.first;
        return out;
    }

private Q_SLOTS:
    // Runs once, before the first init(). results() later opens both managers by route name.
    void initTestCase() { installCreatorPages(); }
    // The clock stands still at 9:05 on 7 March 2026, which lets add() expect an exact timestamp
    // and the text "Added at 3/7 9:05". m_changes belongs to the test object, so without the
    // clear() reports would carry over from one test to the next.
    void init()
    {
        m_fixture = std::make_unique<CreatorFixture>();
        Clock::setFixed(at(2026, 3, 7, 9, 5));
        m_changes.clear();
    }
    // The window goes before the fixture, so that no page is still around when the fixture's
    // preferences and shared state go. Clock and language are global and would otherwise leak into
    // the next test.
    void cleanup()
    {
        m_navigator.reset();
        m_fixture.reset();
        Clock::reset();
        T::setChinese(false);
    }

    void add_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("storedTitle"); // empty: refused
        QTest::addColumn<QString>("storedUrl");
        QTest::newRow("trimmed") << " a " << " x.com " << "a" << "https://x.com";
        QTest::newRow("no scheme") << "Ex" << "Example.com" << "Ex" << "https://Example.com";
        QTest::newRow("capital scheme") << "H" << "HTTP://x" << "H" << "https://HTTP://x";
        QTest::newRow("http kept") << "P" << "http://x" << "P" << "http://x";
        QTest::newRow("https kept") << "S" << "https://x/a b" << "S" << "https://x/a b";
        // A text of blanks is empty once trimmed, and one such field is enough to refuse the
        // entry, whichever of the two it is.
        QTest::newRow("title of blanks") << "   " << "x.com" << "" << "";
        QTest::newRow("address of blanks") << "a" << "  " << "" << "";
    }
    void add()
    {
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(QString, storedTitle);
        QFETCH(QString, storedUrl);
        BookmarkManager *page = bookmarks(entries({{"https://old", "Old"}}));
        QVERIFY(page);
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        QDialog *d = dialog();
        QVERIFY(d);
        type(d, title, url);
        press(d, "addButton");
        // A refusal must cost the user nothing: the dialog stays open, the title is still there
        // untrimmed, the list keeps its one record and no change is reported.
        if (storedTitle.isEmpty()) {
            QCOMPARE(toastText(), QStringLiteral("Please fill in all information"));
            QVERIFY(d->isVisible());
            QCOMPARE(shown(d, "titleField"), title);
            QCOMPARE(page->bookmarks().size(), 1);
            QVERIFY(m_changes.isEmpty());
            return;
        }
        QCOMPARE(m_changes.size(), 1);
        const QList<Record> &list = m_changes.last();
        // What the callback received has to equal what the page now holds, since a caller stores
        // the reported list without asking the page again.
        QCOMPARE(list, page->bookmarks());
        // A new bookmark goes to the front of the list, ahead of the existing one.
        QCOMPARE(field(list, "url"), (QStringList{storedUrl, "https://old"}));
        QCOMPARE(field(list, "title").first(), storedTitle);
        // The page's own records: title, url, timestamp.
        QCOMPARE(json::dump(list.first()),
                 json::dump(Record{{"title", storedTitle.toStdString()},
                                   {"url", storedUrl.toStdString()},
                                   {"timestamp", Clock::nowMs()}}));
        QCOMPARE(toastText(), QStringLiteral("Add bookmark success"));
        // The dialog may need a turn of the event loop to go away. The two texts checked next
        // belong to the page and not to the dialog, so they can still be read after it has closed
        // and must be empty for the next add.
        QTRY_VERIFY(!dialog());
        QCOMPARE(page->titleText(), QString());
        QCOMPARE(page->urlText(), QString());
        // Month, day and hour have no leading zero while the minutes have two digits: 9:05 on 7
        // March reads "3/7 9:05".
        QCOMPARE(page->listView()->entries()->row(0).detail, QStringLiteral("Added at 3/7 9:05"));
    }

    // The manager doesn't look for duplicates, unlike the browser page's bookmark button, which
    // answers a repeated address with "Already in bookmarks".
    void sameAddressTwiceGivesTwoRecords()
    {
        BookmarkManager *page = bookmarks({});
        // Each pass waits at its end for the dialog to close; otherwise dialog() could find the
        // old one in the next pass and type into it.
        for (int i = 0; i < 2; ++i) {
            page->_addBookmark();
            type(dialog(), QStringLiteral("Same"), QStringLiteral("a.b"));
            press(dialog(), "addButton");
            QTRY_VERIFY(!dialog());
        }
        QCOMPARE(field(page->bookmarks(), "url"), (QStringList{"https://a.b", "https://a.b"}));
    }

    void editKeepsPlaceAndTime()
    {
        QList<Record> list = entries({{"https://a", "A"}, {"https://b", "B"}, {"https://c", "C"}});
        // Differs both from the 1 the other records carry and from the fixed clock, so the check
        // below can tell a kept time from a renewed or mixed-up one.
        list[1]["timestamp"] = 12345;
        BookmarkManager *page = bookmarks(list);
        QVERIFY(page);
        clickCard(page->listView(), 1, BrowserEntryView::Button::Edit);
        QDialog *d = dialog();
        QVERIFY(d);
        QCOMPARE(shown(d, "titleField"), QStringLiteral("B"));
        QCOMPARE(shown(d, "urlField"), QStringLiteral("https://b"));
        type(d, QStringLiteral("Bee"), QStringLiteral("bee.org"));
        press(d, "saveButton");
        QCOMPARE(field(page->bookmarks(), "url"),
                 (QStringList{"https://a", "https://bee.org", "https://c"}));
        QCOMPARE(json::getInt(page->bookmarks()[1], "timestamp"), 12345);
        QCOMPARE(json::getString(page->bookmarks()[1], "title"), QStringLiteral("Bee"));
        QCOMPARE(m_changes.size(), 1);
        QCOMPARE(toastText(), QStringLiteral("Bookmark update success"));
    }

    // The page owns the two add texts, and the ways of closing the dialog differ: Escape leaves
    // them for the next opening, the cancel button empties them. Neither one reports a change.
    void cancelEmptiesTheFieldsDismissalKeepsThem()
    {
        BookmarkManager *page = bookmarks(entries({{"https://a", "A"}}));
        page->_addBookmark();
        type(dialog(), QStringLiteral("Typed"), QStringLiteral("typed.org"));
        QTest::keyClick(dialog(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog());
        page->_addBookmark();
        QCOMPARE(shown(dialog(), "titleField"), QStringLiteral("Typed"));
        QCOMPARE(shown(dialog(), "urlField"), QStringLiteral("typed.org"));
        press(dialog(), "cancelButton");
        QTRY_VERIFY(!dialog());
        QCOMPARE(page->titleText(), QString());
        page->_addBookmark();
        QCOMPARE(shown(dialog(), "titleField"), QString());
        // The edit dialog always shows the record's own text.
        type(dialog(), QStringLiteral("Left"), QStringLiteral("over"));
        QTest::keyClick(dialog(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog());
        page->_editBookmark(0);
        QCOMPARE(shown(dialog(), "titleField"), QStringLiteral("A"));
        QVERIFY(m_changes.isEmpty());
    }

    // Pressing the card's button just opens the question, which quotes the record's title. The
    // record goes, and the single report is made, after confirm() has answered it.
    void deleteAsksFirst()
    {
        BookmarkManager *page = bookmarks(entries({{"https://a", "A"}, {"https://b", "Bee"}}));
        clickCard(page->listView(), 1, BrowserEntryView::Button::Delete);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openDialog<QMessageBox>(QStringLiteral("deleteBookmarkConfirm"))));
        QCOMPARE(box->text(), QStringLiteral("Confirm delete bookmark \"Bee\"?"));
        confirm("deleteBookmarkConfirm");
        QCOMPARE(field(page->bookmarks(), "url"), QStringList{"https://a"});
        QCOMPARE(m_changes.size(), 1);
        QCOMPARE(toastText(), QStringLiteral("Bookmark delete success"));
    }

    void dragFirstOfThreeToTheEnd()
    {
        BookmarkManager *page = bookmarks(entries({{"https://a", "A"}, {"https://b", "B"},
                                                   {"https://c", "C"}}));
        BrowserEntryView *view = page->listView();
        // The drag starts on the card's handle. The first move is a short one of 20 pixels, the
        // second goes to just inside the lower edge of the last card.
        const QPoint from = view->buttonRect(0, BrowserEntryView::Button::Handle).center();
        const QRect last = view->buttonRect(2, BrowserEntryView::Button::Card);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view->viewport(), from + QPoint(0, 20));
        QTest::mouseMove(view->viewport(), QPoint(from.x(), last.bottom() - 2));
        // The drop index counts the gaps between cards, not the cards: with three of them it runs
        // from 0, above the first, to 3, below the last. It is -1 when nothing is being dragged,
        // as checked after the release.
        QCOMPARE(view->dropIndex(), 3);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(from.x(), last.bottom() - 2));
        QCOMPARE(field(page->bookmarks(), "url"), (QStringList{"https://b", "https://c", "https://a"}));
        QCOMPARE(m_changes.size(), 1);
        QCOMPARE(view->dropIndex(), -1);
    }

    // "from" is a record's position and "to" a gap in the list as it stood before the move. Taking
    // the record out shifts the gaps behind it by one: moving 0 to 3 in abc leaves bc and inserts
    // at 2, giving bca, while 0 to 2 inserts at 1, giving bac. Moving 2 to 0 needs no shift and
    // gives cab.
    void reorderRule_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("order");
        QTest::newRow("first to the end") << 0 << 3 << "bca";
        QTest::newRow("last to the top") << 2 << 0 << "cab";
        // Gap 2 lies directly behind record 1, so the record lands where it was.
        QTest::newRow("middle before the last") << 1 << 2 << "abc";
        QTest::newRow("first after the second") << 0 << 2 << "bac";
    }
    void reorderRule()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, order);
        // No window is needed here, as _reorder() is called directly and nothing is clicked.
        BookmarkManager page(entries({{"a", "A"}, {"b", "B"}, {"c", "C"}}), recorder());
        page._reorder(from, to);
        QCOMPARE(field(page.bookmarks(), "url").join(QString()), order);
        // This holds for the row whose order doesn't change as well: a reorder is reported even
        // when it moves nothing.
        QCOMPARE(m_changes.size(), 1);
    }

    void moveUpAndDownFromTheMenu()
    {
        BookmarkManager *page = bookmarks(entries({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
        BrowserEntryView *view = page->listView();
        const QPoint at = view->buttonRect(0, BrowserEntryView::Button::Card).center();
        // QTest's mouse clicks don't produce context menu events, so one is sent to the viewport
        // by hand, with both the local and the global position the event carries.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = visibleMenu()));
        // The first record has nothing above it, so its menu offers the upward move disabled.
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("moveUpAction"))->isEnabled());
        menu->findChild<QAction *>(QStringLiteral("moveDownAction"))->trigger();
        // Triggering an action from code doesn't close the menu as a user's click would.
        menu->close();
        QCOMPARE(field(page->bookmarks(), "url").join(QString()), QStringLiteral("bac"));
    }

    void deletingTheLastOffersImport()
    {
        BookmarkManager *page = bookmarks(entries({{"https://a", "A"}}));
        QCOMPARE(page->body(), BookmarkManager::Body::List);
        page->_deleteBookmark(0);
        confirm("deleteBookmarkConfirm");
        QCOMPARE(page->body(), BookmarkManager::Body::Empty);
        QTRY_VERIFY(page->importButton()->isVisible());
        QTest::mouseClick(page->importButton(), Qt::LeftButton);
        // The import works at once, with no question, and fills the empty list with the presets.
        // The page then has to leave its empty body for the list by itself.
        QCOMPARE(page->bookmarks(), BrowserLists::importPresets());
        QCOMPARE(m_changes.last(), page->bookmarks());
        QCOMPARE(toastText(), QStringLiteral("Import Success"));
        QCOMPARE(page->body(), BookmarkManager::Body::List);
        // Any preset can be edited at once.
        clickCard(page->listView(), 6, BrowserEntryView::Button::Edit);
        QCOMPARE(shown(dialog(), "titleField"), QStringLiteral("Pygmalion"));
        // The address shown is typed back in unchanged, so the title is the one thing this edit
        // alters.
        type(dialog(), QStringLiteral("Pyg"), shown(dialog(), "urlField"));
        press(dialog(), "saveButton");
        QCOMPARE(json::getString(page->bookmarks()[6], "title"), QStringLiteral("Pyg"));
        QCOMPARE(page->bookmarks().size(), 8);
    }

    // Visits are grouped by calendar day: today first, then yesterday, then the other days from
    // newest to oldest. A day without visits gets no group. firstTime is the time shown on the
    // first record below the first header, which is not always the first visit in the list.
    void dayGroups_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QList<QDateTime>>("visits");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("firstTime");
        // Eight minutes apart, but on two sides of midnight: the date decides the group and not
        // the hours gone by.
        QTest::newRow("just after midnight")
            << at(2026, 3, 7, 9) << QList<QDateTime>{at(2026, 3, 7, 0, 7), at(2026, 3, 6, 23, 59)}
            << QStringList{"Today", "Yesterday"} << "0:07";
        // The day before 1 March 2026 is 28 February, so yesterday has to be found by calendar
        // arithmetic and not by lowering the day number. There is no visit on the day itself,
        // hence no "Today".
        QTest::newRow("first of a month")
            << at(2026, 3, 1) << QList<QDateTime>{at(2026, 2, 28, 22, 30), at(2026, 1, 31)}
            << QStringList{"Yesterday", "2026/1/31"} << "22:30";
        // The visits are given oldest first, yet today's group leads, so the first time shown is
        // 10:00 and not 8:05.
        QTest::newRow("first of a year")
            << at(2027, 1, 1) << QList<QDateTime>{at(2026, 12, 31, 8, 5), at(2027, 1, 1, 10)}
            << QStringList{"Today", "Yesterday"} << "10:00";
        // Days must be compared as dates: compared as text, "2026/3/9" would come out as later
        // than "2026/3/10".
        QTest::newRow("days newest first")
            << at(2026, 3, 20)
            << QList<QDateTime>{at(2026, 3, 9), at(2026, 3, 10), at(2026, 2, 28), at(2026, 3, 20)}
            << QStringList{"Today", "2026/3/10", "2026/3/9", "2026/2/28"} << "12:00";
        // A date ahead of the clock, such as 25 March seen from the 20th, gets no label of its own
        // and is sorted with the other dates, so it stands after "Yesterday" but before 1 March.
        QTest::newRow("future date after yesterday")
            << at(2026, 3, 20)
            << QList<QDateTime>{at(2026, 3, 1), at(2026, 3, 25), at(2026, 3, 19), at(2026, 3, 20)}
            << QStringList{"Today", "Yesterday", "2026/3/25", "2026/3/1"} << "12:00";
    }
    void dayGroups()
    {
        QFETCH(QDateTime, now);
        QFETCH(QList<QDateTime>, visits);
        QFETCH(QStringList, labels);
        QFETCH(QString, firstTime);
        // Replaces the time set by init(), and does so before the page is built, so that its first
        // grouping already uses this row's date.
        Clock::setFixed(now);
        QList<Record> list;
        for (const QDateTime &visit : visits)
            list << BrowserLists::entry("https://x", {}, visit.toMSecsSinceEpoch());
        HistoryManager *page = history(list);
        QCOMPARE(headers(page), labels);
        const BrowserEntryModel *rows = page->listView()->entries();
        // Row 0 is the first group's header and row 1 its first record. The records here are made
        // with an empty title, which the list shows as "No title".
        QVERIFY(rows->row(0).header);
        QCOMPARE(rows->row(1).detail, firstTime);
        QCOMPARE(rows->row(1).title, QStringLiteral("No title"));
        // Every visit is listed once.
        int listed = 0;
        for (const auto &group : page->_groupHistoryByDate())
            listed += group.second.size();
        QCOMPARE(listed, visits.size());
    }

    void chineseDayLabels()
    {
        T::setChinese(true);
        Clock::setFixed(at(2026, 3, 20));
        HistoryManager page(entries({{"https://x", ""}}, at(2026, 3, 7).toMSecsSinceEpoch())
                                << BrowserLists::entry("https://y", "", Clock::nowMs()),
                            recorder());
        // The older visit comes first in the list, yet today's group leads. Month and day have no
        // leading zeros here either.
        QCOMPARE(headers(&page), (QStringList{"今天", "2026年3月7日"}));
    }

    void searchIsCaseInsensitiveAndUntrimmed_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("matches");
        QTest::newRow("title, other case") << "CATS" << QList<int>{0};
        QTest::newRow("address") << "dogs.org" << QList<int>{1, 2};
        // Record 0 matches through the blank in "Big Cats". Were the query trimmed it would be
        // empty and match all three, as the last row shows.
        QTest::newRow("a blank") << " " << QList<int>{0};
        QTest::newRow("nothing") << "zzz" << QList<int>{};
        QTest::newRow("empty") << "" << QList<int>{0, 1, 2};
    }
    void searchIsCaseInsensitiveAndUntrimmed()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, matches);
        const qint64 now = Clock::nowMs();
        HistoryManager *page = history(entries(
            {{"https://cats.net", "Big Cats"}, {"https://dogs.org", ""}, {"https://dogs.org/2", "D"}},
            now));
        QTest::keyClicks(page->searchField(), query);
        // filtered() holds positions in the full history and not rows of the list; deletes rely on
        // this to hit the right record.
        QCOMPARE(page->filtered(), matches);
        QCOMPARE(page->body(),
                 matches.isEmpty() ? HistoryManager::Body::NoMatch : HistoryManager::Body::List);
        // The button depends on there being a history and not on matches, so it stays visible even
        // when the search finds nothing.
        QVERIFY(page->clearAllButton()->isVisible());
    }

    void deleteDuringSearchKeepsTheFilter()
    {
        const qint64 now = Clock::nowMs();
        HistoryManager *page = history(entries(
            {{"https://a.com/1", "A"}, {"https://b.com", "B"}, {"https://a.com/2", "A"}}, now));
        QTest::keyClicks(page->searchField(), QStringLiteral("a.com"));
        QCOMPARE(page->filtered(), (QList<int>{0, 2}));
        // Row 1 under the header is the first match, the record at position 0.
        clickCard(page->listView(), 1, BrowserEntryView::Button::Delete);
        confirm("deleteHistoryConfirm");
        QCOMPARE(field(page->history(), "url"), (QStringList{"https://b.com", "https://a.com/2"}));
        QCOMPARE(page->filtered(), QList<int>{1});
        QCOMPARE(page->searchField()->text(), QStringLiteral("a.com"));
        QCOMPARE(m_changes.size(), 1);
        QCOMPARE(m_changes.last(), page->history());
        QCOMPARE(toastText(), QStringLiteral("History record deleted"));
    }

    // The two records agree in address, title and time, so they can be told apart by position
    // alone. Deleting by value would take the first one and leave "other, same"; the expected
    // "same, other" shows that the pressed one went.
    void thePressedOfTwoIdenticalRecordsGoes()
    {
        const qint64 now = Clock::nowMs();
        HistoryManager *page = history(
            entries({{"https://same", "S"}, {"https://other", "O"}, {"https://same", "S"}}, now));
        QTest::keyClicks(page->searchField(), QStringLiteral("same"));
        // The second card shown is the record at position 2.
        QCOMPARE(page->listView()->entries()->row(2).position, 2);
        clickCard(page->listView(), 2, BrowserEntryView::Button::Delete);
        confirm("deleteHistoryConfirm");
        QCOMPARE(field(page->history(), "url"), (QStringList{"https://same", "https://other"}));
    }

    void clearAllKeepsTheSearchText()
    {
        const qint64 now = Clock::nowMs();
        HistoryManager *page = history(entries({{"https://a", "A"}, {"https://b", "B"}}, now));
        QTest::keyClicks(page->searchField(), QStringLiteral("a"));
        QTest::mouseClick(page->clearAllButton(), Qt::LeftButton);
        confirm("clearHistoryConfirm");
        QVERIFY(page->history().isEmpty());
        // One report carrying an empty list, not one report for each record removed.
        QCOMPARE(m_changes, (QList<QList<Record>>{{}}));
        QCOMPARE(page->body(), HistoryManager::Body::Empty);
        QVERIFY(!page->clearAllButton()->isVisible());
        QCOMPARE(page->searchField()->text(), QStringLiteral("a"));
        // Its clear button still empties it.
        QToolButton *clear = nullptr;
        // The clear button is built into QLineEdit and has no accessor, so it is found through the
        // object name Qt gives its action.
        for (auto *button : page->searchField()->findChildren<QToolButton *>())
            if (button->defaultAction()
                && button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction"))
                clear = button;
        QVERIFY(clear);
        QTRY_VERIFY(clear->isVisible());
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(page->searchField()->text(), QString());
        // Emptying the search with no history behind it must not bring the list back.
        QCOMPARE(page->body(), HistoryManager::Body::Empty);
    }

    void results_data()
    {
        QTest::addColumn<bool>("bookmarks");
        QTest::addColumn<bool>("click");
        QTest::newRow("bookmark clicked") << true << true;
        QTest::newRow("bookmarks, back") << true << false;
        QTest::newRow("visit clicked") << false << true;
        QTest::newRow("history, back") << false << false;
    }
    // Opens the page by route name instead of through show(), because the result comes back
    // through the awaitable that pushNamedForResult() returns.
    void results()
    {
        QFETCH(bool, bookmarks);
        QFETCH(bool, click);
        m_navigator = std::make_unique<AppNavigator>();
        m_navigator->resize(480, 720);
        m_navigator->push(new QWidget);
        m_navigator->show();
        const QList<Record> list =
            entries({{"https://one", "One"}, {"https://two", "Two"}}, Clock::nowMs());
        auto waiting = m_navigator->pushNamedForResult(
            bookmarks ? BookmarkManager::routeName : HistoryManager::routeName,
            bookmarks ? BookmarkManager::routeArguments(list, recorder())
                      : HistoryManager::routeArguments(list, recorder()));
        QWidget *page = m_navigator->top();
        auto *view = page->findChild<BrowserEntryView *>();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(m_navigator.get()));
        // Both rows are the second record: bookmarks have no header, so it is row 1, while in the
        // history the day's header pushes it to row 2.
        if (click)
            clickCard(view, bookmarks ? 1 : 2, BrowserEntryView::Button::Card);
        else
            PageTitleBar::visibleIn(page)->goBack();
        // Finishes once the page has closed. A chosen card gives its address; going back gives no
        // value at all, which a caller can tell from an empty address.
        const std::optional<QVariant> result = test::wait(std::move(waiting));
        if (click) {
            QVERIFY(result);
            QCOMPARE(result->toString(), QStringLiteral("https://two"));
        } else {
            QVERIFY(!result);
        }
        QCOMPARE(m_navigator->depth(), 1);
        // Choosing or leaving is not a change to the list, so the recorder must have heard
        // nothing.
        QVERIFY(m_changes.isEmpty());
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // An entry too long for one line is put in front of the defaults, so that the picture
        // shows how a card shortens both its title and its address.
        QList<Record> marks = BrowserLists::defaultBookmarks();
        marks.prepend(BrowserLists::entry(
            "https://www.example.com/a/very/long/path/that/does/not/fit/on/one/line/of/the/card",
            chinese ? "一个标题很长很长很长很长很长很长很长很长的书签" : "A bookmark with a title far too long for one line",
            at(2026, 1, 2, 0, 3).toMSecsSinceEpoch()));
        bookmarks(marks);
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_bookmarks_" + lang).isEmpty());
        bookmarks({});
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_bookmarks_empty_" + lang).isEmpty());

        // Late enough in the evening that the visit at 20:15 isn't in the future. The four visits
        // make three groups: two today, one yesterday and one under its own date.
        Clock::setFixed(at(2026, 3, 7, 21, 30));
        QList<Record> visits;
        visits << BrowserLists::entry("https://www.pixiv.net/artworks/1", chinese ? "插画作品" : "Artwork",
                                      at(2026, 3, 7, 20, 15).toMSecsSinceEpoch())
               << BrowserLists::entry("https://x.com/home", "", at(2026, 3, 7, 0, 7).toMSecsSinceEpoch())
               << BrowserLists::entry("https://civitai.com/images", "Civitai Images",
                                      at(2026, 3, 6, 18, 40).toMSecsSinceEpoch())
               << BrowserLists::entry("https://www.deviantart.com/", "DeviantArt",
                                      at(2026, 2, 27, 9, 1).toMSecsSinceEpoch());
        history(visits);
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_history_" + lang).isEmpty());
        HistoryManager *page = history(visits);
        QTest::keyClicks(page->searchField(), QStringLiteral("nothing"));
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_history_nomatch_" + lang).isEmpty());
        history({});
        QVERIFY(!test::saveScreenshot(m_navigator.get(), "browser_history_empty_" + lang).isEmpty());
    }
};

// Q_OBJECT in a .cpp file needs the .moc include on the next line, or the class's meta-object is
// missing at link time.
VANTI_REGISTER_TEST(TestBrowserManagers)
#include "tst_browsermanagers.moc"
