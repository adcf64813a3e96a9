#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <unistd.h>

namespace vanti::test {

// The processes this process has started and not yet reaped (their ids).
inline QStringList childProcessIds()
{
    QStringList found;
    const QByteArray self = QByteArray::number(getpid());
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self)
            found << entry;
    }
    return found;
}

} // namespace vanti::test
