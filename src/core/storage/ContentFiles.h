#pragma once

// Small file helpers shared by the content-file parts of StorageService; not part of the
// facade's interface.

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <source_location>

namespace vanti::content_files {

// A folder under the documents folder, created when missing. Asked for at every call, so the
// content files work before PathUtils::init has run.
QString folder(const QString &name);

// folder + "/" + id + suffix, after the path guard checked the id. Throws VantiError.
QString idPath(const QString &folder, const QString &id, const QString &suffix);

// The whole file, or nullopt with *error set. Reads of user data wait for the disk: call them
// on a worker (DiskGuard reports the UI thread).
std::optional<QByteArray> readAll(const QString &path, QString *error,
                                  std::source_location site = std::source_location::current());

// The file decoded as JSON, or nullopt with *error set.
std::optional<Record> readJson(const QString &path, QString *error,
                               std::source_location site = std::source_location::current());

// Atomic write; throws VantiError with the cause when it failed.
void writeAtomically(const QString &path, const QByteArray &data,
                     std::source_location site = std::source_location::current());

// Names of the direct files of a folder whose names end in one of the suffixes, sorted by name.
QStringList fileNames(const QString &folder, const QStringList &suffixes);

// Removes a file when it exists; throws VantiError when it exists and cannot be removed.
void removeIfExists(const QString &path);

} // namespace vanti::content_files
