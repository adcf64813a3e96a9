#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace vanti {

// The knowledge books' vector files as the pages write and preview them: the vector file of a
// large book is tens of megabytes of JSON, so it is written out, saved and read back on a
// worker, and awaited. The names go through the same refusals as StorageService's knowledge
// book calls, whose synchronous forms these are (defined beside them, in
// StorageService_knowledge.cpp).
class KnowledgeVectorFiles
{
public:
    // StorageService::saveVectorizedContent on a worker: atomic, numbers in their shortest
    // exact form; completes once the file is on disk.
    static QCoro::Task<void> save(QString fileName, Record chunks);
    // StorageService::readVectorizedContent on a worker, with its failures.
    static QCoro::Task<Record> read(QString fileName);
    // Removes a book's vector file when there is one (the book's text and meta stay). Throws
    // VantiError when it cannot be removed.
    static void remove(const QString &fileName);
};

class StorageService;

// A knowledge book's files and its meta entry apart, so that a page can do the disk part on a
// worker and the preference part on the UI thread (StorageService::getKnowledgeBooksWithMeta and
// deleteKnowledgeBook do both at once). Defined in StorageService_knowledge.cpp.
class KnowledgeBookFiles
{
public:
    // The entries of the listed file names with their meta; reads the preferences only.
    static QList<Record> withMeta(const StorageService &storage, const QStringList &names);
    // Removes the book's text and, unless kept, its vector file: waits for the disk. Throws
    // VantiError when one cannot be removed.
    static void removeFiles(const QString &fileName, bool keepVectorFile = false);
    // Removes the book's meta entry.
    static void removeMeta(const StorageService &storage, const QString &fileName);
};

} // namespace vanti
