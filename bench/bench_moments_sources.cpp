// The chat messages a moment generation is written from, over 200 chats of 5,000 messages
// each (one million messages), the role's own chat being the one changed longest ago, so the
// walk reads every chat's record; the role's newest moment lies 100 messages before the end
// of its chat. Claim: within 50 ms.
// - Walk: no chat chosen in the settings: every chat's record is looked at, then the role's
//   newest 20 messages after its last moment are read.
// - Selected: the role's chat chosen in the settings.
#include "bench/BenchSupport.h"
#include "core/moments/MomentsChatSources.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoroTask>

using namespace vanti;

namespace {

constexpr int kChats = 200;
constexpr int kMessages = 5000;
constexpr int kAfterCutOff = 100;
const char *const kRole = "bench-role";

QString chatId(int i)
{
    return QStringLiteral("chat-%1").arg(i);
}

// Chat 0 is the role's, changed longest ago; the others belong to other roles.
void seed()
{
    DbService service;
    auto db = QCoro::waitFor(service.database());
    Transaction tx(*db);
    Statement chat(*db, "INSERT INTO chats (id, title, created_at, updated_at, data) "
                        "VALUES (?, ?, ?, ?, ?)");
    Statement message(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                           "VALUES (?, ?, ?, ?, ?)");
    for (int c = 0; c < kChats; ++c) {
        const QString id = chatId(c);
        const QString changed = bench::timestampOf(100000 + c);
        const QString roleId = c == 0 ? QString::fromLatin1(kRole) : QStringLiteral("role-%1").arg(c);
        Record data{{"id", toStd(id)},
                    {"title", toStd(id)},
                    {"created_at", toStd(changed)},
                    {"updated_at", toStd(changed)},
                    {"role", {{"id", toStd(roleId)}, {"name", toStd(roleId)}}}};
        chat.reset();
        chat.bind(1, id).bind(2, id).bind(3, changed).bind(4, changed);
        chat.bind(5, std::string_view(json::dump(data)));
        chat.exec();
        for (int m = 0; m < kMessages; ++m) {
            message.reset();
            message.bind(1, id).bind(2, m % 2 ? "assistant" : "user");
            message.bind(3, QStringLiteral("message %1 of the chat, of an ordinary length").arg(m));
            message.bind(4, bench::timestampOf(m * 10));
            message.bind(5, QStringLiteral("%1-%2").arg(c).arg(m));
            message.exec();
        }
    }
    tx.commit();
}

qint64 cutOffMicros()
{
    const QString text = bench::timestampOf((kMessages - kAfterCutOff) * 10 - 5);
    return QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch() * 1000;
}

void run(benchmark::State &state, std::optional<QString> selected)
{
    auto storage = std::make_shared<StorageService>();
    for (auto _ : state) {
        const QList<Record> messages = QCoro::waitFor(MomentsChatSources::forGeneration(
            storage, QString::fromLatin1(kRole), QString::fromLatin1(kRole), selected,
            cutOffMicros(), 20));
        if (messages.size() != 20)
            state.SkipWithError("not 20 messages");
        benchmark::DoNotOptimize(messages);
    }
}

void BM_SourcesWalk(benchmark::State &state)
{
    run(state, std::nullopt);
}

void BM_SourcesSelected(benchmark::State &state)
{
    run(state, chatId(0));
}

} // namespace

BENCHMARK(BM_SourcesWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesSelected)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return bench::runInTemporaryHome(argc, argv, seed);
}
