#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>

namespace vanti {

// What a card link answered with.
struct CardLinkResource
{
    enum class Kind { Png, Json };
    Kind kind = Kind::Json;
    QString pngPath; // Png: the "imported_<ms>.png" copy in the documents folder, to be read
    Record card;     // Json: the decoded object
};

// Downloads a character card from a link (the discovery hub, a scanned QR code): a PNG card
// is stored as "imported_<ms>.png" in the documents folder, a JSON card is decoded.
class CardLinkImport
{
public:
    static constexpr qint64 kMaxBodyBytes = 32 * 1024 * 1024;
    // 30 s to connect and at most 30 s without data; bodies up to kMaxBodyBytes.
    static HttpClientOptions defaultOptions();

    // GET of the link. Throws VantiError:
    //   "Cannot get data from URL: " + the status when it is not 200 (or why no reply came:
    //   not an http or https link, a time-out, a body over the cap, a connection failure);
    //   "Unsupported file type: " + the content type unless it holds "image/png" or
    //   "application/json";
    //   "Temporary file creation failed" when the PNG could not be written;
    //   a JSON error when the body is not UTF-8 JSON holding an object.
    // The PNG body goes to a temporary file of its own (so that downloads running at once
    // never share one), is copied to the documents folder and the temporary file removed.
    // Why a download brought no reply, in the user's language (a time-out, a body over `cap`
    // bytes, a cut-off body, or the transport's own message).
    static QString whyNoReply(const HttpError &error, qint64 cap);

    static QCoro::Task<CardLinkResource> download(QString url,
                                                  HttpClientOptions options = defaultOptions());
};

} // namespace vanti
