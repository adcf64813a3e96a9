#include "core/storage/MaskConfigList.h"

#include <algorithm>

namespace vanti {

namespace {
QList<Record>::iterator findId(QList<Record> &masks, const QString &id)
{
    return std::find_if(masks.begin(), masks.end(), [&](const Record &m) {
        return m.contains("id") && json::getString(m, "id") == id;
    });
}
} // namespace

bool MaskConfigList::isActive(const Record &mask)
{
    const auto it = mask.find("isActive");
    return it != mask.end() && it->is_string() && it->get_ref<const std::string &>() == "true";
}

void MaskConfigList::add(QList<Record> &masks, Record mask)
{
    mask["isActive"] = "false";
    masks.prepend(std::move(mask));
}

bool MaskConfigList::replace(QList<Record> &masks, Record edited)
{
    const auto it = findId(masks, json::getString(edited, "id"));
    if (it == masks.end())
        return false;
    edited["isActive"] = isActive(*it) ? "true" : "false";
    *it = std::move(edited);
    return true;
}

bool MaskConfigList::select(QList<Record> &masks, const QString &id)
{
    const auto it = findId(masks, id);
    if (it == masks.end())
        return false;
    const bool wasActive = isActive(*it);
    deactivateAll(masks);
    if (!wasActive)
        (*it)["isActive"] = "true";
    return true;
}

void MaskConfigList::deactivateAll(QList<Record> &masks)
{
    for (Record &m : masks)
        m["isActive"] = "false";
}

bool MaskConfigList::remove(QList<Record> &masks, const QString &id)
{
    const auto it = findId(masks, id);
    if (it == masks.end())
        return false;
    masks.erase(it);
    return true;
}

} // namespace vanti
