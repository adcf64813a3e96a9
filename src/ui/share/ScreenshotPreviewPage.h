#pragma once

#include "core/platform/Json.h"
#include "core/platform/ShareUtils.h"
#include "core/share/SharePreviewStyle.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QCoroTask>
#include <QList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QAbstractScrollArea;
class QStackedWidget;
class QToolButton;

namespace vanti {
class MessageManager;
class StorageService;
} // namespace vanti

namespace vanti::ui {

class PageTitleBar;
class SharePreviewRegion;

// Turns one single-role chat into something to share: a long screenshot of chosen messages on a
// decorated background, or (from the menu) a plain text of the conversation.
//
// The page shows the chat one page of messages at a time, newest page first, read through the
// chat's shared MessageManager (older pages loaded on demand). The newest ten of a page are
// ticked when it loads; at most 100 can be ticked. A click on the picture changes its
// background texture. Share hides every control and unticked message, captures the picture at
// pixel ratio 3 into "vanti_screenshot_<ms>.png" in the app's temporary folder and hands it to
// the share facility; onShared runs only when the user completed the share.
//
// The chat screen opens it with the chat record and its share counter:
//   navigator->push(new ScreenshotPreviewPage(chatRecord, [] { ...count the share... }));
// or by route: "/chat/share_preview" with "chatId" (installRoute), which reads the record
// itself and counts shares in the preference "share_count".
class ScreenshotPreviewPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxSelected = 100;
    static constexpr int kInitiallySelected = 10;
    static const char *const kRoute;

    struct Inputs
    {
        QString chatId;
        std::optional<QString> roleId; // the "id" of the chat record's "role" map
        std::function<void()> onShared; // runs once for each completed share
        int pageSize = 100;             // messages per page, at least 1
        SharePreviewStyle style;        // text size and the chat's custom colours
        // Take the role id, text size and colours from the stored chat record instead, as the
        // chat screen would hand them over (the route, which only has the chat's id).
        bool readRecordSettings = false;
    };

    explicit ScreenshotPreviewPage(Inputs inputs, QWidget *parent = nullptr);
    // What the chat screen opens: the inputs as it hands them over from its chat record.
    ScreenshotPreviewPage(const Record &chatRecord, std::function<void()> onShared,
                          QWidget *parent = nullptr);
    ~ScreenshotPreviewPage() override;

    // The chat screen's hand-over: the record's id and role id, the page size shared by every
    // message manager, "font_size" (16 when absent) and the colours (SharePreviewStyle).
    static Inputs inputsFromChatRecord(const Record &chatRecord, std::function<void()> onShared);
    // The route "/chat/share_preview" ("chatId" required); a completed share adds 1 to the
    // preference "share_count".
    static QWidget *fromRoute(const QVariantMap &arguments);
    static void installRoute();

    // ---- State (read by tests and the views) ----
    const Inputs &inputs() const { return m_inputs; }
    bool isLoading() const { return m_isLoading; }
    bool isProcessing() const { return m_isProcessing; }
    bool controlsHidden() const { return m_hideControls; }
    bool isStarted() const { return m_started; }
    int currentPage() const { return m_currentPage; }
    int maxPage() const { return m_maxPage; }
    int totalMessages() const { return m_totalMessages; }
    const QList<Record> &displayMessages() const { return m_displayMessages; }
    const QList<bool> &selectedMessages() const { return m_selectedMessages; }
    int selectedCount() const;
    QString roleName() const { return m_roleName; }
    QString roleAvatar() const { return m_roleAvatar; }
    QString userName() const { return m_userName; }
    int backgroundIndex() const { return m_canvas.backgroundIndex(); }
    const SharePreviewStyle &style() const { return m_style; }
    const SharePreviewCanvas &canvas() const { return m_canvas; }
    QString bottomInfoText() const;
    QString pageLabelText() const;

    // ---- Views (tests drive them as a user would) ----
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *menuButton() const { return m_menuButton; }
    QPushButton *shareButton() const { return m_shareButton; }
    QToolButton *newerButton() const { return m_newerButton; }
    QToolButton *olderButton() const { return m_olderButton; }
    SharePreviewRegion *region() const { return m_region; }
    // The view the picture scrolls in.
    QAbstractScrollArea *scrollArea() const;

    // ---- Actions ----
    // The tick box of a message: ticking past kMaxSelected is refused with a warning.
    void setSelected(int index, bool selected);
    void _selectAllMessages();
    void _deselectAllMessages();
    QCoro::Task<void> _loadPage(int page);
    void _loadNextPage();
    void _loadPreviousPage();
    void _switchToNextBackground();
    void _scrollToLatestMessage();
    QCoro::Task<void> _takeScreenshot();
    void _showTextShareDialog();
    QCoro::Task<void> _shareAsText(bool selectedOnly);

    // The path a screenshot taken now is written to.
    static QString screenshotPath();

Q_SIGNALS:
    // Start-up ended (loaded or failed).
    void started();
    // A page load ended, shown or not.
    void pageLoadEnded();
    // A screenshot or text share ended (whatever its outcome).
    void processingEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildViews();
    void placeOverlays();
    void refreshViews();
    void setLoading(bool loading);
    void setProcessing(bool processing);
    void setHideControls(bool hide);
    void applySelection();
    void runShared() const;

    QCoro::Task<void> _initServices();
    QCoro::Task<void> _loadChatConfig();
    void _loadRoleConfig();
    void _extractRoleName();
    void _calculateMaxPage();
    QList<Record> _processMessages(const QList<Record> &messages) const;
    // Shares the screenshot file, then its text alone once more when that fails.
    static QCoro::Task<ShareResult> shareScreenshot(QString path);

    Inputs m_inputs;
    std::unique_ptr<StorageService> m_storageService;
    std::shared_ptr<MessageManager> m_messageManager;
    QList<Record> m_displayMessages;
    QList<bool> m_selectedMessages;
    int m_currentPage = 0;
    int m_maxPage = 0;
    int m_totalMessages = 0;
    bool m_isLoading = true;
    bool m_isProcessing = false;
    bool m_hideControls = false;
    bool m_started = false;
    QString m_roleName;
    QString m_roleAvatar;
    QString m_userName;
    SharePreviewStyle m_style;
    SharePreviewCanvas m_canvas;

    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_menuButton = nullptr;
    QPushButton *m_shareButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_content = nullptr;
    SharePreviewRegion *m_region = nullptr;
    QWidget *m_bottomBar = nullptr;
    QLabel *m_bottomLabel = nullptr;
    int m_bottomBarHeight = 0; // as last placed
    QWidget *m_bottomSpinner = nullptr;
    QWidget *m_pager = nullptr;
    QToolButton *m_newerButton = nullptr;
    QToolButton *m_olderButton = nullptr;
    QLabel *m_pageLabel = nullptr;
};

} // namespace vanti::ui
