// The full-text message index at scale: 1,000,000 rows over 100 chats, 60 % of them Chinese.
//   BM_MakeSegmenter      making the process's word segmenter ("make_ms", target <= 200 ms)
//   BM_IndexOneCore       cleaning, segmenting and storing every row on one thread, a
//                         transaction per 100 rows as the rebuild does ("messages_per_s",
//                         target >= 5,000)
//   BM_SearchChat10k      searches of a few words in a chat of 10,000 messages through the
//                         service ("p95_ms", target <= 50 ms)
//   BM_CommonWordChat200k a word found in most messages of a chat of 200,000 ("search_ms",
//                         target <= 500 ms) and the longest UI-thread stall meanwhile
//                         ("ui_max_stall_ms", target <= 16 ms)
//   BM_Count              the row count of the chat of 10,000 ("count_ms", target <= 20 ms) and
//                         of the chat of 200,000
// VANTI_BENCH_FULLTEXT_ROWS sets another number of rows for a quick run (the two measured
// chats keep their sizes only while the total allows them). A row that reads the index fills
// it, untimed, when it runs without BM_IndexOneCore before it.
#include "bench/BenchSupport.h"
#include "core/memory/ChineseSegmenter.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/storage/DbSchema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <random>

using namespace vanti;

namespace {

// Chats have version-4 UUIDs as ids, as the app makes them: the chat filter's phrase is made
// of tokens no other chat has.
const QStringList &chatIds()
{
    static const QStringList ids = [] {
        QStringList made;
        for (int i = 0; i < 100; ++i)
            made << QUuid::createUuid().toString(QUuid::WithoutBraces);
        return made;
    }();
    return ids;
}
const QString &kChat200k = chatIds()[0];
const QString &kChat10k = chatIds()[1];

const QStringList &chineseWords()
{
    static const QStringList words = QStringLiteral(
        "我们 今天 昨天 明天 咖啡 小猫 朋友 工作 学习 大学生 老师 电影 音乐 喜欢 觉得 时间 问题 "
        "东西 事情 地方 城市 北京 上海 天气 下雨 晴天 早上 晚上 吃饭 睡觉 公司 会议 项目 计划 "
        "旅行 火车 飞机 故事 书店 图书馆 医生 医院 身体 健康 运动 跑步 游泳 周末 假期 家人 父母 "
        "孩子 学校 作业 考试 成绩 手机 电脑 网络 游戏 照片 记忆 快乐 难过 担心 希望 未来 过去 "
        "现在 一起 已经 还是 但是 因为 所以 如果 虽然 可能 应该 需要 知道 认为 发现 开始 结束 "
        "了 的 在 是 和 有 很 也 都 就")
                                        .split(QLatin1Char(' '));
    return words;
}

const QStringList &englishWords()
{
    static const QStringList words = QStringLiteral(
        "the and coffee kitten friend work study student teacher movie music like think time "
        "question thing place city weather rain sunny morning evening dinner sleep company "
        "meeting project plan travel train plane story bookstore library doctor hospital health "
        "sport running swimming weekend holiday family parents children school homework exam "
        "phone computer network game photo memory happy sad worry hope future past together "
        "already because maybe should need know believe found begin finish remember yesterday")
                                        .split(QLatin1Char(' '));
    return words;
}

QString messageText(std::mt19937 &random, bool chinese)
{
    const QStringList &words = chinese ? chineseWords() : englishWords();
    std::uniform_int_distribution<int> length(10, 40);
    std::uniform_int_distribution<int> pick(0, int(words.size()) - 1);
    QString text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
        if (!chinese && i)
            text += QLatin1Char(' ');
        text += words[pick(random)];
    }
    return text;
}

int totalRows()
{
    const int given = qEnvironmentVariableIntValue("VANTI_BENCH_FULLTEXT_ROWS");
    return given > 0 ? given : 1000000;
}

// The chat of each row: the chat of 200,000, the chat of 10,000, the rest over 98 chats.
QString chatOf(int row, int total)
{
    const int big = std::min(200000, total / 5);
    const int mid = std::min(10000, total / 100);
    if (row < big)
        return kChat200k;
    if (row < big + mid)
        return kChat10k;
    return chatIds()[2 + row % 98];
}

