#pragma once

#include "core/memory/VectorizationService.h"
#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The knowledge book library's decisions that need no storage and no window: which listed
// files are books, the group chips and the filter, the size question, the vector file built
// from a run and its preview, the file name of a typed title, what an edit writes, and the
// role links a deletion cleans.
namespace KnowledgeLibraryRules {

// Books larger than this (in bytes) ask before they are vectorised.
inline constexpr qint64 kSizeQuestionBytes = 10240;

// The entries of StorageService::getKnowledgeBooksWithMeta that are books: vector files left out.
QList<Record> booksOf(const QList<Record> &listed);

// allLabel first, then every non-empty "group" of the books, first occurrence first.
QStringList groupSet(const QList<Record> &books, const QString &allLabel);

// The books of a group; every book for allLabel.
QList<Record> filtered(const QList<Record> &books, const QString &group, const QString &allLabel);

// The size in KB with two decimals ("10.00") when a book of that many bytes asks first.
std::optional<QString> sizeQuestionKb(qint64 bytes);

// Whether the text is cut at markers (else into windows of natural text).
bool usesMarker(const QString &text);

// The vector file's list: one {"content", "embeddings"} per chunk, in chunk order. Throws
// VantiError when there are fewer vectors than chunks.
Record vectorChunks(const QStringList &chunks, const QList<Embedding> &vectors);

// The vector preview's text: the first 10 entries, a content over 50 characters cut to 50 and
// "...", embeddings over 3 numbers cut to 3 and the text "...", as JSON indented by two. Throws
// VantiError for an entry without a text content or a list of numbers.
QString vectorPreview(const Record &chunks);

// A typed title as a book's file name: ".txt" appended unless it ends in ".txt" or ".md"
// (case-sensitive), then made safe (FileNameUtils::sanitizeFileName).
QString fileNameForTitle(const QString &title);

// What an edit writes, the first that applies.
enum class EditCase { Nothing, GroupOnly, Rename, Content };
EditCase editCase(bool contentChanged, bool nameChanged, bool groupChanged);

// A role's "enabled_knowledge_books" read as a list: split at ",", pieces trimmed, empty ones
// dropped.
QStringList enabledBooks(const QString &value);

// The value without the names (trimmed pieces joined by ","; empty when none remain), or none
// when it held none of them (the value stays as it was).
std::optional<QString> withoutBooks(const QString &value, const QStringList &names);

// A role as messages name it: its "name", else its "id", else "Unknown".
QString roleLabel(const Record &role);

} // namespace KnowledgeLibraryRules
} // namespace vanti
