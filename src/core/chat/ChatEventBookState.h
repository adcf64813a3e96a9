#pragma once

#include "core/platform/Json.h"
#include "core/platform/LifetimeToken.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class RecordUpdateQueue;
class StorageService;

// The working state of a chat's event book page without its widgets: the library read once,
// the chat's event data being edited, the selected book's events, and the operations of the
// page. Each change stores "eventData" as a key change through the chat's record queue, so the
// saves are stored one at a time in the order started, the last started is what remains, and
// keys stored meanwhile (by the chat's own event checks, too) survive.
class ChatEventBookState
{
public:
    // `queue` null: the open chat's queue when the chat is open, else one of its own that
    // reads the stored record before each change.
    explicit ChatEventBookState(Record chatRecord, std::shared_ptr<RecordUpdateQueue> queue = {},
                                std::shared_ptr<StorageService> storage = {});

    // Reads the library on a worker and loads the event data from the record.
    QCoro::Task<void> open();
    bool loading() const { return m_loading; }
    const QList<Record> &books() const { return m_books; }
    const Record &eventData() const { return m_data; }
    std::optional<QString> selectedBookId() const;
    bool enabled() const;
    bool autoDetect() const;
    // The selected book's events (absent = none).
    const QList<Record> &events() const { return m_events; }
    // The selected book in the library, or null.
    const Record *selectedBook() const;
    // "meta" "name" of the selected book, else the unnamed book's name.
    QString selectedBookName() const;
    std::shared_ptr<RecordUpdateQueue> queue() const { return m_queue; }

    // The three flags of an event of the selected book.
    bool flag(const QString &eventId, const char *flag) const;
    // "Locked | Pending | Pending" and its kin.
    QString subtitle(const QString &eventId) const;

    // What a save did: the toast to show (a warning when refused).
    struct Saved
    {
        bool refused = false;
        QString text;
    };
    // Each changes the event data at once and completes when its save was stored or refused.
    QCoro::Task<Saved> setEnabled(bool on);
    QCoro::Task<Saved> setAutoDetect(bool on);
    // Nothing when the book is the one already selected (no save).
    QCoro::Task<std::optional<Saved>> selectBook(QString bookId);
    QCoro::Task<Saved> setFlag(QString eventId, QString flag, bool value);

    // The reset's refusal ("未选择事件书", "找不到选中的事件书") or nothing, checked before the
    // dialog's work; resetBook() then empties the progress and starts its save.
    QString resetRefusal() const;
    QCoro::Task<Saved> resetBook();

private:
    void loadEvents();
    QCoro::Task<Saved> save();

    Record m_record;
    std::shared_ptr<RecordUpdateQueue> m_queue;
    std::shared_ptr<StorageService> m_storage;
    QList<Record> m_books;
    Record m_data = Record::object();
    QList<Record> m_events;
    bool m_loading = true;
    // Last member: ended first when the state goes (the page closed while a save waits).
    LifetimeToken m_lifetime;
};

} // namespace vanti
