#pragma once

#include "core/platform/Json.h"

#include <QList>

namespace vanti::story_files {

// Every readable story file under "stories/<id>.json" as a config {"id", "content", "title",
// "author", "description"} (StorageService::getStoryConfigs). With `roles`, also the "roles"
// member of each (null without one), in the same order. Only these members are built; the rest
// of each text is checked, not kept. Blocking: for a worker.
QList<Record> readConfigs(QList<Record> *roles = nullptr);

} // namespace vanti::story_files
