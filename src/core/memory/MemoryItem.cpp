/*
 * Converts a memory to and from its JSON record and makes changed copies; reading is strict, so
 * one wrong type makes the whole record count as no memory.
 */
#include "core/memory/MemoryItem.h"

#include "core/platform/Text.h"

namespace vanti {

Record MemoryItem::toJson() const
{
    return Record{{"content", toStd(content)}, {"enabled", enabled}, {"order", order}};
}

std::optional<MemoryItem> MemoryItem::fromJson(const Record &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto content = json.find("content");
    const auto order = json.find("order");
    // get_ref below throws on a value that is not a string, so the type is checked first.
    if (content == json.end() || !content->is_string())
        return std::nullopt;
    // An order of 3 passes; 3.0 or the text "3" gives nothing.
    if (order == json.end() || !order->is_number_integer())
        return std::nullopt;
    MemoryItem item;
    item.content = toQ(content->get_ref<const std::string &>());
    item.order = order->get<qint64>();
    if (const auto enabled = json.find("enabled"); enabled != json.end()) {
        if (!enabled->is_boolean())
            return std::nullopt;
        item.enabled = enabled->get<bool>();
    }
    return item;
}

// An empty optional keeps the field; an empty string that is set replaces the text.
MemoryItem MemoryItem::copyWith(std::optional<QString> newContent, std::optional<bool> newEnabled,
                                std::optional<qint64> newOrder) const
{
    MemoryItem copy = *this;
    if (newContent)
        copy.content = std::move(*newContent);
    if (newEnabled)
        copy.enabled = *newEnabled;
    if (newOrder)
        copy.order = *newOrder;
    return copy;
}

} // namespace vanti
