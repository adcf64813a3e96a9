/*
 * Converts MCP server settings between the struct and two JSON shapes: a row with headers and
 * times as text, and an object with nested headers and times in whole milliseconds. Reading a row
 * is strict: the first missing or mistyped field throws std::invalid_argument, so a caller gets a
 * complete config or none. toRow writes the keys and types that fromRow expects, so the two have
 * to change together.
 */
#include "core/mcp/McpServerConfig.h"

#include "core/platform/Clock.h"
#include "core/platform/Text.h"

#include <stdexcept>
#include <string>

namespace vanti {

namespace {

// A missing key and a value of another type give the same error; empty text is accepted.
QString requireServerText(const Record &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::invalid_argument(std::string("MCP server \"") + key + "\" is not text");
    return toQ(it->get<std::string>());
}

qint64 requireTime(const Record &row, const char *key)
{
    const auto parsed = isotime::parse(requireServerText(row, key));
    if (!parsed)
        throw std::invalid_argument(std::string("MCP server \"") + key + "\" is not a time");
    return parsed->microsSinceEpoch();
}

Record headersObject(const McpServerConfig::Headers &headers)
{
    Record map = Record::object();
    for (const auto &[key, value] : headers)
        map[toStd(key)] = toStd(value);
    return map;
}

} // namespace

// Rounds down, where plain integer division would round negative values towards zero. 1999 gives
// 1, -1 gives -1, -1000 gives -1 and -1001 gives -2.
qint64 floorMillis(qint64 micros)
{
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// An optional left empty keeps the current value, so passing no headers cannot remove them; an
// empty list replaces them with none. The id and the creation time always carry over.
McpServerConfig McpServerConfig::copyWith(bool active, qint64 updatedAt, const std::optional<QString> &newName,
                                          const std::optional<QString> &newUrl,
                                          const std::optional<Headers> &newHeaders) const
{
    McpServerConfig c = *this;
    c.isActive = active;
    c.updatedAtMicros = updatedAt;
    if (newName)
        c.name = *newName;
    if (newUrl)
        c.url = *newUrl;
    if (newHeaders)
        c.headers = newHeaders;
    return c;
}

// Keeps names unique within the list: a known name gets the new value at its old position. The
// comparison is case-sensitive, so "Accept" and "accept" are two entries.
void McpServerConfig::setHeader(Headers &headers, const QString &name, const QString &value)
{
    for (auto &h : headers) {
        if (h.first == name) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

McpServerConfig McpServerConfig::fromRow(const Record &row)
{
    if (!row.is_object())
        throw std::invalid_argument("MCP server row is not a map");
    McpServerConfig c;
    c.id = requireServerText(row, "id");
    c.name = requireServerText(row, "name");
    c.url = requireServerText(row, "url");
    const auto headers = row.find("headers");
    // A missing or null field leaves the headers unset, which stays distinct from the text "{}",
    // read as a list that is present but empty.
    if (headers != row.end() && !headers->is_null()) {
        if (!headers->is_string())
            throw std::invalid_argument("MCP server \"headers\" is not text");
        // The field is JSON inside a JSON string, so it needs a parse of its own.
        const auto decoded = json::tryParse(std::string_view(headers->get_ref<const std::string &>()));
        if (!decoded || !decoded->is_object())
            throw std::invalid_argument("MCP server \"headers\" is not a JSON object");
        Headers list;
        for (const auto &[name, value] : decoded->items()) {
            // One value that is not text, as in {"X": 1}, refuses the whole row instead of
            // skipping that header.
            if (!value.is_string())
                throw std::invalid_argument("MCP server header value is not text");
            setHeader(list, toQ(name), toQ(value.get<std::string>()));
        }
        c.headers = std::move(list);
    }
    const auto active = row.find("is_active");
    if (active == row.end() || !active->is_number_integer())
        throw std::invalid_argument("MCP server \"is_active\" is not an integer");
    // Only 1 means active; any other integer, 2 or -1 included, reads as inactive without an
    // error.
    c.isActive = active->get<qint64>() == 1;
    c.createdAtMicros = requireTime(row, "created_at");
    c.updatedAtMicros = requireTime(row, "updated_at");
    return c;
}

Record McpServerConfig::toRow() const
{
    Record row = Record::object();
    row["id"] = toStd(id);
    row["name"] = toStd(name);
    row["url"] = toStd(url);
    // Unset headers become null and an empty list becomes "{}", which keeps the distinction
    // fromRow makes.
    if (headers)
        row["headers"] = json::dump(headersObject(*headers));
    else
        row["headers"] = nullptr;
    row["is_active"] = isActive ? 1 : 0;
    row["created_at"] = toStd(isotime::formatMicros(createdAtMicros));
    row["updated_at"] = toStd(isotime::formatMicros(updatedAtMicros));
    return row;
}

Record McpServerConfig::toJson() const
{
    Record out = Record::object();
    out["id"] = toStd(id);
    out["name"] = toStd(name);
    out["url"] = toStd(url);
    out["headers"] = headers ? headersObject(*headers) : Record(nullptr);
    out["isActive"] = isActive;
    // Drops the part below a millisecond, so the exact time cannot be recovered from this form.
    out["createdAt"] = floorMillis(createdAtMicros);
    out["updatedAt"] = floorMillis(updatedAtMicros);
    return out;
}

// Leaves out the headers and the times. The values go in through a single arg call, so a "%1"
// inside a name is not replaced in turn.
QString McpServerConfig::toString() const
{
    return QStringLiteral("McpServerConfig(id: %1, name: %2, url: %3, isActive: %4)")
        .arg(id, name, url, isActive ? QStringLiteral("true") : QStringLiteral("false"));
}

// Times are compared to the microsecond, so two configs with equal toJson output can still differ
// here.
bool McpServerConfig::sameFields(const McpServerConfig &o) const
{
    return id == o.id && name == o.name && url == o.url && headers == o.headers && isActive == o.isActive
           && createdAtMicros == o.createdAtMicros && updatedAtMicros == o.updatedAtMicros;
}

Record McpServerTestResult::toJson() const
{
    Record out = Record::object();
    out["success"] = success;
    out["message"] = toStd(message);
    // Null says there is no tool list, as opposed to a list that is empty.
    out["availableTools"] = availableTools ? *availableTools : Record(nullptr);
    out["responseTime"] = nullptr;
    out["testedAt"] = floorMillis(testedAtMicros);
    return out;
}

} // namespace vanti
