#pragma once

#include "core/ai/agent/AgentToolProvider.h"
#include "core/mcp/McpServerConfig.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <memory>

namespace vanti {

class McpClient;
class StorageService;

class McpToolListing;

// Hands agent mode the tools of the MCP servers. One instance per open chat: it reads the
// stored servers once, when made, and keeps one client per server for as long as that server
// answers, so that the tools it handed out keep calling through it.
//
// It is the one owner of the listing of each server's tools for its chat: every road by which
// the chat's agent gets tools (the servers enabled for the chat, every active server) asks it,
// and one need of the tools lists each server once. A need (a set-up of the chat, a Save of its
// settings) begins with listAfresh(); within it every caller gets the result of the server's
// one listing, and callers who ask while a listing is under way share it (and its time limit).
// A server whose address or headers changed is listed through a new client.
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

    // A new need of the tools: the next ask of each server lists its tools again, while a
    // listing still under way is shared rather than repeated.
    void listAfresh();
    // The tools of one server for this need, as agent tools ("<name>: <description>"). Never
    // fails: a server without a usable address, that fails (it loses its client) or does not
    // list its tools in time (it keeps it) gives none.
    QCoro::Task<QList<AgentTool>> toolsOf(McpServerConfig server);
    // The tools of every active server for this need, servers in list order. Waits for the
    // stored servers first. Never fails.
    QCoro::Task<QList<AgentTool>> activeTools();
    // A need of its own: listAfresh(), then activeTools().
    QCoro::Task<QList<AgentTool>> getActiveTools() override;

    // Closes every cached client and empties the cache.
    void dispose();

    // The cached client of a server (tests).
    std::shared_ptr<McpClient> cachedClient(const QString &serverId) const;
    int cachedClientCount() const;

    // The longest wait for one server's tool list (10 s; tests shorten it).
    static int listingTimeoutMs();
    static void setListingTimeoutMs(int ms);

Q_SIGNALS:
    void loadFinished();

private:
    // What this service holds for one server.
    struct Entry
    {
        QString address; // the URL and headers the client was made with
        std::shared_ptr<McpClient> client;
        std::shared_ptr<McpToolListing> listing; // the last one started
        quint64 need = 0;                        // the need it was started for
    };

    QCoro::Task<void> _load();
    void dropClient(const QString &serverId);
    // The listing that answers this need for the server, started when there is none.
    std::shared_ptr<McpToolListing> listingFor(const McpServerConfig &server, const QUrl &url);

    std::shared_ptr<StorageService> m_storage;
    QList<McpServerConfig> m_servers;
    QHash<QString, Entry> m_entries;
    quint64 m_need = 1;
    bool m_loaded = false;
};

} // namespace vanti
