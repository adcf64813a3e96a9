/*
 * Holds the knowledge library's decisions as functions without state: which listed files are
 * books, how they are grouped and filtered, how vectors are stored and previewed, and what an edit
 * amounts to. Each takes records or text and returns a new value, leaving its input untouched.
 * vectorChunks() builds the entries whose shape vectorPreview() checks and shortens. The enabled
 * books travel as one comma-separated text, which enabledBooks() parses and withoutBooks()
 * rewrites.
 */
#include "core/memory/KnowledgeLibraryRules.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/FileNameUtils.h"

#include <algorithm>

namespace vanti::KnowledgeLibraryRules {

namespace {

constexpr int kPreviewEntries = 10;
constexpr qsizetype kPreviewCharacters = 50;
constexpr std::size_t kPreviewNumbers = 3;

QString textOf(const Record &book, const char *key)
{
    return json::getString(book, key);
}

QString malformedEntryText()
{
    return T::pick("向量内容格式无效: 条目缺少文本或向量",
                   "Invalid vector content: an entry lacks its text or its vector");
}

} // namespace

// Recognises vector files by a case-sensitive suffix and keeps the order of the rest.
QList<Record> booksOf(const QList<Record> &listed)
{
    QList<Record> out;
    for (const Record &entry : listed)
        if (!textOf(entry, "fileName").endsWith(QStringLiteral(".vector.json")))
            out.append(entry);
    return out;
}

QStringList groupSet(const QList<Record> &books, const QString &allLabel)
{
    QStringList groups{allLabel};
    for (const Record &book : books) {
        const QString group = textOf(book, "group");
        // The label in first place is skipped in the duplicate check, so a real group spelled like
        // it still gets its own entry.
        if (!group.isEmpty() && !groups.mid(1).contains(group))
            groups << group;
    }
    return groups;
}

QList<Record> filtered(const QList<Record> &books, const QString &group, const QString &allLabel)
{
    // Books without a group have no entry in groupSet(), so the label is what brings them into
    // view.
    if (group == allLabel)
        return books;
    QList<Record> out;
    for (const Record &book : books)
        if (textOf(book, "group") == group)
            out.append(book);
    return out;
}

std::optional<QString> sizeQuestionKb(qint64 bytes)
{
    // A size exactly at the limit asks nothing. Above it the text is in units of 1024 bytes with
    // two decimals, as 2048000 bytes give "2000.00".
    if (bytes <= kSizeQuestionBytes)
        return std::nullopt;
    return QString::number(double(bytes) / 1024.0, 'f', 2);
}

bool usesMarker(const QString &text)
{
    return text.contains(VectorizationService::chunkMarker());
}

Record vectorChunks(const QStringList &chunks, const QList<Embedding> &vectors)
{
    // Checked up front because the loop indexes the vectors by chunk. Surplus vectors are ignored.
    if (vectors.size() < chunks.size())
        throw VantiError(QString::number(vectors.size()) + T::pick(" 个向量对应 ", " vectors for ") +
                         QString::number(chunks.size()) + T::pick(" 段文本", " texts"));
    Record list = Record::array();
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        Record values = Record::array();
        for (double v : vectors[i])
            values.push_back(v);
        list.push_back(Record{{"content", toStd(chunks[i])}, {"embeddings", std::move(values)}});
    }
    return list;
}

QString vectorPreview(const Record &chunks)
{
    Record shown = Record::array();
    if (!chunks.is_array())
        throw VantiError(malformedEntryText());
    for (const Record &entry : chunks) {
        // Stops before looking at the eleventh entry, so a malformed entry past the tenth raises
        // no error.
        if (shown.size() >= std::size_t(kPreviewEntries))
            break;
        const auto content = entry.is_object() ? entry.find("content") : entry.end();
        const auto values = entry.is_object() ? entry.find("embeddings") : entry.end();
        // The order matters: each iterator is compared with end() before it is dereferenced. An
        // empty vector passes, since all_of holds for no elements.
        if (!entry.is_object() || content == entry.end() || !content->is_string() ||
            values == entry.end() || !values->is_array() ||
            !std::all_of(values->begin(), values->end(),
                         [](const Record &v) { return v.is_number(); }))
            throw VantiError(malformedEntryText());
        QString text = toQ(content->get<std::string>());
        // Counts UTF-16 units: 50 stay as they are, while 51 become the first 50 and the dots.
        if (text.size() > kPreviewCharacters)
            text = text.left(kPreviewCharacters) + QStringLiteral("...");
        Record numbers = Record::array();
        for (std::size_t i = 0; i < values->size() && i < kPreviewNumbers; ++i)
            numbers.push_back((*values)[i]);
        // The dots are a string among numbers, added from the fourth number on; a vector of
        // exactly three is shown whole.
        if (values->size() > kPreviewNumbers)
            numbers.push_back("...");
        shown.push_back(Record{{"content", toStd(text)}, {"embeddings", std::move(numbers)}});
    }
    return json::dumpPretty(shown, 2);
}

QString fileNameForTitle(const QString &title)
{
    // The suffix test is case-sensitive: "notes.md" stays, "notes" becomes "notes.txt" and
    // "notes.MD" becomes "notes.MD.txt", each before sanitizing.
    const bool keeps = title.endsWith(QStringLiteral(".txt")) || title.endsWith(QStringLiteral(".md"));
    return FileNameUtils::sanitizeFileName(keeps ? title : title + QStringLiteral(".txt"));
}

// The first match wins, so Content does not tell whether the name or group changed as well, nor
// Rename whether the group did.
EditCase editCase(bool contentChanged, bool nameChanged, bool groupChanged)
{
    if (contentChanged)
        return EditCase::Content;
    if (nameChanged)
        return EditCase::Rename;
    if (groupChanged)
        return EditCase::GroupOnly;
    return EditCase::Nothing;
}

QStringList enabledBooks(const QString &value)
{
    QStringList out;
    // Blank pieces are dropped, so " a, ,b" gives a and b. A name that itself holds a comma would
    // come back as two.
    for (const QString &piece : value.split(u',')) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

std::optional<QString> withoutBooks(const QString &value, const QStringList &names)
{
    QStringList books = enabledBooks(value);
    const qsizetype before = books.size();
    books.removeIf([&](const QString &name) { return names.contains(name); });
    // No value means nothing was removed and the text can stay. Removing the last book gives an
    // empty text instead, which is a change to store. Repeats go together: "a, b,a" without a
    // becomes "b".
    if (books.size() == before)
        return std::nullopt;
    return books.join(u',');
}

QString roleLabel(const Record &role)
{
    // The name is preferred, and the id stands in when the name is empty.
    for (const char *key : {"name", "id"}) {
        const QString text = json::getString(role, key);
        if (!text.isEmpty())
            return text;
    }
    return QStringLiteral("Unknown");
}

} // namespace vanti::KnowledgeLibraryRules
