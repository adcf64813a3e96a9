// Streaming over loopback:
//  - the time from sending a request to the first piece, through the OpenAI-compatible service
//    and through a bare QNetworkAccessManager on the same reply; the difference is what the
//    client adds before the first piece (target: below 2 ms median);
//  - the time from cancelling a stream to the server seeing its socket closed;
//  - BM_StreamWithoutLineEnd: the memory a reply takes that sends "data: " and then 100 MB
//    without a line end (the process's peak resident set above the one before it, and how much
//    of the reply was read before it ended). Run it alone, e.g. under /usr/bin/time -v.
#include "bench/BenchSupport.h"
#include "core/ai/AIChatStream.h"
#include "core/ai/openai/OpenAIService.h"
#include "tests/support/LoopbackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <benchmark/benchmark.h>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

const QByteArray kChunk = R"({"choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})";

} // namespace

static void BM_RawFirstByte(benchmark::State &state)
{
    LoopbackServer server;
    QNetworkAccessManager nam;
    for (auto _ : state) {
        server.enqueue(ScriptedReply::sse({kChunk, "[DONE]"}));
        QElapsedTimer t;
        t.start();
        QNetworkReply *reply = nam.post(QNetworkRequest(QUrl(server.url(QStringLiteral("/v1/chat/completions")))),
                                        QByteArray("{}"));
        bool got = false;
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { got = true; });
        bench::spinUntil([&] { return got; });
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        reply->abort();
        reply->deleteLater();
    }
}
BENCHMARK(BM_RawFirstByte)->UseManualTime()->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

static void BM_ServiceFirstPiece(benchmark::State &state)
{
    LoopbackServer server;
    OpenAIService service(std::make_shared<OpenAIClient>(QStringLiteral("k"), server.url(QStringLiteral("/v1"))));
    AIChatRequest request{QStringLiteral("m"), {AIMessage{AIMessageRole::user, QStringLiteral("hi"), {}}}, {}, {}};
    for (auto _ : state) {
        server.enqueue(ScriptedReply::sse({kChunk, "[DONE]"}));
        QElapsedTimer t;
        t.start();
        AIChatStream *stream = service.createChatCompletionStream(request);
        bool got = false;
        QObject::connect(stream, &AIChatStream::piece, [&] { got = true; });
        bench::spinUntil([&] { return got; });
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        delete stream;
    }
}
BENCHMARK(BM_ServiceFirstPiece)->UseManualTime()->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

static void BM_CancelToSocketClosed(benchmark::State &state)
{
    LoopbackServer server;
    OpenAIService service(std::make_shared<OpenAIClient>(QStringLiteral("k"), server.url(QStringLiteral("/v1"))));
    AIChatRequest request{QStringLiteral("m"), {}, {}, {}};
    for (auto _ : state) {
        // The first piece at once, the rest much later: the cancel comes mid-reply.
        ScriptedReply reply = ScriptedReply::sse({kChunk});
        reply.chunks << ScriptedReply::Chunk{5000, "data: " + kChunk + "\n\n"};
        server.enqueue(reply);
        AIChatStream *stream = service.createChatCompletionStream(request);
        bool got = false;
        QObject::connect(stream, &AIChatStream::piece, [&] { got = true; });
        bench::spinUntil([&] { return got; });
        QElapsedTimer t;
        t.start();
        stream->cancel();
        bench::spinUntil([&] { return server.openConnections() == 0; });
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        delete stream;
    }
}
BENCHMARK(BM_CancelToSocketClosed)->UseManualTime()->Iterations(100)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

static void BM_StreamWithoutLineEnd(benchmark::State &state)
{
    LoopbackServer server;
    OpenAIService service(std::make_shared<OpenAIClient>(QStringLiteral("k"), server.url(QStringLiteral("/v1"))));
    AIChatRequest request{QStringLiteral("m"), {}, {}, {}};
    // One megabyte shared by every piece: the server holds little of what it sends.
    const QByteArray megabyte(1024 * 1024, 'a');
    for (auto _ : state) {
        ScriptedReply reply = ScriptedReply::sse({kChunk});
        reply.chunks << ScriptedReply::Chunk{0, "data: "};
        for (int i = 0; i < 100; ++i)
            reply.chunks << ScriptedReply::Chunk{1, megabyte}; // sent as the client reads
        server.enqueue(reply);
        const qint64 before = bench::residentAfterTrim();
        bench::PeakSampler peak;
        QElapsedTimer t;
        t.start();
        AIChatStream *stream = service.createChatCompletionStream(request);
        bool closed = false;
        QString error;
        QObject::connect(stream, &AIChatStream::failed, [&](const AIError &e) { error = e.message; });
        QObject::connect(stream, &AIChatStream::closed, [&] { closed = true; });
        bench::spinUntil([&] { return closed; });
        state.counters["ended_after_s"] = double(t.nsecsElapsed()) / 1e9;
        state.counters["peak_growth_mb"] = double(peak.stop() - before) / (1024 * 1024);
        state.SetLabel(error.toStdString());
        delete stream;
    }
}
BENCHMARK(BM_StreamWithoutLineEnd)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
