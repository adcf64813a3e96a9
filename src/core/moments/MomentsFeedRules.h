#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// What the moments feed shows, without widgets: its rows in order, the time text of a moment,
// the page's title and the seed of a role's drawn header picture.
namespace MomentsFeedRules {

enum class Piece
{
    Header,   // the role's picture, avatar and name
    Empty,    // "No moments now" with its refresh button
    Spinner,  // start-up or clear-all under way
    Moment,   // one moment
    LoadMore, // the button that loads the next page
    Logo,     // the closing logo
};

struct Row
{
    Piece piece = Piece::Header;
    int moment = -1; // the index into the moments list (Moment rows only)
    bool operator==(const Row &other) const = default;
};

// The header, the empty block whenever there are no moments, then a spinner while loading or
// else the moments, the load-more button while more can be loaded, and the logo.
QList<Row> rows(bool isLoading, int momentCount, bool hasMore);

// "MM-dd HH:mm" in local time; the text unchanged when it is no date-time.
QString formatMomentTime(const QString &timestamp);

// "<name>的朋友圈" / "<name>'s moments", "未知角色" / "Unknown role" for a role without a name.
QString title(const Record &roleConfig);

// A number that stays the same for one role id and differs between ids: the header picture
// drawn for a role without one is made from it.
quint32 placeholderSeed(const QString &roleId);

} // namespace MomentsFeedRules

} // namespace vanti
