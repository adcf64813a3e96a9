#pragma once

#include "core/memory/VectorBook.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <memory>

namespace vanti {

// What reading one vector file gave: the decoded book, or why there is none.
struct VectorBookRead
{
    std::shared_ptr<const VectorBook> book;
    QString error; // the cause, without the "Failed to read vectorized content" prefix
    // The file the book was decoded from, as it stood when it was opened.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Stamp &) const = default;
    } stamp;
};

// Decoded knowledge-book vector files, kept by path and answered again while the file's size,
// modification time and inode are unchanged, so a search gives what a fresh read of the file
// would. Reading and decoding run on a worker; the cache itself lives on the UI thread. The
// least recently used books go once the decoded books pass the byte limit.
class VectorBookCache
{
public:
    static VectorBookCache &instance();

    // A finished future for an unchanged cached file, else a read on a worker. A file that
    // cannot be read or decoded gives an error; nothing is cached then.
    QFuture<VectorBookRead> read(const QString &path);
    // Keeps a finished read (called with what read() gave, on the UI thread).
    void store(const QString &path, const VectorBookRead &read);

    void clear();
    std::size_t bytes() const;
    void setByteLimit(std::size_t limit);

    // Reads and decodes one file where it is called.
    static VectorBookRead readFile(const QString &path);
    static VectorBookRead::Stamp stampOf(const QString &path);

private:
    struct Entry
    {
        VectorBookRead read;
        std::size_t bytes = 0;
        quint64 lastUse = 0;
    };
    void evict();

    QHash<QString, Entry> m_entries;
    std::size_t m_limit = std::size_t(512) * 1024 * 1024;
    quint64 m_uses = 0;
};

} // namespace vanti
