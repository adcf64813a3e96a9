// A web page from anywhere turned into Markdown, in both styles the tools use.
#include "fuzz/FuzzSupport.h"

#include "core/tools/HtmlToMarkdown.h"

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = fuzz::text(data, size);
    static const HtmlToMarkdown::Style whole = HtmlToMarkdown::defaultStyle();
    static const HtmlToMarkdown::Style main = HtmlToMarkdown::mainContentStyle();
    HtmlToMarkdown::convert(html, whole);
    HtmlToMarkdown::convert(html, main);
    return 0;
}
