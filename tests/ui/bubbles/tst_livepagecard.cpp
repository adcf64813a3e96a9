/*
 * Exercises the Live Page cards inside a message text: looking up their page, opening the overlay,
 * passing on and storing the card's data, and the pictures of the cards. A test builds the widget
 * with showText(), which waits for the page lookup, then presses a card through tap(), which
 * answers the overlay that appeared. The page cache is a singleton, so init() empties it and gives
 * it a loader that answers from scoreboard(), and cleanup() takes both away again. An event filter
 * on the application records whether the data file existed when the overlay was shown.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/livepages/LivePageConfigCache.h"
#include "core/livepages/LivePageTempData.h"
#include "core/storage/PathUtils.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QCoroSignal>
#include <QTimer>
#include <algorithm>

using namespace vanti;
using namespace vanti::ui;

namespace cardtest {

LivePageConfig scoreboard()
{
    LivePageConfig page;
    page.id = QStringLiteral("p1");
    page.slug = QStringLiteral("score");
    page.name = QStringLiteral("Scoreboard");
    page.icon = QStringLiteral("🏆");
    page.htmlCode = QStringLiteral("<html><body>score</body></html>");
    return page;
}

// Notes, at the moment an overlay is shown, whether the chat's temp file is there already.
class ShowWatcher : public QObject
{
public:
    QString path;
    // One entry for each overlay shown, so comparing with a list of one also proves the overlay
    // was shown once.
    QList<bool> fileAtShow;

    // Installed on the application, so it sees the events of other objects too; it answers false
    // to let them all go on to their receivers.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<LivePageOverlayDialog *>(watched))
            fileAtShow << (!path.isEmpty() && QFile::exists(path));
        return false;
    }
};

} // namespace cardtest

using namespace cardtest;

class TestLivePageCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<MarkdownBubbleTextWidget> m_text;
    ShowWatcher m_watcher;

    // A message text holding the given cards, shown and laid out, with the card found.
    void showText(const QString &content, const QString &chatId)
    {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = content;
        inputs.chatId = chatId;
        // Tests compare the dumped text of these records, so the order of the keys and the null
        // mask matter.
        inputs.chatEnvironment = Record{{"role", {{"name", "Aria"}}}, {"mask", nullptr}};
        inputs.apiConfig = Record{{"id", "api-1"}, {"chatModel", "m"}};
        m_text = std::make_unique<MarkdownBubbleTextWidget>(inputs);
        m_text->resize(480, 400);
        m_text->show();
        // Waits for "score" whatever the content holds, so a loader set by a test has to answer
        // that slug too, or the wait runs out.
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("score")).state,
                     LivePageConfigCache::State::Found);
        // The height of 400 was provisional. The widget now gets the height its text needs at this
        // width, so that lower cards can be pressed, and the layout makes pieceRect() current.
        m_text->resize(480, m_text->heightForWidth(480));
        m_text->text().layout(480);
    }

    // Presses the card of the given piece; answers the overlay it opened.
    LivePageOverlayDialog *tap(int piece)
    {
        // Guarded: an overlay closed before may be deleted meanwhile, and the new one can then
        // be made at its address.
        QList<QPointer<LivePageOverlayDialog>> before;
        for (LivePageOverlayDialog *d : m_text->findChildren<LivePageOverlayDialog *>())
            before << d;
        // Pieces count the Markdown between cards as well: in "Look:" followed by a card, the card
        // is piece 1.
        const QPoint at = m_text->text().pieceRect(piece).center().toPoint();
        QTest::mouseClick(m_text.get(), Qt::LeftButton, {}, at);
        LivePageOverlayDialog *opened = nullptr;
        const auto find = [&] {
            for (LivePageOverlayDialog *d : m_text->findChildren<LivePageOverlayDialog *>())
                if (std::none_of(before.cbegin(), before.cend(),
                                 [d](const QPointer<LivePageOverlayDialog> &b) { return b == d; }))
                    opened = d;
            return opened != nullptr;
        };
        // QTRY_VERIFY leaves its function with a plain return, which a function answering a
        // pointer can't have, hence the lambda. When the wait runs out, tap() goes on and answers
        // null, so callers check the result.
        [&] { QTRY_VERIFY(find()); }();
        return opened;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        qApp->installEventFilter(&m_watcher);
    }

    void init()
    {
        // A data file left by an earlier test would make the checks on whether and when the file
        // is written meaningless.
        QDir(PathUtils::documentsPath()).removeRecursively();
        LivePageConfigCache::instance().clear();
        LivePageConfigCache::instance().setLoader(
            [](QString slug) -> QCoro::Task<std::optional<LivePageConfig>> {
                if (slug == QLatin1String("score"))
                    co_return scoreboard();
                co_return std::nullopt;
            });
        m_watcher.fileAtShow.clear();
        m_watcher.path.clear();
    }

    void cleanup()
    {
        // The widget goes first, with the overlays under it, so none of them is still there when
        // the cache is emptied and loses its loader.
        m_text.reset();
        LivePageConfigCache::instance().clear();
        LivePageConfigCache::instance().setLoader({});
        test::resetGlobals();
    }

    void tapStoresTheDataThenOpensThePage()
    {
        // Set before the press, since the filter reads the path at the moment of showing and notes
        // false while it is empty.
        m_watcher.path = LivePageTempData::tempFilePath(QStringLiteral("chat1"), QStringLiteral("score"));
        showText(QStringLiteral("Look:\n\n<LivePage slug=\"score\">{\"home\": 2}</LivePage>"),
                 QStringLiteral("chat1"));
        LivePageOverlayDialog *dialog = tap(1);
        QVERIFY(dialog);
        QCOMPARE(m_watcher.fileAtShow, QList<bool>{true});
        const LivePageOverlayDialog::Inputs &in = dialog->inputs();
        QCOMPARE(in.slug, QStringLiteral("score"));
        QCOMPARE(in.name, QStringLiteral("Scoreboard"));
        QCOMPARE(in.htmlCode, scoreboard().htmlCode);
        // The card says {"home": 2} with a blank; the dump has none, as the data arrives parsed
        // and not as the card's raw text.
        QCOMPARE(json::dumpQ(in.data), QStringLiteral("{\"home\":2}"));
        QCOMPARE(in.chatId, QStringLiteral("chat1"));
        QCOMPARE(json::dumpQ(in.chatEnvironment),
                 QStringLiteral("{\"role\":{\"name\":\"Aria\"},\"mask\":null}"));
        QCOMPARE(json::dumpQ(in.apiConfig), QStringLiteral("{\"id\":\"api-1\",\"chatModel\":\"m\"}"));
        dialog->close();
    }

    void tapWithoutChatWritesNothing()
    {
        showText(QStringLiteral("<LivePage slug=\"score\">{\"home\": 2}</LivePage>"), QString());
        LivePageOverlayDialog *dialog = tap(0);
        QVERIFY(dialog);
        QCOMPARE(dialog->inputs().chatId, QString());
        QVERIFY(!QDir(PathUtils::documentsPath() + QStringLiteral("/livepage_temp")).exists());
        dialog->close();
    }

    void laterCardOfTheSlugLeavesItsData()
    {
        showText(QStringLiteral("<LivePage slug=\"score\">{\"home\": 1}</LivePage>\n\nthen\n\n"
                                "<LivePage slug=\"score\">{\"home\": 5}</LivePage>"),
                 QStringLiteral("chat1"));
        QCOMPARE(m_text->text().pieces().size(), 3);
        // Piece 1 is the "then" between the cards. Both cards write to the same chat and slug, so
        // the order of the presses decides what stays: 1 is stored first, then 5 replaces it.
        for (int piece : {0, 2}) {
            LivePageOverlayDialog *dialog = tap(piece);
            QVERIFY(dialog);
            dialog->close();
        }
        const auto stored = test::wait(
            LivePageTempData::loadFromTempFile(QStringLiteral("chat1"), QStringLiteral("score")));
        QVERIFY(stored);
        QCOMPARE(json::dumpQ(*stored), QStringLiteral("{\"home\":5}"));
    }

    void missingPageDoesNotOpen()
    {
        showText(QStringLiteral("<LivePage slug=\"nowhere\">{}</LivePage>"), QStringLiteral("chat1"));
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("nowhere")).state,
                     LivePageConfigCache::State::Missing);
        // Laid out afresh once the page is known to be missing, so the press lands on the card as
        // it now stands.
        m_text->text().invalidate();
        m_text->text().layout(480);
        QTest::mouseClick(m_text.get(), Qt::LeftButton, {},
                          m_text->text().pieceRect(0).center().toPoint());
        // Lets pending events run before the check; an overlay opened from the event loop would
        // otherwise go unnoticed.
        QCoreApplication::processEvents();
        QVERIFY(m_text->findChildren<LivePageOverlayDialog *>().isEmpty());
    }

    // The loading card and the card of a missing page speak the interface's language.
    void statusCardsFollowTheLanguage_data() { test::addLanguageRows(); }
    void statusCardsFollowTheLanguage()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        QCOMPARE(LivePageCardWidget::loadingText(),
                 chinese ? QStringLiteral("正在加载 LivePage...") : QStringLiteral("Loading LivePage..."));
        QCOMPARE(LivePageCardWidget::notFoundText(QStringLiteral("nowhere")),
                 chinese ? QStringLiteral("未找到 LivePage \"nowhere\"")
                         : QStringLiteral("LivePage \"nowhere\" not found"));
        // One page still being looked up (it answers when the test ends), one missing, one found.
        QTimer answer;
        answer.setSingleShot(true);
        // Replaces the loader of init() before any card is shown. "later" stays suspended until
        // the timer fires and then falls through to the empty answer, so it ends as missing.
        LivePageConfigCache::instance().setLoader(
            [&answer](QString slug) -> QCoro::Task<std::optional<LivePageConfig>> {
                if (slug == QLatin1String("score"))
                    co_return scoreboard();
                if (slug == QLatin1String("later"))
                    co_await qCoro(&answer, &QTimer::timeout);
                co_return std::nullopt;
            });
        showText(QStringLiteral("<LivePage slug=\"later\">{}</LivePage>\n\n"
                                "<LivePage slug=\"nowhere\">{}</LivePage>\n\n"
                                "<LivePage slug=\"score\">{}</LivePage>"),
                 QStringLiteral("chat1"));
        // Finds the card by slug, as its piece number depends on the text between cards. A slug
        // without a card answers Found, which would satisfy the check on "score"; the count of
        // three cards below rules that out.
        const auto stateOf = [this](const char *slug) {
            const QList<MarkupPiece> &pieces = m_text->text().pieces();
            for (int i = 0; i < pieces.size(); ++i)
                if (pieces[i].kind == MarkupPiece::Kind::LivePage && pieces[i].slug == QLatin1String(slug))
                    return m_text->text().livePageState(i);
            return LivePageConfigCache::State::Found;
        };
        QCOMPARE(std::count_if(m_text->text().pieces().cbegin(), m_text->text().pieces().cend(),
                               [](const MarkupPiece &p) { return p.kind == MarkupPiece::Kind::LivePage; }),
                 3);
        QTRY_COMPARE(stateOf("nowhere"), LivePageConfigCache::State::Missing);
        QCOMPARE(stateOf("later"), LivePageConfigCache::State::Pending);
        QCOMPARE(stateOf("score"), LivePageConfigCache::State::Found);
        // The picture's name ends in the language, so each has a reference of its own.
        VANTI_VERIFY_PICTURE(m_text.get(),
                             QStringLiteral("livepage-status-cards-") +
                                 (chinese ? QStringLiteral("zh") : QStringLiteral("en")),
                             {});
        // The timer is local and the suspended lookup waits on it, so the test lets it fire and
        // sees the lookup finish before it returns.
        answer.start(0);
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("later")).state,
                     LivePageConfigCache::State::Missing);
    }

    void card()
    {
        LivePageCardWidget::Inputs inputs;
        inputs.config = scoreboard();
        // The language is fixed before the card is made, so the picture doesn't depend on the
        // system's.
        test::useLanguage(false);
        LivePageCardWidget card(inputs);
        card.resize(320, card.sizeHint().height());
        // The card paints its name itself.
        VANTI_VERIFY_PICTURE(&card, QStringLiteral("livepage_card"), {});
    }
};

VANTI_REGISTER_TEST(TestLivePageCard)
#include "tst_livepagecard.moc"
