#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace vanti::ui {

// One line under an item's title in the backup preview's lists.
struct BackupItemLine
{
    enum Tone
    {
        Plain,
        Secondary, // the theme's secondary colour
        Green,
        Orange,
        Blue,
    };
    QString text;
    Tone tone = Plain;
    bool italic = false;
    // Wrapped up to this many lines, the last one cut with an ellipsis.
    int maxLines = 1;
    // A small boxed tag after the text (a chat's source), in its own tone.
    QString tag;
    Tone tagTone = Plain;
};

// One item of a category as its list shows it: the item key its check box stands for (see
// RestoreSelection::itemKey), the title and the lines under it.
struct BackupItemRow
{
    std::string key;
    QString title;
    QList<BackupItemLine> lines;
};

// The texts the backup preview shows, read from the preview map (see BackupPreview) in the
// current language. No widgets: the view and its tests share them.
namespace backuppreview {

// The 13 categories in the order of the content card.
const QStringList &contentOrder();

// The number of entries of the category's list; 0 when the preview holds no list there.
int count(const Record &preview, const QString &category);
// Whether the preview holds a non-empty list for the category.
bool hasItems(const Record &preview, const QString &category);
// The database chat count: "dbChatCount" when "hasDatabase" is true (0 when absent), else 0.
qint64 databaseChatCount(const Record &preview);

QString switchTitle(const QString &category);
QString switchSubtitle(const Record &preview, const QString &category);
QString listTitle(const QString &category);

// The row of one list element (a map) of the category.
BackupItemRow itemRow(const QString &category, const Record &item);
// The rows of the category's list, in its order; elements that are not maps are skipped.
QList<BackupItemRow> itemRows(const Record &preview, const QString &category);
// The memory file rows (no check boxes): title and "Memory count: N".
QList<BackupItemRow> memoryRows(const Record &preview);

// The info card's values.
QString fileName(const QString &path);
QString createTime(const Record &preview);
QString fileSize(const Record &preview);
// The number of memory files; 0 when "memories" is no list.
int memoryCount(const Record &preview);
// The database note of the info card and the chat area.
QString databaseNote();
// The chat area's warning when the database holds more chats than the files, else nothing.
std::optional<QString> chatCountWarning(const Record &preview);
// What the preview found damaged, too large or unsafe in the backup ("warnings"), in order.
QStringList warnings(const Record &preview);

} // namespace backuppreview

} // namespace vanti::ui
