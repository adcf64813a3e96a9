// Injected prompts at size: converting a 500-item preset of the other chat front end (from its
// file's bytes), loading a library of 2,000 prompts from the preference store, and filtering it
// by group and search text as every redraw of the library page does; and the library page
// itself (offscreen): its first frame with 2,000 prompts, and a letter typed into its search.
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "core/prompts/InjectedPromptTransfer.h"
#include "core/storage/StorageService.h"

#include "ui/common/ShellTheme.h"
#include "ui/prompts/InjectedPromptsPage.h"
#include "ui/prompts/PromptListView.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

// About 600 characters of mixed text, different per index.
std::string promptText(int i)
{
    std::string text = "You are taking part in scene " + std::to_string(i) + ". ";
    while (text.size() < 600)
        text += "Keep the narration vivid, stay in character, and never speak for the user; "
                "describe 环境 and 动作 briefly. ";
    return text;
}

QByteArray presetFile(int items)
{
    Record list = Record::array();
    for (int i = 0; i < items; ++i) {
        Record item = Record::object();
        item["identifier"] = "item" + std::to_string(i);
        item["name"] = " Prompt " + std::to_string(i) + " ";
        item["system_prompt"] = i % 3 == 0;
        item["role"] = i % 2 ? "user" : "system";
        if (i % 25 == 0)
            item["marker"] = true;
        else
            item["content"] = promptText(i);
        if (i % 4 == 0) {
            item["injection_position"] = 1;
            item["injection_depth"] = i % 10;
        }
        item["forbid_overrides"] = false;
        list.push_back(std::move(item));
    }
    return json::dumpUtf8(Record{{"prompts", std::move(list)}, {"temperature", 1.0}});
}

QString libraryText(int prompts)
{
    Record list = Record::array();
    for (int i = 0; i < prompts; ++i) {
        Record prompt = Record::object();
        prompt["id"] = std::to_string(1700000000000LL + i);
        prompt["name"] = "Prompt number " + std::to_string(i);
        prompt["content"] = promptText(i);
        prompt["role"] = "system";
        prompt["position"] = i % 3 ? "relative" : "chat_history";
        prompt["depth"] = i % 7;
        prompt["enableStatus"] = i % 2 ? "manual" : "global";
        prompt["group"] = "group " + std::to_string(i % 20);
        list.push_back(std::move(prompt));
    }
    return json::dumpQ(list);
}

// The library loaded from a preference store of its own in a temporary folder (nothing else
// is touched: the storage facade opens the database only when asked).
struct BenchLibrary
{
    explicit BenchLibrary(int prompts) : store(dir.path() + QStringLiteral("/preferences.json"))
    {
        PreferenceStore::setInstance(&store);
        store.setString(QStringLiteral("injected_prompts"), libraryText(prompts));
        library.load();
    }
    ~BenchLibrary() { PreferenceStore::setInstance(nullptr); }
    QTemporaryDir dir;
    PreferenceStore store;
    StorageService storage;
    InjectedPromptLibrary library{storage};
};

void BM_ConvertPreset500(benchmark::State &state)
{
    const QByteArray file = presetFile(500);
    for (auto _ : state) {
        const auto reading = InjectedPromptTransfer::readText(file);
        const auto converted = InjectedPromptTransfer::extractPreset(reading.presetItems);
        if (converted.prompts.size() != 480)
            state.SkipWithError("unexpected number of prompts");
        benchmark::DoNotOptimize(converted);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size());
}
BENCHMARK(BM_ConvertPreset500)->Unit(benchmark::kMillisecond);

void BM_Load2000Prompts(benchmark::State &state)
{
    BenchLibrary bench(2000);
    for (auto _ : state) {
        bench.library.load();
        benchmark::DoNotOptimize(bench.library.prompts().size());
    }
}
BENCHMARK(BM_Load2000Prompts)->Unit(benchmark::kMillisecond);

void BM_Filter2000Prompts(benchmark::State &state)
{
    BenchLibrary bench(2000);
    bench.library.setSelectedGroup(QStringLiteral("group 3"));
    bench.library.setSearchQuery(QStringLiteral("  NARRATION Vivid "));
    for (auto _ : state) {
        const QList<Record> shown = bench.library.filteredPrompts();
        if (shown.size() != 100)
            state.SkipWithError("unexpected number of shown prompts");
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_Filter2000Prompts)->Unit(benchmark::kMillisecond);

// The first search after a load lowers every name and content once.
void BM_FirstSearchAfterLoad2000Prompts(benchmark::State &state)
{
    BenchLibrary bench(2000);
    bench.library.setSearchQuery(QStringLiteral("vivid"));
    for (auto _ : state) {
        state.PauseTiming();
        bench.library.load();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.library.filteredPrompts());
    }
}
BENCHMARK(BM_FirstSearchAfterLoad2000Prompts)->Unit(benchmark::kMillisecond);

// The worst case of a search: no group, a text found nowhere, so every prompt is searched.
void BM_Search2000PromptsNoMatch(benchmark::State &state)
{
    BenchLibrary bench(2000);
    bench.library.setSearchQuery(QStringLiteral("nowhere to be found"));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.library.filteredPrompts());
}
BENCHMARK(BM_Search2000PromptsNoMatch)->Unit(benchmark::kMillisecond);

// From constructing the page (which loads the library) to its first painted frame.
void BM_LibraryPageFirstFrame2000(benchmark::State &state)
{
    BenchLibrary bench(2000);
    for (auto _ : state) {
        auto page = std::make_unique<ui::InjectedPromptsPage>();
        page->resize(900, 800);
        page->show();
        const QPixmap frame = page->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryPageFirstFrame2000)->Unit(benchmark::kMillisecond);

// One letter typed into the search of the shown page: filtering, the list's new rows measured
// and the visible ones painted. Every prompt matches both texts, the most rows to lay out.
void BM_LibraryPageSearchLetter2000(benchmark::State &state)
{
    BenchLibrary bench(2000);
    ui::InjectedPromptsPage page;
    page.resize(900, 800);
    page.show();
    page.showSearch();
    QCoreApplication::processEvents();
    ui::PromptListView *list = page.listView();
    QLineEdit *field = page.searchField();
    Q_EMIT field->textEdited(QStringLiteral("v")); // the first search lowers every text once
    bool longer = true;
    for (auto _ : state) {
        Q_EMIT field->textEdited(longer ? QStringLiteral("vi") : QStringLiteral("v"));
        longer = !longer;
        list->doItemsLayout();
        list->viewport()->repaint();
    }
    if (list->model()->rowCount() != 2000)
        state.SkipWithError("unexpected number of shown prompts");
}
BENCHMARK(BM_LibraryPageSearchLetter2000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::ShellTheme::apply(QColor(0x8d, 0x6e, 0x3f));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
