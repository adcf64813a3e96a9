#pragma once

#include "core/platform/Json.h"
#include "ui/bubbles/ChatBubbleInputs.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class ChatSearchHitList;
class PageTitleBar;

// Search inside one single-role chat: a keyword field in the title bar, the shared keyword
// history before the first search, then the hits (newest first, continue turns hidden) as
// cards; a card opens the conversation around it (ChatSearchResultPage).
class ChatSearchPage : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString chatId;
        QString roleName; // "助手" / "Assistant" from the opener when the chat has none
        QString userName; // "用户" / "User" from the opener when the chat has no mask
        // The chat screen's styling (ChatMenuTargets::searchArguments): these chat-record keys
        // replace the stored record's display values; a key left out means none.
        std::optional<Record> display;
    };
    static constexpr const char *kRoute = "/chat/search";

    explicit ChatSearchPage(Inputs inputs, QWidget *parent = nullptr);
    ~ChatSearchPage() override;

    // The route's arguments: "chatId", "roleName", "userName".
    static QWidget *fromRoute(const QVariantMap &arguments);
    static void installRoute();
    // The arguments for a chat record, with the names the chat screen passes.
    static QVariantMap routeArguments(const Record &chatRecord);

    QLineEdit *searchField() const { return m_field; }
    QToolButton *searchButton() const { return m_searchButton; }
    ChatSearchHitList *hitList() const { return m_hits; }
    QLabel *emptyLabel() const { return m_noResults; }
    QLabel *noHistoryLabel() const { return m_noHistory; }
    QList<QPushButton *> historyRows() const { return m_historyRows; }
    QPushButton *clearHistoryButton() const { return m_clearHistory; }
    QStringList searchHistory() const { return m_searchHistory; }
    const QList<Record> &searchResults() const { return m_searchResults; }
    bool hasSearched() const { return m_hasSearched; }
    bool isSearching() const { return m_isSearching; }
    bool isReady() const { return m_ready; }
    QString userDisplayName() const { return m_userDisplayName; }
    QString roleDisplayName() const { return m_roleDisplayName; }
    // The styling the hits and the result view are drawn with.
    const ChatBubbleInputs &display() const { return m_display; }

    QCoro::Task<void> _performSearch(QString keyword);
    void _clearSearchHistory();
    // Opens the result page for a hit; answers it (null on failure).
    QWidget *_openMessagePreview(const Record &message);

Q_SIGNALS:
    void searchFinished();
    void servicesReady();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> _initServices();
    void buildUi();
    void rebuildHistory();
    void refresh();

    Inputs m_inputs;
    QString m_roleDisplayName;
    QString m_userDisplayName;
    std::optional<Record> m_chatRecord;
    ChatBubbleInputs m_display;
    QStringList m_searchHistory;
    QList<Record> m_searchResults;
    bool m_isSearching = false;
    bool m_hasSearched = false;
    bool m_focused = false;
    bool m_ready = false;

    PageTitleBar *m_titleBar = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_searchButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_historyPage = nullptr;
    QVBoxLayout *m_historyRowsLayout = nullptr;
    QLabel *m_noHistory = nullptr;
    QWidget *m_historyHead = nullptr;
    QPushButton *m_clearHistory = nullptr;
    QList<QPushButton *> m_historyRows;
    QWidget *m_spinnerPage = nullptr;
    QLabel *m_noResults = nullptr;
    QWidget *m_resultsPage = nullptr;
    ChatSearchHitList *m_hits = nullptr;
};

} // namespace vanti::ui
