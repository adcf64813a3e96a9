/*
 * Gathers what the Tools tab shows for one chat and keeps its on/off maps in memory. initialize
 * collects tools and servers into locals across its waits, moves them into the object once that is
 * known to live, then reads both maps from the record, fills in missing entries and signals ready.
 * The setters change those maps and return them for the caller to store, since nothing here writes
 * to storage.
 */
#include "core/chatsettings/ChatToolSettings.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "core/tools/ToolService.h"

#include <QPointer>
#include <stdexcept>

namespace vanti {

namespace {

// The record's switch map: missing is empty, null values read false; anything else than a map
// of booleans and nulls throws.
Record switchMapOf(const Record &record, std::string_view key)
{
    const Record stored = json::valueOrNull(record, key);
    if (stored.is_null())
        return Record::object();
    if (!stored.is_object())
        throw std::invalid_argument(std::string(key) + " is not a map");
    // Built apart from the caller's map, so a throw partway leaves that map as it was. For example
    // {"a": null, "b": true} gives {"a": false, "b": true}, while a 1 or a "true" in quotes
    // throws.
    Record out = Record::object();
    for (const auto &[name, value] : stored.items()) {
        if (value.is_null())
            out[name] = false;
        else if (value.is_boolean())
            out[name] = value;
        else
            throw std::invalid_argument(std::string(key) + " holds a value that is not a boolean");
    }
    return out;
}

bool entryOn(const Record &map, const QString &key)
{
    return json::getBool(map, toStd(key), false);
}

} // namespace

// A null storage is replaced by a newly made service, so initialize can use m_storage without a
// check.
ChatToolSettings::ChatToolSettings(std::shared_ptr<StorageService> storage, QObject *parent)
    : QObject(parent), m_storage(storage ? std::move(storage) : std::make_shared<StorageService>())
{
}

ChatToolSettings::~ChatToolSettings() = default;

QCoro::Task<void> ChatToolSettings::initialize(QString chatId, Record record)
{
    // The object may be destroyed during a wait, and a plain this would then dangle; self turns
    // null instead. The storage is copied to a local so that the server query after the first wait
    // needs no member.
    QPointer<ChatToolSettings> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    QList<Tool> tools;
    try {
        auto listing = ToolService::instance().getChatBasicTools(chatId);
        for (const BuiltinTool &tool : co_await std::move(listing))
            tools << Tool{tool.name, tool.description};
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "The built-in tools could not be listed:" << describeError(e);
        if (self)
            m_status = Status::Failed;
        co_return;
    }

    QList<McpServerConfig> servers;
    try {
        auto reading = storage->getAllMcpServers();
        for (const Record &row : co_await std::move(reading))
            servers << McpServerConfig::fromRow(row);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "The MCP servers could not be read:" << describeError(e);
        // Rows converted before the failing one are dropped too. Unlike a failed tool query, this
        // does not end the loading.
        servers.clear();
    }
    if (!self)
        co_return;
    m_tools = std::move(tools);
    m_servers = std::move(servers);

    // Each flag is raised only after its map was read, as a throw skips the rest. With a good
    // "enabled_tools" and a bad "enabled_mcp_servers", toolMapRead() is true, serverMapRead() is
    // false and the status is Failed.
    try {
        m_toolMap = switchMapOf(record, "enabled_tools");
        m_toolMapRead = true;
        m_serverMap = switchMapOf(record, "enabled_mcp_servers");
        m_serverMapRead = true;
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "The chat's tool switches could not be read:"
                                  << describeError(e);
        m_status = Status::Failed;
        co_return;
    }
    // Only missing entries are added: a stored true survives, and so do entries of tools that are
    // no longer listed.
    for (const Tool &tool : m_tools)
        if (!m_toolMap.contains(toStd(tool.name)))
            m_toolMap[toStd(tool.name)] = false;
    for (const McpServerConfig &server : m_servers)
        if (!m_serverMap.contains(toStd(server.id)))
            m_serverMap[toStd(server.id)] = false;
    // Set before the signal, so that a slot asking for status() sees Ready.
    m_status = Status::Ready;
    Q_EMIT ready();
}

bool ChatToolSettings::toolEnabled(const QString &name) const
{
    return entryOn(m_toolMap, name);
}

bool ChatToolSettings::serverEnabled(const QString &id) const
{
    return entryOn(m_serverMap, id);
}

Record ChatToolSettings::setToolEnabled(const QString &name, bool on)
{
    m_toolMap[toStd(name)] = on;
    m_toolMapRead = true;
    return m_toolMap;
}

Record ChatToolSettings::setServerEnabled(const QString &id, bool on)
{
    m_serverMap[toStd(id)] = on;
    m_serverMapRead = true;
    return m_serverMap;
}

QString ChatToolSettings::toolToast(const QString &name, bool on)
{
    return T::pick("工具 ", "Tool ") + name +
           (on ? T::pick(" 已启用", " enabled") : T::pick(" 已禁用", " disabled"));
}

QString ChatToolSettings::serverToast(const QString &name, bool on)
{
    return T::pick("MCP服务器 ", "MCP server ") + name +
           (on ? T::pick(" 已启用", " enabled") : T::pick(" 已禁用", " disabled"));
}

QString ChatToolSettings::toolSaveFailedPrefix()
{
    return T::pick("保存工具设置失败：", "Failed to save tool settings: ");
}

QString ChatToolSettings::serverSaveFailedPrefix()
{
    return T::pick("保存MCP服务器设置失败：", "Failed to save MCP server settings: ");
}

} // namespace vanti
