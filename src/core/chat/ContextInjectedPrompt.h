#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <optional>

namespace vanti {

// What the chat context reads of one injected prompt of the library. Reading stays in this one
// place so that it follows the library's own field readers.
struct ContextInjectedPrompt
{
    QString id;                          // as text; empty when absent
    QString content;                     // empty when absent
    QString role;                        // "system" when absent
    std::optional<QString> position;     // nothing when absent: such a prompt is never sent
    std::optional<QString> enableStatus; // nothing when absent: such a prompt is never sent
    int depth = 0;                       // 0 when absent

    static ContextInjectedPrompt read(const Record &prompt);
};

} // namespace vanti
