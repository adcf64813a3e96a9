#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>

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

} // namespace vanti
