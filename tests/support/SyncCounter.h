#pragma once

#include <atomic>

struct sqlite3_vfs;

namespace vanti::test {

// Counts the syncs of write-ahead logs, made by every connection opened while it lives (it
// becomes SQLite's default file layer, passing every call on to the one before): to show
// which commits wait for the disk. One at a time.
class SyncCounter
{
public:
    SyncCounter();
    ~SyncCounter();
    SyncCounter(const SyncCounter &) = delete;
    SyncCounter &operator=(const SyncCounter &) = delete;

    int logSyncs() const { return s_logSyncs.load(); }

private:
    static inline std::atomic<int> s_logSyncs{0};
    sqlite3_vfs *m_previous = nullptr;
};

} // namespace vanti::test
