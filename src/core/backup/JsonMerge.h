#pragma once

#include "core/platform/Json.h"

namespace vanti {

// How a restore merges a backup's JSON into the local one, the backup winning by identity.
namespace json_merge {

// Every member of `incoming` put into a copy of `base`: an existing member keeps its place
// and takes the incoming value, a new one goes to the end.
Record mergeObject(const Record &base, const Record &incoming);

// A copy of `base` (every element kept) in which each incoming element that is an object with
// an "id" replaces the first element whose "id" is equal and of the same kind (5 is not "5"),
// else is appended; any other incoming element is appended.
Record mergeListById(const Record &base, const Record &incoming);

// By id as text ("5" and 5 are one id): the local elements, then the incoming ones; an incoming
// element takes the place of the element of its id, new ones go to the end. Local elements
// without an id keep their place; incoming ones without an id are left out.
Record mergeByIdText(const Record &local, const Record &incoming);

} // namespace json_merge
} // namespace vanti
