// The context of one chat request, as a send builds it:
// - a chat of 100,000 stored messages (all of them in the full-text index), history count 10,
//   every source on with small data (role card and mask under role play, global, API and chat
//   prompts, relative and in-history injected prompts with moments, notebook, memories,
//   full-text recall, regex rules, the active event), the knowledge books left out: read from
//   the tail of the stored history (the session's path) and from a history already in memory.
//   Claim: at most 15 ms.
// - knowledge recall over 3 books of 2,000 chunks of 1,536 dimensions, the embedding request
//   left out: warm (files decoded before) at most 60 ms, cold (decoded in the call) at most 3 s,
//   with the decoded vectors in at most 40 MB (counter "decoded_MB").
#include "bench/BenchSupport.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/ContextHistoryTail.h"
#include "core/chat/MessageManager.h"
#include "core/memory/KnowledgeRecall.h"
#include "core/memory/MemoryService.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/memory/VectorBook.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/moments/MomentsManager.h"
#include "core/platform/AppPaths.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

using namespace vanti;

namespace {

// Two fixtures, each built on first use and kept until the process ends, hold the data for all
// cases. One fills a chat and the small sources in the database and preferences, then has the
// context builder assemble a request from them; the other writes vector books and searches them
// with a ready-made query vector. Cases differ in what they leave inside the timed loop: reading
// the history tail, decoding the books, or neither. Both fixtures write to storage, so main has to
// point the home folders elsewhere before the first one is made.
const QString kChat = QStringLiteral("bench-chat");
const QString kRole = QStringLiteral("bench-role");
constexpr int kMessages = 100000;
constexpr int kBooks = 3;
constexpr int kChunks = 2000;
constexpr int kDims = 1536;

// Blocks until the coroutine is done and hands back its result, so the benchmark loops can stay
// plain functions.
template <typename T> T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void run(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

QString timestampOf(int i)
{
    // Messages are one minute apart, in a fixed-width form that sorts as text in time order:
    // message 100 gets 2023-01-01T01:40:00.000.
    const QDateTime base(QDate(2023, 1, 1), QTime(0, 0));
    return base.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Every thousandth message speaks of bread, so full-text recall finds 100 hits.
QString contentOf(int i)
{
    return i % 1000 == 0 ? QStringLiteral("Note %1 on rye bread and ovens").arg(i)
                         : QStringLiteral("Note %1 on rivers, hills and the weather").arg(i);
}

// Writes the rows with direct SQL instead of sending each message through the services. Every
// message needs its partner row in the full-text table, or recall would not find it.
void fillChat()
{
    DbService service;
    auto db = run(service.database());
    Record record{{"id", toStd(kChat)}, {"title", "bench"}};
    run(service.saveChatMetaDataFromRecord(record));
    // One transaction spans all 200,000 inserts; without it SQLite would commit each one
    // separately.
    Transaction tx(*db);
    Statement message(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                           "VALUES (?, ?, ?, ?, ?)");
    Statement indexed(*db, "INSERT INTO fts_messages (chat_id, message_id, role, content, "
                           "processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kMessages; ++i) {
        // Even messages are the user's and odd ones the assistant's. The last, 99,999, is the
        // assistant's, so the user turn added by the cases keeps the alternation.
        const char *role = i % 2 ? "assistant" : "user";
        const QString content = contentOf(i);
        const QString timestamp = timestampOf(i);
        message.bind(1, kChat).bind(2, role).bind(3, content).bind(4, timestamp);
        message.bind(5, QStringLiteral("uuid-%1").arg(i));
        message.exec();
        // A prepared SQLite statement has to be reset before it can take new values in the next
        // round.
        message.reset();
        // The row id must be read before the index insert runs, as that insert would replace it.
        // It ties the index row to the message just stored.
        indexed.bind(1, kChat).bind(2, QString::number(db->lastInsertRowId())).bind(3, role);
        // The index keeps the text as written next to the form the memory service makes for
        // searching. Using the service's own function keeps the indexed words in line with what it
        // produces elsewhere.
        indexed.bind(4, content).bind(5, PersistentMemoryService::indexedText(content));
        indexed.bind(6, timestamp);
        indexed.exec();
        indexed.reset();
    }
    tx.commit();
}

// Stores what the context draws on besides the history. The ids used here have to agree with those
// in chatRecord(), and the moments must be in place before the fixture refreshes its moments
// manager.
void storeSmallSources(StorageService &storage)
{
    PreferenceStore &prefs = PreferenceStore::instance();
    prefs.setString(QStringLiteral("system_prompt"), QStringLiteral("Be kind to {{user}}."));
    Record prompts = Record::array();
    // Each round adds one prompt of either position. The in-history ones get depths 1, 2 and 3, so
    // they do not share one insertion depth, and each asks for moments through its placeholder.
    for (int i = 0; i < 3; ++i) {
        prompts.push_back(Record{{"id", "rel" + std::to_string(i)},
                                 {"content", "Relative prompt " + std::to_string(i)},
                                 {"position", "relative"},
                                 {"enableStatus", "global"}});
        prompts.push_back(Record{{"id", "hist" + std::to_string(i)},
                                 {"content", "Latest of {{char}}:\n{{moment_items_3}}"},
                                 {"position", "chat_history"},
                                 {"depth", i + 1},
                                 {"enableStatus", "global"}});
    }
    prefs.setString(QStringLiteral("injected_prompts"), json::dumpQ(prompts));
    // The preference key ends in the chat id. Both categories named here are the ones filled
    // below, five keys each: even numbers go to places, odd ones to people.
    prefs.setString(QStringLiteral("notebook_auto_load_categories_") + kChat,
                    QStringLiteral("[\"people\",\"places\"]"));
    for (int i = 0; i < 10; ++i)
        run(storage.dbService().setKvData(
            kChat, i % 2 ? QStringLiteral("people") : QStringLiteral("places"),
            QStringLiteral("key %1").arg(i), QStringLiteral("value %1").arg(i)));
    QStringList memories;
    for (int i = 0; i < 20; ++i)
        memories << QStringLiteral("memory %1 of {{user}}").arg(i);
    run(MemoryService().saveMemory(kChat, memories, false));
    // Ids run from bench-role_0 to bench-role_19, with times in the first twenty minutes of the
    // chat.
    for (int i = 0; i < 20; ++i) {
        Record moment{{"id", toStd(kRole + QStringLiteral("_%1").arg(i))},
                      {"role_id", toStd(kRole)},
                      {"role_name", "Mia"},
                      {"content", "Baked loaf number " + std::to_string(i)},
                      {"timestamp", toStd(timestampOf(i))},
                      {"created_at", toStd(timestampOf(i))},
                      {"images", Record::array({"a.png"})}};
        run(storage.createMoment(moment));
    }
    // The book id and the event id are looked up again from "eventData" in chatRecord(); rename
    // them in both places or the active event has nothing to refer to.
    Record book{{"id", "book"},
                {"events", Record::array({Record{{"id", "storm"},
                                                 {"title", "Storm"},
                                                 {"desp", "A storm over {{char}}'s bakery"},
                                                 {"processPrompt", "Mention the storm"}}})}};
    storage.saveEventBook(book);
}

// The chat's settings with the optional parts switched on. The role id matches the stored moments,
// and the event data marks "storm" in "book" as active.
Record chatRecord()
{
    Record rules = Record::array();
    // Each pattern serves as the rule's id and name as well, which keeps the three rules distinct.
    // The first two aim at words that occur in the stored messages.
    for (const char *find : {"\\bNote\\b", "weather", "(\\d+)$"})
        rules.push_back(Record{{"id", find},
                               {"scriptName", find},
                               {"findRegex", find},
                               {"replaceString", "[$0]"},
                               {"placement", "to_api"}});
    return Record{{"id", toStd(kChat)},
                  {"role_play_enabled", true},
                  {"role",
                   {{"id", toStd(kRole)},
                    {"name", "Mia"},
                    {"desp", "{{char}} bakes bread for {{user}}."},
                    {"system_prompt", "Stay as {{char}}."},
                    {"personality", "warm"},
                    {"scenario", "A bakery"},
                    {"mes_example", "{{char}}: Fresh rye today!"},
                    {"post_history_instructions", "Answer briefly."},
                    {"regexEnabled", true},
                    {"regexSettings", rules}}},
                  {"mask", {{"name", "Tom"}, {"desp", "{{user}} loves rye."}}},
                  {"api", {{"apiSystemPrompt", "You are helpful."}}},
                  {"system_prompt", "Chat prompt."},
                  {"long_term_memory_enabled", true},
                  {"persistent_memory_enabled", true},
                  {"eventData",
                   {{"enabled", true},
                    {"eventBookId", "book"},
                    {"eventBooks", {{"book", {{"events", {{"storm", {{"is_active", true}}}}}}}}}}}};
}

// Owns everything a request is built from. After construction the cases only read it, so each
// round starts from the same sources.
struct ContextBench
{
    std::shared_ptr<StorageService> storage = std::make_shared<StorageService>();
    ChatContextSources sources;
    Record record = chatRecord();
    Record turn{{"role", "user"}, {"content", "Which bread do you bake today?"}};

    // The order matters: the database is set up before rows go in, and the rows are stored before
    // the managers that read them are made or refreshed.
    ContextBench()
    {
        run(storage->ensureDatabaseInitialized());
        fillChat();
        storeSmallSources(*storage);
        sources.storage = storage;
        sources.memory = std::make_shared<MemoryService>();
        sources.messageManager = MessageManager::forChat(kChat);
        sources.localizations = std::make_shared<AppLocalizationsEn>();
        // Matches the 10 that the stored-tail case passes to its load.
        sources.historyCount = 10;
        sources.maxTokens = 10000;
        sources.momentsManager = MomentsManager::forRole(kRole);
        run(sources.momentsManager->refreshMoments());
        auto regex = std::make_shared<ChatRegexConfig>();
        regex->loadRegexConfig(record);
        sources.regex = regex;
        sources.activeEvent = std::make_shared<ActiveEventSource>(storage);
        // The answer is dropped. The call puts the first event lookup into the setup instead of
        // the first timed request.
        sources.activeEvent->getActiveEvent(record);
        // Lets events posted during the setup run now, not inside a measurement.
        QCoreApplication::processEvents();
    }

    QList<Record> assemble(QList<Record> messages) const
    {
        // Cleared for each request, so entries do not build up over thousands of rounds and slow
        // the later ones.
        ThinkingLog::clear();
        return run(ChatContextBuilder::getContextMessages(sources, record, std::move(messages)));
    }
};

ContextBench &contextBench()
{
    // Filling 100,000 messages is done once, however often the library calls a case to settle its
    // round count. Whichever case runs first pays for it, before its loop.
    static ContextBench bench;
    return bench;
}

void BM_ContextFromStoredTail(benchmark::State &state)
{
    ContextBench &bench = contextBench();
    qsizetype rows = 0;
    for (auto _ : state) {
        // Loading the tail is part of the measured work here, unlike in the next case.
        QList<Record> messages = run(ContextHistoryTail::load(bench.storage, kChat, 10, 0));
        messages.append(bench.turn);
        const QList<Record> context = bench.assemble(std::move(messages));
        rows = context.size();
        benchmark::DoNotOptimize(context);
    }
    state.counters["rows"] = double(rows);
    state.counters["stored_messages"] = double(kMessages);
}
BENCHMARK(BM_ContextFromStoredTail)->Unit(benchmark::kMillisecond);

void BM_ContextFromWholeHistoryInMemory(benchmark::State &state)
{
    ContextBench &bench = contextBench();
    // The whole history is read once, before the loop. Each round passes a copy of the list, which
    // Qt shares until someone writes to it, so the original stays whole.
    QList<Record> messages = run(bench.storage->getChatMessages(kChat));
    messages.append(bench.turn);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.assemble(messages));
    // The added user turn is not a stored row: 100,001 entries count as 100,000.
    state.counters["history_rows"] = double(messages.size() - 1);
}
BENCHMARK(BM_ContextFromWholeHistoryInMemory)->Unit(benchmark::kMillisecond);

// ---- Knowledge recall ----

struct RecallBench
{
    std::shared_ptr<StorageService> storage = std::make_shared<StorageService>();
    KnowledgeRecallSettings settings;
    std::shared_ptr<const AppLocalizations> l10n = std::make_shared<AppLocalizationsEn>();
    Embedding query;

    // Writes the books to disk and keeps their ids in the settings. The fixed seed gives the same
    // query vector on each run, so timings can be compared.
    RecallBench()
    {
        settings.enabledKnowledgeBooks = bench::writeVectorBooks(kBooks, kChunks, kDims);
        settings.similarityThreshold = 0.0;
        settings.maxRecallCount = 5;
        std::mt19937 random(11);
        std::uniform_real_distribution<double> value(-0.05, 0.05);
        for (int d = 0; d < kDims; ++d)
            query.push_back(value(random));
    }

    // Takes the stored query vector directly, which is how the embedding request stays out of the
    // measurement.
    QList<SimilarChunk> search() const
    {
        ThinkingLog::clear();
        return run(KnowledgeRecall::searchBooks(settings, storage, l10n, query));
    }
};

RecallBench &recallBench()
{
    static RecallBench bench;
    return bench;
}

void BM_KnowledgeRecallWarm(benchmark::State &state)
{
    RecallBench &bench = recallBench();
    // Emptied first, so that the search below decodes all the books and the counter holds nothing
    // left by another case.
    VectorBookCache::instance().clear();
    // This search fills the cache and checks the setup. It expects two chunks from each of the
    // three books, 6 in all, which is more than maxRecallCount's 5. On a mismatch the loop below
    // does not run.
    if (bench.search().size() != kBooks * 2)
        state.SkipWithError("the books were not all searched");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.search());
    state.counters["decoded_MB"] = double(VectorBookCache::instance().bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_KnowledgeRecallWarm)->Unit(benchmark::kMillisecond);

void BM_KnowledgeRecallCold(benchmark::State &state)
{
    RecallBench &bench = recallBench();
    for (auto _ : state) {
        // Each round has to start with an empty cache, or only the first would be cold. Freeing
        // the old vectors is not timed.
        state.PauseTiming();
        VectorBookCache::instance().clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.search());
    }
    state.counters["decoded_MB"] = double(VectorBookCache::instance().bytes()) / (1024.0 * 1024.0);
}
// The round count is fixed at three because each one decodes all the books again.
BENCHMARK(BM_KnowledgeRecallCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// One book's file decoded on one thread (the cold recall decodes the books side by side).
void BM_DecodeOneVectorFile(benchmark::State &state)
{
    RecallBench &bench = recallBench();
    // The file exists because making the fixture wrote it, so recallBench() has to come first.
    const QString path =
        bench.storage->vectorizedContentPath(bench.settings.enabledKnowledgeBooks.first());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the bench book");
    // Read into memory before the loop, so only the decoding is timed and not the disk.
    const QByteArray text = file.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(VectorBook::decode(text));
    state.counters["file_MB"] = double(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DecodeOneVectorFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // A throw-away home: the benchmark never touches the user's documents or preferences.
    QTemporaryDir home;
    // Set before the application object and before any fixture, since a path looked up earlier
    // would lead to the real home.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The cache and the preference store are let go while the application and the temporary folder
    // still exist. The folder was declared first, so it is removed last.
    VectorBookCache::instance().clear();
    PreferenceStore::setInstance(nullptr);
    return 0;
}
