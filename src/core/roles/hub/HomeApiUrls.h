#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <optional>

namespace vanti::hub {

// The list of discovery sources kept in "home_api_urls": objects with "id", "url" and "order",
// in display order. Further keys of a stored entry are kept. The settings page edits it and the
// discovery catalogue reads it through the same loader.
class HomeApiUrls
{
public:
    // The built-in source for the current language (chosen anew at every call).
    static QString defaultUrl();

    // Decodes the stored text (none: one unsaved default entry) and sorts by "order". Throws
    // VantiError when the text is not a list of objects with integer orders.
    static QList<Record> load(const std::optional<QString> &stored, qint64 nowMs);
    // Renumbers "order" 0, 1, 2 … and encodes the list.
    static QString encode(QList<Record> &entries);

    // Validation of a typed address: the trimmed text, or the warning to show.
    struct Checked
    {
        QString url;
        QString warning;
    };
    static Checked validate(const QString &typed);

    static Record makeEntry(const QString &url, qint64 nowMs, int order);
    // Moves an entry as a drag from `from` to `to` (list-widget semantics: `to` is the
    // position before the move, so a move downwards lands one above it).
    static void move(QList<Record> &entries, int from, int to);
};

} // namespace vanti::hub
