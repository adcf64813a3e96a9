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

#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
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
    for (auto _ : state) {
        state.PauseTiming();
        page.delegate()->invalidateAll();
        page.feed()->verticalScrollBar()->setValue(0);
        state.ResumeTiming();
        page.model()->refresh();
        page.feed()->doItemsLayout();
        paintFrame(page);
    }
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
        paintFrame(page);
    }
}
BENCHMARK(BM_ScrollFrame)->Name("moments_feed/scroll_frame")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) { storeMoments(); });
}
