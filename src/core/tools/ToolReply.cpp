/*
 * Builds the JSON replies that tools send back and reads typed values out of their arguments. The
 * typed readers share one lookup, which folds absent, null and non-object input into a single
 * not-given case, and they throw ToolArgumentError when a value has the wrong type. That exception
 * carries its text as UTF-8 bytes, from which message() rebuilds the QString.
 */
#include "core/tools/ToolReply.h"

#include "core/platform/Text.h"

#include <cmath>

namespace vanti {

namespace toolreply {

Record failure(const QString &error, const Record &extra)
{
    Record reply = Record::object();
    reply["error"] = toStd(error);
    // Runs before "success" is written, so a "success" in extra cannot turn the failure into a
    // success, though an "error" in extra does replace the text.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reply[it.key()] = it.value();
    reply["success"] = false;
    return reply;
}

Record success(Record fields)
{
    // Assigning to an existing key would keep its old position, so the key is removed first to
    // make it land last.
    fields.erase("success");
    fields["success"] = true;
    return fields;
}

Record unsuccessful(Record fields)
{
    fields.erase("success");
    fields["success"] = false;
    return fields;
}

QString text(const Record &reply)
{
    return json::dumpQ(reply);
}

} // namespace toolreply

ToolArgumentError::ToolArgumentError(const QString &message)
    : std::runtime_error(toStd(message))
{
}

QString ToolArgumentError::message() const
{
    return QString::fromUtf8(what());
}

namespace toolargs {

namespace {
// The pointer refers into args, so it is valid only while args lives unchanged.
const Record *find(const Record &args, const char *name)
{
    if (!args.is_object())
        return nullptr;
    auto it = args.find(name);
    if (it == args.end() || it->is_null())
        return nullptr;
    return &*it;
}
} // namespace

bool given(const Record &args, const char *name)
{
    return find(args, name) != nullptr;
}

QString requireString(const Record &args, const char *name)
{
    const Record *value = find(args, name);
    if (!value)
        throw ToolArgumentError(QStringLiteral("missing argument \"%1\"").arg(QLatin1String(name)));
    if (!value->is_string())
        throw ToolArgumentError(QStringLiteral("argument \"%1\" must be a string").arg(QLatin1String(name)));
    return toQ(value->get_ref<const std::string &>());
}

QString optionalString(const Record &args, const char *name, const QString &fallback)
{
    const Record *value = find(args, name);
    if (!value)
        return fallback;
    if (!value->is_string())
        throw ToolArgumentError(QStringLiteral("argument \"%1\" must be a string").arg(QLatin1String(name)));
    return toQ(value->get_ref<const std::string &>());
}

qint64 optionalInt(const Record &args, const char *name, qint64 fallback)
{
    const Record *value = find(args, name);
    if (!value)
        return fallback;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // 9.0e15 lies just under 2^53, so a whole double that passes converts exactly: 3.0 gives
        // 3, while 3.5, NaN and infinity fall through to the throw.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return qint64(d);
    }
    throw ToolArgumentError(QStringLiteral("argument \"%1\" must be an integer").arg(QLatin1String(name)));
}

bool optionalBool(const Record &args, const char *name, bool fallback)
{
    const Record *value = find(args, name);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        throw ToolArgumentError(QStringLiteral("argument \"%1\" must be a boolean").arg(QLatin1String(name)));
    return value->get<bool>();
}

} // namespace toolargs

} // namespace vanti
