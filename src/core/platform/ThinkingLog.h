#pragma once

#include <QString>
#include <QStringList>

namespace vanti {

// The reasoning log: what the request-building code decided for the current AI request, shown
// by the debug dialogs. Process-wide and in memory only; cleared at the start of each chat,
// moment or story request. Never holds a whole API key. UI thread only.
class ThinkingLog
{
public:
    // Appends one line (an empty text is ignored; a text with line breaks stays one line).
    static void log(const QString &line);
    static void clear();
    // A copy: later writes do not change it.
    static QStringList logs();
    static QString getLogsAsString();
};

} // namespace vanti
