#include "core/tools/WebScrapeTool.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/tools/HtmlToMarkdown.h"
#include "core/tools/ToolReply.h"
#include "core/tools/ToolSettings.h"
#include "core/tools/WebPageFetcher.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent>
#include <atomic>

namespace vanti {

namespace {

QString failurePrefix()
{
    return T::pick("网页抓取失败: ", "Web scraping failed: ");
}

// The page's text: the charset of the Content-Type header, else of the page's own meta tag,
// else UTF-8. Nullopt when the bytes are not text in that encoding.
std::optional<QString> decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    std::optional<QStringConverter::Encoding> encoding;
    const int at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray name = contentType.mid(at + 8).trimmed();
        if (const int end = name.indexOf(';'); end >= 0)
            name.truncate(end);
        name = name.trimmed();
        if (name.startsWith('"') && name.endsWith('"') && name.size() >= 2)
            name = name.mid(1, name.size() - 2);
        encoding = QStringConverter::encodingForName(name.constData());
    }
    if (!encoding)
        encoding = QStringConverter::encodingForHtml(body);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(body);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

struct Converted
{
    bool ok = false; // false: the body is not text
    QString refused; // why the page was not converted
    QString title;
    QString markdown;
    qsizetype htmlLength = 0;
};

Converted convertPage(const QByteArray &body, const QByteArray &contentType,
                      const HtmlToMarkdown::Style &style, const std::atomic<bool> *cancel)
{
    Converted out;
    const std::optional<QString> html = decodeBody(body, contentType);
    if (!html)
        return out;
    out.ok = true;
    out.htmlLength = html->size();
    out.title = WebScrapeTool::extractTitle(*html);
    try {
        out.markdown = WebScrapeTool::cleanMarkdown(HtmlToMarkdown::convert(*html, style, cancel));
    } catch (const HtmlToMarkdown::Cancelled &) {
        // Nobody waits for it any more.
    } catch (const HtmlToMarkdown::Refused &refused) {
        out.refused = refused.message();
    }
    return out;
}

// Conversions run apart from the shared pool, so that pages which take long never hold up the
// database or the file work there.
QThreadPool &conversionPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// Whether the future finished within the time; it is looked at every few milliseconds.
QCoro::Task<bool> finishedWithin(QFuture<Converted> future, qint64 timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!future.isFinished()) {
        if (waited.elapsed() >= timeoutMs)
            co_return false;
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(10);
        co_await tick;
    }
    co_return true;
}

} // namespace

QString WebScrapeTool::cleanMarkdown(const QString &markdown)
{
    // Runs of three or more line feeds become two, but inside a fenced code block, whose lines
    // (the blank ones too) are the page's code as it stands: one pass over the lines, knowing
    // which fence is open (a run of three or more backticks or tildes that starts a line, closed
    // by a run of the same character at least as long with nothing after it).
    QString out;
    out.reserve(markdown.size());
    QChar fence;
    qsizetype fenceLength = 0; // a fence is open
    int blankLines = 0;        // empty lines in a row outside a fence
    qsizetype at = 0;
    while (at <= markdown.size()) {
        qsizetype end = markdown.indexOf(u'\n', at);
        const bool last = end < 0;
        if (last)
            end = markdown.size();
        const QStringView line = QStringView(markdown).sliced(at, end - at);
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == u' ')
            ++indent;
        const QChar mark = indent < line.size() ? line[indent] : QChar();
        qsizetype run = 0;
        if (mark == u'`' || mark == u'~')
            while (indent + run < line.size() && line[indent + run] == mark)
                ++run;
        bool keep = true;
        if (fenceLength > 0) {
            if (mark == fence && run >= fenceLength &&
                line.sliced(indent + run).trimmed().isEmpty())
                fenceLength = 0;
        } else if (line.isEmpty()) {
            keep = ++blankLines <= 1;
        } else {
            blankLines = 0;
            if (run >= 3 && !(mark == u'`' && line.sliced(indent + run).contains(u'`'))) {
                fence = mark;
                fenceLength = run;
            }
        }
        if (keep) {
            out += line;
            if (!last)
                out += u'\n';
        }
        if (last)
            break;
        at = end + 1;
    }
    return out.trimmed();
}

