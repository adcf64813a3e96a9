/*
 * Copies a chat's role and mask for a live page, passing their picture fields through
 * absoluteReference so that stored references become loadable ones.
 */
#include "core/chat/ChatEnvironment.h"

#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"

#include <initializer_list>

namespace vanti {

namespace {

Record withAbsolute(const Record &map, std::initializer_list<const char *> keys)
{
    Record copy = map;
    for (const char *key : keys) {
        const auto it = copy.find(key);
        if (it != copy.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
            *it = toStd(ChatEnvironment::absoluteReference(toQ(it->get_ref<const std::string &>())));
    }
    return copy;
}

} // namespace

QString ChatEnvironment::absoluteReference(const QString &reference)
{
    if (reference.startsWith(QLatin1String("rel://"))) {
        const QString resolved = PathUtils::getAbsolutePath(reference);
        if (resolved.startsWith(QLatin1String("file://")) || !resolved.startsWith(u'/'))
            return resolved;
        return QStringLiteral("file://") + resolved;
    }
    return reference.startsWith(u'/') ? QStringLiteral("file://") + reference : reference;
}

Record ChatEnvironment::build(const Record &chatRecord)
{
    // Both keys exist from the start, so a record without a role or mask yields null, not a
    // missing key.
    Record environment{{"role", nullptr}, {"mask", nullptr}};
    if (!chatRecord.is_object())
        return environment;
    const auto role = chatRecord.find("role");
    if (role != chatRecord.end() && role->is_object())
        environment["role"] = withAbsolute(*role, {"avatar", "background"});
    const auto mask = chatRecord.find("mask");
    if (mask != chatRecord.end() && mask->is_object())
        environment["mask"] = withAbsolute(*mask, {"avatar"});
    return environment;
}

} // namespace vanti
