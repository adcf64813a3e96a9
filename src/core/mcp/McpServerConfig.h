#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace vanti {

// One MCP server as the app configures it. Its stored form is an mcp_servers row map (toRow /
// fromRow); the two times keep their microseconds through a round trip.
struct McpServerConfig
{
    // Header name and value pairs in the order they were entered; a name appears once.
    using Headers = QList<std::pair<QString, QString>>;

    QString id;
    QString name;
    QString url;
    std::optional<Headers> headers; // none: the server sends no extra headers
    bool isActive = false;
    qint64 createdAtMicros = 0; // microseconds since the epoch
    qint64 updatedAtMicros = 0;

    // A new record with the given activity and update time; a name, URL or header map that is
    // given replaces the old one. The id and the creation time stay.
    McpServerConfig copyWith(bool isActive, qint64 updatedAtMicros,
                             const std::optional<QString> &name = std::nullopt,
                             const std::optional<QString> &url = std::nullopt,
                             const std::optional<Headers> &headers = std::nullopt) const;

    // From a row map. Throws std::invalid_argument on a malformed row (a missing or non-text
    // field, headers that are not a JSON object of texts, a missing or non-integer "is_active",
    // an unreadable time).
    static McpServerConfig fromRow(const Record &row);
    // To a row map with all seven columns: "headers" is the compact JSON text of the headers,
    // or null when there are none (an empty map is written as "{}").
    Record toRow() const;

    // {"id","name","url","headers","isActive","createdAt","updatedAt"}, the times in whole
    // milliseconds since the epoch (rounded down). Not a stored form.
    Record toJson() const;
    QString toString() const;

    // Adds or replaces one header, keeping the first position of a name.
    static void setHeader(Headers &headers, const QString &name, const QString &value);

    // Two records are the same server when their ids are equal.
    bool operator==(const McpServerConfig &other) const { return id == other.id; }
    // Every field equal (tests and change detection).
    bool sameFields(const McpServerConfig &other) const;
};

// The outcome of a connection test on the server form.
struct McpServerTestResult
{
    bool success = false;
    QString message;
    std::optional<Record> availableTools; // never filled: the form shows no tool names
    qint64 testedAtMicros = 0;

    Record toJson() const;
};

// Milliseconds since the epoch, rounded towards minus infinity.
qint64 floorMillis(qint64 micros);

} // namespace vanti
