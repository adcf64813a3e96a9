#pragma once

// Closing a chat page in a benchmark as the app does: its state's clean-up awaited and its
// messages released, so that the next repetition opens the chat afresh.

#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "ui/chat/ChatDetailPage.h"

#include <QCoreApplication>
#include <QCoroTask>

namespace vanti::bench {

inline void closeChatPage(ui::ChatDetailPage *page)
{
    const QString chatId = page->session().chatId();
    page->dispose();
    auto cleanup = page->state().takeCleanup();
    delete page;
    if (cleanup)
        QCoro::waitFor(std::move(*cleanup));
    MessageManager::releaseInstance(chatId);
    QCoreApplication::processEvents();
}

} // namespace vanti::bench
