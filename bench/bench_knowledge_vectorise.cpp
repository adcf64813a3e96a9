// Vectorising a knowledge book of 1 MB of mixed text (English and Chinese paragraphs) from the
// library page's state against an embeddings server on 127.0.0.1 (about 210 requests of 10
// texts, 1,024 numbers per vector): how long the run takes, and the longest time the UI thread
// does not get to run a 1 ms timer meanwhile ("ui_max_stall_ms", target: below 16 ms;
// "ui_max_stall_cpu_ms" is the thread's own CPU time between two ticks). The book is read and
// cut, the vector list built and the file written on workers; the UI thread only sends the
// requests and reads their replies.
#include "bench/BenchSupport.h"
#include "core/memory/KnowledgeLibraryState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Json.h"
#include "core/storage/StorageService.h"
#include "tests/support/LoopbackServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>

using namespace vanti;
using vanti::test::LoopbackServer;
using vanti::test::RecordedRequest;
using vanti::test::ScriptedReply;

namespace {

constexpr int kDimensions = 1024;

QByteArray mixedBook(qsizetype bytes)
{
    const QString english = QStringLiteral(
        "The garden pump draws water from the well and pushes it through the hose. Clean the "
        "filter every spring, and check the seals before the first frost. ");
    const QString chinese = QStringLiteral("花园水泵从井里抽水，通过软管送出。每年春天清洗过滤器，第一次霜冻前检查密封圈。");
    QByteArray out;
    int paragraph = 0;
    while (out.size() < bytes) {
        QString text;
        for (int i = 0; i < 3; ++i)
            text += (paragraph % 2 ? chinese : english);
        out += text.toUtf8() + "\n\n";
        ++paragraph;
    }
    out.truncate(bytes);
    return out;
}

ScriptedReply vectorsFor(const RecordedRequest &request)
{
    const Record body = json::parse(request.body);
    Record data = Record::array();
    for (std::size_t i = 0; i < body["input"].size(); ++i) {
        Record vector = Record::array();
        for (int d = 0; d < kDimensions; ++d)
            vector.push_back(double((d * 7 + int(i)) % 100) / 100.0);
        data.push_back(Record{{"index", i}, {"embedding", std::move(vector)}});
    }
    return ScriptedReply::json(json::dumpUtf8(Record{{"data", data}}));
}

QCoro::Task<void> run(KnowledgeLibraryState &library, KnowledgeLibraryState::VectorizeOutcome &out,
                      bool &done)
{
    const std::function<void(qsizetype, bool)> onChunked;
    const VectorizationService::Progress onProgress;
    out = co_await library.vectorize(QStringLiteral("book.txt"), onChunked, onProgress);
    done = true;
}

void BM_VectorizeMixedBook1MB(benchmark::State &state)
{
    LoopbackServer server;
    server.route("POST", "/embeddings", &vectorsFor);
    StorageService storage;
    storage.saveApiConfigs({Record{{"id", "c1"},
                                   {"name", "bench"},
                                   {"isActive", "true"},
                                   {"embeddingModel", "m"},
                                   {"embeddingApiUrl", toStd(server.baseUrl().toString())}}});
    const QString folder = AppPaths::documentsDir() + QStringLiteral("/vectorBook");
    QDir().mkpath(folder);
    {
        QFile book(folder + QStringLiteral("/book.txt"));
        if (!book.open(QIODevice::WriteOnly) || book.write(mixedBook(1 << 20)) != (1 << 20)) {
            state.SkipWithError("the book could not be written");
            return;
        }
    }
    bench::StallProbe probe;
    qint64 totalNs = 0;
    qsizetype chunks = 0;
    int n = 0;
    const int requestsBefore = int(server.requests().size());
    for (auto _ : state) {
        KnowledgeLibraryState library;
        bool initDone = false;
        auto initialising = [](KnowledgeLibraryState &l, bool &d) -> QCoro::Task<void> {
            co_await l.init();
            d = true;
        }(library, initDone);
        while (!initDone)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QElapsedTimer clock;
        clock.start();
        KnowledgeLibraryState::VectorizeOutcome outcome;
        bool done = false;
        auto task = run(library, outcome, done);
        probe.runUntil([&done] { return done; });
        totalNs += clock.nsecsElapsed();
        ++n;
        chunks = outcome.total;
        if (!outcome.saved)
            state.SkipWithError(qPrintable(QStringLiteral("the run failed: ") + outcome.error));
    }
    state.counters["vectorise_ms"] = double(totalNs) / n / 1e6;
    state.counters["chunks"] = double(chunks);
    state.counters["requests"] = double(server.requests().size() - requestsBefore) / n;
    state.counters["ui_max_stall_ms"] = probe.maxStallMs();
    state.counters["ui_max_stall_cpu_ms"] = probe.maxBusyMs();
}

} // namespace

BENCHMARK(BM_VectorizeMixedBook1MB)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
