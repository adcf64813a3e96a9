#pragma once

#include "core/ai/AIError.h"
#include "core/ai/agent/AgentConversation.h"
#include "core/ai/agent/AgentTool.h"
#include "core/net/HttpRequest.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class AgentExchange;
class AgentProvider;

// Bounds of one send: the model is asked at most `maxRounds` times (each answer with tool calls
// is one round) and the send takes at most `maxSeconds`, tools included.
struct AgentLimits
{
    int maxRounds = 10;
    int maxSeconds = 300;

    // From the preferences "agent_max_tool_rounds" and "agent_max_run_seconds"; a missing or
    // non-positive value keeps the default.
    static AgentLimits fromPreferences();
};

// One send of an agent: the tool-calling loop from the prompt to the final answer. Ends exactly
// once, with the answer's text or an error, unless cancelled: then it ends silently and at once
// (the request in flight is aborted; a tool already running finishes, its result is dropped).
class AgentRun : public QObject
{
    Q_OBJECT
public:
    using TextHandler = std::function<void(const QString &)>;
    using FinishHandler = std::function<void(const AgentRun &)>;

    // Starts the loop. `onText` receives the answer's text once its round has ended without
    // tool calls (streamed sends only), and an empty text when a round of tools starts; text
    // the model writes in a round that ends in tool calls is not part of the answer. `onFinished` is called when the run ends
    // (also before start() returns, when it fails at once), and finished() is emitted.
    static std::shared_ptr<AgentRun> start(std::shared_ptr<AgentProvider> provider, QList<AgentTool> tools,
                                           AgentConversation conversation, bool stream, AgentLimits limits,
                                           TextHandler onText = {}, FinishHandler onFinished = {},
                                           std::optional<HttpRequest> firstRequest = std::nullopt);

    void cancel();
    bool isFinished() const { return m_finished; }
    bool isCancelled() const { return m_cancelled; }
    const QString &output() const { return m_output; }
    const std::optional<AIError> &error() const { return m_error; }

    // Texts of the errors that end a run at its bounds.
    static QString roundsExceededText(int rounds);
    static QString timeExceededText(int seconds);

Q_SIGNALS:
    void finished();

private:
    AgentRun() = default;
    friend struct AgentRunDriver;

    void finishWithText(const QString &text);
    void finishWithError(const AIError &error);
    void finishNow();
    void emitText(const QString &text);

    TextHandler m_onText;
    FinishHandler m_onFinished;
    QPointer<AgentExchange> m_current;
    QTimer m_deadline;
    QString m_output;
    std::optional<AIError> m_error;
    bool m_finished = false;
    bool m_cancelled = false;
};

} // namespace vanti
