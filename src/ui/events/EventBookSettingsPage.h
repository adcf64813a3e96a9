#pragma once

#include "core/events/EventBookLibraryState.h"
#include "ui/events/EventListPage.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace vanti::ui {

class PageTitleBar;
class TextareaWithFullScreen;

// The add and edit form of an event book's meta, drawn as a page; "Save" checks the name and
// the link, writes through the owner's writer and accepts only once the write is done: a failed
// write keeps the form open with what was typed.
class EventBookForm : public QDialog
{
    Q_OBJECT
public:
    using Write = std::function<QCoro::Task<EventBookStoreResult>(EventBookLibraryState::Form)>;

    // `book` null: the add form.
    EventBookForm(const std::optional<Record> &book, Write write, QWidget *parent = nullptr);

    EventBookLibraryState::Form form() const;
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *authorField() const { return m_author; }
    QLineEdit *linkField() const { return m_link; }
    TextareaWithFullScreen *despArea() const { return m_desp; }
    QPushButton *saveButton() const { return m_save; }

Q_SIGNALS:
    // A save ended (refused, failed or written).
    void saveFinished();

private:
    QCoro::Task<void> save();

    Write m_write;
    bool m_saving = false;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_author = nullptr;
    QLineEdit *m_link = nullptr;
    TextareaWithFullScreen *m_desp = nullptr;
    QPushButton *m_save = nullptr;
};

// The event book library: every stored book as a card (a click expands its author, link and
// description; the arrow opens its events in the editor; the right-click menu or the card's
// "…" button edits or deletes it). The title bar enters multi-select mode and clears all from
// two books on, adds a book and searches (Ctrl+F); a floating button imports a file as a new
// book. Every change is written through the store and the list read again; a failed write says
// why.
class EventBookSettingsPage : public EventListPage
{
    Q_OBJECT
public:
    explicit EventBookSettingsPage(QWidget *parent = nullptr);
    ~EventBookSettingsPage() override;

    EventBookLibraryState &state() { return *m_state; }
    bool hasLoaded() const { return m_loaded; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *multiSelectButton() const { return m_multiSelectButton; }
    QToolButton *clearButton() const { return m_clearButton; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *importButton() const { return m_importButton; }

    // A card's menu: "edit" and "delete".
    QMenu *cardMenu(const QString &bookId);

    // ---- What the controls do ----
    QCoro::Task<void> reload();
    QCoro::Task<void> _addEventBook();
    QCoro::Task<void> _editEventBook(Record book);
    QCoro::Task<void> deleteBook(QString bookId);
    QCoro::Task<void> _deleteSelectedEventBooks();
    QCoro::Task<void> _clearEventBooks();
    QCoro::Task<void> _importAsNewEventBook();
    void _launchURL(const QString &link);
    void _toggleMultiSelectMode();
    void openEditor(const QString &bookId);

Q_SIGNALS:
    // The add or edit form is open (for tests and the screenshots).
    void formOpened(EventBookForm *form);
    // The editor of a book was opened (for tests).
    void editorOpened(QWidget *editor);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildTitleBar();
    QString listQuery() const override;
    void setListQuery(const QString &query) override;
    void refresh() override;
    void refreshBars() override;
    void leaveSelectMode() override { _toggleMultiSelectMode(); }
    void deleteSelected() override { start(_deleteSelectedEventBooks()); }
    QWidget *makeCard(const Record &book, QWidget *parent);
    QWidget *makeSelectCard(const Record &book, QWidget *parent);
    // When `asking` is confirmed, `write` runs; a failed write is told, the books read again.
    QCoro::Task<void> writeAfter(QCoro::Task<bool> asking,
                                 std::function<QCoro::Task<EventBookStoreResult>()> write);
    QCoro::Task<void> showForm(std::optional<Record> book);
    void placeImportButton();

    std::shared_ptr<EventBookLibraryState> m_state;
    bool m_loaded = false;
    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_multiSelectButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_importButton = nullptr;
};

} // namespace vanti::ui
