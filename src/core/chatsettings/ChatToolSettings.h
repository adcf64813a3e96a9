#pragma once

#include "core/mcp/McpServerConfig.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace vanti {

class StorageService;

// The Tools tab of the chat settings without widgets: the built-in tools offered to the chat
// and every stored MCP server, with the chat's two switch maps "enabled_tools" (tool name to
// boolean) and "enabled_mcp_servers" (server id to boolean). Each toggle answers the whole
// map, which the page hands over at once.
class ChatToolSettings : public QObject
{
    Q_OBJECT
public:
    struct Tool
    {
        QString name;
        QString description;
    };
    enum class Status { Pending, Ready, Failed };

    ChatToolSettings(std::shared_ptr<StorageService> storage, QObject *parent = nullptr);
    ~ChatToolSettings() override;

    // Reads the tool list, then the servers (newest first), then both maps of the record, and
    // adds a false entry for every listed tool and server without one. A failing tool query
    // leaves both lists empty; a failing server query or row leaves the server list empty. A
    // map that is not one of booleans (or nulls) stops there: the maps keep what was read, no
    // entries are added and `ready` is not emitted.
    QCoro::Task<void> initialize(QString chatId, Record record);

    Status status() const { return m_status; }
    const QList<Tool> &tools() const { return m_tools; }
    const QList<McpServerConfig> &servers() const { return m_servers; }
    const Record &toolMap() const { return m_toolMap; }
    const Record &serverMap() const { return m_serverMap; }
    // Which maps hold what the record said (the page writes only those back).
    bool toolMapRead() const { return m_toolMapRead; }
    bool serverMapRead() const { return m_serverMapRead; }

    bool toolEnabled(const QString &name) const;
    bool serverEnabled(const QString &id) const;
    // Sets one entry; answers the whole map to store.
    Record setToolEnabled(const QString &name, bool on);
    Record setServerEnabled(const QString &id, bool on);

    // The toasts of a toggle and of its failed save.
    static QString toolToast(const QString &name, bool on);
    static QString serverToast(const QString &name, bool on);
    static QString toolSaveFailedPrefix();
    static QString serverSaveFailedPrefix();

Q_SIGNALS:
    // The lists and maps are complete.
    void ready();

private:
    std::shared_ptr<StorageService> m_storage;
    Status m_status = Status::Pending;
    QList<Tool> m_tools;
    QList<McpServerConfig> m_servers;
    Record m_toolMap = Record::object();
    Record m_serverMap = Record::object();
    bool m_toolMapRead = false;
    bool m_serverMapRead = false;
};

} // namespace vanti
