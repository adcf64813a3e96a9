#pragma once

#include <QString>
#include <QStringList>

namespace vanti {

// The role config's "alternate_greetings" text: greetings joined with "|||". Older configs
// separated them with line breaks, which reading still accepts.
class RoleGreetings
{
public:
    static QString separator() { return QStringLiteral("|||"); }
    // Blank greetings are dropped.
    static QStringList split(const QString &stored);
    // Each greeting trimmed, empty ones dropped.
    static QString join(const QStringList &greetings);
};

} // namespace vanti
