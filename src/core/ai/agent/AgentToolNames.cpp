/*
 * Rewrites tool names in two steps: safeName cleans one name by itself, and withOfferedNames
 * numbers the clashes that this cleaning or the given list leaves.
 */
#include "core/ai/agent/AgentToolNames.h"

#include <QSet>

namespace vanti::agenttools {

QString safeName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        out += allowed ? c : QLatin1Char('_');
    }
    if (out.isEmpty())
        return QStringLiteral("tool");
    if (!out.front().isLetter() && out.front() != QLatin1Char('_'))
        out.prepend(QLatin1Char('_'));
    // The cut comes after the prefix, so an added "_" counts towards the limit.
    return out.left(kMaxNameLength);
}

QList<AgentTool> withOfferedNames(QList<AgentTool> tools)
{
    QSet<QString> taken;
    for (AgentTool &tool : tools) {
        const QString base = safeName(tool.name);
        QString name = base;
        for (int n = 2; taken.contains(name); ++n) {
            const QString suffix = QLatin1Char('_') + QString::number(n);
            // The base is shortened to make room for the suffix: a taken 64-character name becomes
            // its first 62 characters and "_2".
            name = base.left(kMaxNameLength - suffix.size()) + suffix;
        }
        taken.insert(name);
        tool.name = name;
    }
    return tools;
}

} // namespace vanti::agenttools
