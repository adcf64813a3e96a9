// The image browser on the web engine, with pages served on 127.0.0.1:
// - from the press of Visit to the view's load-finished report, the first time in the process
//   (the engine starts; claim: at most 3 s) and with the engine up, in a newly opened page
//   (claim: at most 1 s);
// - the resident memory ten page loads add to the app's own process (claim: at most 300 MB);
//   the engine's render and helper processes are reported apart (their RSS, and their PSS,
//   which splits the pages they share).
// Run as root, it turns the engine's sandbox off for itself (the sandbox cannot run as root);
// without a GPU, QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu helps.
#include "bench/BenchSupport.h"
#include "bench/WebEngineBenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "tests/support/LoopbackServer.h"

#include "core/storage/PathUtils.h"
#include "ui/creator/BrowserPage.h"
#include "ui/creator/BrowserView.h"
#include "ui/webview/WebEngineBrowserView.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QPainter>
#include <QUrl>
#include <memory>
#include <unistd.h>

namespace {

using vanti::test::LoopbackServer;
using vanti::test::ScriptedReply;

LoopbackServer *s_server = nullptr;
int s_pageNumber = 0;
bool s_engineStarted = false;

// A page of an image site: a heading, text and eight pictures (each address new, so no load
// is answered from the cache).
QByteArray pageHtml(int n)
{
    QByteArray html = "<!doctype html><html><head><meta charset='utf-8'><title>Gallery "
                      + QByteArray::number(n)
                      + "</title><style>img{width:45%;margin:1%}p{font:14px sans-serif}</style>"
                        "</head><body><h1>Gallery</h1>";
    for (int i = 0; i < 8; ++i) {
        html += "<img src='/picture.png?page=" + QByteArray::number(n) + "&i=" + QByteArray::number(i)
              + "'><p>Picture " + QByteArray::number(i)
              + ": a harbour at dusk, boats and lights on the water, 港口的黄昏。</p>";
    }
    return html + "</body></html>";
}

QByteArray pictureBytes()
{
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 800, 600);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(230, 150, 100));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString nextPageUrl()
{
    return s_server->url(QStringLiteral("/gallery?n=%1").arg(++s_pageNumber));
}

// A browser page as the app shows it, in the home state.
std::unique_ptr<vanti::ui::BrowserPage> openPage()
{
    auto page = std::make_unique<vanti::ui::BrowserPage>();
    page->resize(1366, 768);
    page->show();
    QCoreApplication::processEvents();
    return page;
}

// Types the address, presses Visit and waits for the load-finished report; answers the
// seconds from the press, or a negative number without a view or a successful load.
double visit(vanti::ui::BrowserPage &page, const QString &url)
{
    page.addressField()->setText(url);
    bool finished = false;
    bool ok = false;
    QMetaObject::Connection connection;
    QElapsedTimer timer;
    timer.start();
    page.visitAction()->trigger();
    vanti::ui::BrowserView *view = page.browserView();
    if (!view)
        return -1;
    connection = QObject::connect(view, &vanti::ui::BrowserView::loadFinished,
                                  [&](const QUrl &, const QString &, bool success) {
                                      finished = true;
                                      ok = success;
                                  });
    vanti::bench::waitUntil([&finished] { return finished; }, 120000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    return finished && ok ? seconds : -1;
}

void close(std::unique_ptr<vanti::ui::BrowserPage> page)
{
    page->hide();
    page.reset();
    QCoreApplication::processEvents();
}

// The processes below this one (the engine's zygote, renderers, GPU and utility processes).
QList<pid_t> descendants()
{
    QMap<pid_t, pid_t> parentOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        parentOf.insert(pid, pid_t(fields.value(1).toInt()));
    }
    QList<pid_t> found{getpid()};
    for (qsizetype i = 0; i < found.size(); ++i) {
        for (auto it = parentOf.begin(); it != parentOf.end(); ++it) {
            if (it.value() == found[i])
                found << it.key();
        }
    }
    found.removeFirst();
    return found;
}

