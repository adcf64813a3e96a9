/*
 * Gives tests small files with a chosen modification time, texts picked out of record lists, and
 * timestamps that sort in order. contentsOf and idsOf both go through memberOf, which keeps the
 * list's order and its duplicates.
 */
#include "tests/support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vanti::test {

QString writeFile(const QString &path, const QByteArray &data, std::optional<qint64> modifiedMs)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot write test file %s", qPrintable(path));
    f.flush(); // a later flush would stamp the file again
    if (modifiedMs)
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(*modifiedMs), QFileDevice::FileModificationTime);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {
QStringList memberOf(const QList<Record> &records, const char *key)
{
    QStringList out;
    for (const Record &r : records)
        out << json::getString(r, key);
    return out;
}
} // namespace

QStringList contentsOf(const QList<Record> &records)
{
    return memberOf(records, "content");
}

QStringList idsOf(const QList<Record> &records)
{
    return memberOf(records, "id");
}

QString stampAt(int seconds)
{
    // Zero padding makes text order equal time order: 3725 seconds gives 10 + 1 hours, 62 % 60
    // minutes and 5 seconds, so 11:02:05. The day never advances, so seconds must stay within 0 to
    // 50399; 50400 would give hour 24.
    return QStringLiteral("2024-03-01T%1:%2:%3.000")
        .arg(10 + seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace vanti::test
