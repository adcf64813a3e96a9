#pragma once

#include "core/livepages/LivePageJsError.h"
#include "core/net/CheckedRequest.h"
#include "core/platform/Json.h"
#include "core/platform/LifetimeToken.h"
#include "ui/common/WebPageView.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace vanti {
class LivePageBridgeHost;
class PageRequestGuard;
struct LivePageConfig;
}

namespace vanti::ui {

class BusySpinner;
class LivePageErrorPanel;

// One LivePage shown over the window: a frame with the page area (the page in a web view, its
// data, environment and bridge put into its HTML) and a round close button, on a dimmed
// backdrop. Pressing the backdrop, the close button or Esc closes it. While the environment
// loads, and until the page has loaded, a progress plate covers the page area. Script errors
// the page reports are collected (appendError): a red dot shows there are some and opens the
// error panel. Where no web view can be made (no engine installed, or it cannot start here)
// the page area shows a notice instead. When the first view has to start the engine, the
// overlay says so at once and is on screen before the engine starts.
class LivePageOverlayDialog : public QDialog
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString slug;
        QString name;
        QString htmlCode;
        Record data = Record::object();
        QString chatId;
        Record chatEnvironment = Record::object();
        Record apiConfig = Record::object();
    };

    // Sizes, in logical pixels.
    static constexpr int kInsetX = 16;
    static constexpr int kInsetY = 24;
    static constexpr int kCloseBand = 40; // above the page area, for the close button
    static constexpr int kPageHeight = 300;
    // The page area's height on a screen (the window shown over) of that height.
    static int pageAreaHeight(int screenHeight);
    // The frame's size (page area plus the close button's band) on a screen of that size.
    static QSize frameSize(const QSize &screen);

    explicit LivePageOverlayDialog(Inputs inputs, QWidget *parent = nullptr);
    ~LivePageOverlayDialog() override;
    const Inputs &inputs() const { return m_inputs; }

    // Reads the merged environment of a page (LivePageEnvironment::load unless replaced, for
    // tests; an empty function restores it).
    using EnvironmentLoader =
        std::function<QCoro::Task<Record>(QString chatId, std::optional<Record> chatEnvironment)>;
    static void setEnvironmentLoader(EnvironmentLoader loader);

    // Test hook: how names are resolved and which addresses are refused, for the page bridge's
    // fetch, the page's own requests and the links it hands to the desktop (none: the
    // system's resolver and the app's refusal rule). Tests that serve a "public" site from the
    // loopback server set it; nothing else does.
    static void setBridgeNetworkForTests(std::optional<CheckedRequest::Network> network);
    // That network, as pages of this overlay use it.
    static CheckedRequest::Network network();

    // The notice shown where a page cannot open.
    static QString unavailableText();
    // Opens it over `parent`'s window, window-modal, deleted when closed.
    static LivePageOverlayDialog *show(Inputs inputs, QWidget *parent);

    // A script error reported by the page.
    void appendError(const LivePageJsError &error);
    const QList<LivePageJsError> &errors() const { return m_errors; }
    void clearErrors();

    // The state, as the page's code and tests see it.
    QString currentSlug() const { return m_currentSlug; }
    QString currentName() const { return m_currentName; }
    const Record &currentData() const { return m_currentData; }
    const Record &mergedEnvironment() const { return m_mergedEnvironment; }
    QString injectedHtml() const { return m_injectedHtml; }
    bool isReady() const { return m_ready; }
    bool isLoading() const { return m_loading; }
    bool isShowingNotice() const;
    // The line under the progress indicator once a load takes longer than a moment (empty
    // while it is hidden).
    QString loadingNoticeText() const;
    bool isErrorPanelShown() const;
    // Whether the page is still asked (or about to be) whether its document is parsed.
    bool isAskingWhetherShown() const;
    // The questions asked of one document at most (600; tests lower it).
    static void setShownQuestionLimit(int questions);
    WebPageView *pageView() const { return m_view; }
    QWidget *frame() const { return m_frame; }
    QWidget *pageArea() const { return m_pageArea; }

public Q_SLOTS:
    void toggleErrorPanel();

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> loadEnvironment();
    void becomeReady();
    void showNotice();
    // The page shows (its document is parsed and drawn, however long its pictures and other
    // requests still take) or has loaded: the progress indicator goes.
    void pageLoaded();
    // Asks the view, one question at a time, until the page shows or the questions run out,
    // whether its new document is parsed.
    void watchForShownPage();
    void askWhetherShown();
    void placeChildren();
    void startLoading();
    // The line under the progress indicator, saying what the load waits for.
    void showLoadingNotice();
    void followParentWindow();
    void refreshErrors();
    void copyErrors();
    // Shows another page in the same view (the page bridge's switch).
    void switchPage(const LivePageConfig &page, const Record &data);
    QCoro::Task<void> showSwitchedPage();
    // Hands a link the user clicked to the desktop, once its host is known to be outside.
    QCoro::Task<void> openOutside(QUrl url);

    Inputs m_inputs;
    QString m_currentSlug;
    QString m_currentName;
    QString m_currentHtml;
    Record m_currentData;
    Record m_mergedEnvironment = Record::object();
    QString m_injectedHtml;
    bool m_ready = false;
    bool m_loading = true;
    bool m_closed = false;
    QList<LivePageJsError> m_errors;

    QPointer<QWidget> m_window; // the window shown over
    QWidget *m_frame = nullptr;
    QWidget *m_pageArea = nullptr;
    QToolButton *m_close = nullptr;
    QWidget *m_plate = nullptr;
    BusySpinner *m_spinner = nullptr;
    QLabel *m_loadingNotice = nullptr;
    QTimer m_loadingNoticeTimer;
    QTimer m_shownPoll;
    // Counts the documents set in the view: an answer about an earlier one is dropped.
    quint64 m_documentGeneration = 0;
    int m_shownQuestions = 0;          // asked of the current document
    bool m_askingWhetherShown = false; // a question waits for its answer
    bool m_viewHasLoaded = false;
    bool m_painted = false; // the overlay has been drawn once
    QLabel *m_notice = nullptr;
    QToolButton *m_dot = nullptr;
    LivePageErrorPanel *m_panel = nullptr;
    QPointer<WebPageView> m_view;
    // The host half of the page bridge; a call under way keeps it alive past the overlay.
    std::shared_ptr<LivePageBridgeHost> m_bridge;
    // Decides on the page's own requests; shared with the view's filter.
    std::shared_ptr<PageRequestGuard> m_guard;
    // Ends before the view goes (the members before the widget's children).
    LifetimeToken m_lifetime;
};

} // namespace vanti::ui
