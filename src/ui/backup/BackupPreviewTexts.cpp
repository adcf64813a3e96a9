/*
 * Turns the raw preview map of a backup into the titles, counts, notes and list rows shown to the
 * user, in the language T::pick chooses at the time of the call. List and flag lookups go through
 * member and listOf, which fold a missing, null or wrongly shaped value into a null pointer, so
 * damaged input ends in a default text or a zero. For the lists, itemRows finds the category's
 * array and hands its objects to itemRow, which picks the members to show by category. The
 * category strings tie it together: the same key names the preview member, the table entry and the
 * branch in itemRow, so a new category has to be added in each place. The functions keep no state
 * beyond constant tables built on first use.
 */
#include "ui/backup/BackupPreviewTexts.h"

#include "core/backup/RestoreSelection.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

#include <QDateTime>
#include <QHash>
#include <QPair>

namespace vanti::ui::backuppreview {

namespace {

// Gives one answer, a null pointer, for three cases: the map is no object, the key is missing, or
// its value is null. The result points into the map, so it must not be kept once the map changes
// or goes away.
const Record *member(const Record &map, const char *key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    // A null value counts as absent, so {"name": null} gets the same default title as an item
    // without a name.
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

const Record *listOf(const Record &preview, const QString &category)
{
    // The temporary from toStd lives until the end of this statement, which is long enough for
    // c_str() to serve the lookup.
    const Record *list = member(preview, toStd(category).c_str());
    return list && list->is_array() ? list : nullptr;
}

// The member as text, or `absent` when the item lacks it.
QString textOr(const Record &item, const char *key, const QString &absent)
{
    const Record *value = member(item, key);
    // The default stands in for a missing or null member only; an empty string is a present value
    // and does not bring it in.
    return value ? json::toText(*value) : absent;
}

// A count member as text, "0" when absent.
QString countText(const Record &item, const char *key)
{
    return textOr(item, key, QStringLiteral("0"));
}

// Missing and null members come back as an empty string, so callers that treat "no text" and "no
// member" alike need a single isEmpty() test.
QString presentText(const Record &item, const char *key)
{
    return textOr(item, key, {});
}

// Sets text and tone only. The line keeps the struct's defaults otherwise: one line high, not
// italic, no tag; callers change those on the returned value before adding it to a list.
BackupItemLine line(QString text, BackupItemLine::Tone tone = BackupItemLine::Plain)
{
    BackupItemLine out;
    out.text = std::move(text);
    out.tone = tone;
    return out;
}

// Unlike line, this fixes the tone to Secondary and lets the caller allow wrapping. addCardLines
// overrides the tone afterwards.
BackupItemLine description(QString text, int maxLines)
{
    BackupItemLine out = line(std::move(text));
    out.tone = BackupItemLine::Secondary;
    out.maxLines = maxLines;
    return out;
}

// Roles and masks: the description in two lines, and whether a picture comes along.
void addCardLines(QList<BackupItemLine> &lines, const Record &item)
{
    const QString text = presentText(item, "description");
    if (!text.isEmpty()) {
        BackupItemLine desc = description(text, 2);
        // description has set Secondary; on role and mask cards the text is to stand in the normal
        // colour.
        desc.tone = BackupItemLine::Plain;
        lines << desc;
    }
    // The avatar's value is not shown, it is only tested for being non-empty.
    if (!presentText(item, "avatar").isEmpty())
        lines << line(T::pick("包含头像", "Contains Avatar"), BackupItemLine::Secondary);
}

// The item's id decides which lines it gets. An id other than the two below adds nothing, which
// leaves a row with a title alone.
void addMomentsLines(QList<BackupItemLine> &lines, const Record &item)
{
    const QString id = presentText(item, "id");
    if (id == QLatin1String("moments_config")) {
        lines << line(T::pick("最大聊天记录: ", "Max chat records: ") +
                      countText(item, "maxChatRecords"));
        const Record *images = member(item, "enableImageGeneration");
        // Reads as on for a boolean true only; a missing member, a number or the string "true"
        // shows as "false". The type test has to come before get<bool>, which expects a boolean.
        const bool on = images && images->is_boolean() && images->get<bool>();
        lines << line(T::pick("启用图片生成: ", "Enable image generation: ") +
                      (on ? QStringLiteral("true") : QStringLiteral("false")));
        const QString api = presentText(item, "selectedApiId");
        if (!api.isEmpty())
            lines << line(T::pick("选择的API: ", "Selected API: ") + api);
    } else if (id == QLatin1String("moments_data")) {
        lines << line(T::pick("总动态数: ", "Total moments: ") + countText(item, "totalMoments"));
        // The role line is left out for a missing or empty roleStats rather than shown as 0,
        // whereas the total above falls back to "0".
        const Record *roles = member(item, "roleStats");
        if (roles && roles->is_array() && !roles->empty())
            lines << line(T::pick("角色条数: ", "Role count: ") + QString::number(roles->size()));
        BackupItemLine note = line(T::pick("注意：朋友圈动态数据会从数据库中恢复",
                                           "Note: Moments data will be restored from the database"),
                                   BackupItemLine::Orange);
        note.italic = true;
        lines << note;
    }
}

} // namespace

// The list is built on the first call and lives as long as the program, so the returned reference
// can be kept. Its order is the order in which buildContentCard lays out the switches. "memories"
// is not among the keys, because memory files have no switch and are shown on the info card.
const QStringList &contentOrder()
{
    static const QStringList keys{
        QStringLiteral("apiConfigs"),     QStringLiteral("roleConfigs"),
        QStringLiteral("maskConfigs"),    QStringLiteral("systemPrompt"),
        QStringLiteral("customPrompts"),  QStringLiteral("chats"),
        QStringLiteral("stories"),        QStringLiteral("knowledgeBooks"),
        QStringLiteral("injectedPrompts"), QStringLiteral("eventBooks"),
        QStringLiteral("homeSettings"),   QStringLiteral("kvdata"),
        QStringLiteral("momentsConfigs"),
    };
    return keys;
}

// Counts the array's elements whatever their type, while itemRows keeps objects only. A list of
// two objects and one string therefore counts 3 and gives 2 rows.
int count(const Record &preview, const QString &category)
{
    const Record *list = listOf(preview, category);
    return list ? int(list->size()) : 0;
}

bool hasItems(const Record &preview, const QString &category)
{
    return count(preview, category) > 0;
}

qint64 databaseChatCount(const Record &preview)
{
    const Record *has = member(preview, "hasDatabase");
    // Without a boolean true in "hasDatabase" the stored count is not even read, so a stray
    // "dbChatCount" of 7 still yields 0.
    if (!has || !has->is_boolean() || !has->get<bool>())
        return 0;
    return json::getInt(preview, "dbChatCount", 0);
}

QString switchTitle(const QString &category)
{
    // The table holds both languages as pointers to string literals, and the choice between them
    // is made on each call. Storing the result of T::pick here would freeze the language of the
    // first call.
    static const QHash<QString, QPair<const char *, const char *>> titles{
        {QStringLiteral("apiConfigs"), {"API配置", "API Config"}},
        {QStringLiteral("roleConfigs"), {"角色配置", "Role Config"}},
        {QStringLiteral("maskConfigs"), {"面具配置", "Mask Config"}},
        {QStringLiteral("systemPrompt"), {"系统提示词", "System Prompt"}},
        {QStringLiteral("customPrompts"), {"自定义提示词", "Custom Prompt"}},
        {QStringLiteral("chats"), {"聊天记录", "Chat Record"}},
        {QStringLiteral("stories"), {"故事配置", "Story Config"}},
        {QStringLiteral("knowledgeBooks"), {"知识库", "Knowledge Book"}},
        {QStringLiteral("injectedPrompts"), {"提示词注入", "Injected Prompt"}},
        {QStringLiteral("eventBooks"), {"事件书", "Event Book"}},
        {QStringLiteral("homeSettings"), {"发现页设置", "Home settings"}},
        {QStringLiteral("kvdata"), {"记事本数据", "Notepad data"}},
        {QStringLiteral("momentsConfigs"), {"朋友圈配置", "Moments Config"}},
    };
    const auto pair = titles.value(category);
    // value() returns a pair of null pointers for an unknown key, so the null test doubles as the
    // lookup test, and such a category is titled with its own key.
    return pair.first ? T::pick(pair.first, pair.second) : category;
}

// The categories with a fixed sentence or a layout of their own return early; the rest share the
// "label and count" form from the table at the end.
QString switchSubtitle(const Record &preview, const QString &category)
{
    const QString n = QString::number(count(preview, category));
    if (category == QLatin1String("systemPrompt"))
        return T::pick("包含历史记录数量和Token限制等设置",
                       "Contains history record count and token limit settings");
    if (category == QLatin1String("customPrompts"))
        return T::pick("自定义提示词模板", "Custom prompt template");
    if (category == QLatin1String("chats")) {
        // Two separate numbers meet here: the length of the "chats" list and the count the
        // database reports. With 12 list entries and a database of 7 chats the text is "Chat
        // record count: 12 (database record: 7)".
        const QString d = QString::number(databaseChatCount(preview));
        return T::pick("聊天记录条数: ", "Chat record count: ") + n +
               T::pick(" (数据库记录: ", " (database record: ") + d + QStringLiteral(")");
    }
    // Home settings write a blank before the closing bracket, notepad data does not; both
    // read "（0）" when the preview has no list at all.
    if (category == QLatin1String("homeSettings"))
        return T::pick("发现页设置: ", "Home settings: ") +
               (listOf(preview, category) ? QStringLiteral("（") + n + QStringLiteral(" ）")
                                          : QStringLiteral("（0）"));
    if (category == QLatin1String("kvdata"))
        return T::pick("记事本数据: ", "Notepad data: ") + QStringLiteral("（") + n +
               QStringLiteral("）");
    static const QHash<QString, QPair<const char *, const char *>> labels{
        {QStringLiteral("apiConfigs"), {"API条数: ", "API count: "}},
        {QStringLiteral("roleConfigs"), {"角色条数: ", "Role count: "}},
        {QStringLiteral("maskConfigs"), {"面具条数: ", "Mask count: "}},
        {QStringLiteral("stories"), {"故事条数: ", "Story count: "}},
        {QStringLiteral("knowledgeBooks"), {"知识库条数: ", "Knowledge book count: "}},
        {QStringLiteral("injectedPrompts"), {"提示词注入条数: ", "Injected prompt count: "}},
        {QStringLiteral("eventBooks"), {"事件书条数: ", "Event book count: "}},
        {QStringLiteral("momentsConfigs"), {"朋友圈配置条数: ", "Moments config count: "}},
    };
    const auto pair = labels.value(category);
    // A category without a label falls back to the bare count.
    return pair.first ? T::pick(pair.first, pair.second) + n : n;
}

// systemPrompt and customPrompts have no entry here, so they come back as their key, like an
// unknown category.
QString listTitle(const QString &category)
{
    static const QHash<QString, QPair<const char *, const char *>> titles{
        {QStringLiteral("apiConfigs"), {"API配置列表", "API Config List"}},
        {QStringLiteral("roleConfigs"), {"角色配置列表", "Role Config List"}},
        {QStringLiteral("maskConfigs"), {"面具配置列表", "Mask Config List"}},
        {QStringLiteral("chats"), {"聊天记录列表", "Chat Record List"}},
        {QStringLiteral("stories"), {"故事配置列表", "Story Config List"}},
        {QStringLiteral("knowledgeBooks"), {"知识库列表", "Knowledge Book List"}},
        {QStringLiteral("injectedPrompts"), {"提示词注入列表", "Injected Prompt List"}},
        {QStringLiteral("eventBooks"), {"事件书列表", "Event Book List"}},
        {QStringLiteral("homeSettings"), {"发现页设置列表", "Home settings list"}},
        {QStringLiteral("kvdata"), {"记事本数据列表", "Notepad data list"}},
        {QStringLiteral("momentsConfigs"), {"朋友圈配置列表", "Moments Config List"}},
    };
    const auto pair = titles.value(category);
    return pair.first ? T::pick(pair.first, pair.second) : category;
}

// Builds the key first, then fills title and lines by category. The member that serves as title
// differs: "title" for chats and stories, "fileName" for knowledge books, "name" for the others.
BackupItemRow itemRow(const QString &category, const Record &item)
{
    BackupItemRow row;
    // The page state's choice map is read with this key. It has to come from the same
    // RestoreSelection::itemKey, since a key the map lacks shows as ticked whatever the user
    // chose.
    row.key = toStd(RestoreSelection::itemKey(item));
    // A reference, so that the branches and the helpers append straight to the row that is
    // returned.
    QList<BackupItemLine> &lines = row.lines;
    if (category == QLatin1String("apiConfigs")) {
        row.title = textOr(item, "name", T::pick("未命名API", "Unnamed API"));
        lines << line(T::pick("模型: ", "Model: ") +
                      textOr(item, "chatModel", T::pick("未指定", "Unknown Model")));
    } else if (category == QLatin1String("roleConfigs")) {
        row.title = textOr(item, "name", T::pick("未命名角色", "Unnamed Role"));
        addCardLines(lines, item);
    } else if (category == QLatin1String("maskConfigs")) {
        row.title = textOr(item, "name", T::pick("未命名面具", "Unnamed Mask"));
        addCardLines(lines, item);
    } else if (category == QLatin1String("chats")) {
        row.title = textOr(item, "title", T::pick("未知聊天", "Unknown Chat"));
        BackupItemLine counts =
            line(T::pick("消息条数: ", "Message count: ") + countText(item, "messageCount"));
        const Record *db = member(item, "fromDatabase");
        const Record *file = member(item, "fromFile");
        // The source tag rests on two flags that count only as boolean true. Both set gives
        // "Database and File", fromDatabase alone gives "Only Database", and all else, an item
        // with neither flag included, gives "Only File".
        const bool fromDb = db && db->is_boolean() && db->get<bool>();
        const bool fromFile = file && file->is_boolean() && file->get<bool>();
        if (fromDb && fromFile) {
            counts.tag = T::pick("数据库和文件", "Database and File");
            counts.tagTone = BackupItemLine::Green;
        } else if (fromDb) {
            counts.tag = T::pick("仅数据库", "Only Database");
            counts.tagTone = BackupItemLine::Orange;
        } else {
            counts.tag = T::pick("仅文件", "Only File");
            counts.tagTone = BackupItemLine::Blue;
        }
        // Added last, because the list takes a copy and a tag set after this would be lost.
        lines << counts;
    } else if (category == QLatin1String("stories")) {
        row.title = textOr(item, "title", T::pick("未命名故事", "Unnamed Story"));
        lines << line(T::pick("作者: ", "Author: ") +
                      textOr(item, "author", T::pick("未知作者", "Unknown Author")));
        const QString text = presentText(item, "description");
        if (!text.isEmpty())
            lines << description(text, 1);
    } else if (category == QLatin1String("knowledgeBooks")) {
        row.title = textOr(item, "fileName", T::pick("未命名知识库", "Unnamed Knowledge Book"));
        // Type and size have no default text: a knowledge book lacking them simply has fewer
        // lines. The size is shown as the preview gives it, with no unit added here.
        if (member(item, "type"))
            lines << line(T::pick("类型: ", "Type: ") + presentText(item, "type"));
        if (member(item, "size"))
            lines << line(T::pick("大小: ", "Size: ") + presentText(item, "size"));
    } else if (category == QLatin1String("injectedPrompts")) {
        row.title = textOr(item, "name", T::pick("未命名提示词", "Unnamed Prompt"));
    } else if (category == QLatin1String("eventBooks")) {
        row.title = textOr(item, "name", T::pick("未命名事件书", "Unnamed Event Book"));
        // Tests for the member and not for text, so an empty description still takes up a line
        // here; in the stories branch it would be dropped.
        if (member(item, "description"))
            lines << description(presentText(item, "description"), 1);
        lines << line(T::pick("事件条数: ", "Event count: ") + countText(item, "eventCount"));
    } else if (category == QLatin1String("homeSettings")) {
        row.title = textOr(item, "name", T::pick("未命名API", "Unnamed API"));
        // Added even when the url is missing, so that home settings rows have one line each.
        lines << line(presentText(item, "url"), BackupItemLine::Secondary);
    } else if (category == QLatin1String("kvdata")) {
        row.title = textOr(item, "name", T::pick("未命名", "Unnamed"));
        lines << line(QStringLiteral("ID: ") + presentText(item, "id"));
    } else if (category == QLatin1String("momentsConfigs")) {
        row.title = textOr(item, "name", T::pick("未命名配置", "Unnamed Config"));
        addMomentsLines(lines, item);
    } else {
        // Reached by systemPrompt, customPrompts and unknown categories, whose rows have a title
        // and no lines.
        row.title = textOr(item, "name", T::pick("未命名", "Unnamed"));
    }
    return row;
}

QList<BackupItemRow> itemRows(const Record &preview, const QString &category)
{
    QList<BackupItemRow> rows;
    const Record *list = listOf(preview, category);
    if (!list)
        return rows;
    // An upper bound: elements that are not objects are skipped below.
    rows.reserve(qsizetype(list->size()));
    for (const Record &item : *list) {
        if (item.is_object())
            rows << itemRow(category, item);
    }
    return rows;
}

// Rows from here have an empty key. That fits their use, as buildInfoCard gives the memory list no
// page state and so no check boxes to look up.
QList<BackupItemRow> memoryRows(const Record &preview)
{
    QList<BackupItemRow> rows;
    const Record *list = listOf(preview, QStringLiteral("memories"));
    if (!list)
        return rows;
    for (const Record &entry : *list) {
        if (!entry.is_object())
            continue;
        BackupItemRow row;
        // The defaults nest: the chat title if there is one, else the file name, else "Unknown
        // Chat".
        row.title = textOr(entry, "chatTitle",
                           textOr(entry, "fileName", T::pick("未知聊天", "Unknown Chat")));
        row.lines << line(T::pick("记忆条数: ", "Memory count: ") + countText(entry, "count"));
        rows << row;
    }
    return rows;
}

QString fileName(const QString &path)
{
    // Without a slash lastIndexOf gives -1, and mid(0) returns the whole name. For "a/b/x.zip" the
    // last slash is at 3, and mid(4) gives "x.zip".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString createTime(const Record &preview)
{
    const QString text = json::getString(preview, "timestamp");
    // An offset in the text is respected and converted below: a time of 10:00 marked with Z shows
    // as 18:00 on a machine at UTC+8. A time without an offset is taken as local and stays as it
    // is.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    // A time that cannot be read is shown as it stands rather than as nothing.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : text;
}

QString fileSize(const Record &preview)
{
    const double bytes = json::getDouble(preview, "size", 0.0);
    // 1048576 is 1024 * 1024, so 1572864 bytes read "1.50 MB". Small files round down to nothing:
    // 4096 bytes read "0.00 MB".
    return QString::number(bytes / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

int memoryCount(const Record &preview)
{
    return count(preview, QStringLiteral("memories"));
}

QString databaseNote()
{
    return T::pick("此备份包含聊天数据库，将根据选择的聊天记录进行恢复。",
                   "This backup contains chat database, it will be restored according to the "
                   "selected chat records.");
}

// Does not look at "hasDatabase" itself; buildItemArea asks for it only once it has found that
// flag true.
std::optional<QString> chatCountWarning(const Record &preview)
{
    const qint64 database = json::getInt(preview, "dbChatCount", 0);
    const int files = count(preview, QStringLiteral("fileChatIds"));
    // Equal counts or more files than database chats need no warning. With 10 in the database and
    // 7 file ids the text names both; a missing "fileChatIds" counts as 0, so a single database
    // chat is then enough.
    if (database <= files)
        return std::nullopt;
    return T::pick("数据库中有", "Database has ") + QString::number(database) +
           T::pick("个聊天记录，文件系统中有", " chats, file system has ") +
           QString::number(files) + T::pick("个聊天文件。", " chats");
}

// Entries that are not strings are skipped. The type test must precede get_ref, which hands out
// the stored string without a copy and requires that type.
QStringList warnings(const Record &preview)
{
    QStringList out;
    if (const Record *list = listOf(preview, QStringLiteral("warnings")))
        for (const Record &warning : *list)
            if (warning.is_string())
                out.append(toQ(warning.get_ref<const std::string &>()));
    return out;
}

} // namespace vanti::ui::backuppreview
