/*
 * Brings chosen hub entries into the user's libraries and saves single card files to disk. The
 * three imports share one path: run() filters the entries and guards the kind's busy flag, and
 * runBody() fetches, checks and stores them one by one, with the Batch in run()'s frame carrying
 * the state between them. Books are written as they arrive, while prompts gather in memory and are
 * saved together at the end. Exceptions from the steps below turn into one message in run() or
 * download(), and file writes go to a worker.
 */
#include "core/roles/hub/HubResourceImporter.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/FileNameUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

namespace vanti::hub {

namespace cf = content_files;

namespace {

// The messages of one kind, as Chinese and English pairs for T::pick. Those marked with a plus end
// in their own separator, because the name or error is simply appended.
struct KindTexts
{
    const char *startZh, *startEn;
    const char *downloadZh, *downloadEn; // + name
    const char *successZh, *successEn;   // + name
    const char *noneZh, *noneEn;
    const char *failedZh, *failedEn;     // + error
    const char *saveZh, *saveEn;         // + name + ": " + error
};

// The tables are static, so the reference a coroutine takes from here stays valid across its
// suspensions.
const KindTexts &textsOf(HubResourceImporter::Kind kind)
{
    static const KindTexts eventBooks{
        "正在导入事件书，请耐心等候...", "Importing event book, please wait...",
        "下载事件书失败: ", "Download event book failed: ",
        "成功导入事件书: ", "Successfully imported event book: ",
        "未选择事件书", "No event book selected",
        "事件书导入失败: ", "Event book import failed: ",
        "保存事件书失败: ", "Saving event book failed: "};
    static const KindTexts knowledgeBooks{
        "正在导入知识库，请耐心等候...", "Importing knowledge book, please wait...",
        "下载知识库失败: ", "Download knowledge book failed: ",
        "成功导入知识库: ", "Successfully imported knowledge book: ",
        "未选择任何知识库", "No knowledge book selected",
        "知识库导入失败: ", "Knowledge book import failed: ",
        "保存知识库失败: ", "Saving knowledge book failed: "};
    static const KindTexts prompts{
        "正在导入提示词，请耐心等候...", "Importing prompt injection, please wait...",
        "下载提示词失败: ", "Download prompt injection failed: ",
        "成功导入提示词: ", "Successfully imported prompt injection: ",
        "未选择任何提示词", "No prompt injection selected",
        "提示词导入失败: ", "Prompt injection import failed: ",
        "保存提示词失败: ", "Saving prompt injection failed: "};
    switch (kind) {
    case HubResourceImporter::Kind::EventBooks:
        return eventBooks;
    case HubResourceImporter::Kind::KnowledgeBooks:
        return knowledgeBooks;
    case HubResourceImporter::Kind::PromptInjections:
        break;
    }
    return prompts;
}

// A key that is missing or null takes the default.
void fillIfNull(Record &prompt, const Record &from, const char *key, const Record &fallback)
{
    const auto it = from.find(key);
    prompt[key] = (it == from.end() || it->is_null()) ? fallback : *it;
}

// A key that is missing is added; one that is present stays, even null.
void addIfMissing(Record &prompt, const char *key, const Record &value)
{
    if (!prompt.contains(key))
        prompt[key] = value;
}

// The prompts one file brings: the "prompts" list, or one prompt made of a "content" file.
QList<Record> promptsOfFile(const Record &file, const QString &entryName)
{
    QList<Record> out;
    // A "prompts" array wins over "content". When "prompts" is not an array the file can still
    // count as a single prompt, and a file with neither gives an empty list.
    if (const auto list = file.find("prompts"); list != file.end() && list->is_array()) {
        for (const Record &item : *list) {
            // The throw ends the whole batch, and since prompts are saved only at its end, none of
            // the batch's prompts get stored.
            if (!item.is_object())
                throw VantiError(T::pick("提示词不是JSON对象", "A prompt is not a JSON object"));
            out.append(item);
        }
    } else if (file.contains("content")) {
        Record prompt = Record::object();
        fillIfNull(prompt, file, "name", toStd(entryName));
        prompt["content"] = file["content"];
        fillIfNull(prompt, file, "role", "system");
        fillIfNull(prompt, file, "position", "relative");
        fillIfNull(prompt, file, "depth", 1);
        fillIfNull(prompt, file, "enableStatus", "global");
        fillIfNull(prompt, file, "id", toStd(newUuid()));
        out.append(prompt);
    }
    // Matters for prompts from a list; one built from "content" already has these keys.
    for (Record &prompt : out) {
        // Fresh ids are UUIDs: ids from the clock would repeat within one millisecond.
        addIfMissing(prompt, "id", toStd(newUuid()));
        addIfMissing(prompt, "role", "system");
        addIfMissing(prompt, "position", "relative");
        addIfMissing(prompt, "depth", 1);
        addIfMissing(prompt, "enableStatus", "global");
    }
    return out;
}

// The id becomes part of a file name, so it must be a string that the path guard accepts. A
// numeric id such as 42 is refused, and the caller then assigns a fresh one.
bool isPlainId(const Record &id)
{
    if (!id.is_string())
        return false;
    return PathUtils::isSafeName(toQ(id.get_ref<const std::string &>()));
}

QString eventBookPath(const QString &id)
{
    return cf::idPath(cf::folder(QStringLiteral("eventbooks")), id, QStringLiteral(".json"));
}

// The configured folder comes first, then the system's download location, then the home directory
// if the platform reports none.
QString downloadsFolder(const QString &configured)
{
    QString folder = configured;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder;
}

// Writes the bytes to the first free name; runs on a worker. Opening with NewOnly never
// replaces a file, also one made since the check.
QString writeNewFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        throw VantiError(T::pick("无法创建文件夹: ", "Cannot create the folder: ") + folder);
    // Attempt 0 and the numbered names after it are tried in turn, up to 1000 names, so a folder
    // full of taken names ends in an error and not in an endless loop.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = HubResourceImporter::freePath(folder, name, attempt);
        QFile file(path);
        // The open fails both for a taken name and for a real problem such as missing permission.
        // Only when the path exists is the next number worth trying; otherwise the reason is
        // reported at once.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                continue;
            throw VantiError(file.errorString());
        }
        // A short write must not leave a truncated card behind. The error text is read first,
        // because remove() can reset the file's error state.
        if (file.write(bytes) != bytes.size()) {
            const QString error = file.errorString();
            file.remove();
            throw VantiError(error);
        }
        return path;
    }
    throw VantiError(T::pick("没有可用的文件名", "No free file name"));
}

} // namespace

