#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class PageTitleBar;
class TypedConfirmDialog;

// The archived topics of one chat, newest first: rename, delete (plain confirmation), clear
// all (by typing "clean"), each from a row's context menu or its "…" button, and a click opens
// the topic in the viewer. A topic loaded back into the chat closes the page with true.
class ChatHistoryPage : public QWidget
{
    Q_OBJECT
public:
    ChatHistoryPage(StorageService *storage, QString chatId, QWidget *parent = nullptr);
    ~ChatHistoryPage() override;

    enum class State { Loading, Empty, List };
    State state() const;
    const QList<Record> &histories() const { return m_histories; }
    QListWidget *list() const { return m_list; }
    QToolButton *clearAllAction() const { return m_clearAll; }
    PageTitleBar *titleBar() const { return m_bar; }
    // The rows' two lines as shown.
    QString rowTitle(int row) const;
    QString rowSubtitle(int row) const;
    // The menu of a row (rename, delete), as its "…" button and a right click open it.
    QMenu *rowMenu(int row);

    QCoro::Task<void> loadChatHistories();
    // The dialogs (returned for tests; each deletes itself when closed).
    QWidget *confirmDelete(int row);
    QWidget *editTitle(int row);
    TypedConfirmDialog *showClearAllDialog();
    // Opens the viewer on the row's topic (read whole first).
    QCoro::Task<void> viewHistoryDetails(int row);
    // The viewer's load callback: replaces the conversation by the topic.
    QCoro::Task<void> loadHistoryMessages(QString historyId);

Q_SIGNALS:
    void finished(bool loaded);
    void loaded(); // a load of the list ended

private:
    QCoro::Task<void> deleteHistory(QString historyId);
    QCoro::Task<void> saveTitle(QString historyId, QString title, QWidget *dialog);
    void clearAll(TypedConfirmDialog *dialog);
    void showList();
    void setLoading(bool loading);

    StorageService *m_storage;
    QString m_chatId;
    QList<Record> m_histories;
    bool m_loading = true;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_clearAll = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListWidget *m_list = nullptr;
};

} // namespace vanti::ui
