#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QCoroTask>
#include <QWidget>
#include <optional>

class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vanti::ui {

class LivePageListView;
class PageTitleBar;
class TypedConfirmDialog;

// The management page of every LivePage: the list (a click edits, a "…" button or a right
// click offers Edit and Delete), the empty state with its create button, and the page menu
// (Create, Import, Settings). Reloads after the editor or the settings page closed with true,
// after a delete and an import, and on the refresh action or F5.
class LivePageListPage : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kRoute = QStringLiteral("/creator/livepage");
    static inline const QString kEditorRoute = QStringLiteral("/creator/livepage/editor");
    static inline const QString kSettingsRoute = QStringLiteral("/creator/livepage/settings");

    explicit LivePageListPage(QWidget *parent = nullptr);

    // The routes of the list, the editor (argument "id" for edit mode) and the settings page,
    // and the opener of the chat screen's LivePage picker.
    static void install();

    LivePageListView *list() const { return m_list; }
    QWidget *emptyState() const { return m_empty; }
    QPushButton *createFirstButton() const { return m_createFirst; }
    QToolButton *menuAction() const { return m_menuAction; }
    QToolButton *refreshAction() const { return m_refreshAction; }
    bool isLoading() const;

    QCoro::Task<void> _loadLivePages();
    QCoro::Task<void> _navigateToCreatePage(std::optional<QString> id = std::nullopt);
    // Asks for the typed word, then deletes; true when the record was deleted.
    QCoro::Task<bool> _deleteLivePage(LivePageConfig page);
    QCoro::Task<void> _importLivePage();
    QCoro::Task<void> _navigateToApiSettings();
    void _showMenu();

Q_SIGNALS:
    // The list on screen was replaced by a load.
    void loaded();

private:
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_menuAction = nullptr;
    QToolButton *m_refreshAction = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_empty = nullptr;
    QPushButton *m_createFirst = nullptr;
    LivePageListView *m_list = nullptr;
};

} // namespace vanti::ui