// Lives in run()'s coroutine frame and is passed on by reference, so it must outlast runBody() and
// mayReplace(), which run() ensures by awaiting them.
struct HubResourceImporter::Batch
{
    Kind kind;
    QList<Record> matched;
    // Empty means not asked yet, which differs from a stored false: the user said no.
    std::optional<bool> replaceAnswer; // asked once per batch
    // Starts as the stored prompts and grows with each file, so saving it keeps the existing ones.
    QList<Record> workingPrompts;      // prompt injections: stored only at the end
};

std::shared_ptr<HubResourceImporter> HubResourceImporter::create()
{
    return create(Options());
}

std::shared_ptr<HubResourceImporter> HubResourceImporter::create(Options options)
{
    // The constructor is private, out of reach for std::make_shared. The object must be owned by a
    // shared pointer, since run() and download() call shared_from_this().
    return std::shared_ptr<HubResourceImporter>(new HubResourceImporter(std::move(options)));
}

HubResourceImporter::HubResourceImporter(Options options)
    : m_options(std::move(options)), m_storage(std::make_unique<StorageService>())
{
}

// Defined here because the header only forward-declares StorageService, and unique_ptr needs the
// complete type to delete it.
HubResourceImporter::~HubResourceImporter() = default;

// A set callback replaces the toasts entirely; a message does not go to both.
void HubResourceImporter::notify(Level level, const QString &text) const
{
    if (m_notify) {
        m_notify(level, text);
        return;
    }
    switch (level) {
    case Level::Info:
        ToastUtils::showInfo(text);
        break;
    case Level::Warning:
        ToastUtils::showWarning(text);
        break;
    case Level::Error:
        ToastUtils::showError(text);
        break;
    }
}

void HubResourceImporter::setBusy(Kind kind, bool busy)
{
    if (busy)
        m_busy.insert(int(kind));
    else
        m_busy.remove(int(kind));
    // Emitted after the set has changed, so a slot that calls isBusy() sees the new state.
    Q_EMIT busyChanged(kind, busy);
}