// Fills the index with every row, a transaction per 100 rows as the rebuild does, into an
// empty table; answers the seconds it took.
double fillIndex()
{
    DbService service;
    auto db = service.databaseSync();
    db->exec("DROP TABLE IF EXISTS fts_messages");
    DbSchema::createFtsTable(*db);
    std::mt19937 random(7);
    std::bernoulli_distribution chinese(0.6);
    const int total = totalRows();
    QElapsedTimer clock;
    clock.start();
    for (int start = 0; start < total; start += 100) {
        Transaction tx(*db);
        Statement insert(*db, "INSERT INTO fts_messages (chat_id, message_id, role, content, "
                              "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)");
        for (int row = start; row < std::min(total, start + 100); ++row) {
            const QString content = messageText(random, chinese(random));
            insert.bind(1, chatOf(row, total))
                .bind(2, QString::number(row + 1))
                .bind(3, row % 2 ? "assistant" : "user")
                .bind(4, content)
                .bind(5, PersistentMemoryService::indexedText(content))
                .bind(6, bench::timestampOf(row));
            insert.exec();
            insert.reset();
        }
        tx.commit();
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

bool g_filled = false;

// The rows that search the index fill it first when no earlier row of this process did, so
// that each runs alone (--benchmark_filter) as well as after BM_IndexOneCore.
void ensureIndexFilled()
{
    if (g_filled)
        return;
    fillIndex();
    g_filled = true;
}

// The segmenter (and ICU's dictionary under it) is made once per process: each iteration makes
// it in a fresh copy of this bench.
void BM_MakeSegmenter(benchmark::State &state)
{
    for (auto _ : state) {
        // Timed in the fresh copy alone, not with that process's start.
        const auto seconds = bench::secondsOncePerProcess(
            state, QStringLiteral("BM_MakeSegmenter"),
            []() -> std::optional<double> {
                QElapsedTimer clock;
                clock.start();
                auto segmenter = ChineseSegmenter::instance();
                const double elapsed = double(clock.nsecsElapsed()) / 1e9;
                benchmark::DoNotOptimize(segmenter);
                return elapsed;
            },
            "the segmenter could not be made");
        if (!seconds)
            break;
        state.counters["make_ms"] = *seconds * 1e3;
    }
}

void BM_IndexOneCore(benchmark::State &state)
{
    for (auto _ : state) {
        // Each repetition fills the same empty index.
        const double seconds = fillIndex();
        state.counters["rows"] = totalRows();
        state.counters["messages_per_s"] = totalRows() / seconds;
    }
    g_filled = true;
}

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void BM_SearchChat10k(benchmark::State &state)
{
    ensureIndexFilled();
    PersistentMemoryService index;
    await(index.initialize());
    std::mt19937 random(11);
    std::bernoulli_distribution chinese(0.6);
    std::vector<double> times;
    for (auto _ : state) {
        const QString query = messageText(random, chinese(random)).left(8);
        QElapsedTimer clock;
        clock.start();
        const QList<Record> hits = await(index.searchMessages(kChat10k, query, 10));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(hits);
    }
    if (times.empty())
        return; // skipped
    std::sort(times.begin(), times.end());
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    state.counters["median_ms"] = times[times.size() / 2];
}

QCoro::Task<void> searchInto(PersistentMemoryService &index, QList<Record> &hits, bool &done)
{
    hits = co_await index.searchMessages(kChat200k, QStringLiteral("我们"), 10);
    done = true;
}

void BM_CommonWordChat200k(benchmark::State &state)
{
    ensureIndexFilled();
    PersistentMemoryService index;
    await(index.initialize());
    bench::StallProbe probe;
    double worst = 0;
    for (auto _ : state) {
        QList<Record> hits;
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        auto task = searchInto(index, hits, done);
        probe.runUntil([&done] { return done; });
        worst = std::max(worst, double(clock.nsecsElapsed()) / 1e6);
        if (hits.size() != 10)
            state.SkipWithError("the common word was not found");
    }
    state.counters["search_ms"] = worst;
    state.counters["ui_max_stall_ms"] = probe.maxStallMs();
    state.counters["ui_max_stall_cpu_ms"] = probe.maxBusyMs();
}

void BM_Count(benchmark::State &state)
{
    ensureIndexFilled();
    PersistentMemoryService index;
    await(index.initialize());
    double small = 0;
    double big = 0;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(await(index.getChatIndexCount(kChat10k)));
        small += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        benchmark::DoNotOptimize(await(index.getChatIndexCount(kChat200k)));
        big += double(clock.nsecsElapsed()) / 1e6;
        ++n;
    }
    if (n == 0)
        return; // skipped
    state.counters["count_ms"] = small / n;
    state.counters["count_200k_ms"] = big / n;
}

} // namespace

BENCHMARK(BM_MakeSegmenter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexOneCore)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchChat10k)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CommonWordChat200k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv);
}
