#pragma once

// What the benchmarks on the app's data share: their main() in a throw-away home, and chats
// filled with many messages.

#include "core/platform/Text.h"
#include "core/storage/DbService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

namespace vanti::bench {

inline int runInTemporaryHome(int argc, char **argv, const std::function<void()> &setup = {})
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    if (setup)
        setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A time a number of seconds into 2024 (sortable text, as the app stores times).
inline QString timestampOf(int i)
{
    return QStringLiteral("2024-01-01T00:00:00.000")
        .replace(11, 8, QStringLiteral("%1:%2:%3")
                            .arg((i / 3600) % 24, 2, 10, QLatin1Char('0'))
                            .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(i % 60, 2, 10, QLatin1Char('0')))
        .replace(8, 2, QStringLiteral("%1").arg(1 + i / 86400, 2, 10, QLatin1Char('0')));
}

// A chat with `count` messages of `contentBytes` characters each, written in one transaction
// (setup, not measured).
inline void fillChat(const QString &chatId, int count, int contentBytes = 400)
{
    DbService service;
    auto db = QCoro::waitFor(service.database());
    Record record{{"id", toStd(chatId)}, {"title", "bench"}};
    QCoro::waitFor(service.saveChatMetaDataFromRecord(record));
    Transaction tx(*db);
    Statement insert(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                          "VALUES (?, ?, ?, ?, ?)");
    const std::string content(size_t(contentBytes), 'x');
    for (int i = 0; i < count; ++i) {
        insert.bind(1, chatId).bind(2, i % 2 ? "assistant" : "user");
        insert.bind(3, std::string_view(content)).bind(4, timestampOf(i));
        insert.bind(5, QStringLiteral("uuid-%1-%2").arg(chatId).arg(i));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

} // namespace vanti::bench
