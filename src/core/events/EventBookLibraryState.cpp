/*
 * Keeps a snapshot of the listed book files and turns forms, imported files and deletions into
 * store calls on a worker. A form or an import becomes a complete book record, goes through one
 * shared write step, and the store's result is handed back. The snapshot changes only when the
 * list is loaded again, so an add, edit, import or delete shows up after the next load. Search and
 * deletion work from the snapshot, the latter to find the file a book came from.
 */
#include "core/events/EventBookLibraryState.h"

#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Ids.h"
#include "core/platform/ImportedJson.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"

namespace vanti {

EventBookLibraryState::EventBookLibraryState(std::shared_ptr<StorageService> storage)
    : m_storage(storage ? std::move(storage) : std::make_shared<StorageService>())
{
}

QCoro::Task<void> EventBookLibraryState::_loadEventBooks()
{
    m_loading = true;
    auto reading = worker::run([] { return EventBookFiles::list(); });
    // Replaces the whole list, so pointers handed out earlier by bookWithId are no longer valid
    // afterwards.
    m_books = co_await std::move(reading);
    m_loading = false;
}

const Record *EventBookLibraryState::bookWithId(const QString &id) const
{
    // With duplicate ids the first listed book wins, and deleteBook picks the same one.
    for (const ListedEventBook &listed : m_books) {
        if (bookId(listed.book) == id)
            return &listed.book;
    }
    return nullptr;
}

QString EventBookLibraryState::bookId(const Record &book)
{
    return EventRecord::textId(book);
}

QString EventBookLibraryState::metaText(const Record &book, const char *key)
{
    // Each test guards the next: "meta" is looked up only in a map, and its type is read only once
    // it is known to exist.
    if (!book.is_object() || !book.contains("meta") || !book["meta"].is_object())
        return {};
    return EventRecord::text(book["meta"], key);
}

QString EventBookLibraryState::bookName(const Record &book)
{
    // A null name counts as missing and gets the placeholder, while an empty name stays empty.
    if (book.is_object() && book.contains("meta") && book["meta"].is_object() &&
        book["meta"].contains("name") && !book["meta"]["name"].is_null())
        return metaText(book, "name");
    return T::pick("未命名事件书", "Unnamed Event Book");
}

QList<Record> EventBookLibraryState::_getFilteredEventBooks() const
{
    const QString query = m_query.trimmed().toLower();
    QList<Record> shown;
    for (const ListedEventBook &listed : m_books) {
        const Record &book = listed.book;
        // The search uses the stored name and not bookName, so a book without a name is not found
        // by the placeholder shown for it.
        if (query.isEmpty() || metaText(book, "name").toLower().contains(query) ||
            metaText(book, "author").toLower().contains(query) ||
            metaText(book, "desp").toLower().contains(query))
            shown.append(book);
    }
    return shown;
}

void EventBookLibraryState::_toggleExpand(const QString &id)
{
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
}

void EventBookLibraryState::_toggleMultiSelectMode()
{
    m_multiSelect = !m_multiSelect;
    // Entering and leaving the mode both start from an empty selection.
    m_selected.clear();
}

void EventBookLibraryState::_toggleEventBookSelection(const QString &id)
{
    // A list and not a set, because the deletion follows the order in which the ids were added.
    if (!m_selected.removeOne(id))
        m_selected.append(id);
}

QString EventBookLibraryState::checkForm(const Form &form)
{
    if (form.name.isEmpty())
        return T::pick("事件书名称不能为空", "Event book name cannot be empty");
    const QString link = form.authorLink.toLower();
    // An empty link is allowed; the prefixes are checked only when something was entered.
    if (!form.authorLink.isEmpty() && !link.startsWith(QLatin1String("http://")) &&
        !link.startsWith(QLatin1String("https://")) && !link.startsWith(QLatin1String("mailto:")))
        return T::pick("作者链接必须以http://、https://或mailto:开头",
                       "Author link must start with http://, https:// or mailto:");
    return {};
}

namespace {

Record metaOf(const EventBookLibraryState::Form &form)
{
    return Record{{"name", toStd(form.name)},
                  {"author", toStd(form.author)},
                  {"author_link", toStd(form.authorLink)},
                  {"desp", toStd(form.desp)}};
}

} // namespace

QCoro::Task<EventBookStoreResult> EventBookLibraryState::write(Record book, bool isNew)
{
    const std::shared_ptr<StorageService> storage = m_storage;
    // The lambda owns a copy of the book and shares the storage service, so neither depends on
    // this object while the worker runs. It is mutable because the store call works on that copy.
    auto writing = worker::run([storage, book, isNew]() mutable {
        return isNew ? storage->saveEventBook(book) : storage->updateEventBook(book);
    });
    co_return co_await std::move(writing);
}

QCoro::Task<EventBookStoreResult> EventBookLibraryState::addBook(Form form)
{
    Record book{{"id", toStd(newUuid())}, {"meta", metaOf(form)}, {"events", Record::array()}};
    auto writing = write(std::move(book), true);
    co_return co_await std::move(writing);
}

QCoro::Task<EventBookStoreResult> EventBookLibraryState::editBook(Record book, Form form)
{
    // The events are taken from the record passed in, not from the current file, so a stale record
    // writes back its older events. Missing or null events become an empty list.
    Record events = book.is_object() && book.contains("events") && !book["events"].is_null()
                        ? book["events"]
                        : Record::array();
    // The record is rebuilt from three members only: further top-level members of the old book are
    // not carried over, and "meta" is replaced as a whole by the form's four values.
    Record changed{{"id", book.is_object() && book.contains("id") ? book["id"] : Record()},
                   {"meta", metaOf(form)},
                   {"events", std::move(events)}};
    auto writing = write(std::move(changed), false);
    co_return co_await std::move(writing);
}

QCoro::Task<EventBookStoreResult> EventBookLibraryState::deleteBook(QString id)
{
    // A file may be named differently from the id inside it, so the listed file name is preferred.
    // Only a book absent from the snapshot, or listed without a file name, is deleted by its id.
    QString fileName;
    for (const ListedEventBook &listed : m_books) {
        if (bookId(listed.book) == id) {
            fileName = listed.fileName;
            break;
        }
    }
    const std::shared_ptr<StorageService> storage = m_storage;
    auto removing = worker::run([storage, fileName, id] {
        return fileName.isEmpty() ? storage->deleteEventBook(id)
                                  : EventBookFiles::removeFile(fileName);
    });
    co_return co_await std::move(removing);
}

QCoro::Task<EventBookStoreResult> EventBookLibraryState::_deleteSelectedEventBooks()
{
    // A copy, because the selection may be toggled while a removal is awaited, which would upset a
    // loop over the member.
    const QStringList ids = m_selected;
    // Starts as done, so an empty selection answers success. With three ticked books and a failure
    // on the second, the first is gone, the third is untouched and the second's reason is
    // returned.
    EventBookStoreResult result{true, {}};
    for (const QString &id : ids) {
        auto removing = deleteBook(id);
        result = co_await std::move(removing);
        if (!result.done)
            break;
    }
    // The selection is dropped after a failure too, so the remaining books have to be ticked
    // again.
    m_selected.clear();
    m_multiSelect = false;
    co_return result;
}

QCoro::Task<EventBookStoreResult> EventBookLibraryState::_clearEventBooks()
{
    const std::shared_ptr<StorageService> storage = m_storage;
    auto clearing = worker::run([storage] { return storage->clearEventBooks(); });
    co_return co_await std::move(clearing);
}

EventBookLibraryState::ImportSource EventBookLibraryState::readImport(const QByteArray &text)
{
    ImportSource source;
    Record file = json::parseImported(text, EventRecord::notAnEventBookText());
    const auto events = file.is_object() ? file.find("events") : file.end();
    // The map test stands before the others so that `events` is dereferenced only when it points
    // to a real member.
    if (!file.is_object() || events == file.end() ||
        !(events->is_null() || events->is_array())) {
        source.warning = T::pick("无效的事件书格式", "Invalid event book format");
        return source;
    }
    // Null events count as 0. An empty book is accepted here, unlike in the editor's merge, where
    // a file without events only gives a warning.
    source.eventCount = events->is_array() ? qsizetype(events->size()) : 0;
    const auto meta = file.find("meta");
    if (meta != file.end() && meta->is_object() && meta->contains("name") &&
        !(*meta)["name"].is_null())
        source.name = json::toText((*meta)["name"]);
    else if (file.contains("name") && !file["name"].is_null())
        source.name = json::toText(file["name"]);
    else
        source.name = QStringLiteral("未知");
    // Moved last, since `events` and `meta` point into `file` until here.
    source.book = std::move(file);
    return source;
}

QCoro::Task<EventBookStoreResult> EventBookLibraryState::importAsNew(Record book)
{
    // Any id in the file is overwritten, so importing the same file twice gives two separate books
    // instead of replacing the first.
    book["id"] = toStd(newUuid());
    if (book.contains("events") && book["events"].is_null())
        book["events"] = Record::array();
    // With isNew false this goes through updateEventBook, although the id is new; only addBook
    // uses saveEventBook.
    auto writing = write(std::move(book), false);
    co_return co_await std::move(writing);
}

QString EventBookLibraryState::launchTarget(const QString &link)
{
    if (link.startsWith(QLatin1String("mailto:")) || link.startsWith(QLatin1String("http://")) ||
        link.startsWith(QLatin1String("https://")))
        return link;
    return QStringLiteral("https://") + link;
}

} // namespace vanti
