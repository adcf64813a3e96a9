#pragma once

#include "platform/Json.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace vanti {

// One MCP server as the app configures it. Its stored form is an mcp_servers row map; the two
// times keep their microseconds through a round trip.
struct McpServerConfig
{
    using Headers = QList<std::pair<QString, QString>>;

    QString id;
    QString name;
    QString url;
    std::optional<Headers> headers; // none: the server sends no extra headers
    bool isActive = false;
    qint64 createdAtMicros = 0; // microseconds since the epoch
    qint64 updatedAtMicros = 0;

    // From a row map. Throws std::invalid_argument on a malformed row (a missing or non-text
    // field, headers that are not a JSON object of texts, an unreadable time).
    static McpServerConfig fromJson(const Record &row);
    // To a row map: "headers" is the JSON text of the headers, or null when there are none.
    Record toJson() const;

    bool operator==(const McpServerConfig &) const = default;
};

} // namespace vanti
