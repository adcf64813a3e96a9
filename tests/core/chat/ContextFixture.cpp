/*
 * Turns a JSON description of a chat's stored state into real rows, files and preferences, and
 * into the sources from which a chat context is built. contextCases() lists the cases,
 * contextCase() lays one over its file's shared set-up, and prepareContextCase() stores the
 * result. The database, the preference store, the language and several caches are shared by the
 * whole process, so clearContextState() has to run between cases. rolesAndContents() cuts a
 * message list down to what the expected lists contain.
 */
#include "tests/core/chat/ContextFixture.h"

#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatRegexConfig.h"
#include "core/chat/MessageManager.h"
#include "core/memory/MemoryService.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/moments/MomentsManager.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QDir>

namespace vanti::test {

namespace {

const QString kFolder = QStringLiteral("chat/context");

Record readJsonFixture(const QString &relative)
{
    // A broken fixture ends the whole run: it is a mistake in the test data, and going on with an
    // empty set-up could let a case pass for the wrong reason.
    const QString path = fixturePath(relative);
    const std::optional<Record> parsed = json::tryParse(readFile(path));
    if (!parsed || !parsed->is_object())
        qFatal("unreadable fixture %s", qPrintable(path));
    return *parsed;
}

QStringList fixtureFiles()
{
    // Sorted by name, so the cases come in the same order on each run. templates.json holds the
    // prompts that prepareContextCase() starts from and has no cases of its own.
    QStringList files =
        QDir(fixturePath(kFolder)).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    files.removeAll(QStringLiteral("templates.json"));
    return files;
}

QString text(const Record &value)
{
    return json::toText(value);
}

} // namespace

Record contextCase(const QString &file, int index)
{
    Record setup = readJsonFixture(kFolder + QLatin1Char('/') + file);
    // This has to be a copy: a reference into `setup` would dangle after the erase below, and
    // `one` points into it.
    const Record cases = setup["cases"];
    setup.erase("cases");
    const Record &one = cases.at(std::size_t(index));
    // The file's record {"id":"a","x":1} with a case's {"x":null} becomes {"id":"a"}, while a
    // "settings" key of the case replaces the file's "settings" whole. A record in the case alone
    // is taken as it is.
    for (auto it = one.begin(); it != one.end(); ++it) {
        if (it.key() == "record" && setup.contains("record"))
            setup["record"].merge_patch(it.value());
        else
            setup[it.key()] = it.value();
    }
    return setup;
}

QList<QPair<QString, int>> contextCases(QStringList *names)
{
    QList<QPair<QString, int>> out;
    for (const QString &file : fixtureFiles()) {
        const Record setup = readJsonFixture(kFolder + QLatin1Char('/') + file);
        const Record &cases = setup["cases"];
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Pair and name are appended together, so entry i of `names` belongs to entry i of the
            // result. `names` must not be null.
            out.append({file, int(i)});
            names->append(file + QStringLiteral(" / ") + text(cases[i]["name"]));
        }
    }
    return out;
}

void clearContextState()
{
    // A named object, because its effect has to last to the end of the function; a temporary would
    // be gone after this statement.
    const DiskGuard::Allowed preparing("a test's own preparation");
    DbService db;
    auto database = wait(db.database());
    // Rows go but the tables stay, so the schema is still there for the next case.
    for (const char *table : {"chats", "messages", "fts_messages", "kvdata", "moments",
                              "moment_images", "moment_likes", "moment_comments"})
        database->exec(std::string("DELETE FROM ") + table);
    PreferenceStore::instance().clear();
    for (const char *folder : {"memories", "vectorBook", "eventbooks"})
        QDir(AppPaths::documentsSubdir(QString::fromLatin1(folder))).removeRecursively();
    // Cleared along with the folders, or a book whose file has just been removed could still be
    // answered from memory.
    VectorBookCache::instance().clear();
    ThinkingLog::clear();
}

