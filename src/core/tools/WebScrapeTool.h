#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>

namespace vanti {

class WebPageFetcher;

// The `scrape_webpage` tool: fetches a page and returns it as Markdown with its title.
class WebScrapeTool
{
public:
    static constexpr int minTimeoutSeconds = 5;
    static constexpr int maxTimeoutSeconds = 60;
    static constexpr int defaultTimeoutSeconds = 15;
    static constexpr int maxContentLength = 50'000;

    // The reply record for one call; never throws.
    static QCoro::Task<Record> run(WebPageFetcher &fetcher, Record arguments);

    // Runs of three or more line feeds become two, outside fenced code blocks; white space at
    // both ends is removed.
    static QString cleanMarkdown(const QString &markdown);
    // The text of the first <title> element, markup removed and trimmed; empty when none.
    static QString extractTitle(const QString &html);
};

} // namespace vanti
