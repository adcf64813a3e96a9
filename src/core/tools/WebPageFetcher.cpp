#include "core/tools/WebPageFetcher.h"

#include "core/platform/Bilingual.h"

namespace vanti {

QCoro::Task<WebPageFetcher::Result> WebPageFetcher::fetch(QUrl url, int timeoutSeconds,
                                                          bool allowLocalAddresses)
{
    CheckedRequest::Request request;
    request.url = std::move(url);
    request.timeoutMs = timeoutSeconds * 1000;
    request.maxBodyBytes = maxBodyBytes;
    request.allowLocalAddresses = allowLocalAddresses;
    request.headers = {
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                       "Gecko) Chrome/91.0.4472.124 Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
    };
    // Accept-Encoding is left to the network layer: it sends "gzip, deflate" and decodes the
    // body, which it would not do for a header set here.
    auto sending = m_request.send(std::move(request));
    Result result = co_await std::move(sending);
    if (result.kind == Result::Kind::TooLarge)
        result.message = T::pick("网页内容超过 5 MB", "The page is larger than 5 MB");
    if (result.kind == Result::Kind::Status && (result.status < 300 || result.status > 399))
        result.body.clear();
    co_return result;
}

} // namespace vanti
