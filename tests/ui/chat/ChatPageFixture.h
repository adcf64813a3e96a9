#pragma once

// Chat pages on a real database in the test's folder, their chat's API config pointing at a
// loopback server that speaks the OpenAI wire format.

#include "core/platform/Json.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ShellFixture.h"

#include <QList>
#include <QString>
#include <memory>

namespace vanti {
struct McpServerConfig;
}

namespace vanti::ui {
class ChatDetailPage;
}

namespace vanti::test {

class ChatPageFixture
{
public:
    ChatPageFixture();
    ~ChatPageFixture();

    // A stored chat with a new id, its API config pointing at the server, `patch` merged over
    // it (a JSON merge patch).
    Record storeChat(const Record &patch = Record::object());
    // The chat's page, shown at 480 × 800, once its services are set up and its first page of
    // messages is shown.
    ui::ChatDetailPage *openPage(const Record &record);
    // Closes a page as leaving it does (it is deleted) and waits for its clean-up.
    void closePage(ui::ChatDetailPage *page);

    // Stores an active MCP server at the url with the header it requires (named "Files").
    static McpServerConfig storeMcpServer(const QString &url, const QByteArray &header,
                                          const QByteArray &value);
    // Deletes every stored MCP server.
    static void clearMcpServers();

    // Stores a message; answers its id.
    qint64 addMessage(const QString &chatId, const QString &role, const QString &content,
                      const QString &timestamp = QString());
    // Every stored row of the chat, deleted ones included, oldest first: {"id", "role",
    // "content", "timestamp", "uuid", "is_deleted", "is_synced"}.
    QList<Record> rows(const QString &chatId) const;

    ShellFixture shell;
    LoopbackServer server;
};

} // namespace vanti::test
