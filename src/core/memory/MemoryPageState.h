#pragma once

#include "core/memory/MemoryItem.h"
#include "core/memory/MemoryService.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace vanti {

// What the memory page of one chat shows and does, without widgets: the memories as last read,
// the mode (normal, multi-select or reorder, never two at once), the selection and the unfolded
// rows (both by content, so that memories sharing a content go together), the search filter,
// and the changes, each handed to the MemoryService and followed by a new read (a reorder
// excepted: the page already shows the new order).
class MemoryPageState
{
public:
    enum class Mode { Normal, MultiSelect, Reorder };

    MemoryPageState(QString chatId, std::shared_ptr<MemoryService> service);

    const QString &chatId() const { return m_chatId; }
    const std::shared_ptr<MemoryService> &service() const { return m_service; }

    // ---- The memories ----

    QCoro::Task<void> load();
    bool hasLoaded() const { return m_loaded; }
    const QList<MemoryItem> &memories() const { return m_memories; }
    // The chat's file exists but could not be read: the list is empty, and a change must first
    // set the file aside (the store never writes over it).
    bool isUnreadable() const { return m_unreadable; }
    // The rows shown: every memory in reorder mode, else those whose lower-cased content holds
    // the trimmed, lower-cased search text (all of them for an empty one), in list order.
    QList<MemoryItem> visibleMemories() const;
    // Batch select, reorder and clear all are offered from two memories on.
    bool offersBatchActions() const { return m_memories.size() >= 2; }

    // ---- Modes ----

    Mode mode() const { return m_mode; }
    // Flips multi-select mode, empties the selection, ends reorder mode.
    void toggleMultiSelectMode();
    // Flips reorder mode; ends multi-select mode (and empties the selection).
    void toggleReorderMode();
    // The close button of a mode: leaves multi-select mode when it is on, else reorder mode.
    void closeMode();

    // ---- Search, selection, unfolding ----

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text) { m_searchText = text; }
    bool isSelected(const QString &content) const { return m_selected.contains(content); }
    int selectedCount() const { return int(m_selected.size()); }
    void toggleSelection(const QString &content);
    // The selection becomes the contents of the visible rows.
    void selectAll();
    void deselectAll() { m_selected.clear(); }
    bool isExpanded(const QString &content) const { return m_expanded.contains(content); }
    void toggleExpand(const QString &content);

    // ---- Reordering ----

    // Moves the row at `from` to `to`, both counted in the list as it was before the move (a
    // drop after the last row is the list's length), and answers the contents in their new
    // order; an index out of range moves nothing and answers an empty list.
    QStringList moveRow(int from, int to);

    // ---- Adding and exporting ----

    // The lines of an added text that hold more than blanks, unchanged, in order.
    static QStringList splitAddText(const QString &text);
    // The selected contents among the visible rows, in list order.
    QStringList exportContents() const;
    static QByteArray exportText(const QStringList &contents);
    // "memories_<ms since the epoch>.txt" in the temporary folder.
    static QString exportPath(qint64 msSinceEpoch);
    // Writes the export text to exportPath (on a worker) and answers the path; throws VantiError
    // when nothing is selected or the write failed.
    QCoro::Task<QString> writeExport() const;

    // ---- Changes ----

    QCoro::Task<void> add(QString text, bool addTime);
    // The new text stays one memory, whatever its lines; with addTime it gets the time suffix.
    QCoro::Task<void> edit(QString oldContent, QString newText, bool addTime);
    QCoro::Task<void> setEnabled(QString content, bool enabled);
    QCoro::Task<void> remove(QString content);
    // Deletes every selected content, one after another, then empties the selection and ends
    // multi-select mode.
    QCoro::Task<void> removeSelected();
    QCoro::Task<void> clearAll();
    // moveRow, then the new order is stored (without a new read).
    QCoro::Task<void> reorder(int from, int to);
    // Keeps the unreadable file aside so that changes can start a new list; answers whether
    // the chat is free of it now.
    QCoro::Task<bool> setAsideUnreadable();

private:
    QString m_chatId;
    std::shared_ptr<MemoryService> m_service;
    QList<MemoryItem> m_memories;
    bool m_loaded = false;
    bool m_unreadable = false;
    Mode m_mode = Mode::Normal;
    QString m_searchText;
    QSet<QString> m_selected;
    QSet<QString> m_expanded;
};

} // namespace vanti
