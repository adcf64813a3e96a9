#pragma once

#include "core/net/CheckedRequest.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QUrl>

namespace vanti {

// Fetches one web page for the model through the checked request (only http and https, no
// address on this machine or the local network unless allowed, every redirect hop checked,
// the connection pinned to the checked address). The decoded body is capped.
class WebPageFetcher
{
public:
    using Network = CheckedRequest::Network;
    using Result = CheckedRequest::Result;

    static Network systemNetwork() { return CheckedRequest::systemNetwork(); }

    static constexpr qint64 maxBodyBytes = 5 * 1024 * 1024;
    static constexpr int maxRedirects = CheckedRequest::maxRedirects;

    explicit WebPageFetcher(Network network = systemNetwork()) : m_request(std::move(network)) {}

    QCoro::Task<Result> fetch(QUrl url, int timeoutSeconds, bool allowLocalAddresses);

    static bool isLocalAddress(const QHostAddress &address)
    {
        return CheckedRequest::isLocalAddress(address);
    }
    static bool isAllowedScheme(const QUrl &url) { return CheckedRequest::isAllowedScheme(url); }

private:
    CheckedRequest m_request;
};

} // namespace vanti
