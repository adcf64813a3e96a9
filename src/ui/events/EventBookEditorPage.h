#pragma once

#include "core/storage/StorageService.h"
#include "ui/events/EventListPage.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QToolButton;

namespace vanti {
class EventBookEditorState;
}

namespace vanti::ui {

class EventEditPage;
class PageTitleBar;

// The events of one event book as cards in number order: a click expands a card (its unlock
// and completion conditions, its background), the right-click menu or the card's "…" button
// edits or deletes it. The title bar searches (Ctrl+F), adds an event and holds the menu:
// multi-select mode and clearing from two events on, export and merge import always. Every
// change is written at once and the book read back; a failed write says why.
class EventBookEditorPage : public EventListPage
{
    Q_OBJECT
public:
    explicit EventBookEditorPage(QString bookId, QWidget *parent = nullptr);
    ~EventBookEditorPage() override;

    EventBookEditorState &state() { return *m_state; }
    bool hasLoaded() const { return m_loaded; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *menuButton() const { return m_menuButton; }

    // The title bar's menu as it stands: its entries' values in order.
    QMenu *makeMenu();
    // A card's menu: "edit" and "delete".
    QMenu *cardMenu(const QString &eventId);

    // ---- What the controls do ----
    QCoro::Task<void> reload();
    QCoro::Task<void> _addEvent();
    QCoro::Task<void> _editEvent(Record event);
    QCoro::Task<void> _deleteEvent(QString eventId);
    QCoro::Task<void> _deleteSelectedEvents();
    QCoro::Task<void> _clearEvents();
    QCoro::Task<void> _importAndMergeEvents();
    QCoro::Task<void> _exportEventBook();
    void _toggleMultiSelectMode();

Q_SIGNALS:
    // The event dialog is open (for tests and the screenshots).
    void eventDialogOpened(EventEditPage *dialog);

private:
    void buildTitleBar();
    QString listQuery() const override;
    void setListQuery(const QString &query) override;
    void refresh() override;
    void refreshBars() override;
    void leaveSelectMode() override { _toggleMultiSelectMode(); }
    void deleteSelected() override { start(_deleteSelectedEvents()); }
    QWidget *makeCard(const Record &event, QWidget *parent);
    QWidget *makeSelectCard(const Record &event, QWidget *parent);
    // When `asking` is confirmed, `write` runs; a failed write is told with its reason.
    QCoro::Task<void> writeAfter(QCoro::Task<bool> asking,
                                 std::function<QCoro::Task<EventBookStoreResult>()> write);
    QCoro::Task<void> showEventDialog(std::optional<Record> event);

    std::shared_ptr<EventBookEditorState> m_state;
    bool m_loaded = false;
    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_menuButton = nullptr;
};

} // namespace vanti::ui
