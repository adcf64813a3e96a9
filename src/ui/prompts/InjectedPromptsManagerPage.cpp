/*
 * Puts the per-chat picker into a page and joins it to a source of enabled ids. Both public
 * constructors first run the private one, which builds the title bar and an empty host widget, and
 * both end in install(): directly when the ids are given, or through openForChat() once they are
 * read. Until then manager() returns null, which waitUntilReady() takes into account.
 */
#include "ui/prompts/InjectedPromptsManagerPage.h"

#include "core/platform/Bilingual.h"
#include "core/prompts/EnabledPromptIdsStore.h"
#include "ui/common/PageTitleBar.h"
#include "ui/prompts/InjectedPromptsManager.h"

#include <QCoroSignal>
#include <QVBoxLayout>
#include <QVariantMap>

namespace vanti::ui {

InjectedPromptsManagerPage::InjectedPromptsManagerPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("injectedPromptsManagerPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, title(), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    m_host = new QWidget(this);
    auto *hostLayout = new QVBoxLayout(m_host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    content->addWidget(m_host, 1);
}

InjectedPromptsManagerPage::InjectedPromptsManagerPage(const QString &chatId, QWidget *parent)
    : InjectedPromptsManagerPage(parent)
{
    // Dropping the task does not cancel it: a QCoro task starts at once and runs on after its
    // handle is gone.
    auto opening = openForChat(chatId);
    Q_UNUSED(opening);
}

InjectedPromptsManagerPage::InjectedPromptsManagerPage(const QStringList &enabledIds,
                                                       ChangeCallback onChanged, QWidget *parent)
    : InjectedPromptsManagerPage(parent)
{
    install(enabledIds, std::move(onChanged));
}

InjectedPromptsManager *InjectedPromptsManagerPage::manager() const
{
    return m_manager;
}

QString InjectedPromptsManagerPage::title()
{
    return T::pick("提示词注入管理", "Injected prompts manager");
}

QWidget *InjectedPromptsManagerPage::fromRoute(const QVariantMap &arguments)
{
    const QString chatId = arguments.value(QStringLiteral("chatId")).toString();
    // A missing key and an empty value both arrive here as an empty string.
    if (chatId.isEmpty())
        throw std::invalid_argument("the route /chat/injected_prompts needs a chatId");
    return new InjectedPromptsManagerPage(chatId);
}

QCoro::Task<void> InjectedPromptsManagerPage::openForChat(QString chatId)
{
    // The page may be destroyed while the ids are read, so nothing of it is touched after the wait
    // before this pointer is checked.
    QPointer<InjectedPromptsManagerPage> self(this);
    auto reading = EnabledPromptIdsStore::instance().currentIds(chatId);
    const QStringList ids = co_await reading;
    if (!self)
        co_return;
    install(ids, [chatId](const QStringList &enabledIds) {
        // Written after the page may have closed: the store outlives it.
        EnabledPromptIdsStore::instance().submit(chatId, enabledIds);
    });
}

void InjectedPromptsManagerPage::install(const QStringList &enabledIds, ChangeCallback onChanged)
{
    m_manager = new InjectedPromptsManager(enabledIds, std::move(onChanged), {}, m_host);
    m_host->layout()->addWidget(m_manager);
    connect(m_manager, &InjectedPromptsManager::loaded, this,
            &InjectedPromptsManagerPage::managerReady);
}

QCoro::Task<void> InjectedPromptsManagerPage::waitUntilReady()
{
    QPointer<InjectedPromptsManagerPage> self(this);
    // `self` is tested first, because the page may have gone during a wait and m_manager with it.
    // Without a picker the loop waits for managerReady, otherwise for the picker's own load, and
    // then tests again.
    while (self && !(m_manager && m_manager->isLoaded())) {
        if (m_manager) {
            auto loading = m_manager->waitUntilLoaded();
            co_await loading;
        } else {
            const auto ready = co_await qCoro(this, &InjectedPromptsManagerPage::managerReady);
            Q_UNUSED(ready);
        }
    }
}

} // namespace vanti::ui
