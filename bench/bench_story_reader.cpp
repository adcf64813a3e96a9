// The story reader on a story of 5,000 talks: opening the page until its talks are shown and
// the first frame is painted (/open); one tap on the continue button with the frame that shows
// the new talk, as UI-thread time (/tap; the write it starts runs on a worker and is not part
// of it).
#include "bench/WidgetBenchSupport.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/stories/StoryReaderState.h"
#include "core/stories/StoryStore.h"
#include "core/storage/PathUtils.h"
#include "ui/stories/StoryDetailPage.h"
#include "ui/stories/StoryTalkView.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace vanti;
using namespace vanti::ui;

namespace {

constexpr int kTalks = 5000;

Record bigStory(int read)
{
    Record roles = Record::array();
    roles.push_back(Record{{"id", "r1"}, {"name", "Anna"}, {"base64", ""}, {"ismain", true}});
    roles.push_back(Record{{"id", "r2"}, {"name", "Ben"}, {"base64", ""}, {"ismain", false}});
    Record talks = Record::array();
    for (int i = 0; i < kTalks; ++i) {
        const bool aside = i % 7 == 6;
        talks.push_back(Record{
            {"id", toStd(QStringLiteral("t%1").arg(i))},
            {"type", aside ? "aside" : "dialogue"},
            {"role_id", aside ? "narrator" : (i % 2 ? "r2" : "r1")},
            {"text", toStd(QStringLiteral("Line %1: the wind came down from the hills and "
                                          "*nobody* said a word for a while, until the lamp "
                                          "went out.")
                               .arg(i))}});
    }
    return Record{{"meta", {{"name", "Bench story"}}},
                  {"roles", roles},
                  {"talks", talks},
                  {"last_read_index", read}};
}

StoryConfigRef configFor(const Record &data)
{
    return std::make_shared<Record>(Record{{"id", "bench"}, {"content", json::dump(data)}});
}

void paintFrame(StoryDetailPage &page)
{
    StoryTalkView *view = page.talkView();
    QImage frame(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    view->paintFrame(painter);
}

std::unique_ptr<StoryDetailPage> openShown(const StoryConfigRef &config)
{
    auto page = std::make_unique<StoryDetailPage>(config);
    page->resize(900, 760);
    page->show();
    while (!page->state()->isOpen())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    paintFrame(*page);
    return page;
}

void settle()
{
    while (!StoryStore::instance().isIdle(QStringLiteral("bench")))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_OpenStory(benchmark::State &state)
{
    const StoryConfigRef config = configFor(bigStory(kTalks));
    openShown(config).reset(); // warm fonts and caches, as in the running app
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto page = openShown(config);
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        state.counters["rows_laid_out"] = page->talkView()->layoutCount();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = worstMs;
}
BENCHMARK(BM_OpenStory)->Name("story_reader/open")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_Tap(benchmark::State &state)
{
    const StoryConfigRef config = configFor(bigStory(kTalks / 2));
    auto page = openShown(config);
    double worstMs = 0;
    double worstCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuMs();
        page->state()->tapContinue();
        page->talkView()->scrollToEnd();
        paintFrame(*page);
        // The UI thread's own time: on a busy machine the wall time also holds waits for a core.
        worstCpuMs = std::max(worstCpuMs, threadCpuMs() - cpuBefore);
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        state.PauseTiming();
        settle(); // the write finishes on its worker between taps
        state.ResumeTiming();
    }
    state.counters["tap_ms"] = worstMs;
    state.counters["tap_ui_thread_cpu_ms"] = worstCpuMs;
    state.counters["shown"] = page->state()->readPosition();
}
BENCHMARK(BM_Tap)->Name("story_reader/tap")->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        if (!PathUtils::isInitialised())
            PathUtils::init();
    });
}
