#include "mcp/McpServerConfig.h"

#include "platform/Clock.h"
#include "platform/Text.h"

#include <stdexcept>
#include <string>

namespace vanti {

namespace {

QString requireText(const Record &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::invalid_argument(std::string("MCP server \"") + key + "\" is not text");
    return toQ(it->get<std::string>());
}

qint64 requireTime(const Record &row, const char *key)
{
    const auto parsed = isotime::parse(requireText(row, key));
    if (!parsed)
        throw std::invalid_argument(std::string("MCP server \"") + key + "\" is not a time");
    return parsed->microsSinceEpoch();
}

} // namespace

McpServerConfig McpServerConfig::fromJson(const Record &row)
{
    if (!row.is_object())
        throw std::invalid_argument("MCP server row is not a map");
    McpServerConfig c;
    c.id = requireText(row, "id");
    c.name = requireText(row, "name");
    c.url = requireText(row, "url");
    const auto headers = row.find("headers");
    if (headers != row.end() && !headers->is_null()) {
        if (!headers->is_string())
            throw std::invalid_argument("MCP server \"headers\" is not text");
        const auto decoded = json::tryParse(std::string_view(headers->get_ref<const std::string &>()));
        if (!decoded || !(decoded->is_object() || decoded->is_null()))
            throw std::invalid_argument("MCP server \"headers\" is not a JSON object");
        if (decoded->is_object()) {
            Headers list;
            for (const auto &[name, value] : decoded->items()) {
                if (!value.is_string())
                    throw std::invalid_argument("MCP server header value is not text");
                list.append({toQ(name), toQ(value.get<std::string>())});
            }
            c.headers = std::move(list);
        }
    }
    const auto active = row.find("is_active");
    c.isActive = active != row.end() && active->is_number_integer() && active->get<qint64>() == 1;
    c.createdAtMicros = requireTime(row, "created_at");
    c.updatedAtMicros = requireTime(row, "updated_at");
    return c;
}

Record McpServerConfig::toJson() const
{
    Record row = Record::object();
    row["id"] = toStd(id);
    row["name"] = toStd(name);
    row["url"] = toStd(url);
    if (headers && !headers->isEmpty()) {
        Record map = Record::object();
        for (const auto &[key, value] : *headers)
            map[toStd(key)] = toStd(value);
        row["headers"] = json::dump(map);
    } else {
        row["headers"] = nullptr;
    }
    row["is_active"] = isActive ? 1 : 0;
    row["created_at"] = toStd(isotime::formatMicros(createdAtMicros));
    row["updated_at"] = toStd(isotime::formatMicros(updatedAtMicros));
    return row;
}

} // namespace vanti
