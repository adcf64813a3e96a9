// The Story tab's list over 1,000 stories of about 100 KB each (three roles with their own
// Base64 PNG avatars, the rest talks):
// - /load: refreshing the list page as the user sees it (the tab's page is made at start-up
//   and loads once; showing the tab, F5 and the refresh button load again) until the sorted
//   list is in the view and its first frame is painted ("list_ms", claim: at most 2 s);
// - /show: the frame that first shows the page made and loaded at start-up (switching to the
//   tab): its first polish, layout and paint;
// - /scroll: scrolling the loaded list from top to bottom a page at a time, each step painted
//   (the cards decode their avatars when first painted).
// Each reports the longest time the UI thread's event loop did not get to run a 1 ms timer
// ("ui_max_stall_ms"; "ui_max_own_stall_ms" less the time the thread waited for a CPU on a
// busy machine; "ui_max_busy_ms" its own CPU time; claim: no stall over 16 ms), and the page
// faults the thread took in its busiest gap and in any one gap ("ui_max_busy_faults",
// "ui_max_faults": memory touched for the first time, whose kernel time the busy time holds;
// on a virtual machine whose host backs memory at first touch each costs tens of
// microseconds). The files are read and parsed on a worker; the sort, the model reset and the
// painting are the UI thread's. The page lies in a window shown before, as the tab does in
// the app's window: a window of its own would allocate and touch a new 2.7 MB back buffer at
// each first paint, which switching to the tab never does.
#include "bench/BenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "core/stories/StoryListState.h"
#include "ui/common/AvatarImages.h"
#include "ui/stories/StoryListPage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;
using namespace vanti::ui;

