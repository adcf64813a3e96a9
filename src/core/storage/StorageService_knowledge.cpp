// Knowledge books, their vector files, their meta preference and the global selection.
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/KnowledgeVectorFiles.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageHelpers.h"
#include "core/storage/StorageService.h"

#include <QFileInfo>
#include <filesystem>
#include <unordered_map>

namespace vanti {

using namespace storage_detail;
namespace cf = content_files;
using Shape = JsonPreference::Shape;

namespace {
// One preference holds a single object keyed by book file name, and each value is an object with
// "group", "createdAt" and "updatedAt".
const QString kMeta = QStringLiteral("knowledge_books_meta");
const QString kSelected = QStringLiteral("selected_knowledge_books");
// Appended to the whole book name, extension included, so "a.txt" and "a.md" keep separate vector
// files.
const QString kVectorSuffix = QStringLiteral(".vector.json");

QString booksFolder()
{
    return cf::folder(QStringLiteral("vectorBook"));
}

// A book named like a vector file would be read, listed and deleted as another book's vectors
// (and its own vector file would be "<name>.vector.json.vector.json"): refused as the guard
// refuses a name that leaves the folder, with its text.
QString bookPath(const QString &fileName)
{
    if (fileName.endsWith(kVectorSuffix)) {
        qCWarning(lcStorage) << "refused a knowledge book named like a vector file:" << fileName;
        throw VantiError(T::pick("无效的文件名: ", "Invalid file name: ") + fileName);
    }
    return PathUtils::childPath(booksFolder(), fileName);
}

// Goes through bookPath first, so a refused book name throws here too. The argument is the book's
// own name: "a.txt" gives "a.txt.vector.json" in the books folder.
QString vectorPath(const QString &fileName)
{
    return bookPath(fileName) + kVectorSuffix;
}

// Whenever no value was read, the result is an empty object, so callers handle a fresh library and
// an unreadable preference alike. The result is a copy: a change to it lasts only if it goes back
// through writeMeta.
Record readMeta(const PreferenceStore &store)
{
    const auto read = JsonPreference::read(store, kMeta, Shape::ObjectOfObjects);
    if (!read.readable())
        qCWarning(lcStorage) << "knowledge book meta unreadable:" << read.error;
    return read.value ? *read.value : Record::object();
}

// The whole map is written each time, so a caller must read it, change one entry and hand
// everything back.
void writeMeta(PreferenceStore &store, const Record &meta)
{
    writtenLater(JsonPreference::writeLater(store, kMeta, meta, Shape::ObjectOfObjects), kMeta);
}

// Listing, checking, renaming or deleting files of the library waits for the disk.
void knowledgeFolderWork(const QString &path,
                         std::source_location site = std::source_location::current())
{
    // The default argument is evaluated where this helper is called, so passing the site on makes
    // the guard see the calling method and not this line.
    DiskGuard::check(DiskGuard::Work::FolderWork, path, site);
}

// One prefix for path, parse and shape errors, so they read the same wherever vectors are loaded.
QString vectorReadError(const QString &cause)
{
    return T::pick("读取向量化内容失败: ", "Failed to read vectorized content: ") + cause;
}

// The decoded list of a vector file that exists.
Record readChunksAt(const QString &path)
{
    QString error;
    auto chunks = cf::readJson(path, &error, cf::maxValuesIn(QStringLiteral("vectorBook")));
    if (!chunks)
        throw VantiError(vectorReadError(error));
    // Valid JSON of another kind, such as {}, is refused here, so callers may iterate the result
    // as an array.
    if (!chunks->is_array())
        throw VantiError(vectorReadError(QStringLiteral("not a list")));
    // Moved out because a large book's list would be costly to copy.
    return std::move(*chunks);
}
} // namespace

QStringList StorageService::getKnowledgeBooks() const
{
    knowledgeFolderWork(booksFolder());
    return cf::fileNames(booksFolder(),
                         {QStringLiteral(".txt"), QStringLiteral(".md"), QStringLiteral(".json")});
}

// The folder decides which books exist: a file without a meta entry is still listed, and a meta
// entry without a file is not.
QList<Record> StorageService::getKnowledgeBooksWithMeta() const
{
    return KnowledgeBookFiles::withMeta(*this, getKnowledgeBooks());
}

// Gives one record per name in the order given. Names without a meta entry get an empty group and
// the current time for both dates, and nothing is stored.
QList<Record> KnowledgeBookFiles::withMeta(const StorageService &storage, const QStringList &names)
{
    // The index below holds pointers into this record, so it must stay alive and unchanged until
    // the loop ends.
    const Record meta = readMeta(storage.prefs());
    // Read once, so books without dates all get the same timestamp within one listing.
    const std::string now = toStd(Clock::nowIso());
    QList<Record> out;
    out.reserve(names.size());
    // The meta map keeps its insertion order and finds keys by scanning: index it once.
    std::unordered_map<std::string, const Record *> byName;
    byName.reserve(meta.size());
    for (auto it = meta.begin(); it != meta.end(); ++it)
        byName.emplace(it.key(), &it.value());
    // Declared outside the loop so that the reference to an entry can bind to it without a copy.
    const Record empty = Record::object();
    for (const QString &name : names) {
        const auto found = byName.find(toStd(name));
        const Record &entry = found == byName.end() ? empty : *found->second;
        // A missing key and a value of the wrong type are treated alike: {"group": 5} yields the
        // fallback "".
        auto text = [&](const char *key, const std::string &fallback) {
            const auto v = entry.find(key);
            return v != entry.end() && v->is_string() ? v->get<std::string>() : fallback;
        };
        Record book = Record::object();
        book["fileName"] = toStd(name);
        book["group"] = text("group", std::string());
        book["createdAt"] = text("createdAt", now);
        book["updatedAt"] = text("updatedAt", now);
        out.append(std::move(book));
    }
    return out;
}

// The arguments are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<void> StorageService::addKnowledgeBook(QString sourceFile, std::optional<QString> group)
{
    // Keeps what follows the last slash: "/home/u/notes.md" becomes "notes.md", which is both the
    // file name in the library and the meta key.
    const QString name = sourceFile.section(QLatin1Char('/'), -1);
    // Resolved before the worker starts, so a refused name fails without the source being read.
    const QString target = bookPath(name);
    const QString readFailed = T::pick("读取文件失败: ", "Reading the file failed: ");
    auto copying = worker::run([sourceFile, target, readFailed] {
        QString error;
        // A book the library could not open again is not added.
        const auto data = cf::readAll(sourceFile, &error, cf::kMaxBookBytes);
        if (!data)
            throw VantiError(readFailed + error);
        cf::writeAtomically(target, *data);
    });
    co_await copying;
    // Runs only after the copy has been awaited. A missing group is passed as an empty string, not
    // as nullopt, so adding "a.txt" again without a group clears its old group while its
    // "createdAt" stays.
    updateKnowledgeBookMeta(name, group.value_or(QString()));
}

// Creates the entry or refreshes it. For the group, nullopt keeps the stored one, while any given
// value, even an empty one, replaces it.
void StorageService::updateKnowledgeBookMeta(const QString &fileName,
                                             const std::optional<QString> &group)
{
    Record meta = readMeta(prefs());
    const std::string key = toStd(fileName);
    // The contains check matters: indexing a missing key would insert a null entry into the map.
    const Record old = meta.contains(key) ? meta[key] : Record::object();
    const std::string now = toStd(Clock::nowIso());
    // Built from nothing, so only the three keys set below survive an update.
    Record entry = Record::object();
    if (group)
        entry["group"] = toStd(*group);
    else
        entry["group"] =
            old.contains("group") && old["group"].is_string() ? old["group"] : Record("");
    // The first date is carried over. A book added at t1 and updated at t2 ends with "createdAt"
    // t1 and "updatedAt" t2, while a new one gets the same time for both.
    entry["createdAt"] =
        old.contains("createdAt") && old["createdAt"].is_string() ? old["createdAt"] : Record(now);
    entry["updatedAt"] = now;
    meta[key] = std::move(entry);
    writeMeta(prefs(), meta);
}

// Files go before meta, so a name that bookPath refuses throws before the meta entry is touched.
void StorageService::deleteKnowledgeBook(const QString &fileName, bool keepVectorFile)
{
    KnowledgeBookFiles::removeFiles(fileName, keepVectorFile);
    KnowledgeBookFiles::removeMeta(*this, fileName);
}

void KnowledgeBookFiles::removeFiles(const QString &fileName, bool keepVectorFile)
{
    const QString path = bookPath(fileName);
    // The check comes before both removals, since they work in the same folder.
    knowledgeFolderWork(path);
    cf::removeIfExists(path);
    if (!keepVectorFile)
        cf::removeIfExists(vectorPath(fileName));
}

void KnowledgeBookFiles::removeMeta(const StorageService &storage, const QString &fileName)
{
    Record meta = readMeta(storage.prefs());
    // Erasing reports how many keys went, so the preference is not rewritten for a book that had
    // no entry.
    if (meta.erase(toStd(fileName)) > 0)
        writeMeta(storage.prefs(), meta);
}

// Books are handled one after another, and an exception ends the loop. With "a.txt",
// "x.vector.json", "b.txt", the first is deleted, the second throws and the third stays.
void StorageService::deleteKnowledgeBooks(const QStringList &fileNames)
{
    for (const QString &name : fileNames)
        deleteKnowledgeBook(name, false);
}

// A missing book gives an empty string, as an empty book does. Only a file that exists but cannot
// be read throws.
QString StorageService::readKnowledgeBookContent(const QString &fileName) const
{
    const QString path = bookPath(fileName);
    if (!QFileInfo::exists(path))
        return {};
    QString error;
    // The same size limit as in addKnowledgeBook, so what was accepted there can be opened here.
    const auto data = cf::readAll(path, &error, cf::kMaxBookBytes);
    if (!data)
        throw VantiError(T::pick("读取文件失败: ", "Reading the file failed: ") + error);
    return QString::fromUtf8(*data);
}

// Size in bytes. Zero stands for a missing file as well as an empty one.
qint64 StorageService::getFileSize(const QString &fileName) const
{
    const QString path = bookPath(fileName);
    knowledgeFolderWork(path);
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Only the presence of the vector file is tested. Its content may still be refused when it is
// read.
bool StorageService::isVectorized(const QString &fileName) const
{
    const QString path = vectorPath(fileName);
    knowledgeFolderWork(path);
    return QFileInfo::exists(path);
}

void StorageService::saveVectorizedContent(const QString &fileName, const Record &chunks)
{
    // Doubles are written in their shortest exact form, so embeddings keep full precision.
    cf::writeAtomically(vectorPath(fileName), json::dumpUtf8(chunks));
}

QCoro::Task<void> KnowledgeVectorFiles::save(QString fileName, Record chunks)
{
    const QString path = vectorPath(fileName);
    // Tens of megabytes of numbers for a large book: written out, saved and freed on a worker
    // (freeing millions of values is itself work the UI thread should not do).
    auto list = std::make_shared<Record>(std::move(chunks));
    // The pointer is moved into the job, so the coroutine keeps no share of the list while it
    // waits.
    auto writing = worker::run([path, list = std::move(list)] {
        // The text is complete before the values are dropped, and they are dropped before the
        // write, so both need not stay in memory during it.
        const QByteArray text = json::dumpUtf8(*list);
        *list = Record();
        cf::writeAtomically(path, text);
    });
    co_await std::move(writing);
}

QString StorageService::vectorizedContentError(const QString &cause)
{
    return vectorReadError(cause);
}

QString StorageService::vectorizedContentPath(const QString &fileName) const
{
    QString path;
    // A refused name is thrown again with the vector-read prefix, so callers see one style of
    // message for a bad name and a missing file.
    try {
        path = vectorPath(fileName);
    } catch (const VantiError &e) {
        throw VantiError(vectorReadError(e.message()));
    }
    if (!QFileInfo::exists(path))
        throw VantiError(vectorReadError(T::pick("向量化文件不存在", "Vector file not found")));
    return path;
}

Record StorageService::readVectorizedContent(const QString &fileName) const
{
    return readChunksAt(vectorizedContentPath(fileName));
}

// Removes only the vectors. The book and its meta entry stay, and isVectorized then answers false.
void KnowledgeVectorFiles::remove(const QString &fileName)
{
    const QString path = vectorPath(fileName);
    knowledgeFolderWork(path);
    cf::removeIfExists(path);
}

QCoro::Task<Record> KnowledgeVectorFiles::read(QString fileName)
{
    // Whether the file is there is asked on the worker too.
    auto reading = worker::run(
        [fileName] { return readChunksAt(StorageService().vectorizedContentPath(fileName)); });
    co_return co_await std::move(reading);
}

// Moves only the vectors, for instance "a.txt.vector.json" to "b.txt.vector.json"; the book file
// and its meta are not touched. A book without vectors is no error.
void StorageService::renameVectorizedFile(const QString &oldFileName, const QString &newFileName)
{
    const QString from = vectorPath(oldFileName);
    const QString to = vectorPath(newFileName);
    knowledgeFolderWork(from);
    if (!QFileInfo::exists(from) || from == to)
        return;
    // rename(2) replaces the target in one step, so no half-moved vector file can be seen.
    std::error_code ec;
    // The overload with an error code does not throw for a failed rename, which lets the failure
    // be reported as a VantiError like the others.
    std::filesystem::rename(std::filesystem::path(toStd(from)), std::filesystem::path(toStd(to)),
                            ec);
    if (ec)
        throw VantiError(T::pick("移动向量文件失败: ", "Moving the vector file failed: ") +
                         toQ(ec.message()));
}

// An unreadable preference throws instead of passing for an empty selection. Otherwise
// toggleKnowledgeBookSelection would save a list with just one book over it.
QStringList StorageService::getSelectedKnowledgeBooks() const
{
    const auto read = JsonPreference::read(prefs(), kSelected, Shape::List);
    if (!read.readable())
        throw VantiError(
            T::pick("无法读取已选知识库: ", "Cannot read the selected knowledge books: ") +
            read.error);
    QStringList out;
    if (read.value)
        for (const auto &item : *read.value)
            out << json::toText(item);
    return out;
}

void StorageService::saveSelectedKnowledgeBooks(const QStringList &fileNames)
{
    writtenLater(
        JsonPreference::writeLater(prefs(), kSelected, json::fromStringList(fileNames), Shape::List),
        kSelected);
}

// A book switched off and on again moves to the end: toggling "a" in [a, b] gives [b], and
// toggling it once more gives [b, a]. The returned list is the one handed to the save.
QStringList StorageService::toggleKnowledgeBookSelection(const QString &fileName)
{
    QStringList selected = getSelectedKnowledgeBooks();
    const qsizetype at = selected.indexOf(fileName);
    if (at >= 0)
        selected.removeAt(at);
    else
        selected.append(fileName);
    saveSelectedKnowledgeBooks(selected);
    return selected;
}

// All or nothing: [1, 0.5] gives {1.0, 0.5}, but [1, "0.5"] gives nullopt. An empty array gives an
// empty vector, which differs from nullopt.
std::optional<std::vector<double>> StorageService::embeddingValues(const Record &chunk)
{
    if (!chunk.is_object())
        return std::nullopt;
    const auto it = chunk.find("embeddings");
    if (it == chunk.end() || !it->is_array())
        return std::nullopt;
    std::vector<double> values;
    values.reserve(it->size());
    for (const auto &v : *it) {
        // Integers, unsigned and floating numbers alike: a "1" in a vector is still a number.
        if (!v.is_number())
            return std::nullopt;
        values.push_back(v.get<double>());
    }
    return values;
}

} // namespace vanti
