/*
 * Combines a local JSON value with an incoming one in a fresh copy, so both inputs stay as they
 * were. One function works on object members, the other two on lists, and these differ in how they
 * compare ids. Both put a replacement at the index of the element it replaces and append new ones,
 * so callers can work out positions in the result.
 */
#include "core/backup/JsonMerge.h"

#include "core/platform/Text.h"

#include <map>

namespace vanti::json_merge {

namespace {

bool carriesId(const Record &element)
{
    return element.is_object() && element.contains("id");
}

// 5 and "5" are different ids; 5 and 5.0 are one number, however the parser stored them.
bool sameKind(const Record &a, const Record &b)
{
    return (a.is_number() && b.is_number()) || a.type() == b.type();
}

} // namespace

Record mergeObject(const Record &base, const Record &incoming)
{
    Record merged = base;
    for (const auto &[member, value] : incoming.items())
        merged[member] = value;
    return merged;
}

Record mergeListById(const Record &base, const Record &incoming)
{
    Record merged = base.is_array() ? base : Record::array();
    if (!incoming.is_array())
        return merged;
    for (const Record &element : incoming) {
        if (!carriesId(element)) {
            merged.push_back(element);
            continue;
        }
        const Record &id = element["id"];
        bool replaced = false;
        // The search also covers elements appended earlier in this loop, so of two incoming
        // elements with one id the later wins.
        for (Record &existing : merged) {
            if (carriesId(existing) && sameKind(existing["id"], id) && existing["id"] == id) {
                existing = element;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            merged.push_back(element);
    }
    return merged;
}

Record mergeByIdText(const Record &local, const Record &incoming)
{
    Record merged = Record::array();
    // Holds indexes because push_back may move the elements. Local elements go through put as
    // well, so duplicates collapse: ids 7, "7", 9 leave the second element at 0 and 9 at 1.
    std::map<std::string, size_t> placeOf;
    auto put = [&](const Record &element) {
        const std::string id = toStd(json::toText(element["id"]));
        const auto it = placeOf.find(id);
        if (it != placeOf.end()) {
            merged[it->second] = element;
        } else {
            placeOf.emplace(id, merged.size());
            merged.push_back(element);
        }
    };
    for (const Record &element : local) {
        if (carriesId(element))
            put(element);
        else
            merged.push_back(element); // the user's own entry, kept where it was
    }
    for (const Record &element : incoming)
        if (carriesId(element))
            put(element);
    return merged;
}

} // namespace vanti::json_merge
