/*
 * Holds what the chat services share: the default two-step way to open a stream, and the reading
 * of a message from its map form. By default prepareStream() just stores the request and
 * openPreparedStream() builds it on opening. A service that serialises ahead uses preparedBody()
 * to keep a build failure as text, and bodyToOpen() to get both the stream and the body.
 */
#include "core/ai/AIService.h"

#include "core/ai/AIChatStream.h"

#include "core/platform/Text.h"

namespace vanti {

QString toText(AIApiSpec spec)
{
    switch (spec) {
    case AIApiSpec::openai:
        return QStringLiteral("AIApiSpec.openai");
    case AIApiSpec::gemini:
        return QStringLiteral("AIApiSpec.gemini");
    case AIApiSpec::claude:
        return QStringLiteral("AIApiSpec.claude");
    case AIApiSpec::coze:
        return QStringLiteral("AIApiSpec.coze");
    }
    return QStringLiteral("AIApiSpec.openai");
}

AIService::PreparedStream AIService::prepareStream(AIChatRequest request) const
{
    // Body and error both stay unset, which bodyToOpen() reads as a request still to be prepared.
    return PreparedStream{std::move(request), std::nullopt, std::nullopt};
}

AIChatStream *AIService::openPreparedStream(PreparedStream prepared)
{
    return createChatCompletionStream(prepared.request);
}

AIService::PreparedStream AIService::preparedBody(const std::function<QByteArray()> &build)
{
    PreparedStream prepared;
    try {
        prepared.body = build();
    } catch (const std::exception &e) {
        prepared.error = QString::fromUtf8(e.what());
    }
    return prepared;
}

std::optional<QByteArray> AIService::bodyToOpen(PreparedStream prepared,
                                                AIChatStream *&stream) const
{
    // The call is virtual, so a service with its own prepareStream() gets its body built here, on
    // the opening thread.
    if (!prepared.error && !prepared.body)
        prepared = prepareStream(std::move(prepared.request));
    // Made before the error check, so `stream` is set on both outcomes; it has no parent, so the
    // caller must delete it.
    stream = new AIChatStream;
    if (prepared.error) {
        stream->failLater(AIError::make(AIError::Kind::Request, *prepared.error));
        return std::nullopt;
    }
    return std::move(prepared.body);
}

AIMessage AIMessage::fromMap(const Record &map)
{
    AIMessage message;
    const QString role = json::getString(map, "role");
    if (role == u"system")
        message.role = AIMessageRole::system;
    else if (role == u"user")
        message.role = AIMessageRole::user;
    else
        message.role = AIMessageRole::assistant;

    // A map that is not an object gives end() and is refused below, so the imageUrls lookup runs
    // on an object only.
    const auto content = map.is_object() ? map.find("content") : map.end();
    if (content == map.end() || !content->is_string())
        throw VantiError(QStringLiteral("Message \"content\" must be text"));
    message.content = toQ(content->get_ref<const std::string &>());

    const auto images = map.find("imageUrls");
    if (images != map.end() && !images->is_null()) {
        if (!images->is_array())
            throw VantiError(QStringLiteral("Message \"imageUrls\" must be a list of texts"));
        QStringList urls;
        for (const Record &entry : *images) {
            if (!entry.is_string())
                throw VantiError(QStringLiteral("Message \"imageUrls\" must be a list of texts"));
            urls << toQ(entry.get_ref<const std::string &>());
        }
        message.imageUrls = urls;
    }
    return message;
}

} // namespace vanti
