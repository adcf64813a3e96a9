#pragma once

#include "core/chatsettings/ChatSettingKeys.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;
class QStackedWidget;

namespace vanti {
class ChatSettingsState;
class MemoryService;
class StorageService;
} // namespace vanti

namespace vanti::ui {

class PageTitleBar;
class TypedConfirmDialog;
class WrappingTabBar;

// The per-chat settings page: one chat record edited in tabs, handed back rewritten through
// `onSave` (the page never stores the record itself). "Save" hands over every per-chat key and
// closes the page; Back discards what was not handed over. "Save" is enabled once the stored
// lists have loaded: before that, or after a failed load, it would write the initial values
// over the chat.
class ChatManagementPage : public QWidget
{
    Q_OBJECT
public:
    using ResetCallback = std::function<void()>;
    using SaveCallback = std::function<QCoro::Task<void>(Record record)>;

    // The tabs in the order shown: one entry per tab, its label and its builder. A tab whose
    // builder is not there yet is not shown.
    struct TabEntry
    {
        ChatSettingsTab tab;
        const char *zh;
        const char *en;
        std::function<QWidget *(ChatManagementPage &page)> build;
    };
    static const QList<TabEntry> &tabEntries();

    ChatManagementPage(Record record, ResetCallback onReset, SaveCallback onSave,
                       std::shared_ptr<StorageService> storage = {}, QWidget *parent = nullptr);
    // The page of a stored chat: shows at once, reads the chat's latest stored record, then
    // loads.
    ChatManagementPage(const QString &chatId, ResetCallback onReset, SaveCallback onSave,
                       QWidget *parent = nullptr);
    ~ChatManagementPage() override;

    ChatSettingsState &state() const { return *m_state; }
    static QString title();

    PageTitleBar *titleBar() const { return m_titleBar; }
    QPushButton *saveButton() const { return m_save; }
    WrappingTabBar *tabBar() const { return m_tabBar; }
    // The built tabs in the order shown, and the one of a kind (null when it is not shown).
    QList<ChatSettingsTab> shownTabs() const { return m_shownTabs; }
    QWidget *tabWidget(ChatSettingsTab tab) const;
    void showTab(ChatSettingsTab tab);
    ChatSettingsTab currentTab() const;

    // Save: checks the fields of the tab on screen, hands the rewritten record to `onSave`
    // and closes the page.
    void _handleSubmit();
    // A single control's immediate save: hands over a copy with only that key changed. A
    // failed store shows `failurePrefix` (the page's own when empty) and the error.
    void immediateSave(std::string_view key, const Record &value,
                       const QString &failurePrefix = {});

    // The long-term memories of the chat, handed on to the memory page unchanged (one of its
    // own until an opener gives one).
    std::shared_ptr<MemoryService> memoryService() const { return m_memoryService; }
    void setMemoryService(std::shared_ptr<MemoryService> service);
    // "Reinitialize chat": the typed confirmation; "reset" calls `onReset` and closes the page.
    TypedConfirmDialog *_confirmReset();

Q_SIGNALS:
    // The page is done (saved or reset) and leaves the navigator.
    void finished();
    // A topic was loaded back into the chat (the Topic tab); the page closes right after,
    // without saving its own edits, and the opener reloads the chat.
    void topicLoaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<void> openStored(QString chatId);
    void retranslate();
    void handOver(Record record, const QString &failurePrefix = {});
    void closePage();

    std::unique_ptr<ChatSettingsState> m_state;
    ResetCallback m_onReset;
    SaveCallback m_onSave;
    std::shared_ptr<MemoryService> m_memoryService;
    PageTitleBar *m_titleBar = nullptr;
    QPushButton *m_save = nullptr;
    WrappingTabBar *m_tabBar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QList<ChatSettingsTab> m_shownTabs;
};

} // namespace vanti::ui
