/*
 * Edits a caller's list of mask records in place, so that choosing one mask switches the others
 * off. The forms taking an id only look up a position and hand over to the "...At" forms, which
 * check the range, do the work and answer false, with the list unchanged, when there is no such
 * mask.
 */
#include "core/storage/MaskConfigList.h"

#include <algorithm>

namespace vanti {

namespace {
// Gives the first match, or -1, which inRange then rejects; a record without an id is passed over
// even when `id` is empty.
qsizetype indexOfId(const QList<Record> &masks, const QString &id)
{
    const auto it = std::find_if(masks.begin(), masks.end(), [&](const Record &m) {
        return m.contains("id") && json::getString(m, "id") == id;
    });
    return it == masks.end() ? -1 : qsizetype(it - masks.begin());
}

bool inRange(const QList<Record> &masks, qsizetype index)
{
    return index >= 0 && index < masks.size();
}
} // namespace

bool MaskConfigList::isActive(const Record &mask)
{
    // The flag is the text "true": a missing key, a JSON boolean true or any other text counts as
    // inactive.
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
    const qsizetype index = indexOfId(masks, json::getString(edited, "id"));
    return replaceAt(masks, index, std::move(edited));
}

bool MaskConfigList::replaceAt(QList<Record> &masks, qsizetype index, Record edited)
{
    if (!inRange(masks, index))
        return false;
    // Must come before the assignment below, which overwrites the old record and its flag.
    edited["isActive"] = isActive(masks[index]) ? "true" : "false";
    masks[index] = std::move(edited);
    return true;
}

bool MaskConfigList::select(QList<Record> &masks, const QString &id)
{
    return selectAt(masks, indexOfId(masks, id));
}

bool MaskConfigList::selectAt(QList<Record> &masks, qsizetype index)
{
    if (!inRange(masks, index))
        return false;
    // Read before deactivateAll clears it; otherwise a second click on the active mask would
    // switch it on again.
    const bool wasActive = isActive(masks[index]);
    deactivateAll(masks);
    if (!wasActive)
        masks[index]["isActive"] = "true";
    return true;
}

void MaskConfigList::deactivateAll(QList<Record> &masks)
{
    for (Record &m : masks)
        m["isActive"] = "false";
}

bool MaskConfigList::remove(QList<Record> &masks, const QString &id)
{
    return removeAt(masks, indexOfId(masks, id));
}

bool MaskConfigList::removeAt(QList<Record> &masks, qsizetype index)
{
    if (!inRange(masks, index))
        return false;
    masks.removeAt(index);
    return true;
}

} // namespace vanti
