#pragma once

#include "core/platform/Json.h"
#include "core/storage/EventBookFiles.h"
#include "core/storage/StorageService.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace vanti {

// The working state of the event book library without its widgets: the books as the store
// lists them (each with the file it came from), the search, expansion and multi-select
// selection by book id, the add and edit forms' checks, the import as a new book and the
// deletions. Every store call runs on a worker and is awaited; a failed write or removal is
// answered with its reason.
class EventBookLibraryState
{
public:
    explicit EventBookLibraryState(std::shared_ptr<StorageService> storage = {});

    QCoro::Task<void> _loadEventBooks();
    bool loading() const { return m_loading; }
    const QList<ListedEventBook> &books() const { return m_books; }
    // The listed book with that id, or null.
    const Record *bookWithId(const QString &id) const;

    // A book's id, and its meta values in their text form (missing = empty; the name falls
    // back to the unnamed book's name).
    static QString bookId(const Record &book);
    static QString metaText(const Record &book, const char *key);
    static QString bookName(const Record &book);

    // All books with an empty query; otherwise those whose name, author or description
    // contains the trimmed query, ignoring case. In the store's order.
    QList<Record> _getFilteredEventBooks() const;
    void setQuery(const QString &query) { m_query = query; }
    QString query() const { return m_query; }

    void _toggleExpand(const QString &id);
    bool isExpanded(const QString &id) const { return m_expanded.contains(id); }
    void _toggleMultiSelectMode();
    bool multiSelectMode() const { return m_multiSelect; }
    void _toggleEventBookSelection(const QString &id);
    QStringList selectedIds() const { return m_selected; }
    // Multi-select and clear-all are offered only for more than one book.
    bool offersBulkActions() const { return m_books.size() > 1; }

    // The form's fields.
    struct Form
    {
        QString name;
        QString author;
        QString authorLink;
        QString desp;
    };
    // The warning that keeps the form open, or an empty text: the name must not be empty (not
    // trimmed), and a link must start with http://, https:// or mailto: (case-blind).
    static QString checkForm(const Form &form);
    // A new book with a new id, or the book with that id (its events kept) with the form's meta.
    QCoro::Task<EventBookStoreResult> addBook(Form form);
    QCoro::Task<EventBookStoreResult> editBook(Record book, Form form);

    // Removes the file the book was listed from, however it is named.
    QCoro::Task<EventBookStoreResult> deleteBook(QString id);
    // The ticked books in ticking order; stops at the first failure. Leaves multi-select mode.
    QCoro::Task<EventBookStoreResult> _deleteSelectedEventBooks();
    QCoro::Task<EventBookStoreResult> _clearEventBooks();

    // A file offered as a new book, as read: a warning, or the name to announce, the event
    // count and the object itself.
    struct ImportSource
    {
        QString warning;
        QString name;
        qsizetype eventCount = 0;
        Record book;
    };
    static ImportSource readImport(const QByteArray &text);
    // Stores a copy of the object under a new id (the store completes its meta).
    QCoro::Task<EventBookStoreResult> importAsNew(Record book);

    // The address an author link opens: "mailto:", "http://" and "https://" (exactly so) as
    // they are, anything else with "https://" in front.
    static QString launchTarget(const QString &link);

private:
    QCoro::Task<EventBookStoreResult> write(Record book, bool isNew);

    std::shared_ptr<StorageService> m_storage;
    QList<ListedEventBook> m_books;
    bool m_loading = true;
    QString m_query;
    QSet<QString> m_expanded;
    bool m_multiSelect = false;
    QStringList m_selected;
};

} // namespace vanti
