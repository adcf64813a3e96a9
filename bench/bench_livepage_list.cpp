// The LivePage list page with 1,000 LivePages: from opening the page to its first frame with
// the list (read every record from the database on a worker, fill the model, lay the page out
// and paint it once, offscreen). The claim: within 100 ms.
#include "bench/WidgetBenchSupport.h"
#include "core/livepages/LivePageManager.h"
#include "core/storage/StorageService.h"
#include "ui/livepages/LivePageListPage.h"

#include <QCoroTask>
#include <QEventLoop>
#include <benchmark/benchmark.h>

namespace {

constexpr int kPages = 1000;

void storePages()
{
    vanti::StorageService storage;
    vanti::LivePageManager manager(storage);
    for (int i = 0; i < kPages; ++i) {
        vanti::LivePageManager::NewPage page;
        page.name = QStringLiteral("Status panel %1").arg(i);
        page.slug = QStringLiteral("status-panel-%1").arg(i);
        page.htmlCode = QStringLiteral("<div class='hp'>HP {{hp}}</div>").repeated(40);
        page.icon = i % 3 ? std::optional<QString>(QStringLiteral("📊")) : std::nullopt;
        page.showIcon = i % 5 != 0;
        page.dataDemo = QStringLiteral(R"({"hp": 80, "mp": 20, "level": 7})");
        page.note = QStringLiteral("Shows the role's health, mana and level as bars that fill and "
                                   "empty as the story goes on.");
        QCoro::waitFor(manager.createLivePage(page));
    }
}

void BM_LivePageListFirstFrame(benchmark::State &state)
{
    for (auto _ : state) {
        vanti::ui::LivePageListPage page;
        vanti::bench::showFirstFrame(page, QSize(1366, 768), [&page] {
            QEventLoop loop;
            QObject::connect(&page, &vanti::ui::LivePageListPage::loaded, &loop, &QEventLoop::quit);
            if (page.isLoading())
                loop.exec();
        });
        vanti::bench::hideUntimed(state, page);
    }
}
BENCHMARK(BM_LivePageListFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    return vanti::bench::runWidgetsWithDocuments(argc, argv, [](const QString &) { storePages(); });
}
