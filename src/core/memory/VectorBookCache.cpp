/*
 * Answers requests for decoded vector books from memory while the file on disk still matches, and
 * otherwise decodes it on a worker thread. A miss does not fill the cache: the caller awaits the
 * future and hands its result to store, which then evicts down to the byte limit. The worker
 * touches only the path and its own result, so the entries need no lock.
 */
#include "core/memory/VectorBookCache.h"

#include "core/platform/VantiError.h"
#include "core/storage/ContentFiles.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <sys/stat.h>

namespace vanti {

namespace {

VectorBookRead::Stamp stampFrom(const struct stat &st)
{
    VectorBookRead::Stamp stamp;
    stamp.size = qint64(st.st_size);
    // Whole seconds and the nanosecond part become one number: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + qint64(st.st_mtim.tv_nsec);
    stamp.inode = quint64(st.st_ino);
    stamp.device = quint64(st.st_dev);
    return stamp;
}

} // namespace

VectorBookCache &VectorBookCache::instance()
{
    static VectorBookCache cache;
    return cache;
}

VectorBookRead::Stamp VectorBookCache::stampOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stampFrom(st);
}

VectorBookRead VectorBookCache::readFile(const QString &path)
{
    VectorBookRead out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    // Taken from the open handle before reading, so a file changed during the read keeps the older
    // stamp and the next lookup decodes it again. If this fails, the size stays -1 and store
    // ignores the result.
    struct stat st = {};
    if (::fstat(file.handle(), &st) == 0)
        out.stamp = stampFrom(st);
    try {
        // Within the bound of a content file's text: the decoded form takes about as much
        // again.
        if (file.size() > content_files::kMaxJsonBytes)
            throw VantiError(content_files::unreadableText());
        // Read whole rather than mapped: a file cut short by another program while mapped would
        // end the process.
        const QByteArray data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw VantiError(file.errorString());
        if (data.size() > content_files::kMaxJsonBytes) // it grew since
            throw VantiError(content_files::unreadableText());
        out.book = std::make_shared<const VectorBook>(VectorBook::decode(data));
    } catch (const std::exception &e) {
        out.book.reset();
        out.error = describeError(e);
    }
    return out;
}

QFuture<VectorBookRead> VectorBookCache::read(const QString &path)
{
    const auto it = m_entries.find(path);
    if (it != m_entries.end()) {
        const VectorBookRead::Stamp now = stampOf(path);
        // A failed stat gives size -1, which never counts as a match, so the entry of a vanished
        // file is dropped.
        if (now.size >= 0 && now == it->read.stamp) {
            it->lastUse = ++m_uses;
            return QtFuture::makeReadyFuture(it->read);
        }
        m_entries.erase(it);
    }
    return QtConcurrent::run([path] { return readFile(path); });
}

void VectorBookCache::store(const QString &path, const VectorBookRead &read)
{
    if (!read.book || read.stamp.size < 0)
        return;
    Entry entry;
    entry.read = read;
    entry.bytes = read.book->bytes();
    entry.lastUse = ++m_uses;
    m_entries.insert(path, std::move(entry));
    // A book larger than the whole limit goes too, after all the others; callers holding its
    // shared pointer keep it alive.
    evict();
}

void VectorBookCache::clear()
{
    m_entries.clear();
}

std::size_t VectorBookCache::bytes() const
{
    std::size_t total = 0;
    for (const Entry &entry : m_entries)
        total += entry.bytes;
    return total;
}

void VectorBookCache::setByteLimit(std::size_t limit)
{
    m_limit = limit;
    evict();
}

void VectorBookCache::evict()
{
    while (bytes() > m_limit && !m_entries.isEmpty()) {
        auto oldest = m_entries.begin();
        // Use numbers are unique, so exactly one entry is the oldest.
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        m_entries.erase(oldest);
    }
}

} // namespace vanti
