#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace vanti::ui {

class InjectedPromptsManager;
class PageTitleBar;

// The page "Injected prompts manager" around the per-chat picker. Opened for a chat id (the
// route "/chat/injected_prompts" with "chatId"), it reads the chat's enabled manual prompts and
// writes every change into the chat's record through EnabledPromptIdsStore (one write per chat
// at a time, the latest set winning). A screen with a record of its own (the chat screen) gives
// the ids and its own callback instead.
class InjectedPromptsManagerPage : public QWidget
{
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QStringList &enabledIds)>;

    // For a chat: the picker appears once the chat's current set is read.
    explicit InjectedPromptsManagerPage(const QString &chatId, QWidget *parent = nullptr);
    // For an owner that keeps the set itself.
    InjectedPromptsManagerPage(const QStringList &enabledIds, ChangeCallback onChanged,
                               QWidget *parent = nullptr);

    static QString title();
    // The route's builder: needs "chatId" among the arguments.
    static QWidget *fromRoute(const QVariantMap &arguments);

    PageTitleBar *titleBar() const { return m_titleBar; }
    // The picker, or null while the chat's set is being read.
    InjectedPromptsManager *manager() const;
    // Completes when the picker exists and has loaded.
    QCoro::Task<void> waitUntilReady();

Q_SIGNALS:
    void managerReady();

private:
    explicit InjectedPromptsManagerPage(QWidget *parent);
    QCoro::Task<void> openForChat(QString chatId);
    void install(const QStringList &enabledIds, ChangeCallback onChanged);

    PageTitleBar *m_titleBar = nullptr;
    QWidget *m_host = nullptr;
    QPointer<InjectedPromptsManager> m_manager;
};

} // namespace vanti::ui
