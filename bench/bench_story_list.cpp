// The Story tab's list over 1,000 stories of about 100 KB each (three roles with their own
// Base64 PNG avatars, the rest talks):
// - /load: refreshing the shown list page until the sorted list is in the view and its first
//   frame is painted ("list_ms", claim: at most 2 s);
// - /scroll: scrolling the loaded list from top to bottom a page at a time, each step painted
//   (the cards read a story's avatars when first painted).
// Both report the longest time the UI thread's event loop did not get to run a 1 ms timer
// ("ui_max_stall_ms"; "ui_max_own_stall_ms" less the time the thread waited for a CPU on a
// busy machine; "ui_max_busy_ms" its own CPU time; claim: no stall over 16 ms). The files are
// read and parsed on a worker; the sort, the model reset and the painting are the UI thread's.
#include "bench/BenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "core/stories/StoryListState.h"
#include "ui/stories/StoryListPage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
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

void paintFrame(StoryListPage &page)
{
    QWidget *viewport = page.listView()->viewport();
    QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&frame);
}

std::unique_ptr<StoryListPage> shownPage()
{
    auto page = std::make_unique<StoryListPage>();
    page->resize(900, 760);
    page->show();
    return page;
}

// Refreshes and runs the event loop (under the probe) until the list is shown and painted.
void loadAndPaint(StoryListPage &page, bench::StallProbe &probe)
{
    bool finished = false;
    const auto connection = QObject::connect(page.state(), &StoryListState::loadFinished,
                                             [&finished] { finished = true; });
    page.refresh();
    probe.runUntil([&] {
        if (!finished)
            return false;
        paintFrame(page);
        return true;
    });
    QObject::disconnect(connection);
}

void keepMax(benchmark::State &state, const char *name, double value)
{
    state.counters[name] = std::max(double(state.counters[name]), value);
}

void BM_LoadList(benchmark::State &state)
{
    {
        // Warms fonts, the theme and the file cache, as in the running app.
        auto warm = shownPage();
        bench::StallProbe probe;
        loadAndPaint(*warm, probe);
    }
    double worstMs = 0;
    for (auto _ : state) {
        auto page = shownPage();
        bench::StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        loadAndPaint(*page, probe);
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        if (page->listView()->model()->rowCount() != kStories)
            state.SkipWithError("not every story was listed");
        keepMax(state, "ui_max_stall_ms", probe.maxStallMs());
        keepMax(state, "ui_max_own_stall_ms", probe.maxOwnStallMs());
        keepMax(state, "ui_max_busy_ms", probe.maxBusyMs());
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["list_ms"] = worstMs;
    state.counters["stories"] = kStories;
}
BENCHMARK(BM_LoadList)->Name("story_list/load")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Scroll(benchmark::State &state)
{
    std::unique_ptr<StoryListPage> page;
    double worstFrameMs = 0;
    int frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page.reset();
        // A fresh page each round: no card's avatars are read yet.
        page = shownPage();
        {
            bench::StallProbe probe;
            loadAndPaint(*page, probe);
        }
        QScrollBar *bar = page->listView()->verticalScrollBar();
        state.ResumeTiming();
        bench::StallProbe probe;
        QElapsedTimer total;
        total.start();
        frames = 0;
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(value);
            paintFrame(*page);
            worstFrameMs = std::max(worstFrameMs, frame.nsecsElapsed() / 1e6);
            ++frames;
            // Lets the loop (and the probe's timer) run between two frames, as scrolling does.
            QCoreApplication::processEvents();
        }
        probe.stop();
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        keepMax(state, "ui_max_stall_ms", probe.maxStallMs());
        keepMax(state, "ui_max_own_stall_ms", probe.maxOwnStallMs());
        keepMax(state, "ui_max_busy_ms", probe.maxBusyMs());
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
