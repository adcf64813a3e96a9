/*
 * Turns one tool call into a reply record: the arguments are checked, the page is fetched, its
 * bytes are decoded to text, and that text is converted to Markdown on a worker thread. The steps
 * run strictly in that order inside one coroutine, and the first one that fails ends it with a
 * failure reply. The decoded HTML feeds both the conversion and the title search. Nothing is kept
 * between calls except the compiled regular expressions, so the outcome depends on the arguments,
 * the stored preference for local addresses and the fetched page.
 */
#include "core/ai/tools/WebScrapeTool.h"

#include "core/ai/tools/HtmlToMarkdown.h"
#include "core/ai/tools/ToolReply.h"
#include "core/ai/tools/ToolSettings.h"
#include "core/ai/tools/WebPageFetcher.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent>
#include <QCoroFuture>

namespace vanti {

namespace {

// A function rather than a constant, so that T::pick runs at each use.
QString failurePrefix()
{
    return T::pick("网页抓取失败: ", "Web scraping failed: ");
}

// The page's text: the charset of the Content-Type header, else of the page's own meta tag,
// else UTF-8. Nullopt when the bytes are not text in that encoding.
std::optional<QString> decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    // Stays empty until a source names an encoding that Qt knows, which lets each later source act
    // as the fallback of the one before.
    std::optional<QStringConverter::Encoding> encoding;
    // The search uses a lower-case copy, but the offset is valid in the original because lowering
    // keeps the length.
    const int at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        // Skips the 8 characters of "charset=". For `text/html; Charset="UTF-8"; x=1` this leaves
        // `"UTF-8"; x=1`, the cut at the semicolon leaves `"UTF-8"`, and removing the quotes
        // leaves `UTF-8`.
        QByteArray name = contentType.mid(at + 8).trimmed();
        if (const int end = name.indexOf(';'); end >= 0)
            name.truncate(end);
        name = name.trimmed();
        if (name.startsWith('"') && name.endsWith('"') && name.size() >= 2)
            name = name.mid(1, name.size() - 2);
        // An unknown name gives an empty optional, so the page's own declaration is still tried.
        encoding = QStringConverter::encodingForName(name.constData());
    }
    if (!encoding)
        encoding = QStringConverter::encodingForHtml(body);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(body);
    // Invalid sequences set the error flag. The NUL test is needed as well, because a single-byte
    // encoding such as Latin-1 accepts any byte, so binary data would decode without an error.
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

} // namespace

// Leaves at most one empty line between blocks: "a\n\n\n\nb" becomes "a\n\nb". Lines that hold
// only spaces break up a run and are kept.
QString WebScrapeTool::cleanMarkdown(const QString &markdown)
{
    static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
    QString out = markdown;
    out.replace(manyBreaks, QStringLiteral("\n\n"));
    return out.trimmed();
}

// The lazy group stops at the first closing tag, and the dot also matches line breaks, so a title
// spread over several lines is found. Tags inside it are dropped; a page without a title gives an
// empty text.
QString WebScrapeTool::extractTitle(const QString &html)
{
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const auto match = title.match(html);
    if (!match.hasMatch())
        return {};
    return match.captured(1).remove(tag).trimmed();
}

