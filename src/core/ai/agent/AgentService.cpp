/*
 * Offers an agent run through the chat service interface, as one awaited response or as a stream.
 * Both ways start with prepare(), which splits the messages into history, prompt and images, and
 * both hand the resulting conversation to AgentRun. A stream is made in two steps: prepareStream()
 * writes the conversation and, where possible, the first request, and openPreparedStream() starts
 * the run from the event loop. The prepared state travels between them as an untyped shared
 * pointer.
 */
#include "core/ai/agent/AgentService.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/agent/AgentToolNames.h"
#include "core/ai/agent/AgentToolProvider.h"
#include "core/ai/agent/CustomProviders.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <qcoro/qcorosignal.h>

namespace vanti {

namespace {

// Splits a data URL into bytes, type and a made-up file name. For "data:image/svg+xml;base64,AAAA"
// the type is "image/svg+xml" and the name "image.svg", as the part from the plus sign on is cut.
// Throws VantiError when the comma is missing or the data is not valid base64.
AgentAttachment attachmentFromDataUrl(const QString &url)
{
    const qsizetype comma = url.indexOf(u',');
    if (comma < 0)
        throw VantiError(QStringLiteral("Invalid image data URL: no \",\" separates the data"));
    // The strict option matters: by default Qt skips invalid characters and would return damaged
    // image bytes without an error.
    const auto decoded = QByteArray::fromBase64Encoding(url.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw VantiError(QStringLiteral("Invalid base64 image data"));
    const QString head = url.left(comma);
    const qsizetype colon = head.indexOf(u':');
    const qsizetype semicolon = head.indexOf(u';');
    AgentAttachment attachment;
    attachment.bytes = decoded.decoded;
    // Without a semicolon the search gives -1, which is never above the colon's position, and the
    // type then runs to the end of the head.
    attachment.mimeType = semicolon > colon ? head.mid(colon + 1, semicolon - colon - 1) : head.mid(colon + 1);
    const QString subtype = attachment.mimeType.section(u'/', 1).section(u'+', 0, 0);
    attachment.name = QStringLiteral("image.") + (subtype.isEmpty() ? QStringLiteral("bin") : subtype);
    return attachment;
}

} // namespace

// The same m_tools list is written into the requests and searched when a call comes in, so the
// names are settled here, once, for both.
AgentService::AgentService(std::shared_ptr<AgentProvider> provider, QList<AgentTool> tools, QString apiSpec)
    : m_provider(std::move(provider)), m_tools(agenttools::withOfferedNames(std::move(tools))),
      m_apiSpec(std::move(apiSpec))
{
}

std::unique_ptr<AgentService> AgentService::fromConfig(const Record &config)
{
    const QString spec = json::getString(config, "apiSpec", QStringLiteral("openai"));
    return std::make_unique<AgentService>(CustomProviderFactory::createFromConfig(config), QList<AgentTool>{}, spec);
}

// The config and tools are taken by value so that they survive the wait for the tool listing. The
// tool provider is a bare pointer and has to stay valid until that wait is over; null means that
// only the given tools are used.
QCoro::Task<std::unique_ptr<AgentService>> AgentService::fromConfigWithChat(Record config, QList<AgentTool> tools,
                                                                            AgentToolProvider *mcpServerService)
{
    std::shared_ptr<AgentProvider> provider = CustomProviderFactory::createFromConfig(config);
    const QString spec = json::getString(config, "apiSpec", QStringLiteral("openai"));
    if (mcpServerService) {
        try {
            const QList<AgentTool> more = co_await mcpServerService->getActiveTools();
            tools += more;
        } catch (const std::exception &e) {
            qCInfo(lcAi) << "MCP tools could not be listed; the agent gets the built-in tools only:" << e.what();
        }
    }
    co_return std::make_unique<AgentService>(std::move(provider), std::move(tools), spec);
}

// The prompt always comes last, as a user turn with the images. An empty message list thus still
// gives one user turn, with empty text.
AgentConversation AgentService::Prepared::conversation() const
{
    AgentConversation out = history;
    out << AgentEntry::user(prompt, attachments);
    return out;
}

// For system S, user A, assistant B, user C, the history is S, A, B and the prompt is C. For user
// A, assistant B, the history keeps both and B is sent again as the prompt. Throws VantiError for
// an image that cannot be decoded.
AgentService::Prepared AgentService::prepare(const QList<AIMessage> &messages)
{
    Prepared out;
    for (const AIMessage &m : messages) {
        switch (m.role) {
        case AIMessageRole::system:
            out.history << AgentEntry::system(m.content);
            break;
        case AIMessageRole::user:
            out.history << AgentEntry::user(m.content);
            break;
        case AIMessageRole::assistant:
            out.history << AgentEntry::model(m.content);
            break;
        }
    }
    if (messages.isEmpty())
        return out;
    const AIMessage &last = messages.last();
    if (last.role == AIMessageRole::user) {
        out.prompt = last.content;
        // Only pictures of the last user message are sent, and only those given as image data
        // URLs; other URLs are passed over.
        if (last.imageUrls) {
            for (const QString &url : *last.imageUrls) {
                if (url.startsWith(u"data:image/"))
                    out.attachments << attachmentFromDataUrl(url);
            }
        }
        // conversation() adds this message again together with its images, so leaving it in would
        // send it twice.
        out.history.removeLast();
    }
    // A last turn of the model or the system is sent as the prompt as well and stays in the
    // history, so that the model sees what it is asked to go on from.
    if (out.prompt.isEmpty())
        out.prompt = last.content;
    return out;
}

// Limits set on the service replace the preferences as a whole; the two are not mixed field by
// field.
AgentLimits AgentService::limits() const
{
    return m_limits.value_or(AgentLimits::fromPreferences());
}

QCoro::Task<AIChatResponse> AgentService::createChatCompletion(AIChatRequest request)
{
    Prepared prepared;
    try {
        prepared = prepare(request.messages);
    } catch (const VantiError &e) {
        throw AIServiceError(AIError::make(AIError::Kind::Request, e.message()));
    }
    const std::shared_ptr<AgentRun> run =
        AgentRun::start(m_provider, m_tools, prepared.conversation(), false, limits());
    // A run that failed inside start() has already emitted finished(), and waiting for it now
    // would never end.
    if (!run->isFinished())
        co_await qCoro(run.get(), &AgentRun::finished);
    if (run->error())
        throw AIServiceError(*run->error());
    co_return AIChatResponse{run->output()};
}

namespace {

// What a stream opens with, made ahead.
struct AgentAhead
{
    AgentConversation conversation;
    // The first round's request; unset when the model could not write it ahead (the run then
    // tries again and reports the failure as it would have).
    std::optional<HttpRequest> firstRequest;
};

} // namespace

AIChatStream *AgentService::createChatCompletionStream(const AIChatRequest &request)
{
    return openPreparedStream(prepareStream(request));
}

// Does the writing work of a stream without opening a connection. A bad image sets the error and
// leaves ahead empty, while a model that cannot write its request still gives an ahead, only
// without firstRequest.
AIService::PreparedStream AgentService::prepareStream(AIChatRequest request) const
{
    PreparedStream out;
    auto ahead = std::make_shared<AgentAhead>();
    try {
        ahead->conversation = prepare(request.messages).conversation();
    } catch (const VantiError &e) {
        out.error = e.message();
        return out;
    }
    try {
        const std::unique_ptr<AgentChatModel> model = m_provider->createChatModel();
        // Uses the tools and the stream flag that the run is later started with, because the first
        // round sends this request as it stands.
        ahead->firstRequest = model->buildRequest(ahead->conversation, m_tools, true);
        out.body = ahead->firstRequest->body;
    } catch (const std::exception &) {
        // Left to the run, which reports it in its own words.
    }
    out.ahead = std::move(ahead);
    return out;
}

AIChatStream *AgentService::openPreparedStream(PreparedStream prepared)
{
    // With neither an error nor an ahead, only the request was filled in. The missing part is made
    // here, as the queued call below reads ahead without testing it.
    if (!prepared.error && !prepared.ahead) // prepared by the default rule
        prepared = prepareStream(std::move(prepared.request));
    auto *stream = new AIChatStream;
    if (prepared.error) {
        stream->failLater(AIError::make(AIError::Kind::Request, *prepared.error));
        return stream;
    }
    const auto ahead = std::static_pointer_cast<const AgentAhead>(prepared.ahead);

    // The run does not exist yet when the abort handler is set. This shared slot lets the handler
    // reach it later, and finds nothing to cancel until then.
    auto run = std::make_shared<std::shared_ptr<AgentRun>>();
    stream->setAbortHandler([run] {
        if (*run)
            (*run)->cancel();
    });
    // The work starts from the event loop, once the caller has connected to the stream.
    QPointer<AIChatStream> guard(stream);
    // Tied to the stream, so the call is dropped if the stream is deleted first. The lambda holds
    // copies of the provider, tools and limits and not the service itself, which may be gone by
    // then.
    QMetaObject::invokeMethod(
        stream,
        [guard, run, provider = m_provider, tools = m_tools, ahead, limits = limits()] {
            // The stream may have been closed between opening and this call, in which case no
            // request is made.
            if (!guard || guard->isClosed())
                return;
            *run = AgentRun::start(
                provider, tools, ahead->conversation, true, limits,
                [guard](const QString &text) {
                    if (guard)
                        guard->push({text, false});
                },
                [guard](const AgentRun &finished) {
                    if (!guard)
                        return;
                    if (finished.error()) {
                        guard->fail(*finished.error());
                        return;
                    }
                    // The text has already gone out through the handler above, so the last piece
                    // is empty and only carries the end flag.
                    guard->push({QString(), true});
                    guard->close();
                },
                ahead->firstRequest);
        },
        Qt::QueuedConnection);
    return stream;
}

// Gives the one configured model and asks the provider's server nothing.
QCoro::Task<QStringList> AgentService::getModelList()
{
    co_return QStringList{m_provider->model()};
}

} // namespace vanti