// The arguments are taken by value and moved into run()'s frame, so the caller's copies may go
// away while the import is suspended.
QCoro::Task<void> HubResourceImporter::importEventBooks(Record entries, QStringList chosen)
{
    return run(Kind::EventBooks, std::move(entries), std::move(chosen));
}

QCoro::Task<void> HubResourceImporter::importKnowledgeBooks(Record entries, QStringList chosen)
{
    return run(Kind::KnowledgeBooks, std::move(entries), std::move(chosen));
}

QCoro::Task<void> HubResourceImporter::importPromptInjections(Record entries, QStringList chosen)
{
    return run(Kind::PromptInjections, std::move(entries), std::move(chosen));
}

QCoro::Task<void> HubResourceImporter::run(Kind kind, Record entries, QStringList chosen)
{
    // No co_await stands between this check and setBusy(true), so a second start cannot slip in at
    // a suspension point. The refused start returns without a message or a signal.
    if (isBusy(kind))
        co_return;
    // Keeps the importer alive through every suspension, even if the page drops its pointer
    // meanwhile.
    auto keep = shared_from_this();
    const KindTexts &texts = textsOf(kind);
    notify(Level::Info, T::pick(texts.startZh, texts.startEn));
    setBusy(kind, true);
    Batch batch{kind, {}, std::nullopt, {}};
    // Anything but an array leaves the batch empty, which runBody() reports as nothing selected.
    // The order follows the entries and not the chosen names, and two entries sharing a chosen
    // name are both imported.
    if (entries.is_array()) {
        for (const Record &entry : entries) {
            if (entry.is_object() && chosen.contains(json::getString(entry, "name")))
                batch.matched.append(entry);
        }
    }
    // An exception from any entry ends the batch here, and the entries after it are not fetched.
    // Catching it lets control reach setBusy(false), without which this kind could not be imported
    // again.
    try {
        auto body = runBody(batch);
        co_await body;
    } catch (const std::exception &e) {
        notify(Level::Error, T::pick(texts.failedZh, texts.failedEn) + exceptionText(e));
    }
    setBusy(kind, false);
}

