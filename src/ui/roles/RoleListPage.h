#pragma once

#include "core/platform/Json.h"
#include "core/roles/CardImportFlow.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class ImageToCardPage;
class PageTitleBar;
class SlidingSearchBar;
class RoleListView;
class TypedConfirmDialog;

// The Roles tab: every role as a painted card, pinned roles first, then by name. Search
// (Ctrl+F), reload (F5), the add menu (create, import a card file, scan a QR code, image to
// card), and per card: enter the chat, pin, edit, delete (typed "delete").
//
// The page keeps the roles in display order; every change is applied to it and, by id, to the
// stored list read back (RoleList), so that a write never undoes what another screen stored.
class RoleListPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Loading, List, Empty };

    explicit RoleListPage(QWidget *parent = nullptr);
    ~RoleListPage() override;

    // Makes this page the home page's Roles tab.
    static void installTab();

    bool isLoaded() const { return m_loaded; }
    Body body() const;
    const QList<Record> &roles() const { return m_roles; }
    QList<Record> _getFilteredRoles() const;
    RoleListView *listView() const { return m_list; }
    QLineEdit *searchField() const { return m_searchField; }
    QLabel *emptyText() const { return m_emptyText; }
    QToolButton *addButton() const { return m_addButton; }
    CardImportFlow &importFlow() { return *m_import; }

    void openSearch();
    void closeSearch();
    void setQuery(const QString &query);

    void _togglePinRole(const QString &id);
    void _handleEditRole(const QString &id);
    // The moments page of a role; the header image it changes is stored by id.
    void _openMoments(const QString &id);
    TypedConfirmDialog *_handleDeleteRole(const QString &id);
    QCoro::Task<void> _enterChatWithRole(Record role);
    void _handleCreateRole();
    // The add menu page; null before the list is loaded.
    QWidget *_showAddMenu();
    QCoro::Task<void> _handleImport();
    // "One click image to role card": picks a picture, then opens the image-to-card page on it.
    QCoro::Task<void> _handleImageToCard();
    ImageToCardPage *openImageToCard(const QString &localImagePath);
    void _checkAndShowSwipeHelp();

    // Loads the list (and reloads it); awaitable for tests.
    QCoro::Task<void> _initStorageService();

public Q_SLOTS:
    // The home page calls it when the Roles tab is entered from another tab.
    void refreshTab();
    // The discovery hub's card link: imported without waiting; a failure reaches the
    // application's handler for uncaught errors.
    void importFromUrl(const QString &url);

protected:
    void changeEvent(QEvent *event) override;

private:
    // The role the moments page changed, shown in the list when it is there, and stored by id;
    // completes once the file holds it. Throws when the store has no such role or the list
    // could not be written; the list page (when still open) then shows the stored role again,
    // so that a later edit from it does not store what was refused.
    void showMomentsChange(const Record &changed);
    static QCoro::Task<void> storeMomentsChange(QPointer<RoleListPage> page, Record changed);
    // The page's entry of that role as the store holds it now.
    void showStoredRole(const QString &id);
    void buildUi();
    void retranslate();
    void showRoles();
    // Applies an editor save to the page's list and to the stored list.
    void applyEditorSave(const Record &config, bool replaceSameName);
    void openEditor(const std::optional<Record> &config, bool importOverwriteConfirmed);

    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<CardImportFlow> m_import;
    QList<Record> m_roles;
    bool m_loaded = false;
    bool m_searching = false;
    QString m_query;

    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    SlidingSearchBar *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loadingPage = nullptr;
    RoleListView *m_list = nullptr;
    QLabel *m_emptyText = nullptr;
};

} // namespace vanti::ui
