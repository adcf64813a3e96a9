// Server-Sent-Events parsing throughput on a 50 MB synthetic chat-completion stream, cut into
// network-sized reads at odd places. Target: at least 250,000 events per second.
#include "core/net/SseParser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

static QByteArray makeStream(qsizetype targetBytes)
{
    QByteArray out;
    out.reserve(targetBytes + 512);
    int i = 0;
    while (out.size() < targetBytes) {
        out += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
               "\"delta\":{\"content\":\"token ";
        out += QByteArray::number(i++);
        out += "\"},\"finish_reason\":null}]}\r\n\r\n";
        if (i % 50 == 0)
            out += ": keep-alive\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
}

static void BM_SseParse50MB(benchmark::State &state)
{
    static const QByteArray stream = makeStream(50 * 1024 * 1024);
    const qsizetype readSize = state.range(0);
    int64_t events = 0;
    for (auto _ : state) {
        int64_t n = 0;
        vanti::SseParser parser([&n](const vanti::SseEvent &e) {
            benchmark::DoNotOptimize(e.data.size());
            ++n;
            return true;
        });
        for (qsizetype pos = 0; pos < stream.size(); pos += readSize)
            parser.feed(QByteArrayView(stream).sliced(pos, qMin(readSize, stream.size() - pos)));
        parser.finish();
        events += n;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["events_per_s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseParse50MB)->Arg(1371)->Arg(16384)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
