#pragma once

#include "core/net/HttpError.h"
#include "core/platform/VantiError.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace vanti {

// A failed AI request as its caller sees it. Provider errors keep the status and the body the
// provider sent, unchanged; errors the service words itself are in the user's language.
struct AIError
{
    enum class Kind {
        Transport,  // no reply, time-out, closed client
        Status,     // a non-success HTTP status; body holds the provider's reply unchanged
        Incomplete, // the reply stopped before its end (connection dropped, no end marker)
        Provider,   // the provider reported an error inside a successful reply or stream
        Reply,      // a reply that could not be read, or an empty one
        Request,    // the request could not be built (wrong option type, bad image data)
    };

    Kind kind = Kind::Transport;
    QString message;
    int httpStatus = 0;
    QByteArray body;

    static AIError fromHttp(const HttpError &error);
    static AIError make(Kind kind, const QString &message)
    {
        AIError e;
        e.kind = kind;
        e.message = message;
        return e;
    }
    // A reply body that is not what the provider's format promises (its start is kept).
    static AIError unreadable(const QByteArray &body);
    // A reply stopped for its size: past the body cap, or with one line or event of its event
    // stream past the parser's limit. It ends as a cut reply does, with what came before it.
    static AIError replyTooLong(qint64 limitBytes);
    static AIError replyPieceTooLong(qint64 limitBytes);
};

// The exception a whole-reply call fails with.
class AIServiceError : public VantiError
{
public:
    explicit AIServiceError(AIError error) : VantiError(error.message), m_error(std::move(error)) {}
    const AIError &error() const noexcept { return m_error; }

private:
    AIError m_error;
};

// "Empty response received", in the user's language.
QString emptyResponseText();
// The reply stopped before the provider marked its end.
QString incompleteReplyText();
// The text of a failure as the user sees it: an AI service error's message, else the
// exception's own text.
QString failureText(const std::exception &error);

} // namespace vanti

Q_DECLARE_METATYPE(vanti::AIError)