ChatContextSources prepareContextCase(const Record &c, LoopbackServer &server)
{
    const DiskGuard::Allowed preparing("a test's own preparation");
    // Any other language, or none, means English. The same flag picks the localizations further
    // down, so the two cannot disagree.
    const bool chinese = json::getString(c, "language") == QLatin1String("zh");
    T::setChinese(chinese);
    const Record record = c.value("record", Record::object());
    const QString chatId = json::getString(record, "id");
    auto storage = std::make_shared<StorageService>();
    wait(storage->ensureDatabaseInitialized());

    // Preferences: texts as they are, lists and maps as their JSON text.
    Record prompts = readJsonFixture(kFolder + QStringLiteral("/templates.json"));
    const Record preferences = c.value("preferences", Record::object());
    for (auto it = preferences.begin(); it != preferences.end(); ++it) {
        // A map of prompts is laid over the templates key by key: templates {"a","b"} and a case's
        // {"b"} give the templates' "a" and the case's "b". It is written once, after the loop.
        if (it.key() == "custom_prompts" && it->is_object()) {
            prompts.update(it.value());
            continue;
        }
        const QString key = toQ(it.key());
        PreferenceStore::instance().setStringLater(key, it->is_string() ? text(*it) : json::dumpQ(*it));
    }
    // Skipped when the case gives custom_prompts in some other form, such as plain text: the loop
    // has stored that already, and writing the templates here would overwrite it.
    if (!preferences.contains("custom_prompts") || preferences["custom_prompts"].is_object())
        PreferenceStore::instance().setStringLater(QStringLiteral("custom_prompts"),
                                              json::dumpQ(prompts));

    for (const Record &entry : c.value("notebook", Record::array()))
        wait(storage->dbService().setKvData(chatId, text(entry["category"]), text(entry["key"]),
                                            text(entry["value"])));
    // No "memory" key means no file at all, which is a different situation from a file with an
    // empty list.
    if (c.contains("memory"))
        writeFile(AppPaths::documentsSubdir(QStringLiteral("memories")) + QLatin1Char('/') +
                      chatId + QStringLiteral(".json"),
                  json::dumpUtf8(c["memory"]));
    for (Record book : c.value("eventBooks", Record::array()))
        storage->saveEventBook(book);
    PersistentMemoryService index;
    for (const Record &m : c.value("indexed", Record::array()))
        wait(index.addMessageToIndex(chatId, text(m["id"]), text(m["role"]), text(m["content"]),
                                     text(m["timestamp"])));
    const Record books = c.value("vectorBooks", Record::object());
    for (auto it = books.begin(); it != books.end(); ++it)
        writeFile(AppPaths::documentsSubdir(QStringLiteral("vectorBook")) + QLatin1Char('/') +
                      toQ(it.key()) + QStringLiteral(".vector.json"),
                  json::dumpUtf8(it.value()));

    ChatContextSources sources;
    sources.storage = storage;
    sources.memory = std::make_shared<MemoryService>();
    sources.localizations =
        chinese ? std::shared_ptr<const AppLocalizations>(std::make_shared<AppLocalizationsZh>())
                : std::make_shared<AppLocalizationsEn>();
    const Record settings = c.value("settings", Record::object());
    sources.historyCount = int(json::getInt(settings, "historyCount", 10));
    sources.maxTokens = int(json::getInt(settings, "maxTokens", 10000));

    const Record moments = c.value("moments", Record::array());
    // Moments belong to a role, so without a role id the case's moments are left out and
    // momentsManager stays unset. The contains() test comes first because `record` is const and []
    // must not be used on it for a missing key.
    if (const Record *role = record.contains("role") ? &record["role"] : nullptr;
        role && role->contains("id")) {
        const QString roleId = text((*role)["id"]);
        for (Record moment : moments) {
            moment["role_id"] = toStd(roleId);
            wait(storage->createMoment(moment));
        }
        // Released and refreshed after the rows are written, so the manager handed over does not
        // date from before them.
        MomentsManager::releaseInstance(roleId);
        sources.momentsManager = MomentsManager::forRole(roleId);
        wait(sources.momentsManager->refreshMoments());
    }

    auto regex = std::make_shared<ChatRegexConfig>();
    regex->loadRegexConfig(record);
    sources.regex = regex;

    sources.activeEvent = std::make_shared<ActiveEventSource>(storage);
    if (json::getBool(c, "warmEvent")) {
        // The miss starts a read of the books on a worker; the cache is warm when it is back.
        sources.activeEvent->getActiveEvent(record);
        const std::shared_ptr<ActiveEventSource> source = sources.activeEvent;
        // The wait keeps the event loop running, which lets the worker's result arrive. A timeout
        // only warns, and the case then goes on with a cold cache.
        if (!QTest::qWaitFor([&source] { return source->cachedEvent().has_value(); },
                             vanti::test::kWaitMs))
            qWarning() << "the active event of the case was not loaded";
    }

    sources.messageManager = MessageManager::forChat(chatId);

    const Record knowledge = c.value("knowledge", Record::object());
    sources.knowledge.enabledKnowledgeBooks = json::getStringList(knowledge, "books");
    sources.knowledge.similarityThreshold = json::getDouble(knowledge, "threshold", 0.5);
    sources.knowledge.maxRecallCount = int(json::getInt(knowledge, "maxRecall", 5));
    // Without an "embedding" there is neither a route nor a vectorization service, which is how a
    // case describes a chat that has no embeddings.
    if (knowledge.contains("embedding")) {
        const QByteArray reply = json::dumpUtf8(
            Record{{"data", Record::array({Record{{"embedding", knowledge["embedding"]}}})}});
        server.route("POST", "/embeddings", ScriptedReply::json(reply));
        sources.knowledge.vectorizationService = std::make_shared<VectorizationService>(
            QStringLiteral("test-key"), server.baseUrl().toString(), QStringLiteral("embed-small"));
    }
    // Storing the state may have logged lines of its own; the test should find only those of the
    // context it builds.
    ThinkingLog::clear();
    return sources;
}

Record rolesAndContents(const QList<Record> &messages)
{
    Record out = Record::array();
    // A missing role or content becomes null, so it shows up in the comparison instead of being
    // passed over.
    for (const Record &m : messages)
        out.push_back(
            Record{{"role", m.value("role", Record())}, {"content", m.value("content", Record())}});
    return out;
}

} // namespace vanti::test
