#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QPushButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class ChatHistoryPage;

// The Topic tab of the chat management page: a line of explanation and the button that opens
// the chat's topic history. When a topic was loaded back into the chat, the tab asks the page
// to close with true (topicLoaded), so that the opener reloads the chat.
class TopicTab : public QWidget
{
    Q_OBJECT
public:
    // Without a storage service the tab uses its own.
    TopicTab(StorageService *storage, QString chatId, QWidget *parent = nullptr);
    ~TopicTab() override;

    QPushButton *historyButton() const { return m_button; }
    QString chatId() const { return m_chatId; }
    // The chat whose topics the button opens; a page opened by its route learns it once the
    // stored record is read.
    void setChatId(const QString &chatId) { m_chatId = chatId; }
    ChatHistoryPage *openHistory();

Q_SIGNALS:
    void topicLoaded();

private:
    std::unique_ptr<StorageService> m_ownStorage;
    StorageService *m_storage;
    QString m_chatId;
    QPushButton *m_button = nullptr;
};

} // namespace vanti::ui
