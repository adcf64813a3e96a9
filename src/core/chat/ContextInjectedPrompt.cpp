/*
 * Turns one loosely typed JSON prompt into plain fields without rejecting it: a member that is
 * missing, null or of an unusable type takes a default or stays unset. All lookups go through one
 * helper, which makes null equal to absent.
 */
#include "core/chat/ContextInjectedPrompt.h"

#include "core/platform/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vanti {

namespace {

const Record *member(const Record &prompt, const char *key)
{
    if (!prompt.is_object())
        return nullptr;
    const auto it = prompt.find(key);
    // The pointer refers into the prompt itself, so it is valid only while that record lives
    // unchanged.
    return it == prompt.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> textOf(const Record &prompt, const char *key)
{
    const Record *value = member(prompt, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return toQ(value->get_ref<const std::string &>());
}

// A text, number or boolean in its text form.
QString scalarText(const Record &prompt, const char *key)
{
    const Record *value = member(prompt, key);
    if (!value || !(value->is_string() || value->is_number() || value->is_boolean()))
        return QString();
    return json::toText(*value);
}

// Fractions are cut toward zero and values beyond int are clamped: 2.9 gives 2, -2.9 gives -2 and
// 1e10 gives 2147483647.
int wholeNumber(const Record &prompt, const char *key)
{
    const Record *value = member(prompt, key);
    if (!value || !value->is_number())
        return 0;
    const double number = std::trunc(value->get<double>());
    // The JSON library counts unsigned values as integers too. They take the double path below,
    // since a large one would not fit qint64.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return int(std::clamp<qint64>(value->get<qint64>(), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    return int(std::clamp<double>(number, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

ContextInjectedPrompt ContextInjectedPrompt::read(const Record &prompt)
{
    ContextInjectedPrompt out;
    const Record *id = member(prompt, "id");
    // An id of whatever type is turned into text, while content accepts only scalars: an object
    // there reads as empty.
    out.id = id ? json::toText(*id) : QString();
    out.content = scalarText(prompt, "content");
    // A role that is not a string, such as 3, also becomes "system", but an empty string is kept.
    out.role = textOf(prompt, "role").value_or(QStringLiteral("system"));
    out.position = textOf(prompt, "position");
    out.enableStatus = textOf(prompt, "enableStatus");
    out.depth = wholeNumber(prompt, "depth");
    return out;
}

} // namespace vanti