QString WebScrapeTool::extractTitle(const QString &html)
{
    // The first "<title ...>" up to the next "</title>", its tags removed: found by plain
    // searches, never by backtracking, since a hostile page may hold a million "<title".
    const qsizetype open = html.indexOf(QLatin1String("<title"), 0, Qt::CaseInsensitive);
    if (open < 0)
        return {};
    const qsizetype start = html.indexOf(QLatin1Char('>'), open + 6);
    if (start < 0)
        return {};
    const qsizetype close = html.indexOf(QLatin1String("</title>"), start + 1, Qt::CaseInsensitive);
    if (close < 0)
        return {};
    const QStringView inner = QStringView(html).mid(start + 1, close - start - 1);
    QString text;
    text.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size();) {
        if (inner[i] == u'<') {
            const qsizetype end = inner.indexOf(u'>', i);
            if (end >= 0) {
                i = end + 1;
                continue;
            }
        }
        text += inner[i++];
    }
    return text.trimmed();
}

QCoro::Task<Record> WebScrapeTool::run(WebPageFetcher &fetcher, Record arguments)
{
    QElapsedTimer started;
    started.start();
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
        case Kind::Refused:
        case Kind::TooLarge:
        case Kind::Cancelled:
        case Kind::Other:
            co_return toolreply::failure(failurePrefix()
                                         + (page.message.isEmpty() ? T::pick("未知错误", "Unknown error")
                                                                   : page.message));
        }

        if (page.status != 200) {
            Record extra = Record::object();
            extra["status_code"] = page.status;
            co_return toolreply::failure(T::pick("HTTP 请求失败，状态码: ", "HTTP request failed, status code: ")
                                             + QString::number(page.status),
                                         extra);
        }

        // Decoding, the title and the conversion run on a worker, within what is left of the
        // time-out: the worker waits for the page converter program, which bounds itself, and
        // a page that takes too long is dropped (its worker ends the program at once).
        const HtmlToMarkdown::Style style =
            extractMain ? HtmlToMarkdown::mainContentStyle() : HtmlToMarkdown::defaultStyle();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // However this call ends (also when whoever awaits it goes away), its conversion stops.
        const auto stopConversion = qScopeGuard([cancel] { cancel->store(true); });
        QFuture<Converted> conversion = QtConcurrent::run(
            &conversionPool(), [body = page.body, type = page.contentType, style, cancel] {
                return convertPage(body, type, style, cancel.get());
            });
        const qint64 leftMs = std::max<qint64>(qint64(timeout) * 1000 - started.elapsed(), 1000);
        if (!co_await finishedWithin(conversion, leftMs)) {
            cancel->store(true);
            co_return toolreply::failure(failurePrefix() +
                                         T::pick("网页过于复杂，未能在时限内转换", "The page is too complex to convert within the time-out"));
        }
        const Converted converted = conversion.result();
        if (!converted.ok)
            co_return toolreply::failure(failurePrefix()
                                         + T::pick("网页内容不是文本", "The page content is not text"));
        if (!converted.refused.isEmpty())
            co_return toolreply::failure(failurePrefix() + converted.refused);
        QString content = converted.markdown;
        const QString title = converted.title;
        const qsizetype htmlLength = converted.htmlLength;

        const bool truncated = content.size() > maxContentLength;
        if (truncated) {
            int cut = maxContentLength;
            if (content.at(cut - 1).isHighSurrogate())
                --cut;
            content.truncate(cut);
            content += T::pick("\n\n[内容过长，已截断为前 50000 个字符]",
                               "\n\n[Content truncated to the first 50000 characters]");
        }

        Record reply = Record::object();
        reply["url"] = toStd(urlText);
        reply["title"] = toStd(title);
        reply["content"] = toStd(content);
        reply["content_length"] = content.size();
        reply["original_html_length"] = htmlLength;
        if (truncated)
            reply["truncated"] = true;
        reply["timestamp"] = toStd(Clock::nowIso());
        co_return toolreply::success(std::move(reply));
    } catch (const std::exception &e) {
        co_return toolreply::failure(failurePrefix() + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