// A size line ("Rss", "Pss") of a process's smaps_rollup, in bytes.
qint64 rollupBytes(pid_t pid, const QByteArray &key)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

constexpr double kMB = 1024.0 * 1024.0;

// One visit in a newly opened page, as one iteration; false when there is no web view.
bool timeOneVisit(benchmark::State &state)
{
    auto page = openPage();
    const double seconds = visit(*page, nextPageUrl());
    close(std::move(page));
    if (seconds < 0) {
        state.SkipWithError("the web engine could not start here");
        return false;
    }
    state.SetIterationTime(seconds);
    return true;
}

} // namespace

// The engine starts once per process: each iteration visits in a fresh copy of this bench.
static void BM_VisitCold(benchmark::State &state)
{
    for (auto _ : state) {
        const auto seconds = vanti::bench::secondsOncePerProcess(
            state, QStringLiteral("BM_VisitCold"),
            []() -> std::optional<double> {
                auto page = openPage();
                const double seconds = visit(*page, nextPageUrl());
                close(std::move(page));
                return seconds < 0 ? std::nullopt : std::optional<double>(seconds);
            },
            "the web engine could not start here");
        if (!seconds)
            break;
    }
}
BENCHMARK(BM_VisitCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts the engine outside a measurement.
static void startEngine()
{
    if (!s_engineStarted) {
        s_engineStarted = true;
        auto page = openPage();
        visit(*page, nextPageUrl());
        close(std::move(page));
    }
}

static void BM_VisitWarm(benchmark::State &state)
{
    startEngine();
    for (auto _ : state) {
        if (!timeOneVisit(state))
            break;
    }
}
BENCHMARK(BM_VisitWarm)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The engine is up before (its start is no part of the growth), so that every repetition
// measures the same, run alone or after the other cases.
static void BM_TenLoadsMemory(benchmark::State &state)
{
    startEngine();
    for (auto _ : state) {
        auto page = openPage();
        const qint64 before = vanti::bench::residentAfterTrim();
        double slowest = 0;
        for (int i = 0; i < 10; ++i) {
            const double seconds = visit(*page, nextPageUrl());
            if (seconds < 0) {
                state.SkipWithError("a page did not load");
                return;
            }
            slowest = std::max(slowest, seconds);
        }
        const qint64 after = vanti::bench::statusBytes("VmRSS");
        qint64 helperRss = 0;
        qint64 helperPss = 0;
        const QList<pid_t> helpers = descendants();
        for (pid_t pid : helpers) {
            helperRss += rollupBytes(pid, "Rss");
            helperPss += rollupBytes(pid, "Pss");
        }
        state.SetIterationTime(slowest);
        state.counters["app_MB_before"] = double(before) / kMB;
        state.counters["app_growth_MB"] = double(after - before) / kMB;
        state.counters["helpers"] = double(helpers.size());
        state.counters["helpers_RSS_MB"] = double(helperRss) / kMB;
        state.counters["helpers_PSS_MB"] = double(helperPss) / kMB;
        close(std::move(page));
    }
}
BENCHMARK(BM_TenLoadsMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    vanti::bench::allowWebEngineAsRoot();
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false\nvanti.*.info=false"));
    return vanti::bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        vanti::PathUtils::init();
        vanti::ui::WebEngineBrowserView::install();
        s_server = new LoopbackServer(qApp); // lives as long as the application
        const QByteArray picture = pictureBytes();
        s_server->route("GET", "/gallery", [](const vanti::test::RecordedRequest &request) {
            const int n = QUrl(QString::fromLatin1("http://x" + request.target)).query().section('=', 1).toInt();
            return ScriptedReply::text(pageHtml(n), 200, "text/html; charset=utf-8");
        });
        s_server->route("GET", "/picture.png", ScriptedReply::text(picture, 200, "image/png"));
    });
}
