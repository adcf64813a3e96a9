/*
 * Works out what the moments feed displays as plain values, with no state kept between calls.
 */
#include "core/moments/MomentsFeedRules.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"

#include <QCryptographicHash>

namespace vanti::MomentsFeedRules {

QList<Row> rows(bool isLoading, int momentCount, bool hasMore)
{
    QList<Row> out{{Piece::Header}};
    // Added before the loading check, so an empty feed that is loading gives header, empty block
    // and spinner.
    if (momentCount == 0)
        out << Row{Piece::Empty};
    if (isLoading) {
        out << Row{Piece::Spinner};
        return out;
    }
    if (momentCount == 0)
        return out;
    for (int i = 0; i < momentCount; ++i)
        out << Row{Piece::Moment, i};
    // Two moments with more to load give Header, Moment 0, Moment 1, LoadMore, Logo.
    if (hasMore)
        out << Row{Piece::LoadMore};
    out << Row{Piece::Logo};
    return out;
}

QString formatMomentTime(const QString &timestamp)
{
    const auto parsed = isotime::parse(timestamp);
    if (!parsed) {
        qCDebug(lcStorage).noquote() << QStringLiteral("时间格式化失败: ") + timestamp;
        return timestamp;
    }
    return parsed->time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString title(const Record &roleConfig)
{
    QString name = json::getString(roleConfig, "name");
    if (name.isEmpty())
        name = T::pick("未知角色", "Unknown role");
    return T::pick(name + QStringLiteral("的朋友圈"), name + QStringLiteral("'s moments"));
}

quint32 placeholderSeed(const QString &roleId)
{
    const QByteArray hash = QCryptographicHash::hash(roleId.toUtf8(), QCryptographicHash::Sha1);
    // The first four hash bytes, highest first: 01 02 03 04 gives 0x01020304. The quint8 casts
    // keep a byte of 0x80 or more from being sign-extended over the others.
    return (quint32(quint8(hash[0])) << 24) | (quint32(quint8(hash[1])) << 16) | (quint32(quint8(hash[2])) << 8)
           | quint32(quint8(hash[3]));
}

} // namespace vanti::MomentsFeedRules
