// The moments page of a role with 1,000 loaded moments (a few lines of Markdown each, every
// tenth with comments and likes):
// - /first_frame: the feed's rows made again from the loaded list, laid out and the first
//   screen painted, as after the last page was loaded (claim: at most 100 ms);
// - /scroll_frame: one scroll step of the loaded feed and its frame painted (claim: at most
//   8 ms).
#include "bench/WidgetBenchSupport.h"
#include "core/moments/MomentsPageState.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/moments/MomentsFeedModel.h"
#include "ui/moments/MomentsFeedView.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

using namespace vanti;
using namespace vanti::ui;

namespace {

constexpr int kMoments = 1000;
const QString kRole = QStringLiteral("bench-role");

void storeMoments()
{
    StorageService storage;
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0));
    for (int i = 0; i < kMoments; ++i) {
        const QString time = start.addSecs(i * 3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        Record moment{{"id", toStd(QStringLiteral("m%1").arg(i))},
                      {"role_id", toStd(kRole)},
                      {"role_name", "Mia"},
                      {"role_avatar", ""},
                      {"content", toStd(QStringLiteral("Day %1: walked along the **harbour** and watched the boats "
                                                       "come in. The light on the water was *golden* and the gulls "
                                                       "were loud. Tea afterwards at the small place by the pier.")
                                            .arg(i))},
                      {"timestamp", toStd(time)},
                      {"created_at", toStd(time)},
                      {"comments", Record::array()},
                      {"images", Record::array()}};
        if (i % 10 == 0)
            moment["comments"] = Record::array({Record{{"user", "ME"}, {"content", "Looks lovely!"}},
                                                Record{{"user", "Mia"}, {"content", "It was, you should come."}}});
        QCoro::waitFor(storage.createMoment(moment));
    }
}

CharacterMomentsPage *loadedPage()
{
    static CharacterMomentsPage *page = [] {
        auto *p = new CharacterMomentsPage(Record{{"id", toStd(kRole)}, {"name", "Mia"}}, {});
        p->resize(900, 760);
        p->show();
        while (!p->state().isInitialized())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        while (p->state().moments().size() < kMoments && p->state().hasMore())
            QCoro::waitFor(p->state()._loadMore());
        QCoreApplication::processEvents();
        return p;
    }();
    return page;
}

void paintFrame(CharacterMomentsPage &page)
{
    QWidget *viewport = page.feed()->viewport();
    QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&frame);
}

void BM_FirstFrame(benchmark::State &state)
{
    CharacterMomentsPage &page = *loadedPage();
    if (page.state().moments().size() < kMoments)
        state.SkipWithError("the moments were not all loaded");
    // Every batch laid out first, so that each iteration starts from a settled view.
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    const int layoutsBefore = page.delegate()->layoutsMade();
    for (auto _ : state) {
        state.PauseTiming();
        page.delegate()->invalidateAll();
        page.feed()->verticalScrollBar()->setValue(0);
        state.ResumeTiming();
        // The rows forgotten as when the list is replaced, then what the event loop does before
        // the first frame: the delayed layout of the first batch.
        page.feed()->reset();
        QCoreApplication::processEvents();
        paintFrame(page);
    }
    // What one frame did: the rows it had, the moment layouts it made and the viewport.
    state.counters["rows"] = page.model()->rowCount();
    state.counters["layouts_per_frame"] =
        double(page.delegate()->layoutsMade() - layoutsBefore) / double(std::max<int64_t>(1, state.iterations()));
    state.counters["viewport_h"] = page.feed()->viewport()->height();
}
BENCHMARK(BM_FirstFrame)->Name("moments_feed/first_frame")->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State &state)
{
    CharacterMomentsPage &page = *loadedPage();
    QScrollBar *bar = page.feed()->verticalScrollBar();
    bar->setValue(0);
    for (auto _ : state) {
        int next = bar->value() + bar->singleStep() * 3;
        if (next >= bar->maximum())
            next = 0;
        bar->setValue(next);
        QCoreApplication::processEvents();
        paintFrame(page);
    }
}
BENCHMARK(BM_ScrollFrame)->Name("moments_feed/scroll_frame")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) { storeMoments(); });
}