QCoro::Task<void> HubResourceImporter::runBody(Batch &batch)
{
    const KindTexts &texts = textsOf(batch.kind);
    if (batch.matched.isEmpty()) {
        notify(Level::Warning, T::pick(texts.noneZh, texts.noneEn));
        co_return;
    }
    // Read once before the first fetch; the files' prompts are added to this copy and not to the
    // storage.
    if (batch.kind == Kind::PromptInjections)
        batch.workingPrompts = m_storage->getInjectedPrompts();

    for (const Record &entry : batch.matched) {
        const QString name = json::getString(entry, "name");
        auto fetching = fetchEntry(entry);
        std::optional<HubBody> body = co_await fetching;
        // Only this entry is lost. With three entries, a 204 for the second still lets the third
        // be fetched, whereas a 404 throws in fetchEntry() and ends the batch.
        if (!body) {
            notify(Level::Error, T::pick(texts.downloadZh, texts.downloadEn) + name);
            continue;
        }
        // Turns false only when the user refuses a replacement, which then suppresses the success
        // message.
        bool stored = true;
        switch (batch.kind) {
        case Kind::EventBooks: {
            // The JSON is unset for an empty body or a content type other than JSON, so both fail
            // here as well.
            if (!body->json || !body->json->is_object())
                throw VantiError(T::pick("事件书不是JSON对象", "The event book is not a JSON object"));
            Record book = std::move(*body->json);
            // A missing id reads as null and fails the check like a number or an unusable name
            // does.
            if (!isPlainId(book.value("id", Record()))) {
                // A fresh id never replaces a stored book.
                qint64 ms = Clock::nowMs();
                // Counts up from the clock until the name is free: with the clock at 1000 and
                // books 1000 and 1001 stored, the new one becomes "1002".
                while (QFileInfo::exists(eventBookPath(QString::number(ms))))
                    ++ms;
                book["id"] = toStd(QString::number(ms));
            }
            // Indexing adds a null for a missing key, so an absent "meta" and a null one both
            // become an object holding the entry's name. An existing object keeps its own name,
            // and a "meta" of another type stays untouched.
            Record &meta = book["meta"];
            if (meta.is_null())
                meta = Record::object({{"name", toStd(name)}});
            else if (meta.is_object() && !meta.contains("name"))
                meta["name"] = toStd(name);
            // The id is a string by now, either accepted above or freshly made, so get_ref cannot
            // throw. The question concerns books that brought an id already in use.
            if (QFileInfo::exists(eventBookPath(toQ(book["id"].get_ref<const std::string &>())))) {
                auto asking = mayReplace(batch, name);
                stored = co_await asking;
            }
            if (stored) {
                // The book's file is written on a worker (the storage keeps no state for it). A
                // failed write is this book's failure, told with its reason, as a failed
                // download is.
                auto writing = runOnWorker([book] {
                    // Captures are const inside this lambda, so the save gets a modifiable copy.
                    Record completed = book;
                    return StorageService().saveEventBook(completed);
                });
                const EventBookStoreResult written = co_await writing;
                if (!written.done) {
                    notify(Level::Error, T::pick(texts.saveZh, texts.saveEn) + name
                                             + QStringLiteral(": ") + written.error);
                    // Moves on to the next entry of the loop, past the success message below.
                    continue;
                }
            }
            break;
        }
        case Kind::KnowledgeBooks: {
            // Knowledge books are identified by file name, not by id. Names that sanitize to the
            // same text share one path, so the second of them counts as a replacement.
            const QString folder = cf::folder(QStringLiteral("vectorBook"));
            const QString path =
                PathUtils::childPath(folder, FileNameUtils::sanitizeFileName(name) + QStringLiteral(".txt"));
            // A JSON reply is serialized again from its parsed form, while other text is stored
            // byte for byte. An empty body has neither and gives an empty file.
            const QByteArray content = body->json ? json::dumpUtf8(*body->json) : body->text;
            if (QFileInfo::exists(path)) {
                auto asking = mayReplace(batch, name);
                stored = co_await asking;
            }
            if (stored) {
                auto writing = runOnWorker([path, content] { cf::writeAtomically(path, content); });
                co_await writing;
            }
            break;
        }
        case Kind::PromptInjections: {
            Record file;
            if (body->json) {
                file = std::move(*body->json);
            } else {
                // A prompt file may be served with a plain text type, so the body is parsed here
                // even though decode() left it as text.
                auto parsed = json::tryParse(body->text);
                if (!parsed)
                    throw VantiError(T::pick("无效的JSON数据", "Invalid JSON data"));
                file = std::move(*parsed);
            }
            if (!file.is_object())
                throw VantiError(T::pick("提示词文件不是JSON对象", "The prompt file is not a JSON object"));
            batch.workingPrompts.append(promptsOfFile(file, name));
            break;
        }
        }
        if (stored)
            notify(Level::Info, T::pick(texts.successZh, texts.successEn) + name);
    }
    // Reached only if no entry threw, so the stored prompts change in a single save. Entries
    // skipped for a download error do not prevent it.
    if (batch.kind == Kind::PromptInjections) {
        auto written = m_storage->saveInjectedPrompts(batch.workingPrompts);
        // The save reports failure by its result; throwing hands it to run(), which shows the
        // kind's failure message.
        if (!co_await written)
            throw VantiError(T::pick("无法保存提示词", "The prompts could not be saved"));
    }
}

// The entry is held by reference across the await, so the caller must keep it alive; runBody()
// passes elements of the batch, which stays in run()'s frame.
QCoro::Task<std::optional<HubBody>> HubResourceImporter::fetchEntry(const Record &entry)
{
    const auto path = entry.find("path");
    if (path == entry.end() || !path->is_string())
        throw VantiError(T::pick("资源条目没有路径", "The entry has no path"));
    const QString url = toQ(path->get_ref<const std::string &>());
    // Each entry gets its own client, because a passed deadline closes the one it was given. The
    // time-out therefore starts anew for each file.
    auto client = HubFetch::makeClient(m_options.timeoutMs, m_options.maxResourceBytes);
    auto fetching = HubFetch::get(client, url, m_options.timeoutMs);
    const HttpResponse response = co_await fetching;
    if (!response.ok())
        throw VantiError(HubFetch::describe(response, m_options.maxResourceBytes));
    // Checked after ok(), so what is left here is a successful status without the expected file,
    // such as 204.
    if (response.status != 200)
        co_return std::nullopt;
    co_return HubFetch::decode(response);
}

