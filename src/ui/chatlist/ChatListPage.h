#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace vanti {
class ChatListState;
}

namespace vanti::ui {

class AppNavigator;
class ChatListView;
class CloudImportDialog;
class ChatRecordDialog;
class PageTitleBar;
class TypedConfirmDialog;

// The Chat tab: every stored conversation as one card, pinned chats first, then the most
// recently changed. A click opens the chat (the chat screen, or the group room); each card's
// star pins it; its settings and delete buttons, its context menu and the keys reach the other
// actions (deleting asks for the word "delete"). The search (Ctrl+F) filters by title; the
// add button opens the new chat dialog.
//
// The list keeps no data of its own (ChatListState over ChatMetaManager) and reloads whenever
// it may be stale: on entering the tab (refreshTab), when the navigator shows it again after
// another page, and when the application becomes active again.
class ChatListPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Error, Loading, List, Empty };

    explicit ChatListPage(QWidget *parent = nullptr);
    ~ChatListPage() override;

    // Makes this page the home page's Chat tab.
    static void installTab();

    ChatListState *state() const { return m_state; }
    Body body() const;
    bool isSearching() const { return m_searching; }

    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *addButton() const { return m_addButton; }
    // Shown while cloud chat sync is on.
    QToolButton *cloudButton() const { return m_cloudButton; }
    QLineEdit *searchField() const { return m_searchField; }
    ChatListView *listView() const { return m_list; }
    QLabel *emptyText() const { return m_emptyText; }
    QLabel *errorText() const { return m_errorText; }
    QPushButton *retryButton() const { return m_retry; }
    // Under the empty list's text while old chat files exist.
    QPushButton *recoverButton() const { return m_recoverButton; }

    void openSearch();
    // Closes the search field and clears the query.
    void closeSearch();

    // Opens a listed chat: its latest record, then the chat screen or the group room. A chat
    // that cannot be opened in this build says so.
    QCoro::Task<void> openChat(QString chatId);
    // Opens a listed chat's settings: the group room with its settings, or the chat settings
    // page (whose save stores through ChatMetaManager and whose reset reloads the list).
    QCoro::Task<void> openSettings(QString chatId);
    void _navigateToChat(const Record &record);
    // Asks for "delete" and deletes the chat on confirmation; the dialog, or null when no
    // listed chat has this id.
    TypedConfirmDialog *_handleDeleteChat(const QString &chatId);
    // The new chat dialog; null (nothing happens) until the list has initialised.
    ChatRecordDialog *_handleAddChat();

    // Quick actions (ChatListPageActions.cpp). Each shows a busy dialog while it reads or
    // writes, closed as soon as the awaited step returns, and reports through toasts.
    // Copies the chat's last ten messages as text, then offers to delete its last message.
    QCoro::Task<void> _copyLastMessagesToClipboard(QString chatId, QString title);
    QCoro::Task<void> _deleteLastMessage(QString chatId);
    // Whether the older storage's folder "chats" holds a ".json" entry.
    static bool _checkOldChatFilesExist();
    // A right-click on the search button: offers recovery when old chat files exist, else
    // opens the search field.
    void _onSearchLongPress();
    QCoro::Task<void> _recoverOldChats();
    // The cloud button: lists the chats stored in the cloud and imports the ticked ones.
    QCoro::Task<void> _openCloudImportDialog();
    // Stores the records of the chosen entries (asking once before replacing local chats),
    // then reloads the list.
    QCoro::Task<void> _importSelectedCloudChats(QList<Record> entries, QSet<QString> chosen);
    // The open "delete the last message?" offer, recovery or overwrite question, if any.
    QWidget *openQuestion() const { return m_question; }
    CloudImportDialog *cloudDialog() const;

Q_SIGNALS:
    // After each quick action has run to its end (tests).
    void quickActionFinished();

public Q_SLOTS:
    // The home page calls it when the Chat tab is entered from another tab.
    void refreshTab();
    void refreshList();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void _checkVisibility();
    void watchNavigator();
    void showRecords();
    void showStatus();
    void setSearchHeight(int height);

    ChatListState *m_state = nullptr;
    bool m_searching = false;
    bool m_wasVisible = false;
    bool m_shownOnce = false;
    QPointer<AppNavigator> m_navigator;

    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_cloudButton = nullptr;
    QWidget *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_searchClose = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_errorPage = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_listPage = nullptr;
    ChatListView *m_list = nullptr;
    QWidget *m_emptyPage = nullptr;
    QLabel *m_emptyText = nullptr;
    QPushButton *m_recoverButton = nullptr;
    QPointer<QWidget> m_question;
    QPointer<CloudImportDialog> m_cloudDialog;
    // A short reload keeps the list on screen; the spinner shows only for a longer one.
    QTimer *m_spinnerDelay = nullptr;
    bool m_spinnerDue = false;
};

} // namespace vanti::ui
