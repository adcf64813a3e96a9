/*
 * Resolves model aliases through a fixed hash and offers a fixed model list. The two tables are
 * independent: a name absent from the aliases is still usable, because getModel passes it through.
 */
#include "core/ai/anthropic/ClaudeModels.h"

#include <QHash>

namespace vanti {

std::optional<QString> ClaudeModels::_tryGetClaudeModel(const QString &lowerName)
{
    // Keys must be written in lower case, since getModel lowers the name before the lookup. The
    // dotted spellings map to dashed ids: "claude-3.5-sonnet" gives "claude-3-5-sonnet-20240620".
    // Full ids that are keys map to themselves.
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("claude-3-opus"), QStringLiteral("claude-3-opus-20240229")},
        {QStringLiteral("claude-3-opus-20240229"), QStringLiteral("claude-3-opus-20240229")},
        {QStringLiteral("claude-3-sonnet"), QStringLiteral("claude-3-sonnet-20240229")},
        {QStringLiteral("claude-3-sonnet-20240229"), QStringLiteral("claude-3-sonnet-20240229")},
        {QStringLiteral("claude-3-haiku"), QStringLiteral("claude-3-haiku-20240307")},
        {QStringLiteral("claude-3-haiku-20240307"), QStringLiteral("claude-3-haiku-20240307")},
        {QStringLiteral("claude-3.5-sonnet"), QStringLiteral("claude-3-5-sonnet-20240620")},
        {QStringLiteral("claude-3.5-sonnet-20240620"), QStringLiteral("claude-3-5-sonnet-20240620")},
        {QStringLiteral("claude-3.5-sonnet-20241022"), QStringLiteral("claude-3-5-sonnet-20241022")},
        {QStringLiteral("claude-3.5-sonnet-latest"), QStringLiteral("claude-3-5-sonnet-latest")},
        {QStringLiteral("claude-3-opus-latest"), QStringLiteral("claude-3-opus-latest")},
    };
    const auto it = aliases.constFind(lowerName);
    if (it == aliases.constEnd())
        return std::nullopt;
    return *it;
}

QString ClaudeModels::getModel(const QString &model)
{
    // The fallback is the caller's own spelling, not the lowered one: "Claude-3-Opus" becomes
    // "claude-3-opus-20240229", while "My-Model" stays "My-Model". The dashed
    // "claude-3-5-sonnet-latest" is no key either and passes through as it is.
    return _tryGetClaudeModel(model.toLower()).value_or(model);
}

QStringList ClaudeModels::modelList()
{
    return {
        QStringLiteral("claude-3-5-sonnet-latest"),   QStringLiteral("claude-3-7-sonnet-latest"),
        QStringLiteral("claude-3-5-sonnet-20241022"), QStringLiteral("claude-3-5-sonnet-20240620"),
        QStringLiteral("claude-3-5-haiku-latest"),    QStringLiteral("claude-3-5-haiku-20241022"),
        QStringLiteral("claude-3-opus-latest"),       QStringLiteral("claude-3-opus-20240229"),
        QStringLiteral("claude-3-sonnet-20240229"),   QStringLiteral("claude-3-haiku-20240307"),
        QStringLiteral("claude-3-7-sonnet-20250219"), QStringLiteral("claude-3-7-sonnet-latest"),
        QStringLiteral("claude-sonnet-4-20250514"),   QStringLiteral("claude-sonnet-4-latest"),
        QStringLiteral("claude-opus-4-20250514"),
    };
}

} // namespace vanti
