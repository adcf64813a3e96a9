// A reply of 1 MB streamed into an open chat page (420 x 800, shown: offscreen by default, on a
// display with QT_QPA_PLATFORM=xcb under Xvfb) in pieces of 1,000 characters, 2 ms apart, from
// the loopback server; then the next send on that chat. Per shape of reply, the longest interval
// of each repetition, from the send until the page has settled after the reply (the finished
// message drawn whole included), the frames the event loop paints meanwhile included:
// - "stream_max_busy_ms": the longest time the UI thread worked without letting its event loop
//   run (its CPU time between two ticks of a 1 ms timer); "stream_max_stall_ms" the same gap on
//   the wall clock, and "stream_max_own_stall_ms" that less the time the thread waited for a
//   CPU held by other processes. Claim: at most 50 ms (Release) in every shape.
// - "stream_ui_cpu_s": the UI thread's CPU time over the same span, and "stream_cpu_s" the
//   whole process's (the page, the session, the stored writes, the server). Claim: a piece
//   costs what arrived (a bounded part of the text laid out again, the visible rows painted),
//   so that every shape costs about what prose in paragraphs costs.
// - "send_ms": the next send, from the call until its request has reached the server, with the
//   1 MB reply in the history. Claim: at most 200 ms.
// The shapes: live page tags opened and never closed ("<LivePage slug=...>" again and again,
// one line), Markdown prose in paragraphs, one paragraph without a line break, code blocks of
// 20,000 characters between short paragraphs, lines without a blank line between them, status
// bar tags opened and never closed (one line), and one word without a space.
#include "bench/BenchSupport.h"
#include "bench/ChatPageBenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/LoopbackServer.h"
#include "ui/chat/ChatDetailPage.h"

#include <QLoggingCategory>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

constexpr qsizetype kReplyLength = 1024 * 1024;
constexpr qsizetype kPieceLength = 1000;
constexpr int kPiecePauseMs = 2;

enum Shape { OpenLivePages, Prose, OneLine, Fences, NoBlankLines, OpenStatusBars, OneWord };

QString replyOf(Shape shape)
{
    QString piece;
    switch (shape) {
    case OpenLivePages:
        piece = QStringLiteral("<LivePage slug=\"a\">");
        break;
    case Prose:
        piece = QStringLiteral(
            "The **night sky** over the valley was clear, and *every star* seemed close enough "
            "to touch. She pointed at [the brightest one](https://example.com/stars) and said "
            "its name twice.\n\n- the lantern by the door\n- a map folded in four\n\n");
        break;
    case OneLine:
        piece = QStringLiteral("and the river ran on past the mill ");
        break;
    case Fences:
        piece = QStringLiteral("Here is the next part of the program:\n\n```python\n") +
                QStringLiteral("def star(brightness):\n    return brightness * 2  # scale\n")
                    .repeated(20000 / 53) +
                QStringLiteral("```\n\n");
        break;
    case NoBlankLines:
        piece = QStringLiteral("The lantern by the door burned low, and *she* read on.\n");
        break;
    case OpenStatusBars:
        piece = QStringLiteral("<statusBar><mood>calm");
        break;
    case OneWord:
        piece = QStringLiteral("x");
        break;
    }
    return piece.repeated(kReplyLength / piece.size() + 1).left(kReplyLength);
}

QByteArray eventOf(const QString &content)
{
    const Record choice{
        {"index", 0}, {"delta", {{"content", toStd(content)}}}, {"finish_reason", nullptr}};
    return "data: " + json::dumpUtf8(Record{{"choices", Record::array({choice})}}) + "\n\n";
}

ScriptedReply streamOf(const QString &reply)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < reply.size(); at += kPieceLength)
        chunks << eventOf(reply.mid(at, kPieceLength));
    chunks << QByteArray("data: [DONE]\n\n");
    return ScriptedReply::rawChunks(chunks, kPiecePauseMs);
}

void BM_StreamIntoThePage(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    const QString chatId = QStringLiteral("stream-%1").arg(int(shape));
    LoopbackServer server;
    const Record record{{"id", toStd(chatId)},
                        {"title", "bench"},
                        {"api",
                         {{"id", "api-1"},
                          {"apiKey", "sk-bench"},
                          {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                          {"chatModel", "m"}}},
                        {"role", {{"id", "r1"}, {"name", "Aria"}}},
                        {"pinned_buttons", Record::array()}};
    bench::fillChat(chatId, 20, 300);
    Record stored = record;
    QCoro::waitFor(StorageService().saveChatRecord(stored));
    ChatDetailPage *page = ChatDetailPage::forRecord(record);
    page->resize(420, 800);
    page->show();
    bench::spinUntil([&] { return page->model().rowCount() >= 20; });
    const QString reply = replyOf(shape);

    for (auto _ : state) {
        server.enqueue(streamOf(reply));
        bench::StallProbe probe;
        const qint64 uiCpu = bench::cpuNs(CLOCK_THREAD_CPUTIME_ID);
        const qint64 cpu = bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer clock;
        clock.start();
        auto turn = page->session()._sendMessage(QStringLiteral("Tell me everything"));
        QElapsedTimer settled;
        probe.runUntil([&] {
            // Until the turn has ended and the page has had 300 ms for what follows.
            if (!turn.isReady())
                return false;
            if (!settled.isValid())
                settled.start();
            return settled.elapsed() >= 300;
        });
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["stream_max_busy_ms"] = probe.maxBusyMs();
        state.counters["stream_max_stall_ms"] = probe.maxStallMs();
        state.counters["stream_max_own_stall_ms"] = probe.maxOwnStallMs();
        state.counters["stream_ui_cpu_s"] =
            double(bench::cpuNs(CLOCK_THREAD_CPUTIME_ID) - uiCpu) / 1e9;
        state.counters["stream_cpu_s"] = double(bench::cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu) / 1e9;

        server.enqueue(
            ScriptedReply::rawChunks({eventOf(QStringLiteral("Yes.")), "data: [DONE]\n\n"}));
        const qsizetype before = server.requests().size();
        QElapsedTimer sending;
        sending.start();
        auto next = page->session()._sendMessage(QStringLiteral("And then?"));
        bench::spinUntil([&] { return server.requests().size() > before; });
        state.counters["send_ms"] = double(sending.nsecsElapsed()) / 1e6;
        bench::spinUntil([&] { return next.isReady(); });
    }
    state.counters["reply_chars"] = double(reply.size());
    bench::closeChatPage(page);
}
BENCHMARK(BM_StreamIntoThePage)
    ->Name("chat_stream/1mb")
    ->ArgName("shape")
    ->Arg(OpenLivePages)
    ->Arg(Prose)
    ->Arg(OneLine)
    ->Arg(Fences)
    ->Arg(NoBlankLines)
    ->Arg(OpenStatusBars)
    ->Arg(OneWord)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        // The live page extractor writes a diagnostic line per tag; the figures are the work.
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
        if (!PathUtils::isInitialised())
            PathUtils::init();
    });
}
