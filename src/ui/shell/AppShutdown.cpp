#include "ui/shell/AppShutdown.h"

#include "core/chat/ChatSessionBase.h"
#include "core/mcp/McpClient.h"
#include "core/platform/QuitHolds.h"
#include "core/storage/DbService.h"
#include "ui/shell/MainWindow.h"

#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>

namespace vanti::ui {

void AppShutdown::run(MainWindow &window, int goodbyeWaitMs, int writeWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    // The pages go as if each were closed: chats cut their replies and store what arrived.
    delete window.takeCentralWidget();
    // A chat whose page lives elsewhere (or outlived its page) ends the same way.
    for (ChatSessionBase *session : ChatSessionRegistry::sessions())
        session->dispose();
    // The stores run while the goodbyes are awaited, and are then awaited themselves.
    McpClient::endAllSessions(goodbyeWaitMs);
    QuitHolds::waitForAll(std::max(0, writeWaitMs - int(clock.elapsed())));
    DbService::finishWrites();
}

} // namespace vanti::ui
