#pragma once

#include "core/chatsettings/ChatSettingsState.h"

#include <QWidget>
#include <functional>
#include <string_view>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vanti {
class ChatToolSettings;
class StorageService;
} // namespace vanti

namespace vanti::ui {

class ToggleSwitch;

// The Tools tab of the chat settings page: which built-in tools and MCP servers the chat's agent
// may use, each switch stored at once through `applyNow` (the page's immediate save), and the
// way to the chat's notebook.
class ToolsTab : public QWidget
{
    Q_OBJECT
public:
    // The page's immediate save, with the toast prefix of a failed store.
    using ApplyNow = std::function<void(std::string_view key, const Record &value,
                                        const QString &failurePrefix)>;

    ToolsTab(ChatSettingsState &state, ApplyNow applyNow, QWidget *parent = nullptr,
             std::shared_ptr<StorageService> storage = {});
    ~ToolsTab() override;

    ChatToolSettings &tools() const { return *m_tools; }
    // Rebuilds both cards from the lists and maps.
    void refresh();

    ToggleSwitch *toolSwitch(const QString &name) const;
    ToggleSwitch *serverSwitch(const QString &id) const;
    QLabel *toolsEmptyText() const { return m_toolsEmpty; }
    QLabel *serversEmptyText() const { return m_serversEmpty; }
    QPushButton *notebookButton() const { return m_notebook; }

    void _navigateToNotebookManagement();

protected:
    void changeEvent(QEvent *event) override;

private:
    void startInitializing();
    void storeMaps();
    void retranslate();

    ChatSettingsState &m_state;
    ApplyNow m_applyNow;
    ChatToolSettings *m_tools = nullptr;
    bool m_started = false;
    QLabel *m_heading = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_toolsTitle = nullptr;
    QLabel *m_toolsEmpty = nullptr;
    QVBoxLayout *m_toolRows = nullptr;
    QLabel *m_serversTitle = nullptr;
    QLabel *m_serversEmpty = nullptr;
    QVBoxLayout *m_serverRows = nullptr;
    QLabel *m_notebookTitle = nullptr;
    QLabel *m_notebookNote = nullptr;
    QPushButton *m_notebook = nullptr;
};

} // namespace vanti::ui
