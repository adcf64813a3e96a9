// One chat turn through a chat session against the loopback server:
// - a send on a chat of 100,000 stored messages (all in the full-text index, role play with a
//   role card and a mask, persistent memory on; the turn's words are found in 100 of them by
//   the full-text recall), timed from the call until the request has reached the server.
//   Claim: at most 100 ms.
// - a reply of 50,000 characters streamed in pieces of one character: the stored writes while
//   it streams ("writes_per_s", claim: at most 60), the most writes in flight at once
//   ("max_in_flight", claim: 1), and whether the stored final text is byte-exact ("exact" 1).
#include "bench/BenchSupport.h"
#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/LoopbackServer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

const QString kChat = QStringLiteral("bench-turn");
constexpr int kMessages = 100000;
constexpr int kReplyLength = 50000;
constexpr int kPiecesPerChunk = 50; // SSE events per network chunk
constexpr int kChunkPauseMs = 5;    // 10,000 characters a second

QByteArray chunkOf(const QString &content)
{
    Record choice{{"index", 0}, {"delta", {{"content", toStd(content)}}}, {"finish_reason", nullptr}};
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

QString timestampOf(int i)
{
    const QDateTime base(QDate(2023, 1, 1), QTime(0, 0));
    return base.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

void fillChat(const Record &record)
{
    DbService service;
    auto db = QCoro::waitFor(service.database());
    QCoro::waitFor(service.saveChatMetaDataFromRecord(record));
    Transaction tx(*db);
    Statement message(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                           "VALUES (?, ?, ?, ?, ?)");
    Statement indexed(*db, "INSERT INTO fts_messages (chat_id, message_id, role, content, "
                           "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kMessages; ++i) {
        const char *role = i % 2 ? "assistant" : "user";
        // Every thousandth message speaks of bread: the turn's full-text recall finds 100 hits.
        const QString content = i % 1000 == 0
                                    ? QStringLiteral("Note %1 on rye bread and ovens").arg(i)
                                    : QStringLiteral("Note %1 on rivers, hills and the weather").arg(i);
        const QString timestamp = timestampOf(i);
        message.bind(1, kChat).bind(2, role).bind(3, content).bind(4, timestamp);
        message.bind(5, QStringLiteral("uuid-%1").arg(i));
        message.exec();
        message.reset();
        indexed.bind(1, kChat).bind(2, QString::number(db->lastInsertRowId())).bind(3, role);
        indexed.bind(4, content).bind(5, PersistentMemoryService::indexedText(content));
        indexed.bind(6, timestamp);
        indexed.exec();
        indexed.reset();
    }
    tx.commit();
}

struct TurnBench
{
    LoopbackServer server;
    std::unique_ptr<ChatSession> session;

    TurnBench()
    {
        PathUtils::init();
        const Record record{
            {"id", toStd(kChat)},
            {"title", "bench"},
            {"role_play_enabled", true},
            {"persistent_memory_enabled", true},
            {"pinned_buttons", Record::array()},
            {"role", {{"id", "r1"}, {"name", "Mia"}, {"desp", "{{char}} bakes bread."},
                      {"personality", "warm"}, {"scenario", "A bakery"}}},
            {"mask", {{"name", "Tom"}, {"desp", "{{user}} loves rye."}}},
            {"api", {{"apiKey", "sk-bench"}, {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                     {"chatModel", "m"}}}};
        fillChat(record);
        session = std::make_unique<ChatSession>(record);
        session->afterReply().setEventCheckDelay(std::chrono::milliseconds(0));
        QCoro::waitFor(session->_initServices());
        QCoro::waitFor(session->messageManager()->refreshMessages());
    }

    // Sends and waits for the turn to end; answers the time until the request arrived.
    double sendUntilRequest(const QString &text, const ScriptedReply &reply)
    {
        server.enqueue(reply);
        const qsizetype before = server.requests().size();
        QElapsedTimer clock;
        clock.start();
        auto turn = session->_sendMessage(text);
        bench::spinUntil([&] { return server.requests().size() > before; });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        bench::spinUntil([&] { return turn.isReady(); });
        return seconds;
    }
};

TurnBench &turnBench()
{
    static TurnBench bench;
    return bench;
}

QString storedContent(const QString &id)
{
    DbService db;
    auto database = QCoro::waitFor(db.database());
    Statement st(*database, "SELECT content FROM messages WHERE id = ?");
    st.bind(1, std::int64_t(id.toLongLong()));
    return st.step() ? st.text(0) : QString();
}

void BM_SendUntilRequestReachesServer(benchmark::State &state)
{
    TurnBench &bench = turnBench();
    int n = 0;
    for (auto _ : state) {
        const double seconds = bench.sendUntilRequest(
            QStringLiteral("Which bread today? %1").arg(++n),
            ScriptedReply::sse({chunkOf(QStringLiteral("Rye.")), "[DONE]"}));
        state.SetIterationTime(seconds);
    }
    state.counters["stored_messages"] = double(kMessages);
}
BENCHMARK(BM_SendUntilRequestReachesServer)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_LongReplyInOneCharacterPieces(benchmark::State &state)
{
    TurnBench &bench = turnBench();
    QString expected;
    expected.reserve(kReplyLength);
    for (int i = 0; i < kReplyLength; ++i)
        expected += QChar(i % 61 == 60 ? u'\n' : QChar(u'a' + i % 26));
    // The pieces, several events to a network chunk, the chunks paced.
    QList<QByteArray> chunks;
    QByteArray chunk;
    for (int i = 0; i < kReplyLength; ++i) {
        chunk += "data: " + chunkOf(expected.mid(i, 1)) + "\n\n";
        if ((i + 1) % kPiecesPerChunk == 0) {
            chunks << chunk;
            chunk.clear();
        }
    }
    chunk += "data: [DONE]\n\n";
    chunks << chunk;

    for (auto _ : state) {
        ScriptedReply reply = ScriptedReply::rawChunks(chunks, kChunkPauseMs);
        QElapsedTimer streaming;
        qint64 firstPieceNs = -1;
        qint64 assistantId = 0;
        auto connection = QObject::connect(bench.session.get(), &ChatSession::streamedText,
                                           [&](qint64 id, const QString &) {
                                               if (firstPieceNs < 0) {
                                                   firstPieceNs = streaming.nsecsElapsed();
                                                   assistantId = id;
                                               }
                                           });
        streaming.start();
        bench.sendUntilRequest(QStringLiteral("Tell me everything"), reply);
        const double seconds = double(streaming.nsecsElapsed() - firstPieceNs) / 1e9;
        QObject::disconnect(connection);
        state.SetIterationTime(seconds);

        const ChatSession::StreamWriteStats stats = bench.session->lastStreamWriteStats();
        state.counters["writes"] = stats.writes;
        state.counters["writes_per_s"] = double(stats.writes) / seconds;
        state.counters["max_in_flight"] = stats.maxInFlight;
        state.counters["exact"] =
            storedContent(QString::number(assistantId)) == expected && stats.finalWrites == 1 ? 1 : 0;
    }
}
BENCHMARK(BM_LongReplyInOneCharacterPieces)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A throw-away home: the benchmark never touches the user's documents or preferences.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    turnBench().session.reset();
    MessageManager::releaseInstance(kChat);
    PreferenceStore::setInstance(nullptr);
    return 0;
}