// The arguments are taken by value because the coroutine frame must own them across its
// suspensions. The fetcher is only referenced, so it has to outlive the task.
QCoro::Task<Record> WebScrapeTool::run(WebPageFetcher &fetcher, Record arguments)
{
    try {
        const QString urlText = toolargs::requireString(arguments, "url");
        const qint64 timeoutArg = toolargs::optionalInt(arguments, "timeout", defaultTimeoutSeconds);
        const bool extractMain = toolargs::optionalBool(arguments, "extract_main_content", true);
        // A model may ask for any time-out; keep it within the advertised bounds.
        const int timeout = int(std::clamp<qint64>(timeoutArg, minTimeoutSeconds, maxTimeoutSeconds));

        const QUrl url(urlText, QUrl::TolerantMode);
        if (!url.isValid() || url.scheme().isEmpty() || !WebPageFetcher::isAllowedScheme(url)
            || url.host().isEmpty()) {
            co_return toolreply::failure(T::pick("URL 格式无效，请提供有效的 HTTP/HTTPS URL",
                                                 "Invalid URL format, please provide a valid HTTP/HTTPS URL"));
        }

        const bool allowLocal = PreferenceStore::instance().boolean(toolsettings::allowLocalAddressesKey, false);
        const WebPageFetcher::Result page = co_await fetcher.fetch(url, timeout, allowLocal);

        using Kind = WebPageFetcher::Result::Kind;
        // Only Ok leaves the switch. There is no default branch, so a compiler that warns about
        // unhandled enumerators points here when a Kind is added.
        switch (page.kind) {
        case Kind::Ok:
            break;
        case Kind::ConnectTimeout:
            co_return toolreply::failure(failurePrefix() + T::pick("连接超时", "Connection timeout"));
        case Kind::ReceiveTimeout:
            co_return toolreply::failure(failurePrefix() + T::pick("接收数据超时", "Receive timeout"));
        case Kind::Status:
            co_return toolreply::failure(failurePrefix() + T::pick("HTTP 错误 ", "HTTP error ")
                                         + (page.status ? QString::number(page.status) : QString()));
        case Kind::Connection:
            co_return toolreply::failure(failurePrefix() + T::pick("网络连接错误", "Connection error"));
        // These kinds have no fixed wording here; the fetcher's message gives the reason when
        // there is one.
        case Kind::Refused:
        case Kind::TooLarge:
        case Kind::Other:
            co_return toolreply::failure(failurePrefix()
                                         + (page.message.isEmpty() ? T::pick("未知错误", "Unknown error")
                                                                   : page.message));
        }

        // Ok covers all of 200-299, but only 200 is taken as a page: a 204, for example, ends
        // here, with the number also given as a field of its own.
        if (page.status != 200) {
            Record extra = Record::object();
            extra["status_code"] = page.status;
            co_return toolreply::failure(T::pick("HTTP 请求失败，状态码: ", "HTTP request failed, status code: ")
                                             + QString::number(page.status),
                                         extra);
        }

        const std::optional<QString> html = decodeBody(page.body, page.contentType);
        if (!html)
            co_return toolreply::failure(failurePrefix()
                                         + T::pick("网页内容不是文本", "The page content is not text"));

        // Parsing a large page takes a while: keep it off the UI thread.
        const HtmlToMarkdown::Style style =
            extractMain ? HtmlToMarkdown::mainContentStyle() : HtmlToMarkdown::defaultStyle();
        // The lambda captures copies of the text and the style, so the worker thread does not
        // reach into the coroutine frame.
        const QString source = *html;
        // (The future is named: GCC 12 mishandles temporaries inside a co_await expression.)
        QFuture<QString> conversion = QtConcurrent::run([source, style] {
            return cleanMarkdown(HtmlToMarkdown::convert(source, style));
        });
        QString content = co_await conversion;

        const bool truncated = content.size() > maxContentLength;
        if (truncated) {
            int cut = maxContentLength;
            // Sizes count UTF-16 units, and an emoji takes two. If the last unit kept is the first
            // half of such a pair, the cut moves back by one so that no half character remains.
            if (content.at(cut - 1).isHighSurrogate())
                --cut;
            content.truncate(cut);
            content += T::pick("\n\n[内容过长，已截断为前 50000 个字符]",
                               "\n\n[Content truncated to the first 50000 characters]");
        }

        Record reply = Record::object();
        reply["url"] = toStd(urlText);
        reply["title"] = toStd(extractTitle(*html));
        reply["content"] = toStd(content);
        // Counted after the cut, so for a shortened page it includes the notice. Both lengths are
        // in UTF-16 units, not bytes.
        reply["content_length"] = content.size();
        reply["original_html_length"] = html->size();
        if (truncated)
            reply["truncated"] = true;
        reply["timestamp"] = toStd(Clock::nowIso());
        co_return toolreply::success(std::move(reply));
    } catch (const std::exception &e) {
        co_return toolreply::failure(failurePrefix() + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
