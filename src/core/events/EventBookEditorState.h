#pragma once

#include "core/platform/Json.h"
#include "core/storage/StorageService.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

// The working state of the event book editor without its widgets: the book being edited, its
// event list, the search, expansion and multi-select selection (both by event id), and the
// operations that change the book. Every change is written at once through the event book
// store (on a worker) and the book is read back; a failed write is answered with its reason and
// the book read back as stored.
class EventBookEditorState
{
public:
    explicit EventBookEditorState(QString bookId, std::shared_ptr<StorageService> storage = {});

    // Reads the library and takes the book with the id; an unknown id gives a new, unnamed
    // book that the first save writes.
    QCoro::Task<void> _loadEventBook();
    // Puts the event list into the book, writes it and reads it back.
    QCoro::Task<EventBookStoreResult> _saveEventBook();

    const Record &book() const { return m_book; }
    // The working list; the event dialog appends to it or replaces an event in place, then
    // saves.
    QList<Record> &events() { return m_events; }
    const QList<Record> &events() const { return m_events; }
    bool loading() const { return m_loading; }
    // "meta" "name", else the unnamed book's name in the interface language.
    QString bookName() const;

    // The events shown: with an empty query the working list itself, sorted by number (so a
    // later save writes that order); otherwise the events whose title or description contains
    // the trimmed query, ignoring case, sorted by number (the working list untouched).
    QList<Record> _getFilteredEvents();
    void setQuery(const QString &query) { m_query = query; }
    QString query() const { return m_query; }

    void _toggleExpand(const QString &eventId);
    bool isExpanded(const QString &eventId) const { return m_expanded.contains(eventId); }
    void _toggleMultiSelectMode();
    bool multiSelectMode() const { return m_multiSelect; }
    void _toggleEventSelection(const QString &eventId);
    // In the order of ticking.
    QStringList selectedIds() const { return m_selected; }
    // "Multi Select Mode" and "Clear Events" are offered only for more than one event.
    bool offersBulkActions() const { return m_events.size() > 1; }

    QCoro::Task<EventBookStoreResult> _deleteEvent(QString eventId);
    // Deletes the ticked events, then leaves multi-select mode with nothing ticked.
    QCoro::Task<EventBookStoreResult> _deleteSelectedEvents();
    QCoro::Task<EventBookStoreResult> _clearEvents();

    // A file offered for merging, as read: either a warning for the user, or the source's name
    // and its events.
    struct MergeSource
    {
        QString warning; // non-empty: nothing to merge, say this
        QString name;    // "meta" "name", else the top-level "name", else "未知"
        QList<Record> events;
    };
    static MergeSource readMergeSource(const QByteArray &text);
    // The events of the source to add: those whose id the book does not have yet, in file
    // order, each with the completion defaults. An event without a text id gets a new one; an
    // id the book or an earlier event of the file already has counts as present.
    QList<Record> newEventsOf(const QList<Record> &sourceEvents) const;
    // Appends the events and saves.
    QCoro::Task<EventBookStoreResult> mergeEvents(QList<Record> newEvents);

    // The export text: the completion defaults filled into the working list (in memory), then
    // the book as compact JSON in its stored key and event order.
    QString exportText();
    // sanitizeFileName(name + "_" + ms + ".json").
    QString exportFileName(qint64 ms) const;

private:
    QString m_bookId;
    std::shared_ptr<StorageService> m_storage;
    Record m_book = Record::object();
    QList<Record> m_events;
    bool m_loading = true;
    QString m_query;
    QSet<QString> m_expanded;
    bool m_multiSelect = false;
    QStringList m_selected;
};

} // namespace vanti
