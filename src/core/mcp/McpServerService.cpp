#include "core/mcp/McpServerService.h"

#include "core/mcp/McpAgentTools.h"
#include "core/mcp/McpClient.h"
#include "core/mcp/McpToolListing.h"
#include "core/platform/Log.h"
#include "core/platform/LoggableUrl.h"
#include "core/storage/StorageService.h"

#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace vanti {

namespace {

int g_listingTimeoutMs = 10'000;

} // namespace

int McpServerService::listingTimeoutMs()
{
    return g_listingTimeoutMs;
}

void McpServerService::setListingTimeoutMs(int ms)
{
    g_listingTimeoutMs = ms;
}

McpServerService::McpServerService(QObject *parent)
    : QObject(parent), m_storage(std::make_shared<StorageService>())
{
    _load();
}

McpServerService::~McpServerService()
{
    dispose();
}

QCoro::Task<void> McpServerService::_load()
{
    QPointer<McpServerService> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    QList<McpServerConfig> servers;
    QString error;
    try {
        auto reading = storage->getAllMcpServers();
        const QList<Record> rows = co_await reading;
        for (const Record &row : rows)
            servers << McpServerConfig::fromRow(row);
    } catch (const std::exception &e) {
        servers.clear();
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_servers = std::move(servers);
    m_loaded = true;
    if (error.isEmpty())
        qCDebug(lcAi) << "MCP servers loaded:" << m_servers.size();
    else
        qCInfo(lcAi) << "MCP servers could not be loaded:" << error;
    Q_EMIT loadFinished();
}

QCoro::Task<void> McpServerService::waitUntilLoaded()
{
    if (!m_loaded)
        co_await qCoro(this, &McpServerService::loadFinished);
}

QList<McpServerConfig> McpServerService::activeServers() const
{
    QList<McpServerConfig> out;
    for (const McpServerConfig &s : m_servers) {
        if (s.isActive)
            out << s;
    }
    return out;
}

void McpServerService::dropClient(const QString &serverId)
{
    if (const std::shared_ptr<McpClient> client = m_clients.take(serverId))
        client->close();
}

QCoro::Task<QList<AgentTool>> McpServerService::getActiveTools()
{
    // A chat builds its agent right after making this service: without this wait its first
    // agent would never see an MCP tool.
    auto loading = waitUntilLoaded();
    co_await loading;

    QList<AgentTool> result;
    for (const McpServerConfig &server : activeServers()) {
        const std::optional<QUrl> url = McpClient::parseServerUrl(server.url);
        if (!url) {
            qCInfo(lcAi) << "MCP server" << server.name << "skipped, unusable URL" << loggableUrl(server.url);
            dropClient(server.id);
            continue;
        }
        try {
            std::shared_ptr<McpClient> client = m_clients.value(server.id);
            if (!client) {
                client = McpClient::create(server.name, *url, server.headers);
                m_clients.insert(server.id, client);
            }
            auto listing = McpToolListing::listWithin(client, g_listingTimeoutMs);
            const std::optional<QList<McpToolInfo>> tools = co_await listing;
            if (!tools) {
                qCInfo(lcAi) << "MCP server" << server.name << "did not list its tools in time";
                continue;
            }
            const QList<AgentTool> agentTools =
                mcptools::toAgentTools(client, server.name, *tools, mcptools::ReplyForm::Text);
            result += agentTools;
            qCDebug(lcAi) << "MCP server" << server.name << "gave" << agentTools.size() << "tools";
        } catch (const std::exception &e) {
            qCInfo(lcAi) << "MCP server" << server.name << "failed:" << e.what();
            dropClient(server.id);
        }
    }
    qCDebug(lcAi) << "MCP tools in all:" << result.size();
    co_return result;
}

void McpServerService::dispose()
{
    const auto clients = std::exchange(m_clients, {});
    for (const std::shared_ptr<McpClient> &client : clients)
        client->close();
}

} // namespace vanti
