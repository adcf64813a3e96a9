/*
 * Converts a live page between its stored JSON row and a typed value, and makes edited copies of
 * that value. Reading goes through helpers that throw std::invalid_argument naming the offending
 * key, so a caller gets either a complete page or an exception. Writing uses the same keys, with
 * absent optional texts as explicit nulls, which reading accepts again.
 */
#include "core/livepages/LivePageConfig.h"

#include "core/platform/Text.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vanti {

namespace {

// A missing key, a null and a non-text value all throw; an empty text passes.
QString requireText(const Record &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::invalid_argument(std::string("live page \"") + key + "\" is not text");
    return toQ(it->get<std::string>());
}

// Missing and null both give nullopt, but a value of another type still throws instead of being
// taken as absent.
std::optional<QString> optionalText(const Record &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string("live page \"") + key + "\" is not text");
    return toQ(it->get<std::string>());
}

qint64 requireMillis(const Record &row, const char *key)
{
    const auto it = row.find(key);
    if (it != row.end() && it->is_number_integer())
        return it->get<qint64>();
    // Fractions are floored, not cut toward zero: 1500.9 gives 1500 and -0.5 gives -1. NaN and
    // infinities fall through to the throw.
    if (it != row.end() && it->is_number_float() && std::isfinite(it->get<double>()))
        return qint64(std::floor(it->get<double>()));
    throw std::invalid_argument(std::string("live page \"") + key + "\" is not a number");
}

Record textOrNull(const std::optional<QString> &value)
{
    return value ? Record(toStd(*value)) : Record();
}

} // namespace

LivePageConfig LivePageConfig::fromJson(const Record &row)
{
    if (!row.is_object())
        throw std::invalid_argument("live page row is not a map");
    LivePageConfig c;
    c.id = requireText(row, "id");
    c.name = requireText(row, "name");
    c.slug = requireText(row, "slug");
    c.icon = optionalText(row, "icon");
    // Stored as 0/1; pages made before the flag existed show their icon.
    const auto show = row.find("show_icon");
    // Among integers only 1 shows the icon, so 0 and 2 both hide it. A null or a text counts like
    // a missing flag and shows it.
    if (show != row.end() && show->is_boolean())
        c.showIcon = show->get<bool>();
    else if (show != row.end() && show->is_number_integer())
        c.showIcon = show->get<qint64>() == 1;
    else
        c.showIcon = true;
    c.htmlCode = requireText(row, "html_code");
    c.dataDefine = optionalText(row, "data_define");
    c.dataDemo = optionalText(row, "data_demo");
    c.note = optionalText(row, "note");
    c.createdAt = requireMillis(row, "created_at");
    c.updatedAt = requireMillis(row, "updated_at");
    return c;
}

Record LivePageConfig::toJson() const
{
    Record row = Record::object();
    row["id"] = toStd(id);
    row["name"] = toStd(name);
    row["slug"] = toStd(slug);
    row["icon"] = textOrNull(icon);
    row["show_icon"] = showIcon ? 1 : 0;
    row["html_code"] = toStd(htmlCode);
    row["data_define"] = textOrNull(dataDefine);
    row["data_demo"] = textOrNull(dataDemo);
    row["note"] = textOrNull(note);
    row["created_at"] = createdAt;
    row["updated_at"] = updatedAt;
    return row;
}

// An unset change keeps the current value, so an optional text can be replaced, even by an empty
// one, but not returned to null here. updatedAt doesn't advance by itself; the caller passes the
// new time.
LivePageConfig LivePageConfig::copyWith(const Changes &changes) const
{
    LivePageConfig c = *this;
    c.name = changes.name.value_or(name);
    c.slug = changes.slug.value_or(slug);
    if (changes.icon)
        c.icon = changes.icon;
    c.showIcon = changes.showIcon.value_or(showIcon);
    c.htmlCode = changes.htmlCode.value_or(htmlCode);
    if (changes.dataDefine)
        c.dataDefine = changes.dataDefine;
    if (changes.dataDemo)
        c.dataDemo = changes.dataDemo;
    if (changes.note)
        c.note = changes.note;
    c.updatedAt = changes.updatedAt.value_or(updatedAt);
    return c;
}

QString LivePageConfig::toString() const
{
    // One arg() call with all four texts substitutes in a single pass, so a name containing "%3"
    // is printed as it stands.
    return QStringLiteral("LivePageConfig(id: %1, name: %2, slug: %3, showIcon: %4)")
        .arg(id, name, slug, showIcon ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace vanti
