/*
 * Turns a role's stored greetings into a list and back, dropping blank ones both ways; split keeps
 * the spaces around a greeting, join trims them.
 */
#include "core/storage/RoleGreetings.h"

#include <QRegularExpression>

namespace vanti {

QStringList RoleGreetings::split(const QString &stored)
{
    if (stored.isEmpty())
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    // Line breaks separate only when "|||" is absent: "Hi\nyou|||Bye" gives two greetings, the
    // first of two lines.
    const QStringList parts =
        stored.contains(separator()) ? stored.split(separator()) : stored.split(lineBreak);
    QStringList out;
    for (const QString &part : parts)
        if (!part.trimmed().isEmpty())
            out << part;
    return out;
}

QString RoleGreetings::join(const QStringList &greetings)
{
    QStringList kept;
    for (const QString &g : greetings) {
        const QString trimmed = g.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    return kept.join(separator());
}

} // namespace vanti
