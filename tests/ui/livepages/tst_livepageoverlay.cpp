#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"

#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/common/WebPageView.h"
#include "ui/livepages/LivePageErrorPanel.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QApplication>
#include <QCoroSignal>
#include <QClipboard>
#include <QLabel>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace overlaytest {

// A page view without an engine: it keeps what it was given and loads when told to.
class FakePageView : public WebPageView
{
public:
    using WebPageView::WebPageView;
    QString html;
    QUrl base;
    NavigationFilter navigation;
    RequestFilter requests;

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
    void runJavaScript(const QString &, std::function<void(const QVariant &)>) override {}
};

class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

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
    inputs.data = Record{{"home", 2}};
    return inputs;
}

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
    RecordingMessenger m_toasts;
    std::unique_ptr<QWidget> m_window;

    void installFake()
    {
        WebPageViewFactory::install([this](const WebPageView::Options &, QWidget *parent) {
            auto *view = new FakePageView(parent);
            m_views << view;
            return view;
        });
    }

    // An overlay over a window of that size, left loading or loaded.
    LivePageOverlayDialog *open(const QSize &window = QSize(1000, 700))
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(window);
        m_window->show();
        return LivePageOverlayDialog::show(overlayInputs(), m_window.get());
    }

private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        m_views.clear();
        m_toasts.shown.clear();
        ToastUtils::setMessenger(&m_toasts);
        installFake();
    }

    void cleanup()
    {
        m_window.reset();
        WebPageViewFactory::reset();
        LivePageOverlayDialog::setEnvironmentLoader({});
        ToastUtils::setMessenger(nullptr);
        test::resetGlobals();
    }

    void sizes_data()
    {
        QTest::addColumn<QSize>("screen");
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
        QVERIFY(dialog->isLoading());
        QCOMPARE(view->base, QUrl(QStringLiteral("about:blank")));
        QVERIFY(view->html.contains(QStringLiteral("window.vantiLivePageData = {\"home\":2};")));
        QVERIFY(view->html.endsWith(QStringLiteral("</head><body>score</body></html>")));
        Q_EMIT view->loadFinished(true);
        QVERIFY(!dialog->isLoading());
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("loadingPlate"))->isHidden());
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
        QVERIFY(dialog->pageArea()->rect().contains(notice->geometry()));
        Q_EMIT m_views[0]->loadFinished(true);
        QVERIFY(notice->isHidden());
        QCOMPARE(dialog->loadingNoticeText(), QString());
        dialog->close();
    }

    void navigationStaysWithTheDocument()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        FakePageView *view = m_views[0];
        using Kind = WebPageView::Navigation::Kind;
        QVERIFY(view->navigation({QUrl(QStringLiteral("data:text/html,x")), Kind::Typed, false, false}));
        QVERIFY(!view->navigation({QUrl(QStringLiteral("https://example.invalid/")), Kind::Other, false, false}));
        QVERIFY(!view->navigation({QUrl(QStringLiteral("file:///etc/hostname")), Kind::LinkClicked, false, true}));
        QVERIFY(!view->navigation({QUrl(QStringLiteral("https://example.invalid/")), Kind::LinkClicked, true, false}));
        dialog->close();
    }

    void requests_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://cdn.example.com/x.js" << true;
        QTest::newRow("http") << "http://example.com/x.png" << true;
        QTest::newRow("data") << "data:image/png;base64,AA==" << true;
        QTest::newRow("blob") << "blob:null/1234" << true;
        QTest::newRow("file") << "file:///etc/hostname" << false;
        QTest::newRow("ftp") << "ftp://example.com/x" << false;
        QTest::newRow("web socket") << "wss://example.com/" << false;
        QTest::newRow("localhost") << "http://localhost:8080/" << false;
        QTest::newRow("sub-domain of localhost") << "http://a.localhost/" << false;
        QTest::newRow("loopback") << "http://127.0.0.1:9/x" << false;
        QTest::newRow("private") << "http://192.168.1.1/" << false;
        QTest::newRow("link-local") << "http://169.254.169.254/latest" << false;
        QTest::newRow("IPv6 loopback") << "http://[::1]/" << false;
        QTest::newRow("IPv4-mapped") << "http://[::ffff:10.0.0.5]/" << false;
        QTest::newRow("multicast") << "http://224.0.0.1/" << false;
        QTest::newRow("decimal loopback") << "http://2130706433/" << false;
        QTest::newRow("public address") << "http://93.184.216.34/" << true;
    }
    void requests()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(LivePageOverlayDialog::isAllowedRequest(QUrl(url)), allowed);
    }

    void closingWhileLoadingDropsTheResult()
    {
        // The environment read ends only when the test says so.
        Gate gate;
        bool asked = false;
        LivePageOverlayDialog::setEnvironmentLoader(
            [&gate, &asked](QString, std::optional<Record>) -> QCoro::Task<Record> {
                asked = true;
                co_await qCoro(&gate, &Gate::opened);
                co_return Record{{"late", true}};
            });
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        QTRY_VERIFY(asked);
        QVERIFY(dialog->isLoading() && !dialog->isReady());
        dialog->close();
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
        for (int i = 0; i < 60; ++i)
            dialog->appendError(error(QStringLiteral("e%1").arg(i)));
        QVERIFY(!dot->isHidden());
        QVERIFY(!dialog->isErrorPanelShown());
        QTest::mouseClick(dot, Qt::LeftButton);
        QVERIFY(dialog->isErrorPanelShown());
        auto *panel = dialog->findChild<LivePageErrorPanel *>();
        QCOMPARE(panel->shownLines().size(), 50);
        QCOMPARE(panel->shownLines().first(), QStringLiteral("[error] e0 @ page.js (3:7)"));
        QVERIFY(panel->width() >= LivePageErrorPanel::kMinWidth);
        QVERIFY(panel->width() <= dialog->frame()->width() * 0.7 + 1);

        QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
        const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(copied.size(), 60);
        QCOMPARE(copied.last(), QStringLiteral("[error] e59 @ page.js (3:7)"));
        QCOMPARE(m_toasts.shown, QStringList{QStringLiteral("Copied")});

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
        QTest::newRow("promise: no place") << "" << -1 << -1 << "[promise] msg ";
        QTest::newRow("line only") << "a.js" << 4 << -1 << "[promise] msg @ a.js (4)";
        QTest::newRow("line and column") << "a.js" << 4 << 2 << "[promise] msg @ a.js (4:2)";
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
        dialog->appendError(error(QStringLiteral("x")));
        dialog->toggleErrorPanel();
        auto *panel = dialog->findChild<LivePageErrorPanel *>();
        dialog->clearErrors();
        QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
        QCOMPARE(m_toasts.shown, QStringList{QStringLiteral("No errors")});
        dialog->close();
    }

    void withoutEngineShowsTheNotice()
    {
        WebPageViewFactory::reset();
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        QTRY_VERIFY(dialog->isShowingNotice());
        QVERIFY(!dialog->isLoading());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("livePageUnavailable"))->text(),
                 LivePageOverlayDialog::unavailableText());
        auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeButton"));
        QCOMPARE(close->toolTip(), QStringLiteral("关闭"));
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(!watch);
    }

    void endedPageProcessShowsTheNotice()
    {
        LivePageOverlayDialog *dialog = open();
        QTRY_VERIFY(dialog->isReady());
        Q_EMIT m_views[0]->renderProcessEnded(QStringLiteral("crashed"), 11);
        QVERIFY(dialog->isShowingNotice());
        QTRY_VERIFY(m_views[0].isNull());
        dialog->close();
    }

    void backdropAndEscapeClose()
    {
        LivePageOverlayDialog *dialog = open();
        QPointer<LivePageOverlayDialog> watch(dialog);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->frame()->geometry().center());
        QVERIFY(watch && dialog->isVisible());
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(!watch);

        dialog = open();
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
        QVERIFY(!test::saveScreenshot(loading, QStringLiteral("livepage_overlay_loading") + suffix).isEmpty());
        QTRY_VERIFY(loading->isReady());
        loading->close();
        loading = open(QSize(1366, 768));
        QTRY_VERIFY(loading->isReady());
        QTRY_VERIFY(!loading->loadingNoticeText().isEmpty());
        QVERIFY(!test::saveScreenshot(loading, QStringLiteral("livepage_overlay_starting") + suffix)
                     .isEmpty());
        Q_EMIT m_views.last()->loadFinished(true);
        for (int i = 0; i < 4; ++i)
            loading->appendError(error(QStringLiteral("Uncaught TypeError: cannot read properties of undefined (reading 'score%1')").arg(i)));
        loading->toggleErrorPanel();
        QVERIFY(!test::saveScreenshot(loading, QStringLiteral("livepage_overlay_errors") + suffix).isEmpty());
        loading->close();

        WebPageViewFactory::reset();
        LivePageOverlayDialog *notice = open(QSize(1366, 768));
        QTRY_VERIFY(notice->isShowingNotice());
        QVERIFY(!test::saveScreenshot(notice, QStringLiteral("livepage_overlay_notice") + suffix).isEmpty());
        notice->close();
    }
};

VANTI_REGISTER_TEST(TestLivePageOverlay)
#include "tst_livepageoverlay.moc"
