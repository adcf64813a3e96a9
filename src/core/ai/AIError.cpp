/*
 * Turns HTTP failures, unreadable bodies and size limits into the one error form callers get, and
 * words the texts that go with them. Both size errors take the Incomplete kind, so a caller
 * handles them as it does a reply cut short.
 */
#include "core/ai/AIError.h"

#include "core/platform/Bilingual.h"
#include "core/platform/NumberText.h"

namespace vanti {

AIError AIError::fromHttp(const HttpError &error)
{
    AIError e;
    e.httpStatus = error.status;
    e.body = error.body;
    e.message = error.message;
    switch (error.kind) {
    case HttpError::Kind::Status:
        e.kind = Kind::Status;
        break;
    case HttpError::Kind::Incomplete:
        e.kind = Kind::Incomplete;
        break;
    case HttpError::Kind::TooLarge:
        // A new error replaces `e`, so the status and body copied above are not passed on:
        // httpStatus is 0 and body is empty.
        return replyTooLong(error.limit);
    default:
        e.kind = Kind::Transport;
        break;
    }
    return e;
}

QString emptyResponseText()
{
    return T::pick("接收到空响应", "Empty response received");
}

QString incompleteReplyText()
{
    return T::pick("回复在结束前中断", "The reply ended before it was complete");
}

QString failureText(const std::exception &error)
{
    if (const auto *ai = dynamic_cast<const AIServiceError *>(&error))
        return ai->error().message;
    return describeError(error);
}

AIError AIError::unreadable(const QByteArray &body)
{
    // Just the first 500 bytes go into the message; the body field stays empty.
    return make(Kind::Reply, QStringLiteral("Unreadable reply: %1").arg(QString::fromUtf8(body.left(500))));
}

AIError AIError::replyTooLong(qint64 limitBytes)
{
    return make(Kind::Incomplete,
                T::pick("回复超过 %1 MB，已停止接收", "The reply is longer than %1 MB and was stopped")
                    .arg(megabytesText(limitBytes)));
}

AIError AIError::replyPieceTooLong(qint64 limitBytes)
{
    return make(Kind::Incomplete,
                T::pick("回复中有一段超过 %1 MB，已停止接收",
                        "The reply is longer than %1 MB in one piece and was stopped")
                    .arg(megabytesText(limitBytes)));
}

} // namespace vanti
