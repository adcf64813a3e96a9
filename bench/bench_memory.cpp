// The long-term memories of a chat holding 1,000 of them (texts of about 120 characters in
// English and Chinese): one saveMemory (read, append, cap and atomic write of the whole file,
// the claim: under 5 ms), and the memory page opened on them (offscreen) to its first painted
// frame (the claim: under 100 ms).
#include "bench/WidgetBenchSupport.h"
#include "core/memory/MemoryService.h"
#include "ui/memory/MemoryManagementPage.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

constexpr int kMemories = 1000;
const QString kBenchMemoryChat = QStringLiteral("3f2a7c1e-0000-4000-8000-00000000be0c");

QString benchMemory(int i)
{
    QString text = QStringLiteral("Memory %1: the user mentioned ").arg(i);
    while (text.size() < 120)
        text += QStringLiteral("a walk by the river, 在河边散步, ");
    return text;
}

void fillMemories()
{
    MemoryService memory;
    QStringList texts;
    for (int i = 0; i < kMemories; ++i)
        texts << benchMemory(i);
    QCoro::waitFor(memory.clearMemories(kBenchMemoryChat));
    QCoro::waitFor(memory.saveMemory(kBenchMemoryChat, texts, false));
}

// One memory appended to a full list: the lowest order goes, so the file stays at 1,000.
void BM_SaveMemory1000(benchmark::State &state)
{
    MemoryService memory;
    int next = 0;
    for (auto _ : state) {
        const MemorySaveResult result = QCoro::waitFor(memory.saveMemory(
            kBenchMemoryChat, {QStringLiteral("a new fact %1").arg(next++)}, false));
        if (!result.saved)
            state.SkipWithError("the memory was not saved");
    }
    if (QCoro::waitFor(memory.getMemories(kBenchMemoryChat)).size() != kMemories)
        state.SkipWithError("the cap should keep 1,000 memories");
}
BENCHMARK(BM_SaveMemory1000)->Unit(benchmark::kMillisecond);

// From constructing the page (which reads the file) to its first painted frame.
void BM_MemoryPageFirstFrame1000(benchmark::State &state)
{
    auto memory = std::make_shared<MemoryService>();
    for (auto _ : state) {
        auto page = std::make_unique<ui::MemoryManagementPage>(kBenchMemoryChat, memory);
        page->resize(900, 800);
        page->show();
        QCoro::waitFor(page->reload());
        const QPixmap frame = page->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        if (page->state().memories().size() != kMemories)
            state.SkipWithError("unexpected number of memories");
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MemoryPageFirstFrame1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv,
                                            [](const QTemporaryDir &) { fillMemories(); });
}
