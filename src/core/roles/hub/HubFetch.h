#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vanti::hub {

// A hub file as it arrived: decoded JSON when the reply's content type says JSON, else text.
struct HubBody
{
    int status = 0;
    std::optional<Record> json;
    QByteArray text;
};

// The fetches of the hub (card lists, resource files, card downloads): http and https only,
// a body cap, and one deadline for the whole exchange (connecting, waiting and receiving), so
// a server that stalls or trickles cannot hold an import or the catalogue.
class HubFetch
{
public:
    // Makes the client whose requests obey the cap and the deadline's connect and idle parts.
    static std::shared_ptr<HttpClient> makeClient(int timeoutMs, qint64 maxBodyBytes);

    // GET of the address; the client is closed when the deadline passes first. Never throws:
    // a failure is in the response's error.
    static QCoro::Task<HttpResponse> get(std::shared_ptr<HttpClient> client, QString url,
                                         int timeoutMs);

    // Why a failed response failed, for a message ("HTTP 404", "the request timed out", ...).
    static QString describe(const HttpResponse &response, qint64 maxBodyBytes);

    // The body decoded by content type (an empty body: neither). Throws VantiError when the reply says JSON and the
    // body is not JSON.
    static HubBody decode(const HttpResponse &response);
};

} // namespace vanti::hub
