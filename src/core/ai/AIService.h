#pragma once

#include "core/ai/AIError.h"
#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vanti {

class AIChatStream;

// The longest reply body a provider may send, streamed or whole. Far past any real reply (a
// reply of 128,000 tokens streamed one token an event is some 40 MB): a server that never
// stops is ended here instead of filling memory for as long as it sends.
inline constexpr qint64 kMaxAiReplyBytes = 128LL * 1024 * 1024;

enum class AIMessageRole { system, user, assistant };

// One message of a request.
struct AIMessage
{
    AIMessageRole role = AIMessageRole::user;
    QString content;
    // Data URLs ("data:image/png;base64,..."), web addresses or local paths, in order.
    std::optional<QStringList> imageUrls;

    bool hasImages() const { return imageUrls && !imageUrls->isEmpty(); }

    // From the map form callers hand over: "role" "system"/"user" (anything else is an
    // assistant), "content" (must be text), "imageUrls" (absent, null or a list of texts).
    // Throws VantiError on a value of the wrong type.
    static AIMessage fromMap(const Record &map);
};

// One request. `options` holds further settings; a service reads only the keys it knows.
struct AIChatRequest
{
    QString model;
    QList<AIMessage> messages;
    std::optional<double> temperature;
    std::optional<Record> options;
};

struct AIChatResponse
{
    QString content;
};

// One piece of a streamed reply; the piece with done = true closes the reply and may carry
// text itself, so a consumer appends every piece's content.
struct AIStreamChatResponse
{
    QString content;
    bool done = false;
};

// The provider families, in this order.
enum class AIApiSpec { openai, gemini, claude, coze };
// "AIApiSpec.openai" and so on.
QString toText(AIApiSpec spec);

// The one interface for chat completions. Implementations keep no per-request state: several
// requests may be in flight on one service. Whole replies are coroutines that throw
// AIServiceError; streams report every failure through the stream, never by throwing.
class AIService
{
public:
    virtual ~AIService() = default;

    virtual QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) = 0;
    // Returns at once. The caller owns the stream (deleting it cancels the request).
    virtual AIChatStream *createChatCompletionStream(const AIChatRequest &request) = 0;

    // A streamed request in two steps, so that a long one is built off the caller's thread.
    // prepareStream() turns the request into what goes out (the serialised body, for services
    // that can): it reads nothing of the service that changes after construction, so it may run
    // on a worker while the caller keeps the service alive. openPreparedStream() then opens the
    // stream as createChatCompletionStream(request) would, with the same bytes, and returns at
    // once. A service that builds nothing ahead keeps the request and builds it on open.
    struct PreparedStream
    {
        AIChatRequest request;           // used when there is no body
        std::optional<QByteArray> body;  // what goes out, built ahead
        std::optional<QString> error;    // the request could not be built: the stream fails
        // What else the service made ahead for opening, of its own type (null when nothing).
        std::shared_ptr<const void> ahead;
    };
    virtual PreparedStream prepareStream(AIChatRequest request) const;
    virtual AIChatStream *openPreparedStream(PreparedStream prepared);
    virtual QCoro::Task<QStringList> getModelList() = 0;

protected:
    // For services that serialise their body ahead: what `build` answers is the body; a body
    // that cannot be built becomes the error the stream fails with.
    static PreparedStream preparedBody(const std::function<QByteArray()> &build);
    // Makes the stream for a prepared request and answers the body to send on it; a request
    // prepared by the default rule (neither body nor error) is prepared here and now. Nothing
    // when the request could not be built: the stream then fails with its error on its own.
    std::optional<QByteArray> bodyToOpen(PreparedStream prepared, AIChatStream *&stream) const;

public:
    // Releases the connections the service owns; the service is not used afterwards.
    virtual void dispose() = 0;
};

} // namespace vanti

Q_DECLARE_METATYPE(vanti::AIStreamChatResponse)
