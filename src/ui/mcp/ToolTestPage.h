#pragma once

#include "core/ai/agent/AgentTool.h"
#include "core/platform/Json.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class QLabel;

namespace vanti {
struct AIChatRequest;
}
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QTabBar;

namespace vanti {
class AgentService;
class StorageService;
}

namespace vanti::ui {

// Tries agent mode on one chat: one agent with the chat's built-in tools, one with the tools of
// the active MCP servers; a typed prompt goes to the agent of the selected tab, whole or
// streamed, and every step is written to the on-screen log. Nothing is stored.
class ToolTestPage : public QWidget
{
    Q_OBJECT
public:
    ToolTestPage(QString chatId, Record apiConfig, QWidget *parent = nullptr);
    ~ToolTestPage() override;

    // Gathers the tools and builds the agents; runs once (also started when first shown).
    QCoro::Task<void> initialize();

    // The buttons' actions.
    QCoro::Task<void> runNormalTest();
    QCoro::Task<void> runStreamTest();
    void clearLogs();

    void setPrompt(const QString &text);
    QString prompt() const;
    // 0: built-in tools, 1: MCP tools.
    void selectTab(int index);
    bool isBusy() const { return m_busy; }
    // The log messages without their time stamps.
    QStringList logMessages() const;
    const QList<AgentTool> &builtinTools() const { return m_builtinTools; }
    const QList<AgentTool> &mcpTools() const { return m_mcpTools; }
    bool hasBuiltinAgent() const { return bool(m_builtinAgent); }
    bool hasMcpAgent() const { return bool(m_mcpAgent); }

    // A log line's colour by its signs: ❌ red, ✅ green, 🔧 blue, ⚠️ orange, else white.
    static QColor lineColor(const QString &line);

Q_SIGNALS:
    void initializationFinished();
    void testFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> _initMcpTools();
    void _addLog(const QString &message);
    // Glides the log to its end, and on to the new end when the range grows meanwhile.
    void followLogEnd();
    void setBusy(bool busy);
    void refreshToolList();
    std::shared_ptr<AgentService> currentAgent() const;
    // Checks that a test can start (not busy, a prompt, an agent), marks the page busy and
    // fills the request; none when it cannot start (the reason is logged).
    std::shared_ptr<AgentService> startTest(AIChatRequest *request);
    void finishTest();
    QString systemPrompt() const;

    QString m_chatId;
    Record m_apiConfig;
    bool m_busy = false;
    bool m_initialized = false;
    bool m_initDone = false;
    QList<AgentTool> m_builtinTools;
    QList<AgentTool> m_mcpTools;
    std::shared_ptr<AgentService> m_builtinAgent;
    std::shared_ptr<AgentService> m_mcpAgent;
    std::shared_ptr<StorageService> m_storage;
    QStringList m_messages;

    QTabBar *m_tabs = nullptr;
    QLabel *m_toolHeading = nullptr;
    QListWidget *m_toolList = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QPushButton *m_normalButton = nullptr;
    QPushButton *m_streamButton = nullptr;
    QPlainTextEdit *m_log = nullptr;
    // A new line brings the log to its end until the user scrolls it.
    bool m_followLog = false;
    QPointer<QPropertyAnimation> m_logGlide;
    QProgressBar *m_busyIndicator = nullptr;
};

} // namespace vanti::ui
