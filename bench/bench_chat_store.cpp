// The chat screen's hot paths on large data: the first page and "load more" of a chat with
// 100,000 messages, one streamed content update on a chat of 5,000 messages, and listing
// 1,000 chats.
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vanti;

namespace {

template <typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void run(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

QString timestampOf(int i)
{
    return QStringLiteral("2024-01-01T00:00:00.000")
        .replace(11, 8, QStringLiteral("%1:%2:%3")
                            .arg((i / 3600) % 24, 2, 10, QLatin1Char('0'))
                            .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(i % 60, 2, 10, QLatin1Char('0')))
        .replace(8, 2, QStringLiteral("%1").arg(1 + i / 86400, 2, 10, QLatin1Char('0')));
}

// Fills a chat with messages in one transaction (setup, not measured).
void fillChat(const QString &chatId, int count)
{
    DbService service;
    auto db = run(service.database());
    Record record{{"id", toStd(chatId)}, {"title", "bench"}};
    run(service.saveChatMetaDataFromRecord(record));
    Transaction tx(*db);
    Statement insert(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                          "VALUES (?, ?, ?, ?, ?)");
    const std::string content(400, 'x');
    for (int i = 0; i < count; ++i) {
        insert.bind(1, chatId).bind(2, i % 2 ? "assistant" : "user");
        insert.bind(3, std::string_view(content)).bind(4, timestampOf(i));
        insert.bind(5, QStringLiteral("uuid-%1-%2").arg(chatId).arg(i));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

void BM_FirstPageOf100k(benchmark::State &state)
{
    static bool filled = false;
    if (!filled) {
        fillChat(QStringLiteral("big"), 100000);
        filled = true;
    }
    StorageService storage;
    for (auto _ : state) {
        auto page = run(storage.getChatMessagesPaginated(QStringLiteral("big"), 100));
        benchmark::DoNotOptimize(page);
    }
}

void BM_LoadMoreOf100k(benchmark::State &state)
{
    StorageService storage;
    auto first = run(storage.getChatMessagesPaginated(QStringLiteral("big"), 100));
    const qint64 before = json::getString(first.first(), "id").toLongLong() - 50000;
    for (auto _ : state) {
        auto page = run(storage.getChatMessagesPaginated(QStringLiteral("big"), 100, before));
        benchmark::DoNotOptimize(page);
    }
}

void BM_StreamedUpdateOn5k(benchmark::State &state)
{
    static bool filled = false;
    if (!filled) {
        fillChat(QStringLiteral("mid"), 5000);
        filled = true;
    }
    auto manager = MessageManager::forChat(QStringLiteral("mid"));
    run(manager->refreshMessages());
    const QString id = json::getString(manager->messages().last(), "id");
    QString content;
    for (auto _ : state) {
        content += QStringLiteral("chunk ");
        run(manager->updateMessageContentById(id, content, true, false));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_List1000Chats(benchmark::State &state)
{
    static bool filled = false;
    if (!filled) {
        for (int c = 0; c < 1000; ++c)
            fillChat(QStringLiteral("list-%1").arg(c), 20);
        filled = true;
    }
    StorageService storage;
    for (auto _ : state) {
        auto list = run(storage.getChatConfigs());
        if (list.size() < 1000)
            state.SkipWithError("missing chats");
        benchmark::DoNotOptimize(list);
    }
}

} // namespace

BENCHMARK(BM_FirstPageOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMoreOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedUpdateOn5k)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_List1000Chats)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
