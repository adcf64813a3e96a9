/*
 * Puts a VFS layer over SQLite's default one that counts syncs of write-ahead log files and passes
 * every file call on. While a SyncCounter lives, its layer is the default, so connections opened
 * without naming a VFS go through it; those already open are not counted. open() builds a File and
 * installs g_methods, whose functions reach the lower file through below(). The lower layer and
 * the counter are globals, so only one SyncCounter may live at a time.
 */
#include "tests/support/SyncCounter.h"

#include <sqlite3.h>

#include <cstring>

namespace vanti::test {

namespace sync_counter {

// A file of the counting layer: ours first, the file of the layer below right after it.
struct File
{
    // Must stay the first member: SQLite hands back a sqlite3_file pointer, which the functions
    // here cast to File.
    sqlite3_file base;
    sqlite3_file *below;
    bool log;
    std::atomic<int> *syncs;
};

sqlite3_vfs g_vfs;
sqlite3_vfs *g_below = nullptr;
std::atomic<int> *g_syncs = nullptr;

sqlite3_file *below(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file)->below;
}

int close(sqlite3_file *file)
{
    return below(file)->pMethods->xClose(below(file));
}
int read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    return below(file)->pMethods->xRead(below(file), data, amount, offset);
}
int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    return below(file)->pMethods->xWrite(below(file), data, amount, offset);
}
int truncate(sqlite3_file *file, sqlite3_int64 size)
{
    return below(file)->pMethods->xTruncate(below(file), size);
}
int sync(sqlite3_file *file, int flags)
{
    auto *own = reinterpret_cast<File *>(file);
    // Counted before the call below, so a sync that fails counts too.
    if (own->log)
        own->syncs->fetch_add(1);
    return below(file)->pMethods->xSync(below(file), flags);
}
int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return below(file)->pMethods->xFileSize(below(file), size);
}
int lock(sqlite3_file *file, int level)
{
    return below(file)->pMethods->xLock(below(file), level);
}
int unlock(sqlite3_file *file, int level)
{
    return below(file)->pMethods->xUnlock(below(file), level);
}
int checkReservedLock(sqlite3_file *file, int *out)
{
    return below(file)->pMethods->xCheckReservedLock(below(file), out);
}
int fileControl(sqlite3_file *file, int op, void *arg)
{
    // The log's file as the pager holds it is this layer's: a sync through it is counted.
    return below(file)->pMethods->xFileControl(below(file), op, arg);
}
int sectorSize(sqlite3_file *file)
{
    return below(file)->pMethods->xSectorSize(below(file));
}
int deviceCharacteristics(sqlite3_file *file)
{
    return below(file)->pMethods->xDeviceCharacteristics(below(file));
}
int shmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    return below(file)->pMethods->xShmMap(below(file), region, size, extend, out);
}
int shmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return below(file)->pMethods->xShmLock(below(file), offset, n, flags);
}
void shmBarrier(sqlite3_file *file)
{
    below(file)->pMethods->xShmBarrier(below(file));
}
int shmUnmap(sqlite3_file *file, int deleteFlag)
{
    return below(file)->pMethods->xShmUnmap(below(file), deleteFlag);
}
int fetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    return below(file)->pMethods->xFetch(below(file), offset, amount, out);
}
int unfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    return below(file)->pMethods->xUnfetch(below(file), offset, page);
}

// Version 3 tells SQLite that the shared memory and fetch calls are present; they are forwarded
// unchecked, so the file below must have them too. The order is that of SQLite's struct.
const sqlite3_io_methods g_methods = {
    3,          close,      read,      write,    truncate,    sync,
    fileSize,   lock,       unlock,    checkReservedLock,     fileControl,
    sectorSize, deviceCharacteristics, shmMap,   shmLock,     shmBarrier,
    shmUnmap,   fetch,      unfetch,
};

int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *own = reinterpret_cast<File *>(file);
    // The lower file's storage starts right behind File, in the space szOsFile reserved.
    own->below = reinterpret_cast<sqlite3_file *>(own + 1);
    // SQLite passes this flag when it opens a write-ahead log, so the main database's syncs are
    // not counted.
    own->log = (flags & SQLITE_OPEN_WAL) != 0;
    own->syncs = g_syncs;
    const int rc = g_below->xOpen(g_below, name, own->below, flags, outFlags);
    // SQLite closes a file only when its methods are set, also after a failed open.
    own->base.pMethods = own->below->pMethods ? &g_methods : nullptr;
    return rc;
}

} // namespace sync_counter

SyncCounter::SyncCounter()
{
    // Looked up before registration; afterwards the default would be this layer, and open() would
    // call itself.
    m_previous = sqlite3_vfs_find(nullptr);
    sync_counter::g_below = m_previous;
    sync_counter::g_syncs = &s_logSyncs;
    s_logSyncs = 0;
    // The layer below's calls take the layer they were called through; those that read it
    // read what is copied here.
    std::memcpy(&sync_counter::g_vfs, m_previous, sizeof(sqlite3_vfs));
    sync_counter::g_vfs.zName = "vanti-sync-counter";
    sync_counter::g_vfs.pNext = nullptr;
    // If File takes 32 bytes and the lower layer asks for 120, SQLite sets aside 152 for each
    // file.
    sync_counter::g_vfs.szOsFile = int(sizeof(sync_counter::File)) + m_previous->szOsFile;
    sync_counter::g_vfs.xOpen = sync_counter::open;
    sqlite3_vfs_register(&sync_counter::g_vfs, 1);
}

SyncCounter::~SyncCounter()
{
    sqlite3_vfs_unregister(&sync_counter::g_vfs);
    // Registering a known VFS again with 1 just makes it the default once more.
    sqlite3_vfs_register(m_previous, 1);
}

} // namespace vanti::test
