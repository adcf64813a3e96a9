#pragma once

#include "core/livepages/LivePageEditorState.h"

#include <QCoroTask>
#include <QWidget>
#include <optional>

class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vanti::ui {

class LivePageAiTab;
class LivePageFormTab;
class PageTitleBar;

// The editor of one LivePage, new (no id) or stored (an id): an AI tab that writes or rewrites
// the page from a description, and a manual tab with the record's form. Its title bar's
// actions follow the tab: Generate on the AI tab; the page menu (Export, Paste, Clear all),
// Preview and Save on the manual tab. After a successful save the page closes with true (the
// list reloads).
class LivePageAiCreatePage : public QWidget
{
    Q_OBJECT
public:
    enum Tab
    {
        AiTab = 0,
        ManualTab = 1,
    };

    explicit LivePageAiCreatePage(std::optional<QString> id = std::nullopt, QWidget *parent = nullptr);
    ~LivePageAiCreatePage() override;

    LivePageEditorState &state() { return *m_state; }
    int currentTab() const;
    void setCurrentTab(int tab);

    PageTitleBar *titleBar() const { return m_bar; }
    QTabBar *tabBar() const { return m_tabs; }
    LivePageFormTab *formTab() const { return m_form; }
    LivePageAiTab *aiTab() const { return m_ai; }
    QPushButton *generateAction() const { return m_generateAction; }
    QToolButton *menuAction() const { return m_menuAction; }
    QToolButton *previewAction() const { return m_previewAction; }
    QPushButton *saveAction() const { return m_saveAction; }

    // Waits for the start (the API config and, in edit mode, the record).
    QCoro::Task<void> started();

    // The page's operations, as its buttons run them.
    QCoro::Task<void> _saveLivePage();
    void _previewLivePage();
    QCoro::Task<void> _exportLivePage();
    void _copyTag();
    void _clearForm();
    void _showMenu();
    void _showPasteDialog();
    QCoro::Task<void> _selectImages();
    QCoro::Task<void> _generateWithAI();
    void _copyAiPrompt();

Q_SIGNALS:
    // A save stored the record; the page is closing with true.
    void saved();
    // The start has read what the page shows.
    void startedUp();

private:
    QCoro::Task<void> start();
    void refreshActions();
    void showNotice(const LivePageEditorState::Notice &notice);

    std::unique_ptr<LivePageEditorState> m_state;
    PageTitleBar *m_bar = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    LivePageAiTab *m_ai = nullptr;
    LivePageFormTab *m_form = nullptr;
    QPushButton *m_generateAction = nullptr;
    QToolButton *m_menuAction = nullptr;
    QToolButton *m_previewAction = nullptr;
    QPushButton *m_saveAction = nullptr;
    bool m_started = false;
};

} // namespace vanti::ui
