/*
 * Offers a button that opens a chat's topic history and reports when a topic was loaded from it.
 * Each click makes a new `ChatHistoryPage`; its `finished` signal is passed on as `topicLoaded`
 * only when it carries true, so closing the page without loading goes unreported.
 */
#include "ui/chatsettings/TopicTab.h"

#include "core/platform/Bilingual.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/ChatHistoryPage.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/ShellTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

TopicTab::TopicTab(StorageService *storage, QString chatId, QWidget *parent)
    : QWidget(parent), m_storage(storage), m_chatId(std::move(chatId))
{
    // Whichever service is used, the rest of the class goes through `m_storage`. One passed in is
    // not owned and must outlive the tab.
    if (!m_storage) {
        m_ownStorage = std::make_unique<StorageService>();
        m_storage = m_ownStorage.get();
    }
    setObjectName(QStringLiteral("topicTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    auto *text = new QLabel(T::pick("在这里您可以查看和管理当前对话的历史话题。",
                                    "Here you can view and manage the history of the current conversation."),
                            this);
    text->setWordWrap(true);
    column->addWidget(text);
    m_button = new QPushButton(ShellTheme::icon(QStringLiteral("list"), ShellTheme::scheme().onPrimary),
                               T::pick("查看历史话题", "View topic history"), this);
    m_button->setObjectName(QStringLiteral("viewTopicHistory"));
    m_button->setProperty("primary", true);
    m_button->setMinimumHeight(40);
    connect(m_button, &QPushButton::clicked, this, [this] { openHistory(); });
    column->addWidget(m_button);
    column->addStretch(1);
}

TopicTab::~TopicTab() = default;

ChatHistoryPage *TopicTab::openHistory()
{
    // The chat id is read at this moment, so a `setChatId` after construction still counts for the
    // next opening.
    auto *page = new ChatHistoryPage(m_storage, m_chatId);
    connect(page, &ChatHistoryPage::finished, this, [this](bool loaded) {
        if (loaded)
            Q_EMIT topicLoaded();
    });
    showSubPage(page, this);
    return page;
}

} // namespace vanti::ui
