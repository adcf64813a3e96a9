/*
 * Reads the stored servers once, then turns each server's tools into agent tools through one
 * cached client and one shared listing per server. A request runs from getActiveTools() through
 * activeTools() and toolsOf() to listingFor(), which reuses or starts a listing, and the wait on
 * that listing decides between tools and an empty result. The cache is keyed by server id, and
 * each entry remembers the address and the need it was listed for, so raising the need counter is
 * enough to make finished listings stale.
 */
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

// Shared by every instance in the process and read when a listing starts, so a change leaves the
// deadline of a listing under way as it was.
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
    // The coroutine may resume after the service is gone. The guard detects that, and the local
    // copy of the storage pointer keeps the storage alive until the read ends.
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
        // All or nothing: one row that fromRow() rejects also discards the rows converted before
        // it.
        servers.clear();
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // A failed read also counts as loaded, with an empty list, so that waiters are released. The
    // flag is set before the signal, so a slot that calls waitUntilLoaded() does not wait for a
    // second one.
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
    // The signal is emitted once, so waiting for it after the load would never end; the flag has
    // to be looked at first.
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

std::shared_ptr<McpClient> McpServerService::cachedClient(const QString &serverId) const
{
    const auto it = m_entries.constFind(serverId);
    return it == m_entries.cend() ? nullptr : it->client;
}

int McpServerService::cachedClientCount() const
{
    int n = 0;
    for (const Entry &entry : m_entries)
        n += entry.client ? 1 : 0;
    return n;
}

// Because the entry keeps its listing and need, another ask within the same need meets the same
// failure again instead of sending a new request. The next need makes a new client in
// listingFor().
void McpServerService::dropClient(const QString &serverId)
{
    const auto it = m_entries.find(serverId);
    if (it == m_entries.end())
        return;
    // The listing stays: this need has its answer.
    if (const std::shared_ptr<McpClient> client = std::exchange(it->client, nullptr))
        client->close();
}

void McpServerService::listAfresh()
{
    ++m_need;
}

std::shared_ptr<McpToolListing> McpServerService::listingFor(const McpServerConfig &server, const QUrl &url)
{
    // The comparison key is the encoded URL followed by one line per header, so a changed header
    // value, or the same headers in another order, counts as a changed server.
    QString address = url.toString(QUrl::FullyEncoded);
    for (const auto &[name, value] : server.headers.value_or(McpServerConfig::Headers{}))
        address += u'\n' + name + u':' + value;
    Entry &entry = m_entries[server.id];
    if (entry.address != address) {
        // Another server at that id now: nothing of the old one counts.
        if (entry.client)
            entry.client->close();
        entry = Entry{};
        entry.address = address;
    }
    // One under way answers a new need too, and is then this need's listing.
    const bool answersThisNeed =
        entry.listing && (entry.need == m_need || entry.listing->isUnderWay());
    // For example, a listing started in need 1 that ran out of time is still returned for need 1,
    // and its wait gives nullopt at once. In need 2 it is neither current nor under way, so a new
    // one starts on the same client.
    if (answersThisNeed) {
        entry.need = m_need;
        return entry.listing;
    }
    if (!entry.client)
        entry.client = McpClient::create(server.name, url, server.headers);
    entry.listing = McpToolListing::start(entry.client, g_listingTimeoutMs);
    entry.need = m_need;
    return entry.listing;
}

QCoro::Task<QList<AgentTool>> McpServerService::toolsOf(McpServerConfig server)
{
    // After the wait only the failure path touches members, and it checks this guard first; the
    // success path works on locals alone.
    QPointer<McpServerService> self(this);
    const std::optional<QUrl> url = McpClient::parseServerUrl(server.url);
    if (!url) {
        qCInfo(lcAi) << "MCP server" << server.name << "skipped, unusable URL" << loggableUrl(server.url);
        dropClient(server.id);
        co_return {};
    }
    std::shared_ptr<McpToolListing> listing = listingFor(server, *url);
    // Taken before the wait, since the entry may hold another client by the time the wait ends.
    std::shared_ptr<McpClient> client = m_entries.value(server.id).client;
    try {
        auto waiting = McpToolListing::wait(listing);
        const std::optional<QList<McpToolInfo>> tools = co_await std::move(waiting);
        if (!tools) {
            qCInfo(lcAi) << "MCP server" << server.name << "did not list its tools in time";
            co_return {};
        }
        const QList<AgentTool> agentTools =
            mcptools::toAgentTools(client, server.name, *tools, mcptools::ReplyForm::Text);
        qCDebug(lcAi) << "MCP server" << server.name << "gave" << agentTools.size() << "tools";
        co_return agentTools;
    } catch (const std::exception &e) {
        qCInfo(lcAi) << "MCP server" << server.name << "failed:" << e.what();
        // Only the client that failed goes: one made meanwhile for a changed server stays.
        if (self && m_entries.value(server.id).client == client)
            dropClient(server.id);
    }
    co_return {};
}

QCoro::Task<QList<AgentTool>> McpServerService::activeTools()
{
    QPointer<McpServerService> self(this);
    // A chat builds its agent right after making this service: without this wait its first
    // agent would never see an MCP tool.
    auto loading = waitUntilLoaded();
    co_await loading;

    QList<AgentTool> result;
    // Servers are asked one after the other, so waits add up: three silent servers can take about
    // 30 s at a limit of 10 s each. The loop runs over a copy of the list, which stays valid
    // across the suspensions.
    for (const McpServerConfig &server : activeServers()) {
        if (!self)
            break;
        auto listing = toolsOf(server);
        result += co_await std::move(listing);
    }
    qCDebug(lcAi) << "MCP tools in all:" << result.size();
    co_return result;
}

QCoro::Task<QList<AgentTool>> McpServerService::getActiveTools()
{
    listAfresh();
    auto listing = activeTools();
    co_return co_await std::move(listing);
}

void McpServerService::dispose()
{
    // The cache is emptied before the clients are closed, so anything close() sets off finds no
    // entry here. A second call finds nothing to do, which lets the destructor follow an explicit
    // dispose().
    const auto entries = std::exchange(m_entries, {});
    for (const Entry &entry : entries) {
        if (entry.client)
            entry.client->close();
    }
}

} // namespace vanti
