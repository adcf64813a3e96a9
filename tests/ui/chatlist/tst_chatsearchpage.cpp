// The chat search pages driven as a user would: blank keywords, hits and their names, the
// history, and the result window with its load button; screenshots in both languages.
#include "tests/support/ScopedIntervals.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TextInk.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/platform/Bilingual.h"
#include "ui/chatlist/ChatSearchBubbleColumn.h"
#include "ui/chatlist/ChatSearchHitList.h"
#include "ui/chatlist/ChatSearchPage.h"
#include "ui/chatlist/ChatSearchResultPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::toastText;

namespace {

// Seeding, searching and the result window all use this one id, so they work on the same chat.
const QString kPageChat = QStringLiteral("page-chat");


} // namespace

class TestChatSearchPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::chatlist::ChatListFixture> m_fixture;
    // Message ids in stored order: m_ids[i] belongs to the message seeded with index i. This lets
    // resultPage take a plain index as its target.
    QStringList m_ids;

    // Fills the chat with count messages. Even indexes are from the user and odd ones from the
    // assistant, which the tests use to predict the name shown. An entry in contents replaces the
    // text at its index, and the others read "Message number i".
    void seed(int count, const QHash<int, QString> &contents = {}, const Record &extra = {})
    {
        Record record{{"id", toStd(kPageChat)}, {"title", "T"}, {"role", {{"name", "Alma"}}}};
        // Copied in after the defaults, so a key in extra replaces the title or role set above.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record[it.key()] = it.value();
        test::wait(m_fixture->storage->saveChatRecord(record));
        QList<Record> messages;
        for (int i = 0; i < count; ++i) {
            QString content = contents.value(i, QStringLiteral("Message number %1").arg(i));
            messages.append(Record{{"role", i % 2 ? "assistant" : "user"},
                                   {"content", toStd(content)},
                                   {"timestamp", toStd(test::stampAt(i))}});
        }
        test::wait(m_fixture->storage->dbService().saveChatMessages(kPageChat, messages));
        // The ids are not chosen here but read back once the messages are stored, so this must
        // come last.
        m_ids = test::idsOf(test::wait(m_fixture->storage->getChatMessages(kPageChat)));
    }

    std::unique_ptr<ChatSearchPage> searchPage(const QString &userName = QStringLiteral("User"))
    {
        auto page = std::make_unique<ChatSearchPage>(
            ChatSearchPage::Inputs{kPageChat, QStringLiteral("Alma"), userName});
        page->resize(480, 720);
        page->show();
        // QTRY_VERIFY returns without a value when it fails, which does not compile in a function
        // that returns a page. The lambda takes that return, so after a timeout the failure is
        // recorded and the page is still handed back.
        [&] { QTRY_VERIFY(page->isReady()); }();
        return page;
    }

    // Goes through the field and the button as a user would, and comes back once the page is no
    // longer searching, so callers may read the hits and the toast at once.
    void search(ChatSearchPage &page, const QString &keyword)
    {
        page.searchField()->setText(keyword);
        page.searchButton()->click();
        [&] { QTRY_VERIFY(!page.isSearching()); }();
    }

    // Opens the result window at the message with index hit and waits for its first load. Call
    // seed first, since the index is looked up in m_ids; a negative hit asks for an id that no
    // seeded message has.
    std::unique_ptr<ChatSearchResultPage> resultPage(int hit, int pageSize,
                                                    const QString &background = {})
    {
        ChatSearchResultPage::Inputs inputs;
        inputs.chatId = kPageChat;
        inputs.targetMessageId = hit >= 0 ? m_ids[hit] : QStringLiteral("999999");
        inputs.roleName = QStringLiteral("Alma");
        inputs.userName = QStringLiteral("User");
        inputs.background = background;
        inputs.pageSize = pageSize;
        auto page = std::make_unique<ChatSearchResultPage>(std::move(inputs));
        page->resize(480, 720);
        page->show();
        [&] { QTRY_VERIFY(!page->isLoading()); }();
        return page;
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_fixture = std::make_unique<test::chatlist::ChatListFixture>();
        // The tests compare English texts, so the language is fixed here; screenshots sets its
        // own.
        T::setChinese(false);
    }
    void cleanup()
    {
        m_fixture.reset();
        test::resetGlobals();
    }

    void blankKeywordWarns()
    {
        seed(3);
        auto page = searchPage();
        // A real search comes first so that there are hits and a history to lose. On a fresh page,
        // the comparisons below would hold even if a blank keyword cleared both.
        search(*page, QStringLiteral("Message"));
        const QStringList history = page->searchHistory();
        const int hits = page->hitList()->count();
        // Spaces rather than an empty string, so the page has to treat a keyword of nothing but
        // white space as blank.
        page->searchField()->setText(QStringLiteral("   "));
        page->searchButton()->click();
        QCOMPARE(toastText(), QStringLiteral("Please enter search keyword"));
        QCOMPARE(page->searchHistory(), history);
        QCOMPARE(page->hitList()->count(), hits);
    }

    void hitsNamesAndCount()
    {
        // One character over the preview's limit: of 101 only 100 are shown, followed by dots.
        // Index 3 is odd, so the hit belongs to the role and bears the name Alma. No default text
        // contains an "x", so it is the only hit.
        seed(4, {{3, QString(101, u'x')}});
        auto page = searchPage(QStringLiteral("User"));
        QVERIFY(page->noHistoryLabel()->isVisible());
        search(*page, QStringLiteral("x"));
        QCOMPARE(toastText(), QStringLiteral("Found 1 matching messages"));
        QCOMPARE(page->hitList()->count(), 1);
        QCOMPARE(page->hitList()->nameAt(0), QStringLiteral("Alma"));
        QCOMPARE(page->hitList()->previewAt(0), QString(100, u'x') + QStringLiteral("..."));
        QCOMPARE(page->hitList()->timeAt(0), QStringLiteral("2024-03-01 10:00"));
        search(*page, QStringLiteral("number 0"));
        QCOMPARE(page->hitList()->nameAt(0), QStringLiteral("ME")); // a mask named "User"
        // The newest keyword comes first.
        QCOMPARE(page->searchHistory(), (QStringList{"number 0", "x"}));
    }

    // The toast counts each match, but the list leaves these messages out. With both hits of that
    // kind, the toast says 2 while the page shows its empty label.
    void continueHitsCountedButHidden()
    {
        seed(3, {{0, QStringLiteral("<Continue the Chat/>")}, {2, QStringLiteral("<Continue the Chat/>")}});
        auto page = searchPage();
        search(*page, QStringLiteral("Continue"));
        QCOMPARE(toastText(), QStringLiteral("Found 2 matching messages"));
        QVERIFY(page->emptyLabel()->isVisible());
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("No matching messages found"));
    }

    void historyRowsSearchAndClear()
    {
        seed(3);
        // Stored before the page opens, so the row has to come from the saved history and not from
        // a search made on this page.
        m_fixture->storage->saveSearchKeywordHistory(QStringLiteral("number 1"));
        auto page = searchPage();
        QCOMPARE(page->historyRows().size(), 1);
        QVERIFY(page->clearHistoryButton()->isVisible());
        // A click on a row both puts its keyword in the field and starts the search.
        page->historyRows().first()->click();
        QTRY_VERIFY(!page->isSearching());
        QCOMPARE(page->searchField()->text(), QStringLiteral("number 1"));
        QCOMPARE(page->hitList()->count(), 1);
        page->_clearSearchHistory();
        // Clearing has to reach the page's own list and the storage; otherwise the keywords would
        // return the next time the page opens.
        QVERIFY(page->searchHistory().isEmpty());
        QVERIFY(m_fixture->storage->getSearchKeywordHistory().isEmpty());
        QCOMPARE(toastText(), QStringLiteral("Clear search history"));
    }

    // The window ends at the hit and reaches back one page. For hit 250 and a page of 100 it holds
    // messages 151 to 250, so the hit is in the last row, 99. Loading more appends the next 100
    // newer ones, 251 to 350, and leaves the earlier rows in place.
    void resultWindowAndLoadMore()
    {
        seed(400);
        auto page = resultPage(250, 100);
        QCOMPARE(page->messages().size(), 100);
        QCOMPARE(json::getString(page->messages().first(), "content"), QStringLiteral("Message number 151"));
        QCOMPARE(page->column()->highlightedRow(), 99);
        QVERIFY(page->loadMoreButton()->isVisible());
        // The user's bubbles carry the shown name, the role's the role's name.
        QCOMPARE(json::getString(*page->column()->inputsAt(1).mask, "name"), QStringLiteral("ME"));
        // Row 0 is message 151, an odd index and so the role's; row 1 is message 152, the user's.
        QCOMPARE(json::getString(*page->column()->inputsAt(0).role, "name"), QStringLiteral("Alma"));
        page->loadMoreButton()->click();
        QTRY_COMPARE(page->messages().size(), 200);
        QCOMPARE(page->messages().size(), 200);
        QCOMPARE(json::getString(page->messages().last(), "content"), QStringLiteral("Message number 350"));
        QCOMPARE(page->column()->count(), 200);
    }

    // With the newest message as the hit there is nothing after it to load, so the button stays
    // hidden. The 20 messages do not fill a page of 100, and the window simply holds them all.
    void newestHitHasNoButton()
    {
        seed(20);
        auto page = resultPage(19, 100);
        QCOMPARE(page->messages().size(), 20);
        QVERIFY(!page->loadMoreButton()->isVisible());
    }

    void missingHit()
    {
        seed(5);
        auto page = resultPage(-1, 100);
        QCOMPARE(toastText(), QStringLiteral("Target message not found"));
        QVERIFY(page->notFoundLabel()->isVisible());
        QVERIFY(!page->loadMoreButton()->isVisible());
    }

    // A hit in a message of 70,000 characters: its card shows the start of the message, drawn;
    // the result window opened at it shows the whole message, 420 wide, from the first frame.
    void longHitShownInFull()
    {
        const QString content = test::longMessage();
        seed(3, {{1, content}});
        // This local variable hides the helper of the same name, hence the this-> in the next call
        // but one.
        auto search = searchPage();
        search->resize(420, 720);
        this->search(*search, QStringLiteral("lantern"));
        ChatSearchHitList *hits = search->hitList();
        QCOMPARE(hits->count(), 1);
        QCOMPARE(hits->previewAt(0), content.left(100) + QStringLiteral("..."));
        // Lets pending layout work run after the search, before the card's rectangle is read.
        QCoreApplication::processEvents();
        const QRect card = hits->cardRect(0);
        QVERIFY(card.width() > 300);
        // Below the name and the time, the excerpt.
        const QImage cards = test::shownOver(hits, Qt::white);
        // Leaves out 40 pixels at the top of the card and 12 at the bottom, so that the name and
        // time cannot pass for the excerpt.
        QVERIFY2(test::textRowsIn(cards, card.top() + 40, card.bottom() - 12) > 5,
                 "the excerpt of the hit is not drawn");

        auto result = resultPage(1, 100);
        result->resize(420, 800);
        QCoreApplication::processEvents();
        // Found by its object name, so renaming it in the page would give nullptr here; the check
        // that follows stops the test before it is used.
        auto *scroll = result->findChild<QAbstractScrollArea *>(QStringLiteral("resultScroll"));
        QVERIFY(scroll);
        // A range this long shows that the full text was laid out, as an excerpt of 100 characters
        // would need hardly any scrolling.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 10000);
        // An empty result means that no blank stretch was met; otherwise the text becomes the
        // failure message. The lambda draws just the viewport, which is the part that moves.
        const QString blank =
            test::blankWhileScrolling(*scroll, QStringLiteral("result"), [scroll] {
                return test::shownOver(scroll->viewport(), Qt::white);
            });
        QVERIFY2(blank.isEmpty(), qPrintable(blank));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // Two messages hold the keyword: index 4 from the user, with bold marks around the word,
        // and index 7 from the role.
        seed(12, {{4, QStringLiteral("The **lighthouse** keeper waved at the ships passing by the harbour.")},
                  {7, QStringLiteral("Do you remember the lighthouse on the cliff? It was painted red and white, "
                                     "and at night its beam swept over the whole bay.")}});
        m_fixture->storage->saveSearchKeywordHistory(QStringLiteral("harbour"));
        m_fixture->storage->saveSearchKeywordHistory(QStringLiteral("lighthouse"));
        {
            // The block ends the search page's life before the result window is opened.
            auto page = searchPage(QStringLiteral("Mira"));
            VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chatsearch_history_") + lang,
                                 {"harbour", "lighthouse"});
            search(*page, QStringLiteral("lighthouse"));
            VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chatsearch_results_") + lang, {"lighthouse"});
        }
        test::ScopedIntervals quick;
        // A page of 5 ending at message 7 covers messages 3 to 7, so both messages with the
        // keyword lie in the window.
        auto result = resultPage(7, 5);
        // Once laid out the window scrolls to its end: the picture shows the newest messages.
        QScrollBar *bar =
            result->findChild<QAbstractScrollArea *>(QStringLiteral("resultScroll"))->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        VANTI_VERIFY_PICTURE(result.get(), QStringLiteral("chatsearch_window_") + lang, {});
    }
};

VANTI_REGISTER_TEST(TestChatSearchPage)
#include "tst_chatsearchpage.moc"
