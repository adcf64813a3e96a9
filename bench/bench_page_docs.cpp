// The web page tool's converter on real documentation pages (Debian's python3.11-doc, 20 KB to
// 2.5 MB): its processor time per page, and how a CommonMark reader with GFM tables (md4c, the
// tests' reader) reads its Markdown against the page. Claims: the Markdown reads as the page
// (table rows as table rows, code blocks byte for byte, no list marker alone on its line, the
// same text), for no more than a small rise in processor time per page.
// The pages: VANTI_BENCH_DOC_PAGES (a folder; /usr/share/doc/python3.11/html by default), the 15
// named below, or every page of the folder with VANTI_BENCH_DOC_PAGES_ALL=1. The converter: this
// build's, or the program VANTI_BENCH_PAGE_CONVERT_PROGRAM names (an older build speaking the
// same protocol, to compare). Each case gives
// - docs/cpu: "cpu_ms_per_page", the converter program's processor time (user and system, from
//   the kernel's account of the reaped program) per page: for each page the least of five
//   conversions (what else the machine runs only ever adds to it), averaged over the pages;
//   "pages";
// - docs/reading: over one round, "table_rows" of the pages and "table_rows_read" as table rows,
//   "code_blocks" (<pre>) and "code_blocks_exact" (a code block of the same text, byte for byte),
//   "items_text_below_marker" (a list item's marker alone on its line, its text on the next),
//   "pages_text_equal" (all the text a reader sees equals the page's, white space aside),
//   "pages".
#include "core/tools/HtmlToMarkdown.h"
#include "tests/support/MarkdownReading.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <benchmark/benchmark.h>
#include <limits>
#include <sys/resource.h>

namespace {

const char *const kPages[] = {
    "library/stdtypes.html",     "library/os.html",           "library/functions.html",
    "library/re.html",           "library/argparse.html",     "reference/expressions.html",
    "library/datetime.html",     "c-api/typeobj.html",        "howto/logging-cookbook.html",
    "tutorial/introduction.html", "library/itertools.html",   "reference/lexical_analysis.html",
    "installing/index.html",     "library/sqlite3.html",      "contents.html",
};

struct Page
{
    QString name;
    QByteArray html;
};

const QList<Page> &pages()
{
    static const QList<Page> all = [] {
        QList<Page> out;
        const QString root =
            qEnvironmentVariable("VANTI_BENCH_DOC_PAGES", "/usr/share/doc/python3.11/html");
        QStringList names;
        if (qEnvironmentVariableIntValue("VANTI_BENCH_DOC_PAGES_ALL") != 0) {
            QDirIterator it(root, {QStringLiteral("*.html")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                names << QDir(root).relativeFilePath(it.next());
            names.sort();
        } else {
            for (const char *name : kPages)
                names << QString::fromLatin1(name);
        }
        for (const QString &name : std::as_const(names)) {
            QFile file(QDir(root).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                out.push_back(Page{name, file.readAll()});
        }
        return out;
    }();
    return all;
}

qint64 childrenCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

QString convert(const Page &page)
{
    try {
        return vanti::HtmlToMarkdown::convert(QString::fromUtf8(page.html),
                                              vanti::HtmlToMarkdown::mainContentStyle());
    } catch (const std::exception &) {
        return {};
    }
}

bool havePages(benchmark::State &state)
{
    if (!pages().isEmpty())
        return true;
    state.SkipWithError("no pages: install python3.11-doc or set VANTI_BENCH_DOC_PAGES");
    return false;
}

} // namespace

static void BM_DocsCpu(benchmark::State &state)
{
    if (!havePages(state))
        return;
    double perPage = 0;
    for (auto _ : state) {
        qint64 leastSum = 0;
        for (const Page &page : pages()) {
            qint64 least = std::numeric_limits<qint64>::max();
            for (int round = 0; round < 5; ++round) {
                const qint64 before = childrenCpuUs();
                benchmark::DoNotOptimize(convert(page));
                least = std::min(least, childrenCpuUs() - before);
            }
            leastSum += least;
        }
        perPage = double(leastSum) / 1000.0 / double(pages().size());
    }
    state.counters["cpu_ms_per_page"] = perPage;
    state.counters["pages"] = double(pages().size());
}
BENCHMARK(BM_DocsCpu)
    ->Name("docs/cpu")
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// List items whose marker stands alone on its line and whose text follows on the next, indented
// as the item's (an empty item, as pages have them, is not one).
static int itemsWithTextBelowMarker(const QString &markdown)
{
    static const QRegularExpression markerAlone(QStringLiteral("^([ >]*)([-*+]|[0-9]{1,9}[.)]) *$"));
    const QStringList lines = markdown.split(u'\n');
    int count = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch marker = markerAlone.match(lines[i]);
        if (!marker.hasMatch())
            continue;
        const QString indent(marker.capturedLength(1) + marker.capturedLength(2) + 1, u' ');
        const QString &next = lines[i + 1];
        if (!next.trimmed().isEmpty() && next.startsWith(indent))
            ++count;
    }
    return count;
}

static void BM_DocsReading(benchmark::State &state)
{
    if (!havePages(state))
        return;
    QMap<QString, double> counts;
    for (auto _ : state) {
        counts.clear();
        for (const Page &page : pages()) {
            const QString markdown = convert(page);
            const QStringList blocks = vanti::test::readMarkdownBlocks(markdown);
            QStringList code;
            double rowsRead = 0;
            for (const QString &block : blocks) {
                const QString kind = block.section(QStringLiteral(": "), 0, 0).section(u'>', -1);
                if (kind == QLatin1String("th") || kind == QLatin1String("td"))
                    ++rowsRead;
                else if (kind == QLatin1String("code"))
                    code << block.section(QStringLiteral(": "), 1);
            }
            double exact = 0;
            const QStringList pageCode = vanti::test::pageCodeBlocks(page.html);
            for (const QString &text : pageCode) {
                const qsizetype at = code.indexOf(text);
                if (at >= 0) {
                    ++exact;
                    code.removeAt(at);
                }
            }
            counts[QStringLiteral("table_rows")] += vanti::test::pageTableRows(page.html);
            counts[QStringLiteral("table_rows_read")] += rowsRead;
            counts[QStringLiteral("code_blocks")] += double(pageCode.size());
            counts[QStringLiteral("code_blocks_exact")] += exact;
            counts[QStringLiteral("items_text_below_marker")] += itemsWithTextBelowMarker(markdown);
            const bool textEqual =
                vanti::test::withoutWhitespace(vanti::test::readMarkdownText(markdown)) ==
                vanti::test::withoutWhitespace(vanti::test::pageText(page.html));
            counts[QStringLiteral("pages_text_equal")] += textEqual ? 1 : 0;
            if (!textEqual && qEnvironmentVariableIsSet("VANTI_BENCH_DOC_LIST_UNEQUAL"))
                fprintf(stderr, "text differs: %s\n", qPrintable(page.name));
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        state.counters[it.key().toStdString()] = it.value();
    state.counters["pages"] = double(pages().size());
}
BENCHMARK(BM_DocsReading)->Name("docs/reading")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString program = qEnvironmentVariable("VANTI_BENCH_PAGE_CONVERT_PROGRAM");
    vanti::HtmlToMarkdown::setProgram(program.isEmpty() ? QStringLiteral(VANTI_BENCH_PAGE_CONVERT)
                                                        : program);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
