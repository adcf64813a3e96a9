/*
 * Gathers the digests of the cached pictures that stored data still mentions. collect goes through
 * the database, the preferences file and the JSON content folders, and hands their raw text to
 * scan, which adds what it finds to one shared set. Nothing is parsed as JSON: a reference is
 * recognised by the folder name followed by a digest. A source that exists but cannot be read
 * makes the whole result empty of value.
 */
#include "core/storage/ImageCacheReferences.h"

#include "core/platform/Log.h"
#include "core/storage/Database.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace vanti {

namespace {

// The number of hex digits that must follow the folder name for a mention to count as a picture.
constexpr int kDigestLength = 64;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Columns that may hold a picture reference, read only where they mention the cache folder.
struct ReferenceColumn
{
    const char *table;
    const char *column;
};
constexpr ReferenceColumn kReferenceColumns[] = {
    {"messages", "content"},       {"chats", "data"},
    {"moments", "content"},        {"moments", "role_avatar"},
    {"moments", "related_chat_records"}, {"moment_images", "image_url"},
    {"moment_comments", "content"}, {"kvdata", "value"},
};

bool scanDatabaseForPictures(const QString &path, QSet<QString> &digests)
{
    // A database that does not exist holds no references, which is a success; only one that cannot
    // be read gives false.
    if (!QFileInfo::exists(path))
        return true;
    try {
        Database db(path, Database::Access::ReadOnly);
        for (const ReferenceColumn &c : kReferenceColumns) {
            // A database without this table column is not an error; the column is passed over.
            if (!db.columnExists(QString::fromLatin1(c.table), QString::fromLatin1(c.column)))
                continue;
            // Table and column names come from the list above, never from data.
            Statement st(db, std::string("SELECT ") + c.column + " FROM " + c.table + " WHERE instr(" +
                                 c.column + ", 'image_cache') > 0");
            while (st.step())
                ImageCacheReferences::scan(QByteArray::fromStdString(st.textUtf8(0)), digests);
        }
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "image cache: cannot read the pictures in use from" << path << e.what();
        return false;
    }
}

bool scanFileForPictures(const QString &path, QSet<QString> &digests)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStorage) << "image cache: cannot read" << path << file.errorString();
        return false;
    }
    ImageCacheReferences::scan(file.readAll(), digests);
    return true;
}

} // namespace

void ImageCacheReferences::scan(const QByteArray &text, QSet<QString> &digests)
{
    static const QByteArray folder("image_cache");
    // The search resumes one byte after each hit, so a mention that fails the checks below does
    // not hide later ones.
    for (qsizetype at = text.indexOf(folder); at >= 0; at = text.indexOf(folder, at + 1)) {
        qsizetype start = at + folder.size();
        // "image_cache/…", also with the slash escaped ("\/") or as a Windows separator.
        while (start < text.size() && (text[start] == '/' || text[start] == '\\'))
            ++start;
        // With the folder name at 0 and one slash, start is 12, so the text needs at least 76
        // bytes.
        if (start + kDigestLength > text.size())
            continue;
        bool digest = true;
        for (qsizetype i = start; i < start + kDigestLength && digest; ++i)
            digest = isHexDigit(text[i]);
        // Lower case makes two spellings of one digest a single entry in the set.
        if (digest)
            digests.insert(QString::fromLatin1(text.mid(start, kDigestLength)).toLower());
    }
}

// Callers must tell nullopt from an empty set: the first means that the references are not fully
// known, the second that none were found.
std::optional<QSet<QString>> ImageCacheReferences::collect(const Sources &sources)
{
    QSet<QString> digests;
    if (!scanDatabaseForPictures(sources.databasePath, digests))
        return std::nullopt;
    if (QFileInfo::exists(sources.preferencesPath) && !scanFileForPictures(sources.preferencesPath, digests))
        return std::nullopt;
    // Content files that keep messages or records: archives and older chat files, recycle-bin
    // copies, stories, event books, memories.
    for (const char *folder : {"chats", "recycle_bin", "stories", "eventbooks", "memories"}) {
        const QString root = sources.documentsDir + QLatin1Char('/') + QLatin1String(folder);
        QDirIterator it(root, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        // A folder that does not exist yields no files and so does not count as a failure.
        while (it.hasNext()) {
            if (!scanFileForPictures(it.next(), digests))
                return std::nullopt;
        }
    }
    return digests;
}

} // namespace vanti