namespace {

constexpr int kStories = 1000;
constexpr int kStoryBytes = 100 * 1024;

// A 48 px PNG of noise (it does not compress, like a photo), different per seed.
std::string avatarBase64(quint32 seed)
{
    QImage image(48, 48, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

std::string storyText(int i)
{
    Record roles = Record::array();
    for (int r = 0; r < 3; ++r)
        roles.push_back(Record{{"id", toStd(QStringLiteral("r%1").arg(r))},
                               {"name", toStd(QStringLiteral("Role %1").arg(r))},
                               {"base64", avatarBase64(quint32(i * 3 + r + 1))},
                               {"ismain", r == 0}});
    Record story{{"meta",
                  {{"id", toStd(QString::number(1000 + i))},
                   {"name", toStd(QStringLiteral("Story %1 of the northern hills").arg(i))},
                   {"author", "Bench"},
                   {"detail", "Two travellers cross the hills in winter and meet a stranger "
                              "who knows the way, or says so, until the snow closes the pass."}}},
                 {"roles", roles},
                 {"talks", Record::array()},
                 {"last_read_index", 0}};
    Record &talks = story["talks"];
    size_t size = json::dump(story).size();
    for (int t = 0; size < size_t(kStoryBytes); ++t) {
        Record talk{{"id", toStd(QStringLiteral("t%1").arg(t))},
                    {"type", "dialogue"},
                    {"role_id", toStd(QStringLiteral("r%1").arg(t % 3))},
                    {"text", toStd(QStringLiteral("Line %1: the wind came down from the hills "
                                                  "and nobody said a word for a while.")
                                       .arg(t))}};
        size += json::dump(talk).size() + 1;
        talks.push_back(std::move(talk));
    }
    return json::dump(story);
}

void writeStories()
{
    StorageService storage;
    for (int i = 0; i < kStories; ++i) {
        // A few ids that are not numbers: they sort after the numeric ones.
        const QString id = i % 50 == 49 ? QStringLiteral("story_%1").arg(i) : QString::number(1000 + i);
        storage.addStoryConfig(Record{{"id", toStd(id)}, {"content", storyText(i)}});
    }
}

// Watches a widget's paints: `seen` is set when one begins (the event loop call that
// delivered it has finished it when control comes back).
class PaintSeen : public QObject
{
public:
    explicit PaintSeen(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintSeen() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    bool seen = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            seen = true;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
};

// The app's window, shown and painted once: the pages are made in it.
QWidget *appWindow()
{
    static QWidget *window = [] {
        auto *w = new QWidget; // lives as long as the application
        w->resize(900, 760);
        PaintSeen painted(w);
        w->show();
        while (!painted.seen)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return w;
    }();
    return window;
}

std::unique_ptr<StoryListPage> madePage()
{
    QWidget *window = appWindow();
    auto page = std::make_unique<StoryListPage>(window);
    page->setGeometry(window->rect());
    return page;
}

// Runs the event loop until the page's own first load (started when it is made) has ended.
void awaitOwnLoad(StoryListPage &page)
{
    bench::StallProbe probe;
    probe.runUntil([&] { return page.state()->loaded(); });
}

// Shows the page and runs the event loop until its list has been painted.
void showAndPaint(StoryListPage &page, bench::StallProbe &probe)
{
    PaintSeen painted(page.listView()->viewport());
    page.show();
    probe.runUntil([&] { return painted.seen; });
}

// The page as the app has it once the tab has been shown: made at start-up, loaded, shown and
// painted (not measured here).
std::unique_ptr<StoryListPage> shownPage()
{
    auto page = madePage();
    awaitOwnLoad(*page);
    bench::StallProbe probe;
    showAndPaint(*page, probe);
    return page;
}

// Refreshes and runs the event loop (under the probe) until the new list is shown and painted.
void loadAndPaint(StoryListPage &page, bench::StallProbe &probe)
{
    bool finished = false;
    PaintSeen painted(page.listView()->viewport());
    const auto connection = QObject::connect(page.state(), &StoryListState::loadFinished,
                                             [&] {
                                                 finished = true;
                                                 painted.seen = false;
                                             });
    page.refresh();
    probe.runUntil([&] { return finished && painted.seen; });
    QObject::disconnect(connection);
}

void keepMax(benchmark::State &state, const char *name, double value)
{
    state.counters[name] = std::max(double(state.counters[name]), value);
}

void keepProbe(benchmark::State &state, const bench::StallProbe &probe)
{
    keepMax(state, "ui_max_stall_ms", probe.maxStallMs());
    keepMax(state, "ui_max_own_stall_ms", probe.maxOwnStallMs());
    if (probe.maxBusyMs() > state.counters["ui_max_busy_ms"])
        state.counters["ui_max_busy_faults"] = double(probe.maxBusyFaults());
    keepMax(state, "ui_max_busy_ms", probe.maxBusyMs());
    keepMax(state, "ui_max_faults", double(probe.maxFaults()));
}

void BM_LoadList(benchmark::State &state)
{
    // Made, loaded and shown once, as the tab is; each round loads again (F5). The first load
    // also warms the file cache, as in the running app.
    auto page = shownPage();
    double worstMs = 0;
    for (auto _ : state) {
        bench::StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        loadAndPaint(*page, probe);
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        if (page->listView()->model()->rowCount() != kStories)
            state.SkipWithError("not every story was listed");
        keepProbe(state, probe);
    }
    state.counters["list_ms"] = worstMs;
    state.counters["stories"] = kStories;
}
BENCHMARK(BM_LoadList)->Name("story_list/load")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ShowLoaded(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto page = madePage();
        awaitOwnLoad(*page);
        AvatarImages::instance().clear();
        state.ResumeTiming();
        bench::StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        showAndPaint(*page, probe);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        keepProbe(state, probe);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowLoaded)->Name("story_list/show")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Scroll(benchmark::State &state)
{
    std::unique_ptr<StoryListPage> page;
    double worstFrameMs = 0;
    int frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page.reset();
        // A fresh page each round, no picture decoded yet.
        AvatarImages::instance().clear();
        page = shownPage();
        QScrollBar *bar = page->listView()->verticalScrollBar();
        PaintSeen painted(page->listView()->viewport());
        state.ResumeTiming();
        bench::StallProbe probe;
        QElapsedTimer total;
        total.start();
        frames = 0;
        for (int value = bar->pageStep(); value <= bar->maximum() + bar->pageStep() - 1;
             value += bar->pageStep()) {
            QElapsedTimer frame;
            frame.start();
            painted.seen = false;
            bar->setValue(std::min(value, bar->maximum()));
            // The step's frame, painted by the event loop as when the user scrolls (the loop
            // also runs the probe's timer and whatever else is due between two frames).
            while (!painted.seen)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            worstFrameMs = std::max(worstFrameMs, frame.nsecsElapsed() / 1e6);
            ++frames;
        }
        probe.stop();
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        keepProbe(state, probe);
    }
    state.counters["frames"] = frames;
    state.counters["worst_frame_ms"] = worstFrameMs;
}
BENCHMARK(BM_Scroll)->Name("story_list/scroll")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        if (!PathUtils::isInitialised())
            PathUtils::init();
        writeStories();
    });
}
