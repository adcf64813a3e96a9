#pragma once

// The knowledge library's files as storage sees them, read as a test's own check (a folder
// listing is work the disk guard reports on the UI thread).

#include "core/platform/DiskGuard.h"
#include "core/storage/StorageService.h"

#include <QList>
#include <QStringList>

namespace vanti::test {

inline QStringList libraryFiles()
{
    const DiskGuard::Allowed checking("a test's own check");
    return StorageService().getKnowledgeBooks();
}

inline QList<Record> libraryWithMeta()
{
    const DiskGuard::Allowed checking("a test's own check");
    return StorageService().getKnowledgeBooksWithMeta();
}

} // namespace vanti::test
