/*
 * Runs the loop of model requests and tool calls behind one agent send. AgentRun holds the
 * outcome, the handlers and the deadline, while the driver coroutine holds the growing
 * conversation and opens one exchange per round. A round either brings an answer without calls,
 * which ends the run, or adds the model's turn and the tool results to the next request. Answer,
 * error, timeout and cancel all meet in finishNow(), and the first one wins. The coroutine can
 * wake up after that, so drive() checks isFinished() after each wait.
 */
#include "core/ai/agent/AgentRun.h"

#include "core/ai/agent/AgentExchange.h"
#include "core/ai/agent/CustomProviders.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"

#include <qcoro/qcorosignal.h>

namespace vanti {

namespace {

constexpr qsizetype logTextLimit = 500;

// Matches parts of names regardless of case, so "apiKey" is caught by "key", and a harmless
// "maxTokens" is masked too.
bool looksSecret(const QString &key)
{
    const QString k = key.toLower();
    for (const char *word : {"key", "token", "secret", "password", "passwd", "authorization", "credential", "cookie"}) {
        if (k.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// A copy for the reasoning log in which values under secret-looking names are masked.
Record maskedForLog(const Record &value)
{
    if (value.is_object()) {
        Record out = Record::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Only plain values are masked here. An object or array is walked instead, with its
            // own member names deciding, and a null stays visible as null.
            if (looksSecret(toQ(it.key())) && it->is_primitive() && !it->is_null())
                out[it.key()] = toStd(maskSecret(json::toText(*it)));
            else
                out[it.key()] = maskedForLog(*it);
        }
        return out;
    }
    if (value.is_array()) {
        Record out = Record::array();
        for (const Record &v : value)
            out.push_back(maskedForLog(v));
        return out;
    }
    return value;
}

// The limit counts UTF-16 units: a text of 500 passes whole, one of 501 becomes its first 500 and
// the ellipsis.
QString shortened(const QString &text)
{
    if (text.size() <= logTextLimit)
        return text;
    return text.left(logTextLimit) + QStringLiteral("…");
}

QString argumentsForLog(const AgentToolCall &call)
{
    if (!call.argumentsError.isEmpty())
        return shortened(call.rawArguments);
    return shortened(json::dumpQ(maskedForLog(call.arguments)));
}

QString resultForLog(const AgentToolResult &result)
{
    if (result.value.is_string())
        return shortened(json::toText(result.value));
    return shortened(json::dumpQ(maskedForLog(result.value)));
}

} // namespace

AgentLimits AgentLimits::fromPreferences()
{
    AgentLimits limits;
    const PreferenceStore &prefs = PreferenceStore::instance();
    // Capped while still 64 bits wide, so that the cast to int cannot overflow: 5000 becomes 1000
    // rounds, and 0 leaves the default of 10.
    if (const auto rounds = prefs.getInt(QStringLiteral("agent_max_tool_rounds")); rounds && *rounds > 0)
        limits.maxRounds = static_cast<int>(qMin<qint64>(*rounds, 1000));
    if (const auto seconds = prefs.getInt(QStringLiteral("agent_max_run_seconds")); seconds && *seconds > 0)
        limits.maxSeconds = static_cast<int>(qMin<qint64>(*seconds, 24 * 3600));
    return limits;
}

QString AgentRun::roundsExceededText(int rounds)
{
    return T::pick(QStringLiteral("智能体在 %1 轮工具调用后仍未给出回答，已停止"),
                   QStringLiteral("The agent stopped after %1 rounds of tool calls without giving an answer"))
        .arg(rounds);
}

QString AgentRun::timeExceededText(int seconds)
{
    return T::pick(QStringLiteral("智能体运行超过 %1 秒，已停止"),
                   QStringLiteral("The agent stopped after running for more than %1 seconds"))
        .arg(seconds);
}

// The loop itself, a coroutine that holds the run for as long as it works.
struct AgentRunDriver
{
    // Answers one call and turns each failure into an error result, so a missing tool, unreadable
    // arguments or a throwing handler goes back to the model in the next round instead of ending
    // the run. The parameters are taken by value because the coroutine outlives the statement that
    // called it whenever the handler suspends.
    static QCoro::Task<AgentToolResult> callTool(QList<AgentTool> tools, AgentToolCall call)
    {
        AgentToolResult result;
        result.callId = call.id;
        result.name = call.name;
        result.idFromModel = call.idFromModel;
        // Both places are filled by one arg() call, so a "%2" inside the tool's name is not
        // mistaken for a placeholder.
        ThinkingLog::log(T::pick(QStringLiteral("调用工具 %1，参数: %2"), QStringLiteral("Calling tool %1 with arguments: %2"))
                             .arg(call.name, argumentsForLog(call)));

        const auto tool = std::find_if(tools.cbegin(), tools.cend(), [&](const AgentTool &t) { return t.name == call.name; });
        QString error;
        // The end test has to come first, as the iterator may not be dereferenced there.
        if (tool == tools.cend() || !tool->handler) {
            error = T::pick(QStringLiteral("未找到工具: %1"), QStringLiteral("Tool not found: %1")).arg(call.name);
        } else if (!call.argumentsError.isEmpty()) {
            error = call.argumentsError;
        } else {
            try {
                result.value = co_await tool->handler(call.arguments);
            } catch (const std::exception &e) {
                error = describeError(e);
            } catch (...) {
                error = T::pick("工具执行失败", "The tool failed");
            }
        }
        if (!error.isEmpty()) {
            result.isError = true;
            result.value = toStd(error);
            ThinkingLog::log(T::pick(QStringLiteral("工具 %1 失败: %2"), QStringLiteral("Tool %1 failed: %2"))
                                 .arg(call.name, shortened(error)));
        } else {
            ThinkingLog::log(T::pick(QStringLiteral("工具 %1 返回: %2"), QStringLiteral("Tool %1 returned: %2"))
                                 .arg(call.name, resultForLog(result)));
        }
        co_return result;
    }

    // Works through the rounds until the run ends. Its shared pointer keeps the run alive across
    // the waits even when the caller has let go of it. Errors are handed to the run rather than
    // thrown, since nobody awaits this task.
    static QCoro::Task<> drive(std::shared_ptr<AgentProvider> provider, QList<AgentTool> tools,
                               AgentConversation conversation, std::shared_ptr<AgentRun> run, bool stream,
                               AgentLimits limits, std::optional<HttpRequest> firstRequest)
    {
        std::unique_ptr<AgentChatModel> model;
        try {
            model = provider->createChatModel();
        } catch (const AIServiceError &e) {
            run->finishWithError(e.error());
            co_return;
        } catch (const std::exception &e) {
            run->finishWithError(AIError::make(AIError::Kind::Request, describeError(e)));
            co_return;
        }

        for (int round = 1; round <= limits.maxRounds; ++round) {
            if (run->isFinished())
                co_return;
            HttpRequest request;
            try {
                // The request made ahead fits only the first round, when the conversation is still
                // as it was prepared. Later rounds have to be written anew because they include
                // the tool turns.
                if (round == 1 && firstRequest)
                    request = std::move(*firstRequest);
                else
                    request = model->buildRequest(conversation, tools, stream);
            } catch (const std::exception &e) {
                run->finishWithError(AIError::make(AIError::Kind::Request, describeError(e)));
                co_return;
            }
            // A round's text is known to be the answer only when the round ends without tool
            // calls ("I'll check." before a call is not part of it): it reaches the stream
            // then, whole, so that the streamed text is the answer and nothing else.
            auto *exchange = new AgentExchange(*provider->http(), request, *model, stream, [](const QString &) {});
            // Lets finishNow() abort the request in flight. The pointer clears itself once the
            // exchange is deleted.
            run->m_current = exchange;
            // The signal is queued, so it cannot fire before this wait begins, and it also follows
            // an abort. A cancelled or timed-out run therefore still gets here and releases its
            // exchange.
            co_await qCoro(exchange, &AgentExchange::finished);
            exchange->deleteLater();
            if (run->isFinished())
                co_return;
            if (exchange->error()) {
                run->finishWithError(*exchange->error());
                co_return;
            }
            // Copied, because the exchange may be deleted by the event loop while the tools below
            // are awaited.
            const AgentModelReply reply = exchange->reply();
            if (reply.calls.isEmpty()) {
                // Has to precede finishWithText(), since emitText() passes nothing on once the run
                // is finished.
                if (stream && !reply.text.isEmpty())
                    run->emitText(reply.text);
                run->finishWithText(reply.text);
                co_return;
            }

            AgentEntry modelTurn = AgentEntry::model(reply.text);
            modelTurn.calls = reply.calls;
            modelTurn.raw = reply.raw;
            // The model's turn goes in before the results, so that the next request shows the
            // calls ahead of their answers.
            conversation << modelTurn;
            run->emitText(QString());
            AgentEntry results;
            results.kind = AgentEntry::Kind::ToolResults;
            for (const AgentToolCall &call : reply.calls) {
                // Tools run one after another in the order the model asked, and the results keep
                // that order.
                AgentToolResult result = co_await callTool(tools, call);
                // The deadline or a cancel may have ended the run while the tool worked. Its
                // result is dropped and the remaining calls are not made.
                if (run->isFinished())
                    co_return;
                results.results << result;
            }
            conversation << results;
        }
        // Reached only when each permitted round ended in tool calls. With maxRounds 1, a single
        // answer that asks for a tool already leads here.
        ThinkingLog::log(AgentRun::roundsExceededText(limits.maxRounds));
        run->finishWithError(AIError::make(AIError::Kind::Reply, AgentRun::roundsExceededText(limits.maxRounds)));
    }
};

std::shared_ptr<AgentRun> AgentRun::start(std::shared_ptr<AgentProvider> provider, QList<AgentTool> tools,
                                          AgentConversation conversation, bool stream, AgentLimits limits,
                                          TextHandler onText, FinishHandler onFinished,
                                          std::optional<HttpRequest> firstRequest)
{
    // Deleted from the event loop: the last owner may let go inside the run's own signal.
    std::shared_ptr<AgentRun> run(new AgentRun, [](AgentRun *r) { r->deleteLater(); });
    run->m_onText = std::move(onText);
    run->m_onFinished = std::move(onFinished);
    // With a limit of 0 the loop would report too many rounds without having asked the model once.
    limits.maxRounds = qMax(1, limits.maxRounds);
    limits.maxSeconds = qMax(1, limits.maxSeconds);
    run->m_deadline.setSingleShot(true);
    run->m_deadline.setInterval(std::chrono::seconds(limits.maxSeconds));
    // The lambda takes a plain pointer: a shared one would be stored in the run's own timer
    // connection and keep the run alive through itself.
    QObject::connect(&run->m_deadline, &QTimer::timeout, run.get(), [r = run.get(), seconds = limits.maxSeconds] {
        ThinkingLog::log(timeExceededText(seconds));
        r->finishWithError(AIError::make(AIError::Kind::Transport, timeExceededText(seconds)));
    });
    // Started before the loop, because drive() runs at once up to its first wait and may finish
    // the run there, which stops the timer. Started afterwards, it would keep ticking for a
    // finished run.
    run->m_deadline.start();
    AgentRunDriver::drive(std::move(provider), std::move(tools), std::move(conversation), run, stream, limits,
                          std::move(firstRequest));
    return run;
}

void AgentRun::emitText(const QString &text)
{
    if (!m_finished && m_onText)
        m_onText(text);
}

void AgentRun::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    // Both handlers go before finishNow(), so that a cancelled run calls neither of them.
    m_onText = nullptr;
    m_onFinished = nullptr;
    finishNow();
}

void AgentRun::finishWithText(const QString &text)
{
    if (m_finished)
        return;
    m_output = text;
    finishNow();
}

void AgentRun::finishWithError(const AIError &error)
{
    if (m_finished)
        return;
    m_error = error;
    finishNow();
}

// The single exit of a run. m_finished is set first, so that a handler calling back into the run,
// for example to cancel it, finds it already ended.
void AgentRun::finishNow()
{
    m_finished = true;
    m_deadline.stop();
    if (m_current)
        m_current->abort();
    m_onText = nullptr;
    // The handler is moved out before the call, so it can run only once and what it captured is
    // released afterwards.
    if (auto done = std::exchange(m_onFinished, nullptr))
        done(*this);
    if (!m_cancelled)
        Q_EMIT finished();
}

} // namespace vanti
