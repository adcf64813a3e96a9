/*
 * Tests the dialog that shows a live page over a window, with a fake page view in place of a web
 * engine. The fake records the document and the filters the overlay hands it, and the test plays
 * the engine: it emits loadFinished, answers the readiness question and calls the filters
 * directly. Slow steps such as reading the environment or preparing the engine are coroutines held
 * at a Gate, so a test can look at the overlay, or close it, while they are pending. The factory,
 * loader, network and hooks are process-wide, so init installs the fakes and cleanup puts the
 * defaults back. What a test wants to change has to be set before the overlay reaches the step
 * that uses it.
 */
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/LanguageSwitch.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/WebPageView.h"
#include "ui/livepages/LivePageErrorPanel.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/settings/SettingsHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace overlaytest {

// A page view without an engine: it keeps what it was given and loads when told to.
class FakePageView : public WebPageView
{
public:
    using WebPageView::WebPageView;
    // The document as the overlay finally built it, with the page data already written in; tests
    // compare against this text.
    QString html;
    QUrl base;
    // Both filters are kept so that a test can call them as an engine would, and see the overlay's
    // decision as the return value.
    NavigationFilter navigation;
    RequestFilter requests;

    // Stores the document and emits nothing. The overlay therefore stays loading until the test
    // emits loadFinished or the readiness answer changes.
    void setDocument(const QString &document, const QUrl &baseUrl) override
    {
        html = document;
        base = baseUrl;
    }
    void load(const QUrl &) override {}
    QUrl url() const override { return base; }
    QString title() const override { return {}; }
    void setNavigationFilter(NavigationFilter filter) override { navigation = std::move(filter); }
    void setRequestFilter(RequestFilter filter) override { requests = std::move(filter); }
    void registerBridgeObject(const QString &, QObject *) override {}
    void addCreationScript(const QString &, const QString &) override {}
    // Answers what a page's document.readyState would be, at once or, for a page whose script
    // holds its thread, when the test says (answerHeld).
    QString readyState = QStringLiteral("complete");
    // Copied from the test's own flag when the view is made, so changing that flag later does not
    // affect a view that already exists.
    bool holdAnswers = false;
    QList<std::function<void(const QVariant &)>> held;
    // Counts every script run, including those without a callback, so an unchanged count shows
    // that the overlay has stopped asking.
    int asked = 0;
    void runJavaScript(const QString &script,
                       std::function<void(const QVariant &)> callback) override
    {
        ++asked;
        if (!callback || script != u"document.readyState")
            return;
        if (holdAnswers)
            held << std::move(callback);
        else
            callback(readyState);
    }
    void answerHeld(const QString &state)
    {
        // The list is emptied before the callbacks run. A callback may lead to a new question,
        // which then lands in the fresh list and waits for the next call instead of changing the
        // list being walked.
        for (const auto &callback : std::exchange(held, {}))
            callback(state);
    }
};

// Lets a test decide when a coroutine goes on: the coroutine awaits opened() and stays suspended
// until the test emits it.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// Keeps the texts in the order shown. Hiding or clearing toasts leaves the record alone, so a test
// still sees a message that has since gone.
class RecordingMessenger : public ToastMessenger
{
public:
    QStringList shown;
    void showToast(const Toast &toast) override { shown << toast.text; }
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

LivePageOverlayDialog::Inputs overlayInputs()
{
    LivePageOverlayDialog::Inputs inputs;
    inputs.slug = QStringLiteral("score");
    inputs.name = QStringLiteral("Scoreboard");
    inputs.htmlCode = QStringLiteral("<html><head></head><body>score</body></html>");
    // Appears in the built document as {"home":2}, which loadsThenShowsThePage looks for.
    inputs.data = Record{{"home", 2}};
    return inputs;
}

// Names resolve as the test says: a public CDN and a router on the local network.
CheckedRequest::Network namedNetwork()
{
    CheckedRequest::Network network;
    network.resolve = [](const QString &host) {
        if (host == u"cdn.example.com" || host == u"api.example.com")
            return QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34"))};
        if (host == u"router.example.com")
            return QList<QHostAddress>{QHostAddress(QStringLiteral("192.168.1.1"))};
        // Any other name gets an empty list, which stands for a name that does not resolve; the
        // link tests tell that apart from a local address.
        return QList<QHostAddress>();
    };
    // Only the name lookup is faked. Whether an address counts as local is decided by the real
    // isLocalAddress, whatever the second argument is.
    network.isRefused = [](const QHostAddress &address, int) {
        return CheckedRequest::isLocalAddress(address);
    };
    return network;
}

// With the message "e0" this formats as "[error] e0 @ page.js (3:7)", the line errorsPanel
// expects.
LivePageJsError error(const QString &message)
{
    LivePageJsError e;
    e.type = QStringLiteral("error");
    e.message = message;
    e.source = QStringLiteral("page.js");
    e.line = 3;
    e.column = 7;
    return e;
}

} // namespace overlaytest

