#pragma once

#include <QString>
#include <optional>

namespace vanti {

// One script error a live page reported: its kind ("error", "promise", "console"...), the
// message and, when known, where it happened.
struct LivePageJsError
{
    QString type;
    QString message;
    std::optional<QString> source;
    std::optional<qint64> line;
    std::optional<qint64> column;

    // "[type] message", " @ source" when there is one, a space, then "(line)" or
    // "(line:column)" when a line is known; so a report without a place ends with a space.
    QString format() const;
};

} // namespace vanti
