#pragma once

#include "core/ai/agent/AgentToolProvider.h"
#include "core/mcp/McpServerConfig.h"

#include <QHash>
#include <QObject>
#include <memory>

namespace vanti {

class McpClient;
class StorageService;

// Hands agent mode the tools of every active MCP server. One instance per open chat: it reads
// the stored servers once, when made, and keeps one client per server for as long as that
// server answers, so that the tools it handed out keep calling through it.
class McpServerService : public QObject, public AgentToolProvider
{
    Q_OBJECT
public:
    // Starts reading the stored servers without waiting for them.
    explicit McpServerService(QObject *parent = nullptr);
    ~McpServerService() override;

    bool isLoaded() const { return m_loaded; }
    // Completes once the stored servers have been read (at once when they have been).
    QCoro::Task<void> waitUntilLoaded();

    const QList<McpServerConfig> &servers() const { return m_servers; }
    // The loaded servers that are switched on, in list order.
    QList<McpServerConfig> activeServers() const;

    // The tools of every active server with a usable address, servers in list order. Waits for
    // the stored servers first. Never fails: a server that fails gives no tools and loses its
    // client; one that does not list its tools in time gives none this time and keeps it.
    QCoro::Task<QList<AgentTool>> getActiveTools() override;

    // Closes every cached client and empties the cache.
    void dispose();

    // The cached client of a server (tests).
    std::shared_ptr<McpClient> cachedClient(const QString &serverId) const { return m_clients.value(serverId); }
    int cachedClientCount() const { return int(m_clients.size()); }

    // The longest wait for one server's tool list (10 s; tests shorten it).
    static int listingTimeoutMs();
    static void setListingTimeoutMs(int ms);

Q_SIGNALS:
    void loadFinished();

private:
    QCoro::Task<void> _load();
    void dropClient(const QString &serverId);

    std::shared_ptr<StorageService> m_storage;
    QList<McpServerConfig> m_servers;
    QHash<QString, std::shared_ptr<McpClient>> m_clients;
    bool m_loaded = false;
};

} // namespace vanti
