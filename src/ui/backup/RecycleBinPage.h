#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QWidget>
#include <memory>

class QLabel;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class RecycleBinListView;

// "Recycle Bin": the deleted conversations and roles in two tabs, each entry restorable or
// deletable for good, and the whole bin emptied from the title bar. A restore stores the item
// first and only then takes its file out of the bin, so a failure anywhere leaves the entry
// where it was. Actions whose question was answered run to their end when the page closes;
// their toasts and reloads are dropped then.
class RecycleBinPage : public QWidget
{
    Q_OBJECT
public:
    explicit RecycleBinPage(QWidget *parent = nullptr);
    ~RecycleBinPage() override;

    // Installs the page behind the settings tab's "Recycle Bin" tile.
    static void install();

    bool isLoading() const { return m_loading; }
    const QList<Record> &deletedConversations() const { return m_conversations; }
    const QList<Record> &deletedRoles() const { return m_roles; }
    RecycleBinListView *conversationsView() const { return m_conversationsView; }
    RecycleBinListView *rolesView() const { return m_rolesView; }
    QTabBar *tabBar() const { return m_tabs; }
    QToolButton *emptyButton() const { return m_emptyButton; }

Q_SIGNALS:
    // Both lists were (re)loaded.
    void listsLoaded();
    // A restore, permanent deletion or emptying ended, whatever its outcome.
    void actionFinished();

private:
    enum class Kind { Conversation, Role };
    enum class Conflict { Cancel, Replace, KeepBoth };

    QCoro::Task<void> _initializeServices();
    QCoro::Task<void> _loadDeletedConversations();
    QCoro::Task<void> _restoreConversation(Record entry);
    QCoro::Task<void> _restoreRole(Record entry);
    QCoro::Task<void> _deletePermanently(Record entry, Kind kind);
    QCoro::Task<void> _emptyRecycleBin();
    QWidget *_buildConversationsTab();
    QWidget *_buildRolesTab();

    QWidget *buildTab(RecycleBinListView *view, const QString &icon, const QString &emptyText,
                      QStackedWidget **stack);
    QCoro::Task<Conflict> askConflict(Kind kind);
    // A cancelled restore: the item goes back into the bin as a new entry.
    static QCoro::Task<void> backIntoBin(Record item, Kind kind, QString oldPath);
    // Reloads when asked to, then tells that the action ended (the page is still there).
    QCoro::Task<void> endAction(bool reload);
    void runAction(QCoro::Task<void> action);
    void showLists();

    std::shared_ptr<StorageService> m_storage;
    QList<Record> m_conversations;
    QList<Record> m_roles;
    bool m_loading = true;
    QStackedWidget *m_body = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_tabPages = nullptr;
    QStackedWidget *m_conversationsStack = nullptr;
    QStackedWidget *m_rolesStack = nullptr;
    RecycleBinListView *m_conversationsView = nullptr;
    RecycleBinListView *m_rolesView = nullptr;
    QToolButton *m_emptyButton = nullptr;
};

} // namespace vanti::ui
