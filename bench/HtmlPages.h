#pragma once

// Pages for the web page tool's benchmarks and tests: the shapes that made the HTML parser
// take gigabytes or hours, and a documentation page of a given size as real sites have them.

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>

namespace vanti::bench {

// "<div>" and 200 distinct "<b id=K>", "</div>", then "<p>x" to the size: the parser clones
// every waiting formatting element, attributes too, into each paragraph.
inline QByteArray clonedFormattingPage(qsizetype bytes)
{
    QByteArray page = "<div>";
    for (int i = 0; i < 200; ++i)
        page += "<b id=" + QByteArray::number(i) + ">";
    page += "</div>";
    return page + QByteArray("<p>x").repeated(std::max<qsizetype>(0, (bytes - page.size()) / 4));
}

// A self-closed svg (or math) element, raw text holding start tags, then "<div>" to the size:
// the parser builds a tree as deep as the page is long.
inline QByteArray selfClosedForeignPage(const QByteArray &head, qsizetype bytes)
{
    return head + QByteArray("<div>").repeated(std::max<qsizetype>(0, (bytes - head.size()) / 5));
}

// A generated reference manual of about `bytes`: a navigation tree of links, sections with
// headings, paragraphs with inline code, links and emphasis, definition lists of functions,
// highlighted code blocks (a span per token), tables, lists and notes, with the classes,
// attributes and comments of a documentation generator. The same every time.
inline QByteArray documentationPage(qsizetype bytes)
{
    static const char *const words[] = {
        "the",    "of",   "and",    "to",      "in",      "is",        "for",    "that",
        "with",   "as",   "on",     "by",      "this",    "be",        "are",    "from",
        "or",     "an",   "it",     "which",   "can",     "function",  "value",  "returns",
        "object", "type", "string", "list",    "default", "parameter", "module", "class",
        "method", "see",  "also",   "example", "note",    "buffer",    "stream", "encoding"};
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state](int below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return int((state >> 33) % std::uint64_t(below));
    };
    const auto sentence = [&](int count) {
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            if (i)
                out += ' ';
            out += words[next(int(std::size(words)))];
        }
        return out;
    };
    const auto num = [](int n) { return QByteArray::number(n); };

    QByteArray page;
    page.reserve(bytes + 64 * 1024);
    page += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Library "
            "reference</title><link rel=\"stylesheet\" href=\"/static/docs.css\"><script>var "
            "DOCS={v:\"3.2\"};</script></head><body><div class=\"wrapper\"><nav class=\"sidebar\">"
            "<ul class=\"toc\">";
    for (int i = 0; i < 200; ++i) {
        page += "<li class=\"toctree-l1\"><a class=\"reference internal\" href=\"#sec-" + num(i) +
                "\">" + num(i) + ". " + sentence(3) + "</a><ul>";
        for (int j = 0; j < 5; ++j)
            page += "<li class=\"toctree-l2\"><a class=\"reference internal\" href=\"#sec-" +
                    num(i) + "-" + num(j) + "\">" + sentence(2) + "</a></li>";
        page += "</ul></li>";
    }
    page += "</ul></nav><div class=\"body\" role=\"main\"><section id=\"top\"><h1>Reference<a "
            "class=\"headerlink\" href=\"#top\" title=\"Permalink\">¶</a></h1>";
    for (int n = 1; page.size() < bytes; ++n) {
        page += "<section id=\"sec-" + num(n) + "\"><h2>" + sentence(4) +
                "<a class=\"headerlink\" href=\"#sec-" + num(n) + "\">¶</a></h2>";
        for (int k = 2 + next(4); k > 0; --k)
            page += "<p>" + sentence(12) +
                    " <code class=\"docutils literal notranslate\"><span class=\"pre\">" +
                    sentence(1) + "()</span></code> " + sentence(8) +
                    " <a class=\"reference external\" "
                    "href=\"https://example.org/" +
                    num(n) + "\">" + sentence(2) + "</a> <em>" + sentence(2) + "</em>.</p>";
        page += "<dl class=\"py function\"><dt class=\"sig sig-object py\" id=\"f" + num(n) +
                "\"><span class=\"sig-name descname\"><span class=\"pre\">func_" + num(n) +
                "</span></span><span class=\"sig-paren\">(</span><em class=\"sig-param\"><span "
                "class=\"n\"><span class=\"pre\">arg</span></span></em><span class=\"sig-paren\">)"
                "</span></dt><dd><p>" +
                sentence(15) + "</p></dd></dl>";
        page += "<div class=\"highlight-python notranslate\"><div "
                "class=\"highlight\"><pre><span></span>";
        for (int l = 3 + next(8); l > 0; --l)
            page += "<span class=\"kn\">import</span> <span class=\"nn\">" + sentence(1) +
                    "</span>\n<span class=\"n\">x</span> <span class=\"o\">=</span> <span "
                    "class=\"mi\">" +
                    num(l) + "</span>  <span class=\"c1\"># " + sentence(4) + "</span>\n";
        page += "</pre></div></div>";
        if (n % 4 == 0) {
            page += "<table class=\"docutils align-default\"><thead><tr class=\"row-odd\"><th "
                    "class=\"head\"><p>Name</p></th><th class=\"head\"><p>Meaning</p></th></tr>"
                    "</thead><tbody>";
            for (int r = 0; r < 6; ++r)
                page += "<tr class=\"row-even\"><td><p><code>" + sentence(1) +
                        "</code></p></td><td><p>" + sentence(6) + "</p></td></tr>";
            page += "</tbody></table>";
        }
        if (n % 3 == 0) {
            page += "<ul class=\"simple\">";
            for (int r = 0; r < 4; ++r)
                page += "<li><p>" + sentence(7) + "</p></li>";
            page += "</ul>";
        }
        page += "<div class=\"admonition note\"><p class=\"admonition-title\">Note</p><p>" +
                sentence(20) + "</p></div></section><!-- /sec-" + num(n) + " -->";
    }
    page += "</section></div></div><footer>&copy; docs</footer></body></html>";
    return page;
}

} // namespace vanti::bench
