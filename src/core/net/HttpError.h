#pragma once

#include <QByteArray>
#include <QString>

namespace vanti {

// Why an HTTP exchange did not produce a complete successful reply.
struct HttpError
{
    enum class Kind {
        None,       // no error
        Connection, // no reply: refused, unreachable, TLS failure, DNS
        Timeout,    // connecting took too long, or no data for the idle time
        Status,     // the server answered with a status outside 200-299; body kept as sent
        Incomplete, // the reply body was cut off (connection dropped mid-reply)
        Closed,     // the client was closed while the request was in flight
        TooLarge,   // the reply body grew past the client's body cap; the request was stopped
    };

    Kind kind = Kind::None;
    int status = 0;     // HTTP status when a reply arrived
    QByteArray body;    // the reply body of a Status error, unchanged
    QString message;    // a readable description (never holds a header value)
    qint64 limit = 0;   // the body cap a TooLarge error passed, in bytes

    bool isError() const { return kind != Kind::None; }
    explicit operator bool() const { return isError(); }
};

} // namespace vanti
