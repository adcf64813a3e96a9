#pragma once

#include "ui/bubbles/ChatBubbleInputs.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vanti::ui {

class BusySpinner;
class ChatSearchBubbleColumn;
class PageTitleBar;

// The conversation around one search hit: up to one page of messages ending with the hit
// (shaded), read by position, and "Load more messages" appending one page of newer messages
// at a time. Read-only bubbles with the chat's display settings, over the role's background.
class ChatSearchResultPage : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString chatId;
        QString targetMessageId;
        QString roleName;
        QString userName;
        QString background; // the stored reference of the role's background picture
        // The chat's display settings (font size, colours and their switches).
        ChatBubbleInputs display;
        int pageSize = 100;
    };

    explicit ChatSearchResultPage(Inputs inputs, QWidget *parent = nullptr);
    ~ChatSearchResultPage() override;

    const QList<Record> &messages() const { return m_messages; }
    bool isLoading() const { return m_isLoading; }
    bool hasMoreNewer() const { return m_hasMoreNewer; }
    ChatSearchBubbleColumn *column() const { return m_column; }
    QPushButton *loadMoreButton() const { return m_loadMore; }
    QLabel *notFoundLabel() const { return m_notFound; }
    PageTitleBar *titleBar() const { return m_titleBar; }

    QCoro::Task<void> _loadMessagesFromTarget();
    QCoro::Task<void> _loadMoreMessages();
    void _scrollToBottom();

Q_SIGNALS:
    void loaded();
    void loadedMore();

private:
    void buildUi();
    void refresh();
    void appendRows(const QList<Record> &messages);
    ChatBubbleInputs bubbleInputs(const Record &message) const;

    Inputs m_inputs;
    QString m_roleDisplayName;
    QString m_userDisplayName;
    QList<Record> m_messages;
    QString m_lastId;
    bool m_isLoading = true;
    bool m_isLoadingMore = false;
    bool m_hasMoreNewer = false;

    PageTitleBar *m_titleBar = nullptr;
    QStackedWidget *m_body = nullptr;
    ChatSearchBubbleColumn *m_column = nullptr;
    QWidget *m_footer = nullptr;
    QLabel *m_notFound = nullptr;
    QPushButton *m_loadMore = nullptr;
    BusySpinner *m_moreSpinner = nullptr;
};

} // namespace vanti::ui
