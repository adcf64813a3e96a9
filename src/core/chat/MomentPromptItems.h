#pragma once

#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Json.h"

#include <QString>
#include <QStringList>

namespace vanti {

// The role's latest moments put into a prompt: every "{{moment_items_N}}" (N decimal digits)
// becomes the N newest of the role's moments (as its manager holds them), numbered "1. ", "2. ",
// ... one a line. Works on values only, so it may run on any thread.
class MomentPromptItems
{
public:
    MomentPromptItems() = delete;

    // One moment as a prompt line: its content, "(Published time: …)" when it has a time and
    // "[Contains n images]" when it has images, in the chosen language.
    static QString momentItem(const Record &moment, bool chinese);
    // Up to count items of the moments (a manager's loaded list, newest first).
    static QStringList getMomentItems(const QList<Record> &moments, int count, bool chinese);
    // The text with every moment placeholder replaced, then evaluated with the time variables
    // and the given values.
    static QString processPromptWithMomentItems(const QString &text, const TemplateValues &values,
                                                const QList<Record> &moments, bool chinese);
};

} // namespace vanti
