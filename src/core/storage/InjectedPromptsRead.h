#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>

namespace vanti {

class StorageService;

// The stored injected prompts library, as StorageService::getInjectedPrompts answers it, for
// work that must not hold up the UI thread: the last parse when the stored text is still the
// one it came from, else the text is parsed on a worker (and the parse is remembered).
QCoro::Task<QList<Record>> readInjectedPromptsOffThread(const StorageService &storage);

} // namespace vanti
