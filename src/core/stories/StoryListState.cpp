/*
 * Keeps the Story tab's list in memory and carries story files into and out of the store. The slow
 * work, such as reading, parsing, sorting and freeing whole story texts, runs on workers, and
 * results are taken up after the await. Both import routes, file and URL, first reduce their
 * source to a JSON object and then meet in saveStoryConfig, which settles the id, asks about
 * duplicates, writes and reloads. Delete reloads as well, so after either change the list comes
 * from the store. The load, delete and save coroutines keep a weak reference to m_alive across
 * their awaits and stop once it has expired.
 */
#include "core/stories/StoryListState.h"

#include "core/net/HttpRequest.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/ImportedJson.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "core/stories/StoryStore.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>

namespace vanti {

namespace {

QString notAnObjectText()
{
    return T::pick("故事数据不是JSON对象", "the story data is not a JSON object");
}

QString notJsonText()
{
    return T::pick("故事数据不是有效的JSON", "the story data is not valid JSON");
}

// The whole id must read as a 64-bit integer. "1700000000000" gives that number, while "abc", an
// empty id or one too large for qint64 gives 0.
qint64 sortKey(const Record &config)
{
    const QString id = json::getString(config, "id");
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    return ok ? value : 0;
}

// The text form of the first present, non-null member among `keys` of the maps, in order.
QString firstText(std::initializer_list<std::pair<const Record *, const char *>> places,
                  const QString &fallback)
{
    // Presence decides, not content: an empty string that is present ends the search, while a null
    // map, a map that is not an object, a missing key and a JSON null move on to the next place.
    for (const auto &[map, key] : places) {
        if (!map || !map->is_object())
            continue;
        const auto it = map->find(key);
        if (it != map->end() && !it->is_null())
            return json::toText(*it);
    }
    return fallback;
}

} // namespace

StoryListState::StoryListState(QObject *parent)
    : QObject(parent), m_httpOptions(defaultHttpOptions())
{
}

StoryListState::~StoryListState() = default;

HttpClientOptions StoryListState::defaultHttpOptions()
{
    // One stalled or endless source must not hold up the rest of a batch.
    HttpClientOptions options;
    options.connectTimeoutMs = 30'000;
    options.idleTimeoutMs = 30'000;
    // The product is 16777216 bytes, that is 16 MiB.
    options.maxBodyBytes = 16LL * 1024 * 1024;
    return options;
}

void StoryListState::setSearchText(const QString &text)
{
    // Setting the same text again emits nothing, so views do not rebuild their list for it.
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

QList<StoryConfigRef> StoryListState::filteredStories() const
{
    if (m_searchText.isEmpty())
        return m_stories;
    // Trimming comes after the empty check above: a search of blanks becomes an empty needle,
    // which every non-empty title contains.
    const QString needle = m_searchText.trimmed().toLower();
    QList<StoryConfigRef> out;
    for (const StoryConfigRef &story : m_stories) {
        // A story without a title never matches, not even a search of blanks.
        const QString title = json::getString(*story, "title");
        if (!title.isEmpty() && title.toLower().contains(needle))
            out.append(story);
    }
    return out;
}

// Looks at the untrimmed search text, as filteredStories() does, so a search of blanks counts as a
// search here too.
QString StoryListState::emptyText() const
{
    return m_searchText.isEmpty()
               ? T::pick("点击右上角 + 号添加故事", "Click top right + to add story")
               : T::pick("没有找到匹配的故事", "No matching story");
}

void StoryListState::sortStories(QList<StoryConfigRef> &stories)
{
    // Each key is parsed once here instead of in every comparison. The refs are moved into the
    // pairs, which leaves the entries of `stories` null until the last loop puts them back.
    QList<std::pair<qint64, StoryConfigRef>> keyed;
    keyed.reserve(stories.size());
    for (StoryConfigRef &story : stories)
        keyed.append({sortKey(*story), std::move(story)});
    // Stable, so that stories with equal keys keep the order they came in, which matters for the
    // ids that count 0. The ids "5", "x", "12" get the keys 5, 0, 12 and end up as "12", "5", "x".
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        stories[i] = std::move(keyed[i].second);
}

QString StoryListState::generateRandomStoryId()
{
    // The random part is padded with zeros: 42 at 1700000000000 ms gives "1700000000000_0042". The
    // underscore keeps such an id from reading as an integer, so sortKey() answers 0 for it.
    return QStringLiteral("%1_%2")
        .arg(Clock::nowMs())
        .arg(QRandomGenerator::global()->bounded(9999), 4, 10, QLatin1Char('0'));
}

bool StoryListState::isJsonContentType(const QByteArray &contentType)
{
    // Parameters are cut off and case is ignored: "Application/JSON; charset=utf-8" becomes
    // "application/json". The suffix test also accepts types such as "application/ld+json". A
    // missing header leaves an empty type, which is refused.
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

QCoro::Task<void> StoryListState::load()
{
    // Taken before the first await, so the number tells this call apart from any load started
    // while its worker runs.
    const quint64 generation = ++m_loadGeneration;
    std::weak_ptr<bool> alive = m_alive;
    // Everything but taking the result happens on the worker: reading, parsing, sorting.
    auto listing = worker::run([] {
        QList<Record> configs = StoryStore::readConfigs();
        QList<StoryConfigRef> stories;
        stories.reserve(configs.size());
        for (Record &config : configs)
            stories.append(std::make_shared<Record>(std::move(config)));
        sortStories(stories);
        return stories;
    });
    QList<StoryConfigRef> stories = co_await listing;
    // The order of the tests matters: m_loadGeneration belongs to this object and may be read only
    // once `alive` shows that the object still exists.
    if (alive.expired() || generation != m_loadGeneration) {
        // A later load has the newer list. This one holds every story's text too: freeing it
        // here would hold the UI thread as long as freeing a replaced list does.
        releaseOnWorker(std::move(stories));
        co_return;
    }
    // The list replaced holds every story's text: the last holders let go of it on a worker
    // (the pages showing it have taken the new list by the time the signals return).
    QList<StoryConfigRef> previous = std::exchange(m_stories, std::move(stories));
    m_loaded = true;
    Q_EMIT changed();
    Q_EMIT loadFinished();
    releaseOnWorker(std::move(previous));
}

// Takes the list by value, so callers hand over their references with std::move. Only these
// references are dropped: a story that a page still holds lives on until that page lets go.
void StoryListState::releaseOnWorker(QList<StoryConfigRef> stories)
{
    if (stories.isEmpty())
        return;
    // The worker empties the list through the shared holder. Whichever thread drops the holder
    // last then frees only an empty list, not the story texts.
    auto held = std::make_shared<QList<StoryConfigRef>>(std::move(stories));
    runDetached(worker::run([held] { held->clear(); }), lcStorage,
                QStringLiteral("Releasing a story list failed:"));
}

QCoro::Task<void> StoryListState::deleteStory(QString id)
{
    std::weak_ptr<bool> alive = m_alive;
    const auto it = std::find_if(m_stories.cbegin(), m_stories.cend(), [&](const auto &story) {
        return json::getString(*story, "id") == id;
    });
    if (it == m_stories.cend()) {
        ToastUtils::showError(
            T::pick("删除故事失败：未找到指定的故事", "Delete story failed: not found"));
        co_return;
    }
    // A copy, because the awaits below give other code the chance to replace m_stories, after
    // which `it` would no longer be valid. It also gives the worker its own data.
    const Record config = **it;
    try {
        // A save still on its way would write the file again after the delete.
        co_await StoryStore::instance().idle(id);
        auto deleting = worker::run([config] { StorageService().deleteStoryConfig(config); });
        co_await deleting;
        if (alive.expired())
            co_return;
        // Reloading before the message means that the deleted story has normally left the list
        // when the user reads that it is gone.
        co_await load();
        if (alive.expired())
            co_return;
        ToastUtils::showInfo(T::pick("故事已删除", "Story deleted success"));
    } catch (const std::exception &e) {
        if (!alive.expired())
            ToastUtils::showError(T::pick("删除故事失败: ", "Delete story failed: ") +
                                  describeError(e));
    }
}

void StoryListState::replaceStory(const Record &saved)
{
    const QString id = json::getString(saved, "id");
    for (StoryConfigRef &story : m_stories) {
        if (json::getString(*story, "id") == id) {
            // The settings page may pass the very map that the list holds, which needs no copy.
            // Otherwise the content is assigned into the shared map instead of swapping the
            // pointer, so all holders of the ref see the new values. The id stays the same, so the
            // list needs no new sort.
            if (story.get() != &saved)
                *story = saved;
            Q_EMIT changed();
            return;
        }
    }
}

namespace {
// What saving a story did (declared out here: types declared inside a coroutine's body can
// crash GCC 12).
enum class StorySaved { Imported, Overwritten, AsNew };
} // namespace

// `data` must be a JSON object, which both import routes check before calling. Errors thrown
// inside end in the catch below, which shows them and lets the method answer false.
QCoro::Task<bool> StoryListState::saveStoryConfig(Record data)
{
    if (!m_loaded)
        co_return false;
    std::weak_ptr<bool> alive = m_alive;
    try {
        // A missing or null meta is accepted, and the texts then come from the top level of
        // `data`. Any other non-object, such as "meta": "x", is refused before something is
        // stored.
        if (const auto it = data.find("meta"); it != data.end() && !it->is_null() &&
                                               !it->is_object())
            throw VantiError(T::pick("meta 不是JSON对象", "meta is not a JSON object"));
        // Data without an id of its own gets the current milliseconds, which sortKey() reads as a
        // number, placing the story by its import time.
        QString id = story::importedId(data).value_or(QString::number(Clock::nowMs()));
        if (!story::isUsableId(id))
            throw VantiError(T::pick("故事ID不能用作文件名: ", "the story id cannot name a file: ") +
                             id);

        // Duplicates are looked for in the store's own listing, not in m_stories, which may be
        // older. `existing` points into `listed`, so that list has to stay in place until the
        // dialog has been answered and the stored content read.
        auto listing = StoryStore::instance().list();
        const QList<Record> listed = co_await listing;
        if (alive.expired())
            co_return false;
        const auto existing = std::find_if(listed.cbegin(), listed.cend(), [&](const Record &c) {
            return json::getString(c, "id") == id;
        });
        StorySaved outcome = StorySaved::Imported;
        if (existing != listed.cend()) {
            const Record *m = data.contains("meta") && data["meta"].is_object() ? &data["meta"]
                                                                                : nullptr;
            const QString existingTitle =
                firstText({{&*existing, "title"}}, T::pick("未知故事", "Unknown story"));
            const QString newTitle =
                firstText({{m, "name"}, {&data, "title"}}, T::pick("新故事", "New story"));
            // Stays empty when no dialog is set, which then counts as a cancel: a stored story is
            // not overwritten without an answer.
            std::optional<bool> answer;
            if (m_duplicateDialog) {
                auto asking = m_duplicateDialog(existingTitle, newTitle);
                answer = co_await asking;
            }
            if (alive.expired())
                co_return false;
            if (!answer)
                co_return true; // the user kept the stored story
            if (*answer) {
                outcome = StorySaved::Overwritten;
                // Overwriting keeps the stored story's last_read_index in place of the imported
                // one. If the stored text has none, the value from the import stays.
                const Record stored = story::decode(json::getString(*existing, "content"));
                if (stored.is_object() && stored.contains("last_read_index"))
                    data["last_read_index"] = stored["last_read_index"];
            } else {
                outcome = StorySaved::AsNew;
                // From here on the new id is the one the config is built with, so the existing
                // story keeps its entry.
                id = generateRandomStoryId();
            }
        }
        // Looked up afresh, since `data` may have gained a member above. It points into `data`, so
        // the config must be filled before `data` is moved into write().
        const Record *m =
            data.contains("meta") && data["meta"].is_object() ? &data["meta"] : nullptr;
        auto config = std::make_shared<Record>(Record::object());
        (*config)["id"] = toStd(id);
        (*config)["title"] = toStd(firstText({{m, "name"}, {&data, "title"}}, {}));
        (*config)["author"] = toStd(firstText({{m, "author"}, {&data, "author"}}, {}));
        (*config)["description"] =
            toStd(firstText({{m, "detail"}, {&data, "description"}}, {}));
        co_await StoryStore::instance().write(config, std::move(data));
        // The story is stored by now, so the answer is true even though nobody is left to reload
        // the list or show a message.
        if (alive.expired())
            co_return true;
        co_await load();
        if (alive.expired())
            co_return true;
        switch (outcome) {
        case StorySaved::Overwritten:
            ToastUtils::showInfo(T::pick("故事已覆盖更新", "Story overwritten updated"));
            break;
        case StorySaved::Imported:
            ToastUtils::showInfo(T::pick("故事导入成功", "Story imported success"));
            break;
        case StorySaved::AsNew:
            ToastUtils::showInfo(T::pick("故事已导入为新故事", "Story imported as new story"));
            break;
        }
        co_return true;
    } catch (const std::exception &e) {
        if (!alive.expired())
            ToastUtils::showError(T::pick("保存故事配置时发生错误: ", "Save story config error: ") +
                                  describeError(e));
    }
    co_return false;
}

QCoro::Task<void> StoryListState::processJsonFile(QString path)
{
    std::weak_ptr<bool> alive = m_alive;
    // Carries the parsed object out of the try block. saveStoryConfig() reports its own errors, so
    // it is called after the block and its failures are not shown a second time as file errors.
    std::optional<Record> data;
    try {
        // The path is captured by value for the worker. What is thrown in there, for a file that
        // does not open or text that is not JSON, comes out at the co_await below.
        auto reading = worker::run([path]() -> Record {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw VantiError(file.errorString());
            return json::parseImported(file.readAll(), notJsonText());
        });
        Record parsed = co_await reading;
        if (!parsed.is_object())
            throw VantiError(notAnObjectText());
        data = std::move(parsed);
    } catch (const std::exception &e) {
        if (!alive.expired())
            ToastUtils::showError(T::pick("处理JSON文件时发生错误: ", "Process JSON file error: ") +
                                  describeError(e));
        co_return;
    }
    if (alive.expired())
        co_return;
    co_await saveStoryConfig(std::move(*data));
}

// Throws on download and parse failures and leaves showing them to processUrlResource(), which
// adds the URL. A plain false comes from saveStoryConfig().
QCoro::Task<bool> StoryListState::importUrl(QString url)
{
    HttpClientOptions options = m_httpOptions;
    auto client = std::make_shared<HttpClient>(options);
    auto fetching = client->fetch(HttpRequest::get(QUrl(url)));
    const HttpResponse response = co_await fetching;
    // Without an error message the status stands in, so a 404 reads "HTTP 404".
    if (!response.ok())
        throw VantiError(response.error.message.isEmpty()
                             ? QStringLiteral("HTTP %1").arg(response.error.status)
                             : response.error.message);
    // Checked before parsing, so a web page served with status 200 is turned down by its type.
    if (!isJsonContentType(response.header("content-type")))
        throw VantiError(notAnObjectText());
    auto parsing =
        worker::run([body = response.body] { return json::parseImported(body, notJsonText()); });
    Record data = co_await parsing;
    if (!data.is_object())
        throw VantiError(notAnObjectText());
    co_return co_await saveStoryConfig(std::move(data));
}

QCoro::Task<bool> StoryListState::processUrlResource(QString url)
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        // The co_await inside the co_return is needed: it makes exceptions from importUrl() arrive
        // within this try block.
        co_return co_await importUrl(url);
    } catch (const std::exception &e) {
        if (!alive.expired())
            ToastUtils::showError(
                T::pick("处理URL资源时发生错误: ", "Error processing URL resource: ") +
                describeError(e) + QLatin1Char(' ') + url);
    }
    co_return false;
}

QCoro::Task<void> StoryListState::processUrlResources(QStringList urls)
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        int failed = 0;
        for (const QString &url : urls) {
            // One import finishes, including any duplicate question, before the next begins, so
            // dialogs of one batch do not overlap. A failed URL is counted and the loop goes on.
            auto importing = processUrlResource(url);
            if (!co_await std::move(importing))
                ++failed;
            if (alive.expired())
                co_return;
        }
        // The last message stands for the whole batch (it replaces the one before): it never
        // says all came when some did not.
        if (failed > 0)
            ToastUtils::showError(T::pick("%1 个故事导入失败（共 %2 个）",
                                          "%1 of %2 stories could not be imported")
                                      .arg(failed)
                                      .arg(urls.size()));
        else
            ToastUtils::showInfo(T::pick("所有故事已成功导入", "All stories imported"));
    } catch (const std::exception &e) {
        if (!alive.expired())
            ToastUtils::showError(T::pick("批量导入故事时发生错误: ", "Batch import error: ") +
                                  describeError(e));
    }
}

} // namespace vanti
