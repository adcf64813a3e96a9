#pragma once

#include <QWidget>
#include <memory>

class QPlainTextEdit;
class QToolButton;

namespace vanti {
class ChatSyncOperations;
}

namespace vanti::ui {

class PageTitleBar;

// The log of the last sync requests of a Sync tab: the ciphertexts of the last upload's
// requests, else the last download's summary, in selectable monospace text. The close action
// empties the log; the page stays until its back button.
class SyncLogPage : public QWidget
{
    Q_OBJECT
public:
    explicit SyncLogPage(std::shared_ptr<ChatSyncOperations> operations, QWidget *parent = nullptr);

    QPlainTextEdit *view() const { return m_view; }
    QToolButton *clearAction() const { return m_clear; }
    void refresh();

private:
    std::shared_ptr<ChatSyncOperations> m_operations;
    QPlainTextEdit *m_view = nullptr;
    QToolButton *m_clear = nullptr;
};

} // namespace vanti::ui
