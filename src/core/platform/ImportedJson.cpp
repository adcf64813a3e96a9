/*
 * Wraps parse() so that a standard exception from it is logged and replaced by a VantiError; the
 * QString overload converts to UTF-8 and takes the same path.
 */
#include "core/platform/ImportedJson.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

namespace vanti::json {

Record parseImported(const QByteArray &utf8, const QString &notValid)
{
    try {
        return parse(utf8);
    } catch (const std::exception &e) {
        qCWarning(lcPlatform).noquote() << "Imported text is not JSON:" << parseErrorText(e);
        throw VantiError(notValid);
    }
}

Record parseImported(const QString &text, const QString &notValid)
{
    return parseImported(text.toUtf8(), notValid);
}

} // namespace vanti::json