using namespace overlaytest;

class TestLivePageOverlay : public QObject
{
    Q_OBJECT

    QList<QPointer<FakePageView>> m_views;
    bool m_holdAnswers = false; // the views made hold their answers
    // ToastUtils is given a pointer to this member, so cleanup takes it back before the test
    // object can go away.
    RecordingMessenger m_toasts;
    std::unique_ptr<QWidget> m_window;

    void installFake()
    {
        // Runs when the overlay makes its view, which can be well after open() has returned. The
        // views are kept as QPointers, so an entry turns null once the overlay has deleted its
        // view.
        WebPageViewFactory::install([this](const WebPageView::Options &, QWidget *parent) {
            auto *view = new FakePageView(parent);
            view->holdAnswers = m_holdAnswers;
            m_views << view;
            return view;
        });
    }

    // An overlay over a window of that size, left loading or loaded.
    LivePageOverlayDialog *open(const QSize &window = QSize(1000, 700))
    {
        // Calling open() again replaces the window and so destroys the earlier one; a test that
        // opens twice must be done with the first overlay by then.
        m_window = std::make_unique<QWidget>();
        m_window->resize(window);
        m_window->show();
        return LivePageOverlayDialog::show(overlayInputs(), m_window.get());
    }

private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        m_holdAnswers = false;
        m_views.clear();
        m_toasts.shown.clear();
        ToastUtils::setMessenger(&m_toasts);
        installFake();
    }

    void cleanup()
    {
        // The window goes first, with whatever is parented to it, while the factory and hooks an
        // open overlay might use are still in place.
        m_window.reset();
        WebPageViewFactory::reset();
        LivePageOverlayDialog::setEnvironmentLoader({});
        LivePageOverlayDialog::setBridgeNetworkForTests(std::nullopt);
        // The limit is static, so the 5 set by readinessQuestionsEnd would otherwise carry over
        // into later tests.
        LivePageOverlayDialog::setShownQuestionLimit(600);
        SettingsHooks::reset();
        ToastUtils::setMessenger(nullptr);
        test::resetGlobals();
    }

    void sizes_data()
    {
        QTest::addColumn<QSize>("screen");
        // The frame is 32 narrower than the screen and 40 higher than the page area. The area is
        // 300 high, but at most 85 % of the screen and at least 200. At 500 high, 85 % is 425, so
        // 300 holds and the frame is 340; at 300 high it is 255 + 40; at 200 high, 85 % is only
        // 170, so 200 + 40 gives 240.
        QTest::addColumn<QSize>("frame");
        QTest::newRow("500 high") << QSize(800, 500) << QSize(768, 340);
        QTest::newRow("1200 high") << QSize(1600, 1200) << QSize(1568, 340);
        QTest::newRow("low: 85 %") << QSize(800, 300) << QSize(768, 255 + 40);
        QTest::newRow("very low: at least 200") << QSize(800, 200) << QSize(768, 240);
    }
    void sizes()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, frame);
        QCOMPARE(LivePageOverlayDialog::frameSize(screen), frame);
        LivePageOverlayDialog *dialog = open(screen);
        // A window larger than the test screen is fitted to it; the overlay covers the window
        // as it is shown.
        const QSize window = m_window->size();
        QCOMPARE(dialog->size(), window);
        // If the window was made smaller, the expected size is worked out again from its real
        // size; the row's own numbers have already been checked through frameSize above.
        const QSize shown = window == screen ? frame : LivePageOverlayDialog::frameSize(window);
        QCOMPARE(dialog->frame()->size(), shown);
        QCOMPARE(dialog->pageArea()->size(), QSize(shown.width(), shown.height() - 40));
        // Centred, within the window.
        QCOMPARE(dialog->frame()->geometry().center(), dialog->rect().center());
    }

    void loadsThenShowsThePage()
    {
        LivePageOverlayDialog *dialog = open();
        QVERIFY(dialog->isLoading());
        QTRY_VERIFY(dialog->isReady());
        QCOMPARE(m_views.size(), 1);
        FakePageView *view = m_views[0];
        // Ready and loading overlap: ready means that the view exists and has its document, while
        // loading lasts until the page can be seen.
        QVERIFY(dialog->isLoading());
        QCOMPARE(view->base, QUrl(QStringLiteral("about:blank")));
        QVERIFY(view->html.contains(QStringLiteral("window.vantiLivePageData = {\"home\":2};")));
        // Together with the check above, this shows that the data script goes inside the head,
        // ahead of the body, so the page's body scripts can already read it.
        QVERIFY(view->html.endsWith(QStringLiteral("</head><body>score</body></html>")));
        Q_EMIT view->loadFinished(true);
        QVERIFY(!dialog->isLoading());
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("loadingPlate"))->isHidden());
        dialog->close();
    }

    // A page shows once its document is parsed, however long its pictures (from hosts that
    // are still being checked, or slow to answer) keep its load going: the spinner and its
    // line go then. Until the new document is parsed the view answers for the empty one it
    // starts with, which is complete: that is no sign.
    void spinnerGoesWhenThePageShows()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        auto *plate = dialog->findChild<QWidget *>(QStringLiteral("loadingPlate"));
        // The order follows a real load: first the "complete" of the empty starting document, then
        // the "loading" of the new one. Neither may end the spinner.
        for (const QString &state : {QStringLiteral("complete"), QStringLiteral("loading")}) {
            view->readyState = state;
            const int before = view->asked;
            // The count goes up before the answer is given, so a second question proves that the
            // overlay has dealt with at least one answer in this state and decided to go on.
            QTRY_VERIFY(view->asked >= before + 2);
            QVERIFY2(dialog->isLoading(), qPrintable(state));
        }
        QTRY_COMPARE(dialog->loadingNoticeText(), QStringLiteral("Starting the page view..."));
        view->readyState = QStringLiteral("interactive");
        QTRY_VERIFY(!dialog->isLoading());
        QVERIFY(plate->isHidden());
        QCOMPARE(dialog->loadingNoticeText(), QString());
        // The load that ends later changes nothing, and nothing asks any more.
        const int asked = view->asked;
        // Ends the load after the spinner has already gone, as a slow picture would.
        Q_EMIT view->loadFinished(true);
        QVERIFY(!dialog->isLoading());
        QCOMPARE(view->asked, asked);
        dialog->close();
    }

    // A page whose script holds its thread answers late: it is asked one question at a time,
    // the next after the answer to the last, never a pile of them while the overlay is open.
    void readinessIsAskedOneQuestionAtATime()
    {
        // Set before open(), because the view takes the flag over when it is made.
        m_holdAnswers = true;
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        QTRY_COMPARE(view->held.size(), 1);
        // The line under the spinner comes a second later, twenty times the pause between
        // questions: still the one question.
        QTRY_COMPARE(dialog->loadingNoticeText(), QStringLiteral("Starting the page view..."));
        QCOMPARE(view->held.size(), 1);
        QVERIFY(dialog->isAskingWhetherShown());
        view->answerHeld(QStringLiteral("loading"));
        // Answering "loading" leads to one new question after the pause, so the list goes from
        // empty back to one.
        QTRY_COMPARE(view->held.size(), 1);
        QVERIFY(dialog->isLoading());
        view->answerHeld(QStringLiteral("interactive"));
        // Checked without waiting: the overlay acts on the answer inside the callback itself.
        QVERIFY(!dialog->isLoading());
        QVERIFY(!dialog->isAskingWhetherShown());
        const int asked = view->asked;
        // One question was answered "loading" and one "interactive"; nothing was asked in the
        // second spent waiting for the notice.
        QCOMPARE(asked, 2);
        dialog->close();
    }

    // A page that never says its document is parsed is asked only so often; its spinner goes
    // when its load ends.
    void readinessQuestionsEnd()
    {
        // A small limit keeps the test short. It is set before the overlay opens so that it holds
        // from the first question.
        LivePageOverlayDialog::setShownQuestionLimit(5);
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        view->readyState = QStringLiteral("loading");
        QTRY_VERIFY(!dialog->isAskingWhetherShown());
        QCOMPARE(view->asked, 5);
        // Running out of questions is not taken as a sign that the page is there; from here on
        // only the end of the load removes the spinner.
        QVERIFY(dialog->isLoading());
        Q_EMIT view->loadFinished(true);
        QVERIFY(!dialog->isLoading());
        QCOMPARE(view->asked, 5);
        dialog->close();
    }

    // A first page that takes a while (the engine starting on a busy machine) says so under
    // the spinner; the line goes with the spinner once the page is there.
    void slowFirstLoadSaysThePageViewIsStarting()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        QTRY_COMPARE(dialog->loadingNoticeText(), QStringLiteral("Starting the page view..."));
        auto *notice = dialog->findChild<QLabel *>(QStringLiteral("loadingNotice"));
        QVERIFY(notice->isVisible());
        // The line has to lie wholly inside the page area, or part of it would be cut off.
        QVERIFY(dialog->pageArea()->rect().contains(notice->geometry()));
        Q_EMIT m_views[0]->loadFinished(true);
        QVERIFY(notice->isHidden());
        QCOMPARE(dialog->loadingNoticeText(), QString());
        dialog->close();
    }

    // The first view starts the engine, which holds the window a moment: the overlay says so
    // at once and is drawn before the engine starts, and the window goes on while its library
    // is read.
    void engineStartWaitsWithTheNoticeOnScreen()
    {
        Gate read;
        bool ready = false;
        int prepares = 0;
        // The preparer has two halves: a check whether the engine is ready, and a coroutine that
        // makes it so. This one stays suspended until the test opens the gate, and only then
        // reports ready.
        WebPageViewFactory::installPreparer(
            {[&ready] { return ready; },
             [&read, &ready, &prepares]() -> QCoro::Task<void> {
                 ++prepares;
                 co_await qCoro(&read, &Gate::opened);
                 ready = true;
             }});
        LivePageOverlayDialog *dialog = open();
        // Compared without retrying, as the line must be there as soon as the overlay opens, not
        // after the one-second delay of a slow load.
        QCOMPARE(dialog->loadingNoticeText(), QStringLiteral("Starting the page view..."));
        QTRY_COMPARE(prepares, 1);
        // It started once the overlay was drawn; no view is made while it runs.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("loadingNotice"))->isVisible());
        QVERIFY(m_views.isEmpty());
        bool windowWentOn = false;
        // A zero timer fires only when the event loop runs, so it shows that waiting for the
        // preparer does not block the window.
        QTimer::singleShot(0, [&windowWentOn] { windowWentOn = true; });
        QTRY_VERIFY(windowWentOn);
        Q_EMIT read.opened();
        QTRY_COMPARE(m_views.size(), 1);
        QVERIFY(dialog->isReady());
        Q_EMIT m_views[0]->loadFinished(true);
        QCOMPARE(dialog->loadingNoticeText(), QString());
        dialog->close();
        // Ready: the next overlay makes its view without waiting for it.
        LivePageOverlayDialog *again = open();
        QTRY_COMPARE(m_views.size(), 2);
        // The ready check now returns true, so the second overlay made its view without running
        // the preparer again.
        QCOMPARE(prepares, 1);
        again->close();
    }

    void closedWhileTheEngineStartsMakesNoView()
    {
        Gate read;
        bool asked = false;
        // This engine never becomes ready, so the overlay is certain to be still waiting when it
        // is closed.
        WebPageViewFactory::installPreparer({[] { return false; },
                                             [&read, &asked]() -> QCoro::Task<void> {
                                                 asked = true;
                                                 co_await qCoro(&read, &Gate::opened);
                                             }});
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        QTRY_VERIFY(asked);
        dialog->close();
        // The overlay deletes itself after closing. It is gone before the gate opens, so the
        // signal arrives with no overlay left to make a view for.
        QTRY_VERIFY(!watch);
        Q_EMIT read.opened();
        // Gives anything the signal may have queued a chance to run; without it the check for no
        // views could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(m_views.isEmpty());
    }

    void navigationStaysWithTheDocument()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        using Kind = WebPageView::Navigation::Kind;
        // Of the four navigations, only the typed data: address passes. Web and file addresses are
        // refused, whether they come from a link or not.
        QVERIFY(view->navigation({QUrl(QStringLiteral("data:text/html,x")), Kind::Typed, false, false}));
        QVERIFY(!view->navigation({QUrl(QStringLiteral("https://example.invalid/")), Kind::Other, false, false}));
        QVERIFY(!view->navigation({QUrl(QStringLiteral("file:///etc/hostname")), Kind::LinkClicked, false, true}));
        QVERIFY(!view->navigation({QUrl(QStringLiteral("https://example.invalid/")), Kind::LinkClicked, true, false}));
        dialog->close();
    }

    void pageRequestsAreCheckedByWhatNamesResolveTo()
    {
        // Set before the overlay is shown, because the hosts named in the document are checked
        // while it is being loaded.
        LivePageOverlayDialog::setBridgeNetworkForTests(namedNetwork());
        LivePageOverlayDialog::Inputs inputs = overlayInputs();
        inputs.htmlCode = QStringLiteral(
            "<html><head><script src='https://cdn.example.com/chart.js'></script></head>"
            "<body><img src='http://router.example.com/logo.png'></body></html>");
        m_window = std::make_unique<QWidget>();
        m_window->show();
        LivePageOverlayDialog *dialog = LivePageOverlayDialog::show(inputs, m_window.get());
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        QVERIFY(view->requests);
        using Resource = WebPageView::Resource;
        // Asks the overlay's filter the way an engine does for each resource. The answer is
        // immediate, so a host must have been checked earlier to be let through.
        const auto allows = [view](const char *url) {
            return view->requests(QUrl(QString::fromLatin1(url)), Resource::Other);
        };
        // The names the document mentions were checked before it loaded.
        QVERIFY(allows("https://cdn.example.com/chart.js"));
        QVERIFY(!allows("http://router.example.com/logo.png"));
        QVERIFY(!allows("http://localhost.:8765/cats.html"));
        QVERIFY(!allows("http://2130706433/"));
        QVERIFY(!allows("http://[::ffff:127.0.0.1]/"));
        // A name the page makes up later is refused until its check has answered.
        QVERIFY(!allows("https://api.example.com/v1"));
        // The refused request above started the check of that name; repeating the same request
        // succeeds once the answer is in.
        QTRY_VERIFY(allows("https://api.example.com/v1"));
        dialog->close();
    }

    void linksOpenOutsideOnlyWhenClickedAndOffThisMachine_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("why"); // what the user hears when a clicked link stays shut
        const QString local = QStringLiteral(
            "The link leads to this computer or the local network and was not opened");
        QTest::newRow("clicked web link") << "https://cdn.example.com/about" << true << true << "";
        QTest::newRow("clicked mail link") << "mailto:someone@example.com" << true << true << "";
        // The page moved on by script, without a click: nothing opens, and the user, who asked for
        // nothing, is told nothing.
        QTest::newRow("script's web address")
            << "https://cdn.example.com/about" << false << false << "";
        QTest::newRow("clicked loopback address")
            << "http://127.0.0.1:8765/cats.html" << true << false << local;
        QTest::newRow("clicked localhost, trailing dot")
            << "http://localhost.:8765/" << true << false << local;
        QTest::newRow("clicked name of a router")
            << "http://router.example.com/" << true << false << local;
        // Nothing is known of where it leads: it is not told as a local one.
        QTest::newRow("clicked name that does not resolve")
            << "http://nowhere.example.com/" << true << false
            << "The link could not be checked and was not opened";
    }
    void linksOpenOutsideOnlyWhenClickedAndOffThisMachine()
    {
        QFETCH(QString, url);
        QFETCH(bool, clicked);
        QFETCH(bool, opened);
        QFETCH(QString, why);
        QStringList handed;
        // Takes the place of the system's opener, so no browser starts and the test sees exactly
        // which links were handed over. Returning true reports the link as opened.
        SettingsHooks::setUrlOpener([&handed](const QString &link) {
            handed << link;
            return true;
        });
        LivePageOverlayDialog::setBridgeNetworkForTests(namedNetwork());
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        using Kind = WebPageView::Navigation::Kind;
        // The view itself never goes there.
        QVERIFY(!view->navigation({QUrl(url), Kind::LinkClicked, false, clicked}));
        if (opened) {
            // Retried because the link is handed over only after its host has been checked, which
            // can end later than the navigation call.
            QTRY_COMPARE(handed, QStringList{url});
            QVERIFY(m_toasts.shown.isEmpty());
        } else if (clicked) {
            // Its host was checked and refused: the user hears why nothing opened.
            QTRY_COMPARE(m_toasts.shown, QStringList{why});
            QVERIFY(handed.isEmpty());
        } else {
            QVERIFY(handed.isEmpty());
        }
        dialog->close();
    }

    void closingWhileLoadingDropsTheResult()
    {
        // The environment read ends only when the test says so.
        Gate gate;
        bool asked = false;
        // Held at the gate, so the overlay cannot get as far as making a view until the test
        // allows it. The record it returns must not reach any page.
        LivePageOverlayDialog::setEnvironmentLoader(
            [&gate, &asked](QString, std::optional<Record>) -> QCoro::Task<Record> {
                asked = true;
                co_await qCoro(&gate, &Gate::opened);
                co_return Record{{"late", true}};
            });
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        QTRY_VERIFY(asked);
        // No document can be built before the environment is read, so the overlay is loading and
        // not yet ready.
        QVERIFY(dialog->isLoading() && !dialog->isReady());
        dialog->close();
        // Opened right after close(), when the overlay may not be deleted yet: the result must be
        // dropped because the overlay is closed, not just because it is gone.
        Q_EMIT gate.opened();
        QTRY_VERIFY(!watch);
        QVERIFY(m_views.isEmpty());
    }

    void errorsPanel()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        auto *dot = dialog->findChild<QToolButton *>(QStringLiteral("errorDot"));
        QVERIFY(dot->isHidden());
        // Ten more than the panel shows, so that the shown lines and the copied lines can be told
        // apart below.
        for (int i = 0; i < 60; ++i)
            dialog->appendError(error(QStringLiteral("e%1").arg(i)));
        QVERIFY(!dot->isHidden());
        // An error only brings up the dot; the panel waits for the user to click it.
        QVERIFY(!dialog->isErrorPanelShown());
        QTest::mouseClick(dot, Qt::LeftButton);
        QVERIFY(dialog->isErrorPanelShown());
        auto *panel = dialog->findChild<LivePageErrorPanel *>();
        QCOMPARE(panel->shownLines().size(), 50);
        // The panel starts at the oldest error, so with 60 errors it shows e0 to e49.
        QCOMPARE(panel->shownLines().first(), QStringLiteral("[error] e0 @ page.js (3:7)"));
        QVERIFY(panel->width() >= LivePageErrorPanel::kMinWidth);
        // The panel takes at most 70 % of the frame's width; the extra 1 allows for rounding to
        // whole pixels.
        QVERIFY(panel->width() <= dialog->frame()->width() * 0.7 + 1);

        QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
        const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
        // Copying takes all 60 errors, including the ten the panel leaves out.
        QCOMPARE(copied.size(), 60);
        QCOMPARE(copied.last(), QStringLiteral("[error] e59 @ page.js (3:7)"));
        QCOMPARE(m_toasts.shown, QStringList{QStringLiteral("Copied")});

        // Clearing also hides the dot and closes the panel, since both have nothing left to show.
        QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
        QVERIFY(dialog->errors().isEmpty());
        QVERIFY(dot->isHidden());
        QVERIFY(!dialog->isErrorPanelShown());
        dialog->close();
    }

    void errorLines_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("line"); // -1: none
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("expected");
        // Without a place the text still ends in the blank that follows the message, so the
        // expected string has it too.
        QTest::newRow("promise: no place") << "" << -1 << -1 << "[promise] msg ";
        QTest::newRow("line only") << "a.js" << 4 << -1 << "[promise] msg @ a.js (4)";
        QTest::newRow("line and column") << "a.js" << 4 << 2 << "[promise] msg @ a.js (4:2)";
        // A column means nothing without its line, so it is left out altogether.
        QTest::newRow("column without line") << "" << -1 << 2 << "[promise] msg ";
    }
    void errorLines()
    {
        QFETCH(QString, source);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, expected);
        LivePageJsError e;
        e.type = QStringLiteral("promise");
        e.message = QStringLiteral("msg");
        // Fields are set only when the row gives a value, because format() treats a place that was
        // never set differently from one that is there.
        if (!source.isEmpty())
            e.source = source;
        if (line >= 0)
            e.line = line;
        if (column >= 0)
            e.column = column;
        QCOMPARE(e.format(), expected);
    }

    void copyWithoutErrors()
    {
        LivePageOverlayDialog *dialog = open();
        // Added without waiting for the page: errors and their panel work while the overlay is
        // still loading.
        dialog->appendError(error(QStringLiteral("x")));
        dialog->toggleErrorPanel();
        auto *panel = dialog->findChild<LivePageErrorPanel *>();
        // The panel was fetched before this, and its copy button still responds afterwards; with
        // no errors left it shows a different toast from "Copied".
        dialog->clearErrors();
        QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
        QCOMPARE(m_toasts.shown, QStringList{QStringLiteral("No errors")});
        dialog->close();
    }

    void withoutEngineShowsTheNotice()
    {
        // Undoes the fake that init installed, so the overlay finds no engine to make a view with.
        WebPageViewFactory::reset();
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        QTRY_VERIFY(dialog->isShowingNotice());
        QVERIFY(!dialog->isLoading());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("livePageUnavailable"))->text(),
                 LivePageOverlayDialog::unavailableText());
        auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeButton"));
        QCOMPARE(close->toolTip(), QStringLiteral("Close"));
        // The close button must work without a page, as the notice offers nothing else to do.
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(!watch);
    }

    // The close button's tool tip is in the user's language, and follows a switch.
    void closeTipFollowsTheLanguage_data() { test::addLanguageRows(); }
    void closeTipFollowsTheLanguage()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        LivePageOverlayDialog *dialog = open();
        auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeButton"));
        QCOMPARE(close->toolTip(), chinese ? QStringLiteral("关闭") : QStringLiteral("Close"));
        // Switched while the overlay is open, so the tip has to be set again on the change and not
        // just once when the button is made.
        test::switchLanguage(!chinese);
        QCOMPARE(close->toolTip(), chinese ? QStringLiteral("Close") : QStringLiteral("关闭"));
        dialog->close();
    }

    void endedPageProcessShowsTheNotice()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        Q_EMIT m_views[0]->renderProcessEnded(QStringLiteral("crashed"), 11);
        // The notice replaces the page at once, while the view is deleted a little later, which is
        // why the next check retries.
        QVERIFY(dialog->isShowingNotice());
        QTRY_VERIFY(m_views[0].isNull());
        dialog->close();
    }

    void backdropAndEscapeClose()
    {
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        // The click is sent to the dialog itself at a point inside the frame, so the dialog has to
        // compare the position with the frame to know that it is not the backdrop.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->frame()->geometry().center());
        QVERIFY(watch && dialog->isVisible());
        // On a 1000 wide window the frame is 968 wide and leaves 16 on each side, so this point in
        // the corner lies on the backdrop.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(!watch);

        dialog = open();
        // The first overlay is gone and the pointer is null by now, so it has to be set to the new
        // one.
        watch = dialog;
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!watch);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString suffix = chinese ? QStringLiteral("_zh") : QStringLiteral("_en");

        LivePageOverlayDialog *loading = open(QSize(1366, 768));
        // Taken straight after opening, before waiting for ready, to catch the overlay in its
        // earliest state.
        QVERIFY(!test::saveScreenshot(loading, QStringLiteral("livepage_overlay_loading") + suffix).isEmpty());
        QTRY_VERIFY(loading->isReady());
        loading->close();
        loading = open(QSize(1366, 768));
        QTRY_VERIFY(loading->isReady());
        // The line under the spinner comes after a delay, and the shot is meant to show it.
        QTRY_VERIFY(!loading->loadingNoticeText().isEmpty());
        QVERIFY(!test::saveScreenshot(loading, QStringLiteral("livepage_overlay_starting") + suffix)
                     .isEmpty());
        // The closed first overlay made a view as well, so the one belonging to the overlay on
        // screen is the last.
        Q_EMIT m_views.last()->loadFinished(true);
        for (int i = 0; i < 4; ++i)
            loading->appendError(error(QStringLiteral("Uncaught TypeError: cannot read properties of undefined (reading 'score%1')").arg(i)));
        loading->toggleErrorPanel();
        QVERIFY(!test::saveScreenshot(loading, QStringLiteral("livepage_overlay_errors") + suffix).isEmpty());
        loading->close();

        // Comes after the other shots, because from here on no overlay can make a view and only
        // the notice is shown.
        WebPageViewFactory::reset();
        LivePageOverlayDialog *notice = open(QSize(1366, 768));
        QTRY_VERIFY(notice->isShowingNotice());
        QVERIFY(!test::saveScreenshot(notice, QStringLiteral("livepage_overlay_notice") + suffix).isEmpty());
        notice->close();
    }
};

VANTI_REGISTER_TEST(TestLivePageOverlay)
#include "tst_livepageoverlay.moc"
