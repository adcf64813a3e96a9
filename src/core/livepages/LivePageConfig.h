#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <optional>

namespace vanti {

// One live page: an HTML page that replies and other pages name by its slug. Its stored form
// is a live_pages row map, times in whole milliseconds since the epoch.
struct LivePageConfig
{
    QString id;
    QString name;
    QString slug;
    std::optional<QString> icon; // an emoji
    bool showIcon = true;
    QString htmlCode;
    std::optional<QString> dataDefine; // JSON Schema of the page's data
    std::optional<QString> dataDemo;   // sample data (JSON)
    std::optional<QString> note;
    qint64 createdAt = 0; // milliseconds since the epoch
    qint64 updatedAt = 0;

    // From a row map. Throws std::invalid_argument when "id", "name", "slug" or "html_code" is
    // not text, another text column is neither text nor null, or a time is not a number.
    static LivePageConfig fromJson(const Record &row);
    Record toJson() const;

    // A copy with the given fields changed. An absent value keeps the field, so an optional
    // field cannot be cleared this way; `id` and `createdAt` are never changed.
    struct Changes
    {
        std::optional<QString> name;
        std::optional<QString> slug;
        std::optional<QString> icon;
        std::optional<bool> showIcon;
        std::optional<QString> htmlCode;
        std::optional<QString> dataDefine;
        std::optional<QString> dataDemo;
        std::optional<QString> note;
        std::optional<qint64> updatedAt;
    };
    LivePageConfig copyWith(const Changes &changes) const;

    // "LivePageConfig(id: …, name: …, slug: …, showIcon: …)", for diagnostics.
    QString toString() const;

    // One record is one id: an edited copy still names the same page. Compare toJson() to
    // compare contents.
    bool operator==(const LivePageConfig &other) const { return id == other.id; }
};

} // namespace vanti
