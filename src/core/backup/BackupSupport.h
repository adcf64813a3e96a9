#pragma once

// Small helpers the backup files share; not part of any interface.

#include "core/platform/Json.h"
#include "core/storage/ContentFiles.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace vanti::backup {

// Entries and files are streamed in pieces of this size.
inline constexpr qint64 kChunkBytes = 1 << 20;

// The bounds of one JSON file of a backup decoded whole (the index, the chat, story, memory and
// event book files the preview lists, the files the restore merges): its text and the values it
// holds (see json::kMaxValues). Past either it is left out as too large. A file is decoded as it
// is read, never held whole as text, so it takes at most about its text and 200 MB besides.
// They are the bounds of the app's own reads of its content files (see ContentFiles).
inline constexpr qint64 kMaxJsonBytes = content_files::kMaxJsonBytes;
inline constexpr qint64 kMaxJsonValues = content_files::kMaxJsonValues;

// A JSON file of a backup past this size is first read through building nothing (see
// json::readsBounded) before it is decoded, so that one past its bounds is refused without a
// tree of up to kMaxJsonValues values built and thrown away; a smaller one is decoded at once
// (what it could build before its refusal is small).
inline constexpr qint64 kCheckFirstBytes = 1 << 20;

// Called with the name of each JSON file of a backup about to be decoded into a tree (its entry
// name in a preview, its path in a restore), so that a test can count them; none by default.
void setTreeHookForTests(std::function<void(const QString &name)> hook);
void treeBuilt(const QString &name);

// The user's texts for JSON files of a backup that cannot be decoded (damaged or too large):
// the index, without which nothing can be restored, and other files by name (the first few).
QString unreadableIndexText(bool chinese);
QString unreadableFilesText(const QStringList &names, bool chinese);
// The user's text for the files a restore did not merge into the user's own, which it kept.
QString notMergedFilesText(const QStringList &names, bool chinese);

// Diagnostic lines of backup, preview and restore (debug output, never shown).
void log(const QString &line);
void warn(const QString &line);

// Throws a VantiError with the text of the user's language, followed by the detail.
[[noreturn]] void raise(const char *zh, const char *en, const QString &detail = {});

// A member that is present and not null, else null.
const Record *present(const Record &object, const char *key);

} // namespace vanti::backup
