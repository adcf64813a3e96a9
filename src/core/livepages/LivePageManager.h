#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QCoroTask>
#include <QList>
#include <optional>

namespace vanti {

class StorageService;

// The live page records as the chat pages read them. Never fails towards the caller: every
// error is logged and gives the neutral result.
class LivePageManager
{
public:
    explicit LivePageManager(StorageService &storage) : m_storage(storage) {}

    // Every record, most recently updated first; empty on any failure (one unreadable row
    // empties the whole result).
    QCoro::Task<QList<LivePageConfig>> getAllLivePages();
    // The record with that slug; none when there is none or on failure.
    QCoro::Task<std::optional<LivePageConfig>> getLivePageBySlug(QString slug);

private:
    StorageService &m_storage;
};

} // namespace vanti