// The first call stores the answer in the batch and later ones reuse it. Entries run one after
// another, so a second question cannot open while the first is pending.
QCoro::Task<bool> HubResourceImporter::mayReplace(Batch &batch, const QString &name)
{
    if (!batch.replaceAnswer) {
        bool answer = false;
        // Without a callback the answer stays false, so the user's books are kept.
        if (m_confirm) {
            auto asking = m_confirm(name);
            answer = co_await asking;
        }
        batch.replaceAnswer = answer;
    }
    if (!*batch.replaceAnswer)
        qCInfo(lcRoles).noquote() << "hub import kept the user's book" << name;
    co_return *batch.replaceAnswer;
}

// The address's last segment wins over the name only if it has a dot. With the name "Bob", a
// segment "my%20card.png" gives "my card.png", while a segment "42" leaves "Bob".
QString HubResourceImporter::downloadFileName(const QString &address, const QString &name)
{
    QString fileName = name.isEmpty() ? QStringLiteral("character") : name;
    if (address.contains(QLatin1Char('/'))) {
        const QString last = address.section(QLatin1Char('/'), -1);
        if (last.contains(QLatin1Char('.')))
            fileName = QUrl::fromPercentEncoding(last.toUtf8());
    }
    // Must follow the decoding, which can bring separators back: "a%2Fb.png" decodes to "a/b.png"
    // and becomes "a_b.png", a name that stays inside the folder.
    fileName.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (!PathUtils::isSafeName(fileName))
        throw VantiError(T::pick("无效的文件名: ", "Invalid file name: ") + fileName);
    return fileName;
}

// Only builds the candidate for this attempt and does not look at the disk; writeNewFile() finds
// out whether it is free by opening it.
QString HubResourceImporter::freePath(const QString &folder, const QString &name, int attempt)
{
    return folder + QLatin1Char('/') + AtomicFile::numberedName(name, attempt);
}

QCoro::Task<std::optional<QString>> HubResourceImporter::download(Record character)
{
    // Unlike the imports, downloads have no busy flag, so several may run at once, each holding
    // the importer.
    auto keep = shared_from_this();
    try {
        const QString filePath = json::getString(character, "filePath");
        const QString lowered = filePath.toLower();
        QString address;
        // The scheme is compared in lower case, but the address keeps its own spelling. A
        // "filePath" without one of these schemes, such as a relative path, gives way to
        // "imageUrl".
        if (!filePath.isEmpty() &&
            (lowered.startsWith(QLatin1String("http://")) || lowered.startsWith(QLatin1String("https://")) ||
             lowered.startsWith(QLatin1String("file://")) || lowered.startsWith(QLatin1String("data:"))))
            address = filePath;
        else
            address = json::getString(character, "imageUrl");
        if (address.isEmpty())
            throw VantiError(QStringLiteral("No valid download URL"));
        // Worked out before the fetch, so an unusable name fails without downloading anything.
        const QString fileName = downloadFileName(address, json::getString(character, "name"));

        // The client refuses every scheme but http and https (file:, data:, ...).
        auto client = HubFetch::makeClient(m_options.timeoutMs, m_options.maxCardBytes);
        auto fetching = HubFetch::get(client, address, m_options.timeoutMs);
        const HttpResponse response = co_await fetching;
        if (!response.ok())
            throw VantiError(HubFetch::describe(response, m_options.maxCardBytes));
        const QString folder = downloadsFolder(m_options.downloadsDir);
        const QByteArray bytes = response.body;
        // The captures are copies, so the worker does not touch this coroutine's frame. It returns
        // the path actually used, which may carry a number.
        auto writing = runOnWorker([folder, fileName, bytes] { return writeNewFile(folder, fileName, bytes); });
        const QString path = co_await writing;
        auto revealing = SystemOpenUtils::revealFile(path);
        co_await revealing;
        co_return path;
    } catch (const std::exception &e) {
        notify(Level::Error, T::pick("下载失败: ", "Download failed: ") + exceptionText(e));
    }
    co_return std::nullopt;
}

} // namespace vanti::hub
