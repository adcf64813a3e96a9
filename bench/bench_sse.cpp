// Server-Sent-Events parsing throughput on 50 MB streams, cut into network-sized reads at odd
// places. Target: at least 250,000 events per second.
// - BM_SseParse50MB: a small synthetic event with CRLF line ends and keep-alive comments.
// - BM_SseChatChunks50MB: chat-completion chunk events as OpenAI-format services send them
//   (LF line ends, the full chunk object around one short piece of text), fed in 16 KB
//   pieces, the shape of a long streamed reply.
// - BM_SseShortChunks50MB: the smallest chat-completion event a service sends,
//   data: {"choices":[{"delta":{"content":"abcd"}}]}, where the cost per event counts most.
// The second argument of the chunk benchmarks: 0 parses only, 1 also decodes each event's data
// from UTF-8 into text (as the side-by-side script's peer decodes its bytes into strings).
// bench/peers/sse.sh runs the chunk benchmarks against eventsource-parser.
#include "core/net/SseParser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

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

static QByteArray makeChatChunks(qsizetype targetBytes)
{
    static const char *const pieces[] = {" the", " lighthouse", ",", " keeper", " said", "。",
                                         " 你好", "\\n\\n", " and", " then"};
    QByteArray out;
    out.reserve(targetBytes + 512);
    int i = 0;
    while (out.size() < targetBytes) {
        out += "data: {\"id\":\"chatcmpl-9Xq2vLrT4mB8sKp1ZwYh6nDf3GcE\",\"object\":"
               "\"chat.completion.chunk\",\"created\":1717171717,\"model\":\"gpt-4o-mini-2024-07-18\","
               "\"system_fingerprint\":\"fp_0ba0d124f1\",\"choices\":[{\"index\":0,\"delta\":"
               "{\"content\":\"";
        out += pieces[i++ % 10];
        out += "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
}

static QByteArray makeShortChunks(qsizetype targetBytes)
{
    QByteArray out;
    out.reserve(targetBytes + 512);
    while (out.size() < targetBytes)
        out += "data: {\"choices\":[{\"delta\":{\"content\":\"abcd\"}}]}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

static void parseInReads(benchmark::State &state, const QByteArray &stream, qsizetype readSize,
                         bool decode = false)
{
    int64_t events = 0;
    for (auto _ : state) {
        int64_t n = 0;
        vanti::SseParser parser([&n, decode](const vanti::SseEvent &e) {
            if (decode) {
                const QString text = QString::fromUtf8(e.data);
                benchmark::DoNotOptimize(text.size());
            } else {
                benchmark::DoNotOptimize(e.data.size());
            }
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

static void BM_SseParse50MB(benchmark::State &state)
{
    static const QByteArray stream = makeStream(50 * 1024 * 1024);
    parseInReads(state, stream, state.range(0));
}
BENCHMARK(BM_SseParse50MB)->Arg(1371)->Arg(16384)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_SseChatChunks50MB(benchmark::State &state)
{
    static const QByteArray stream = makeChatChunks(50 * 1024 * 1024);
    parseInReads(state, stream, state.range(0), state.range(1) != 0);
}
BENCHMARK(BM_SseChatChunks50MB)
    ->Args({16384, 0})
    ->Args({16384, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

static void BM_SseShortChunks50MB(benchmark::State &state)
{
    static const QByteArray stream = makeShortChunks(50 * 1024 * 1024);
    parseInReads(state, stream, state.range(0), state.range(1) != 0);
}
BENCHMARK(BM_SseShortChunks50MB)
    ->Args({16384, 0})
    ->Args({16384, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
