/*
 * Keeps the page's view of the knowledge folder and runs the operations that change it. File work
 * goes to workers, the coroutines then resume to update the members, and booksChanged tells the
 * page to read the getters again. Operations that change book files end in loadBooks, which
 * rebuilds the list, the vectorised names and the groups from one listing. The active config is
 * read in init and nowhere else, so init has to come before vectorize. Typed texts pass through a
 * temporary file so that they enter the library by the same addBook as a picked file.
 */
#include "core/memory/KnowledgeLibraryState.h"

#include "core/memory/KnowledgeLibraryRules.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/KnowledgeVectorFiles.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

namespace vanti {

namespace rules = KnowledgeLibraryRules;

namespace {

// Appended to the whole book name, extension included, so the vectors of "a.txt" are in
// "a.txt.vector.json".
const QString kVectorSuffix = QStringLiteral(".vector.json");

// Both values come from a single reading of the text, so the mode reported to the user is the one
// that fits these chunks.
struct ChunkedBook
{
    QStringList chunks;
    bool marker = false;
};

// The library folder as one worker reads it: every file name (books and vector files).
QStringList listKnowledgeFolder()
{
    // A StorageService of the worker's own, so that m_storage is not used from two threads.
    return StorageService().getKnowledgeBooks();
}

// What the edit dialog needs from the disk besides the text.
struct KnowledgeEditFiles
{
    QString content;
    bool vectorized = false;
    QStringList names;
};

// A typed text as a file of the book's name in a fresh temporary folder, for
// StorageService::addKnowledgeBook, which copies it into the library atomically.
class TypedBookFile
{
public:
    QCoro::Task<void> write(QString fileName, QString content)
    {
        // The folder is created in the member's initialiser, which cannot report a failure, so it
        // is checked here before the first use.
        if (!m_folder.isValid())
            throw VantiError(T::pick("创建临时文件夹失败: ", "Creating a temporary folder failed: ") +
                             m_folder.errorString());
        m_path = m_folder.filePath(fileName);
        // The text is converted to UTF-8 before the worker starts, and the lambda owns its path
        // and bytes, so it refers to nothing in this object.
        auto writing = worker::run([path = m_path, bytes = content.toUtf8()] {
            QFile file(path);
            // A short write counts as a failure, and flush() is part of the test because write()
            // may only have filled QFile's buffer; without it a full disk could go unnoticed and a
            // cut text be copied into the library.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.flush())
                throw VantiError(
                    T::pick("写入临时文件失败: ", "Writing the temporary file failed: ") +
                    file.errorString());
        });
        co_await std::move(writing);
    }
    const QString &path() const { return m_path; }

private:
    // QTemporaryDir replaces the X's with random characters and deletes the folder with its
    // contents when it is destroyed, so this object has to live until the library has copied the
    // file.
    QTemporaryDir m_folder{AppPaths::temporaryDir() + QStringLiteral("/knowledge-XXXXXX")};
    QString m_path;
};

} // namespace

KnowledgeLibraryState::KnowledgeLibraryState(QObject *parent)
    : QObject(parent), m_storage(std::make_unique<StorageService>())
{
}

// Defined here because the header only forward-declares StorageService, and unique_ptr needs the
// complete type to delete it.
KnowledgeLibraryState::~KnowledgeLibraryState() = default;

QString KnowledgeLibraryState::allLabel()
{
    return GroupChoice::allLabel();
}

QCoro::Task<void> KnowledgeLibraryState::init()
{
    m_activeConfig = m_storage->getActiveApiConfig();
    // Only whether a service can be built is kept; vectorize builds its own from the same config.
    m_embeddingReady = VectorizationService::fromApiConfig(m_activeConfig).has_value();
    m_globalSelection = m_storage->getSelectedKnowledgeBooks();
    auto loading = loadBooks();
    co_await std::move(loading);
}

QCoro::Task<void> KnowledgeLibraryState::loadBooks()
{
    // One listing of the folder, on a worker, gives the books and, by their vector files, which
    // are vectorised; the meta comes from the preferences.
    auto listing = worker::run(&listKnowledgeFolder);
    const QStringList files = co_await std::move(listing);
    const QList<Record> listed = KnowledgeBookFiles::withMeta(*m_storage, files);
    // Nothing is changed until the listing has arrived, so a listing that throws leaves the
    // earlier list in place. From here to the signal the coroutine does not suspend, so the page
    // cannot see a half-built state.
    m_vectorized.clear();
    // Taken from the full listing, before booksOf drops the vector files, because the suffix
    // lookup below has to find them.
    QSet<QString> names;
    for (const Record &entry : listed)
        names.insert(json::getString(entry, "fileName"));
    m_books = rules::booksOf(listed);
    for (const Record &book : std::as_const(m_books)) {
        const QString name = json::getString(book, "fileName");
        if (names.contains(name + kVectorSuffix))
            m_vectorized.insert(name);
    }
    // groupSet puts the "All" label first and mid(1) takes it off again, so only real groups are
    // stored and groups() can add the label in the language of the moment.
    m_groupNames = rules::groupSet(m_books, allLabel()).mid(1);
    m_choice.keepWithin(m_groupNames);
    Q_EMIT booksChanged();
}

QCoro::Task<qint64> KnowledgeLibraryState::bookSize(QString fileName) const
{
    auto measuring = worker::run([fileName] { return StorageService().getFileSize(fileName); });
    co_return co_await std::move(measuring);
}

QStringList KnowledgeLibraryState::groups() const
{
    return GroupChoice::withAllLabel(m_groupNames);
}

QString KnowledgeLibraryState::selectedGroup() const
{
    return m_choice.label();
}

void KnowledgeLibraryState::selectGroup(const QString &group)
{
    m_choice.select(group);
    Q_EMIT booksChanged();
}

QList<Record> KnowledgeLibraryState::filteredBooks() const
{
    return rules::filtered(m_books, selectedGroup(), allLabel());
}

void KnowledgeLibraryState::setSelectionMode(bool on)
{
    m_selectionMode = on;
    m_ticked.clear();
    Q_EMIT booksChanged();
}

void KnowledgeLibraryState::toggleTicked(const QString &fileName)
{
    // removeOne answers whether the name was there, so a name is either taken out or appended,
    // never listed twice.
    if (!m_ticked.removeOne(fileName))
        m_ticked.append(fileName);
    Q_EMIT booksChanged();
}

QCoro::Task<KnowledgeLibraryState::SelectionToggle>
KnowledgeLibraryState::toggleGlobalSelection(QString fileName)
{
    // Only adding needs the vector file; a selected book whose vectors are gone can still be
    // unselected.
    if (!m_globalSelection.contains(fileName)) {
        auto checking = worker::run([fileName] { return StorageService().isVectorized(fileName); });
        if (!co_await std::move(checking))
            co_return SelectionToggle::NeedsVectorizing;
    }
    // The list that storage answers with replaces the page's copy, and the result is read from it
    // instead of being assumed from the state before.
    m_globalSelection = m_storage->toggleKnowledgeBookSelection(fileName);
    Q_EMIT booksChanged();
    co_return m_globalSelection.contains(fileName) ? SelectionToggle::Selected
                                                   : SelectionToggle::Unselected;
}

QString KnowledgeLibraryState::selectionToast(const QString &fileName, bool selected)
{
    if (T::isChinese())
        return QStringLiteral("已") + (selected ? QStringLiteral("选中") : QStringLiteral("未选中")) +
               QStringLiteral(" ") + fileName + QStringLiteral("知识库");
    return QStringLiteral("The knowledge book ") + fileName + QStringLiteral(" has been ") +
           (selected ? QStringLiteral("selected") : QStringLiteral("unselected"));
}

QCoro::Task<KnowledgeLibraryState::VectorizeOutcome>
KnowledgeLibraryState::vectorize(QString fileName,
                                 std::function<void(qsizetype total, bool marker)> onChunked,
                                 VectorizationService::Progress onProgress)
{
    VectorizeOutcome outcome;
    // The steps up to the saved file are inside the try, so a failure comes back as outcome.error
    // with saved still false, even if total and marker are already set. The reload after it is
    // outside, and its exceptions reach the caller.
    try {
        const auto service = VectorizationService::fromApiConfig(m_activeConfig);
        if (!service)
            throw VantiError(T::pick("请先在API设置中配置Embedding模型",
                                     "Please configure embedding model in API settings"));
        auto reading = worker::run([fileName] {
            const QString text = StorageService().readKnowledgeBookContent(fileName);
            return ChunkedBook{VectorizationService::splitTextIntoChunks(text),
                               rules::usesMarker(text)};
        });
        const ChunkedBook book = co_await std::move(reading);
        outcome.total = book.chunks.size();
        outcome.marker = book.marker;
        if (onChunked)
            onChunked(outcome.total, outcome.marker);
        auto embedding = service->getEmbeddings(book.chunks, std::move(onProgress));
        QList<Embedding> vectors = co_await std::move(embedding);
        // Millions of values for a large book: the list is built off the UI thread.
        auto building = worker::run([chunks = book.chunks, vectors = std::move(vectors)] {
            return rules::vectorChunks(chunks, vectors);
        });
        Record list = co_await std::move(building);
        // vectorChunks throws when vectors are missing, so an incomplete run ends before this line
        // and cannot replace an earlier vector file.
        auto saving = KnowledgeVectorFiles::save(fileName, std::move(list));
        co_await std::move(saving);
        outcome.saved = true;
    } catch (const std::exception &e) {
        outcome.error = describeError(e);
        co_return outcome;
    }
    auto loading = loadBooks();
    co_await std::move(loading);
    co_return outcome;
}

QString KnowledgeLibraryState::completionToast(qsizetype total, bool marker)
{
    const QString method =
        marker ? T::pick("使用自定义分隔符(===[Vanti]===)分段，每段最大3000字符",
                         "Use custom separator (===[Vanti]===) for segmentation, each segment is up "
                         "to 3000 characters")
               : T::pick("按自然语言分段，每段约500字符",
                         "Use natural language segmentation, each segment is approximately 500 "
                         "characters");
    if (T::isChinese())
        return QStringLiteral("向量化完成，") + method + QStringLiteral("分段，共") +
               QString::number(total) + QStringLiteral("段");
    return QStringLiteral("Vectorizing completed, ") + method + QStringLiteral(" segmentation, total ") +
           QString::number(total) + QStringLiteral(" segments");
}

QCoro::Task<KnowledgeLibraryState::VectorPreview>
KnowledgeLibraryState::vectorPreview(QString fileName)
{
    auto reading = KnowledgeVectorFiles::read(fileName);
    // Shared so that handing the list to the worker copies a pointer and not the whole JSON.
    auto chunks = std::make_shared<const Record>(co_await std::move(reading));
    auto shaping = worker::run([chunks] {
        // The count covers the whole file while the text stops at ten entries: a file with 240
        // chunks gives 240 and a preview of the first ten.
        return VectorPreview{qsizetype(chunks->size()), rules::vectorPreview(*chunks)};
    });
    co_return co_await std::move(shaping);
}

QCoro::Task<void> KnowledgeLibraryState::addBook(QString path, QString group)
{
    // The one place the library copies a file in; the copy runs on a worker.
    auto adding = m_storage->addKnowledgeBook(path, group);
    co_await std::move(adding);
}

bool KnowledgeLibraryState::clashes(const QString &fileName, const QString &currentName) const
{
    // A book that keeps its own name does not clash with itself. For a new book currentName is
    // empty, so every listed name counts.
    if (fileName == currentName)
        return false;
    // Compares exactly, case included, and against the last load, not the disk.
    return std::any_of(m_books.cbegin(), m_books.cend(), [&](const Record &book) {
        return json::getString(book, "fileName") == fileName;
    });
}

QCoro::Task<void> KnowledgeLibraryState::addFromFile(QString path, QString group)
{
    auto adding = addBook(path, group.trimmed());
    co_await std::move(adding);
    auto loading = loadBooks();
    co_await std::move(loading);
}

QCoro::Task<QString> KnowledgeLibraryState::create(QString title, QString content, QString group)
{
    // The title "Notes" becomes "Notes.txt" and "Notes.md" stays; the name is returned at the end
    // because it can differ from what was typed.
    const QString fileName = rules::fileNameForTitle(title);
    // Lives in the coroutine frame to the end of the function, so the temporary file is still
    // there while addBook copies it.
    TypedBookFile file;
    auto writing = file.write(fileName, content);
    co_await std::move(writing);
    auto adding = addBook(file.path(), group);
    co_await std::move(adding);
    auto loading = loadBooks();
    co_await std::move(loading);
    co_return fileName;
}

QCoro::Task<KnowledgeLibraryState::EditSource> KnowledgeLibraryState::editSource(QString fileName)
{
    auto reading = worker::run([fileName] {
        const StorageService storage;
        return KnowledgeEditFiles{storage.readKnowledgeBookContent(fileName),
                                  storage.isVectorized(fileName), storage.getKnowledgeBooks()};
    });
    KnowledgeEditFiles files = co_await std::move(reading);
    EditSource source;
    source.content = std::move(files.content);
    source.vectorized = files.vectorized;
    // The group comes from the preferences, not the file, so it is looked up after the worker is
    // done; a name that is no longer listed leaves it empty.
    for (const Record &book : KnowledgeBookFiles::withMeta(*m_storage, files.names))
        if (json::getString(book, "fileName") == fileName)
            source.group = json::getString(book, "group");
    co_return source;
}

QCoro::Task<KnowledgeLibraryState::EditOutcome>
KnowledgeLibraryState::saveEdit(QString currentName, QString title, QString content, QString group)
{
    // The book is read again now, so the comparison below is with what is stored at this moment
    // and not with what the dialog was opened with.
    auto loadingSource = editSource(currentName);
    const EditSource before = co_await std::move(loadingSource);
    EditOutcome outcome;
    outcome.fileName = rules::fileNameForTitle(title);
    const bool renamed = outcome.fileName != currentName;
    // Content can come together with a new name, which is why renamed is kept apart from the kind
    // and tested again below. The title "plan" for the book "plan.txt" gives the same file name
    // and is no rename.
    outcome.kind = rules::editCase(content != before.content, renamed, group != before.group);
    using E = rules::EditCase;
    switch (outcome.kind) {
    case E::Nothing:
        co_return outcome;
    case E::GroupOnly:
        // Only the meta entry changes; the text and its vectors stay untouched.
        m_storage->updateKnowledgeBookMeta(currentName, group);
        break;
    case E::Rename:
    case E::Content: {
        // The text under its final name first: until it is whole there, the old book is as it
        // was.
        TypedBookFile file;
        auto writing = file.write(outcome.fileName, content);
        co_await std::move(writing);
        auto adding = addBook(file.path(), group);
        co_await std::move(adding);
        // The old name's files go on a worker; its meta entry here, with the preferences.
        auto removing = worker::run([kind = outcome.kind, renamed, vectorized = before.vectorized,
                                     currentName, newName = outcome.fileName] {
            // The text is the same under the new name, so its vectors still fit and are moved over
            // before the old name's files are removed.
            if (kind == E::Rename) {
                if (vectorized)
                    StorageService().renameVectorizedFile(currentName, newName);
                KnowledgeBookFiles::removeFiles(currentName, true);
            } else if (renamed) {
                KnowledgeBookFiles::removeFiles(currentName);
            } else {
                // The same name with a new text: its vectors no longer match it.
                KnowledgeVectorFiles::remove(currentName);
            }
        });
        co_await std::move(removing);
        // With an unchanged name the entry belongs to the book just saved and has to stay.
        if (renamed)
            KnowledgeBookFiles::removeMeta(*m_storage, currentName);
        outcome.offerVectorizing = outcome.kind == E::Content && before.vectorized;
        break;
    }
    }
    auto loading = loadBooks();
    co_await std::move(loading);
    co_return outcome;
}

QList<Record> KnowledgeLibraryState::rolesUsing(const QStringList &fileNames) const
{
    QList<Record> out;
    for (const Record &role : m_storage->getRoleConfigs()) {
        // Whole names are compared after the split: "a.txt, b.md" names two books and does not
        // match a search for "b".
        const QStringList books =
            rules::enabledBooks(json::getString(role, "enabled_knowledge_books"));
        if (std::any_of(books.cbegin(), books.cend(),
                        [&](const QString &name) { return fileNames.contains(name); }))
            out.append(role);
    }
    return out;
}

QCoro::Task<bool> KnowledgeLibraryState::removeBooksFromRoles(QStringList fileNames)
{
    // Read again at this moment and written back in the same step, so a role saved since the
    // question keeps what it got.
    QList<Record> roles = m_storage->getRoleConfigs();
    bool changed = false;
    for (Record &role : roles) {
        // A role that names none of the books gives no value and keeps its text exactly. "a.txt,
        // b.txt" without "a.txt" becomes "b.txt"; when the last name goes, the value is an empty
        // string, which still counts as a change because the optional is tested, not its text.
        if (const auto value = rules::withoutBooks(
                json::getString(role, "enabled_knowledge_books"), fileNames)) {
            role["enabled_knowledge_books"] = toStd(*value);
            changed = true;
        }
    }
    if (!changed)
        co_return false;
    // Stored before any book file goes, so that no role is left naming a deleted book.
    const bool stored = co_await m_storage->saveRoleConfigs(roles);
    // A refused save becomes an exception, so a caller that deletes the books next does not get
    // that far.
    if (!stored)
        throw VantiError(T::pick("保存角色失败", "The roles could not be saved"));
    co_return true;
}

// Does not touch the roles; removeBooksFromRoles has to be awaited first when roles name these
// books.
QCoro::Task<void> KnowledgeLibraryState::deleteBooks(QStringList fileNames)
{
    // The files on a worker, one after the other as before; a failure leaves the meta entries
    // of the books not yet removed.
    for (const QString &name : std::as_const(fileNames)) {
        auto removing = worker::run([name] { KnowledgeBookFiles::removeFiles(name); });
        co_await std::move(removing);
        KnowledgeBookFiles::removeMeta(*m_storage, name);
    }
    // Reached only when every deletion went through; after a throw the ticks are still set.
    m_ticked.clear();
    auto loading = loadBooks();
    co_await std::move(loading);
}

} // namespace vanti
