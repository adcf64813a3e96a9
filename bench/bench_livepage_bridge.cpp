// The page bridge: 1,000 kv set and get round trips made by a page's script through the
// channel to the host and the database, with the chat's store empty (/0) and nearly full (/1)
// (claim: at most 2 s in all, either way); 1,000 kv sets of the host alone into a nearly full
// store (process CPU time counted, the database's threads included); and one call dispatched
// in the host without a page (claim: at most 50 µs). Run as root, it turns the engine's
// sandbox off for itself (the sandbox cannot run as root); without a GPU the app picks the
// engine's software drawing itself.
#include "bench/BenchSupport.h"
#include "bench/WebEngineBenchSupport.h"
#include "bench/WidgetBenchSupport.h"

#include "core/livepages/LivePageBridgeHost.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/webview/WebEnginePageView.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

const QString kBenchChat = QStringLiteral("bench-chat");

// Fills the chat's store to 64 KiB short of its quota, in entries of a category the page does
// not write (its writes then replace each other within that room).
void fillStore(const QString &chatId)
{
    vanti::DbService db;
    const qint64 room = 64 * 1024;
    const qint64 entry = vanti::LivePageBridgeHost::maxValueBytes - 1024;
    qint64 left = vanti::LivePageBridgeHost::maxStoreBytes - room;
    for (int i = 0; left > 0; ++i) {
        const QString key = QStringLiteral("fill%1").arg(i);
        const qint64 value = std::min(entry, left) - qint64(strlen("filler")) - key.size();
        QCoro::waitFor(db.setKvData(chatId, QStringLiteral("filler"), key,
                                    QString(qsizetype(std::max<qint64>(value, 1)), u'f')));
        left -= entry;
    }
}

void emptyStore(const QString &chatId)
{
    vanti::DbService db;
    for (const QString &category : QCoro::waitFor(db.getKvDataCategories(chatId)))
        QCoro::waitFor(db.deleteKvDataByCategory(chatId, category));
}

} // namespace

static void BM_KvRoundTripsFromPage(benchmark::State &state)
{
    emptyStore(kBenchChat);
    if (state.range(0) == 1)
        fillStore(kBenchChat);
    // The page measures itself, from its first call to the last reply.
    const QString html = QStringLiteral(
        "<html><head></head><body><script>"
        "(async function () { var start = performance.now(), sets = 0, t;"
        "  for (var i = 0; i < 1000; ++i) {"
        "    t = performance.now();"
        "    await vanti.kv.set('key' + (i % 50), 'value ' + i);"
        "    sets += performance.now() - t;"
        "    await vanti.kv.get('key' + (i % 50)); }"
        "  document.title = 'ms=' + (performance.now() - start) + ' sets=' + sets; })();"
        "</script></body></html>");
    for (auto _ : state) {
        vanti::ui::LivePageOverlayDialog::Inputs inputs;
        inputs.slug = QStringLiteral("bench");
        inputs.name = QStringLiteral("Bench");
        inputs.htmlCode = html;
        inputs.chatId = kBenchChat;
        auto *dialog = vanti::ui::LivePageOverlayDialog::show(inputs, vanti::bench::benchWindow());
        // Looks at the title every 20 ms from an event loop that sleeps between events (a loop
        // of processEvents would spin on the thread that also carries the page's calls).
        QString title;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            title = dialog->pageView() ? dialog->pageView()->title() : QString();
            if (title.startsWith(QStringLiteral("ms=")) || dialog->isShowingNotice())
                loop.quit();
        });
        poll.start(20);
        loop.exec();
        if (dialog->isShowingNotice()) {
            state.SkipWithError("the web engine could not start here");
            dialog->close();
            break;
        }
        const QStringList parts = title.split(QLatin1Char(' '));
        const double total = parts.value(0).mid(3).toDouble();
        const double sets = parts.value(1).mid(5).toDouble();
        state.SetIterationTime(total / 1000.0);
        state.counters["sets_ms"] = sets;
        state.counters["gets_ms"] = total - sets;
        dialog->close();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_KvRoundTripsFromPage)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

static void BM_KvSetsWithFullStore(benchmark::State &state)
{
    emptyStore(kBenchChat);
    fillStore(kBenchChat);
    vanti::LivePageBridgeHost host(kBenchChat, vanti::Record::object(), {});
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const vanti::Record arguments = vanti::Record::array(
                {"key" + std::to_string(i % 50), "value " + std::to_string(i), "livepage"});
            auto reply = QCoro::waitFor(host.handle(QStringLiteral("kvdata_set"), arguments));
            if (!reply.ok) {
                state.SkipWithError(reply.error.toStdString().c_str());
                return;
            }
        }
    }
}
BENCHMARK(BM_KvSetsWithFullStore)->MeasureProcessCPUTime()->Iterations(3)->Unit(benchmark::kMillisecond);

static void BM_DispatchInCore(benchmark::State &state)
{
    vanti::LivePageBridgeHost host(QString(), vanti::Record::object(), {});
    QCoro::waitFor(host.handle(QStringLiteral("kvdata_set"), vanti::Record::array({"k", "v", "livepage"})));
    const vanti::Record arguments = vanti::Record::array({"k", "livepage"});
    for (auto _ : state) {
        auto reply = QCoro::waitFor(host.handle(QStringLiteral("kvdata_get"), arguments));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DispatchInCore)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    vanti::bench::allowWebEngineAsRoot();
    QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false\nvanti.*.info=false"));
    return vanti::bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        vanti::PathUtils::init();
        vanti::ui::WebEnginePageView::install();
    });
}
