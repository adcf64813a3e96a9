#pragma once

// Small file helpers shared by the content-file parts of StorageService; not part of the
// facade's interface.

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <source_location>

namespace vanti::content_files {

// A folder under the documents folder, created when missing. Asked for at every call, so the
// content files work before PathUtils::init has run.
QString folder(const QString &name);

// folder + "/" + id + suffix, after the path guard checked the id. Throws VantiError.
QString idPath(const QString &folder, const QString &id, const QString &suffix);

// The bounds of a content file decoded whole, the same as a restore's for the files of a
// backup: its text, and the values it holds (json::kMaxValues, which hold a topic archive of
// 200,000 messages and take some 200 MB). A vector file, mostly numbers, holds as many as its
// size earns (one for every json::kBytesPerValue bytes). A file past either is told as damaged
// or too large to read, never decoded whole.
inline constexpr qint64 kMaxJsonBytes = 256LL << 20;
inline constexpr qint64 kMaxJsonValues = json::kMaxValues;
inline constexpr qint64 kMaxDenseValues = kMaxJsonBytes / json::kBytesPerValue;
// The text of a knowledge book is read whole (to show, edit or split it), within the same
// bound as a content file's text; past it, it is told as damaged or too large to read.
inline constexpr qint64 kMaxBookBytes = kMaxJsonBytes;

// The values the app reads from a JSON file of a content folder ("chats", "vectorBook", ...;
// the folder below the documents folder): kMaxDenseValues for the vector files of knowledge
// books, kMaxJsonValues for every other.
qint64 maxValuesIn(const QString &folder);

// The user's text for a content file that is damaged or too large to read.
QString unreadableText();

// The whole file, or nullopt with *error set; a file larger than maxBytes is not read, and
// *error is then unreadableText(). Reads of user data wait for the disk: call them on a worker
// (DiskGuard reports the UI thread).
std::optional<QByteArray> readAll(const QString &path, QString *error,
                                  qint64 maxBytes = std::numeric_limits<qint64>::max(),
                                  std::source_location site = std::source_location::current());

// The file decoded as JSON while it is read (one piece of its text held at a time), within
// kMaxJsonBytes and maxValues (see json::tryParseBounded), or nullopt with *error set: why it
// could not be read, or unreadableText() when it is damaged or too large; *refused then tells
// which.
std::optional<Record> readJson(const QString &path, QString *error,
                               qint64 maxValues = kMaxJsonValues,
                               std::optional<json::Refusal> *refused = nullptr,
                               std::source_location site = std::source_location::current());

// Whether text written as a content file would be read again by readJson with maxValues:
// within kMaxJsonBytes, valid JSON, and within the values its pieces earn. Nothing is built.
// A file written from a decoded value can differ from what was read (compact, merged with
// another): what is put in place for the app to read is checked with this first.
bool readsAsContent(QByteArrayView text, qint64 maxValues);
// The same for a file: whether readJson with maxValues would read it, building nothing.
bool fileReadsAsContent(const QString &path, qint64 maxValues,
                        std::source_location site = std::source_location::current());

// Atomic write; throws VantiError with the cause when it failed.
void writeAtomically(const QString &path, const QByteArray &data,
                     std::source_location site = std::source_location::current());

// Names of the direct files of a folder whose names end in one of the suffixes, sorted by name.
QStringList fileNames(const QString &folder, const QStringList &suffixes);

// Removes a file when it exists; throws VantiError when it exists and cannot be removed.
void removeIfExists(const QString &path);

} // namespace vanti::content_files
