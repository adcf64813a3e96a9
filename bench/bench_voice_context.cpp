// The messages of one voice-call turn with knowledge: role play with a full role card, mask and
// memories, 20 call rows, and 3 knowledge books of 2,000 chunks of 1,536 dimensions, warm (the
// files decoded before). The query's embedding comes from a loopback server; its round trip is
// measured on its own (BM_EmbeddingRequestOnly) and is not part of the claim.
// Claim: the assembly without the embedding request at most 60 ms.
#include "bench/BenchSupport.h"
#include "core/memory/MemoryService.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/StorageService.h"
#include "core/voice/VoiceCallContext.h"
#include "tests/support/LoopbackServer.h"

#include <memory>
#include <random>

using namespace vanti;

namespace {

constexpr int kBooks = 3;
constexpr int kChunks = 2000;
constexpr int kDims = 1536;

struct VoiceContextBench
{
    test::LoopbackServer server;
    VoiceCallContextInputs inputs;

    VoiceContextBench()
    {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> value(-0.05, 0.05);
        Record vector = Record::array();
        for (int d = 0; d < kDims; ++d)
            vector.push_back(value(random));
        server.route("POST", "/embeddings",
                     test::ScriptedReply::json(json::dumpUtf8(Record{
                         {"data", Record::array({Record{{"embedding", vector}}})}})));

        inputs.chatRecord = Record{
            {"id", "bench-voice"},
            {"role_play_enabled", true},
            {"long_term_memory_enabled", true},
            {"system_prompt", "Speak as {{char}} to {{user}}."},
            {"role",
             {{"name", "Ann"},
              {"desp", "{{char}} is a baker who talks to {{user}} about bread."},
              {"personality", "warm, patient"},
              {"mes_example", "Ann: Good morning!"},
              {"system_prompt", "Stay {{char}}."},
              {"post_history_instructions", "Keep answers short."}}},
            {"mask", {{"name", "Bob"}, {"desp", "{{user}} likes rye."}}}};
        for (int i = 0; i < 20; ++i)
            inputs.callHistory.append(Record{
                {"role", i % 2 ? "assistant" : "user"},
                {"content", toStd(QStringLiteral("Row %1 about sourdough, rye and the oven.").arg(i))}});
        inputs.storage = std::make_shared<StorageService>();
        inputs.memory = std::make_shared<MemoryService>();
        inputs.localizations = std::make_shared<AppLocalizationsEn>();
        inputs.knowledge.enabledKnowledgeBooks = bench::writeVectorBooks(kBooks, kChunks, kDims);
        inputs.knowledge.similarityThreshold = 0.0;
        inputs.knowledge.maxRecallCount = 5;
        inputs.knowledge.vectorizationService = std::make_shared<VectorizationService>(
            QStringLiteral("bench-key"), server.baseUrl().toString(), QStringLiteral("embed"));
    }

    QList<Record> assemble() const
    {
        return QCoro::waitFor(VoiceCallContext::getContextMessages(inputs));
    }
};

// Made on first use, dropped before the application object goes (the server is a QObject).
std::unique_ptr<VoiceContextBench> g_bench;

VoiceContextBench &voiceBench()
{
    if (!g_bench)
        g_bench = std::make_unique<VoiceContextBench>();
    return *g_bench;
}

void BM_VoiceContextWarm(benchmark::State &state)
{
    VoiceContextBench &bench = voiceBench();
    VectorBookCache::instance().clear();
    const QList<Record> first = bench.assemble();
    if (first.isEmpty() || json::getString(first.constLast(), "content").count(u'-') < 5)
        state.SkipWithError("the knowledge row is missing");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.assemble());
}
BENCHMARK(BM_VoiceContextWarm)->Unit(benchmark::kMillisecond);

// The part of the assembly the claim leaves out.
void BM_EmbeddingRequestOnly(benchmark::State &state)
{
    VoiceContextBench &bench = voiceBench();
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(
            bench.inputs.knowledge.vectorizationService->getEmbeddings({QStringLiteral("Row 19")})));
}
BENCHMARK(BM_EmbeddingRequestOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_bench.reset();
    }
    VectorBookCache::instance().clear();
    PreferenceStore::setInstance(nullptr);
    return result;
}
