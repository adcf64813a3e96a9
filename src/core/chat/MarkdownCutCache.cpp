#include "core/chat/MarkdownCutCache.h"

#include "core/platform/Text.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <atomic>
#include <list>
#include <optional>
#include <utility>

namespace vanti {

namespace {

// Texts and what was made of them, the one used last at the front.
template <typename Value>
class Held
{
public:
    std::optional<Value> find(const QString &key)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, *it);
        return m_order.front().second;
    }

    // Answers the characters added (the key's length, or 0 when it was held already).
    qsizetype insert(const QString &key, Value value)
    {
        if (m_index.contains(key))
            return 0;
        m_order.emplace_front(key, std::move(value));
        m_index.insert(key, m_order.begin());
        return key.size();
    }

    // Lets the least recently used go: answers its length, or 0 when nothing is held.
    qsizetype dropOldest()
    {
        if (m_order.empty())
            return 0;
        const qsizetype length = m_order.back().first.size();
        m_index.remove(m_order.back().first);
        m_order.pop_back();
        return length;
    }

    bool empty() const { return m_order.empty(); }

    void clear()
    {
        m_index.clear();
        m_order.clear();
    }

private:
    using Entry = std::pair<QString, Value>;
    std::list<Entry> m_order;
    QHash<QString, typename std::list<Entry>::iterator> m_index;
};

struct Store
{
    QMutex mutex;
    Held<QList<MarkupPiece>> splits;
    Held<QList<MarkdownBlocks::Part>> cuts;
    qsizetype held = 0;
    std::atomic<qsizetype> maxHeld = MarkdownCutCache::MaxHeldLength;
    QSet<QString> pending;
    std::atomic<int> tasks = 0; // started by prepare() and not done
    // Its own threads: a long cut never waits behind, or holds up, the database's workers.
    QThreadPool pool;

    Store()
    {
        pool.setMaxThreadCount(2);
        // Idle threads end soon, so that none is left when the process ends.
        pool.setExpiryTimeout(2000);
    }

    void trim()
    {
        // The split of a text and the cuts of its pieces go at about the same age.
        while (held > maxHeld && !(splits.empty() && cuts.empty())) {
            held -= splits.dropOldest();
            held -= cuts.dropOldest();
        }
    }
};

Store &store()
{
    // Made on first use and never destroyed: a worker still cutting at exit finds it there.
    static Store *const instance = new Store;
    return *instance;
}

} // namespace

QList<MarkupPiece> MarkdownCutCache::split(const QString &content)
{
    if (!isHeldLength(content.size()))
        return MessageMarkup::split(content);
    Store &s = store();
    {
        QMutexLocker lock(&s.mutex);
        if (std::optional<QList<MarkupPiece>> held = s.splits.find(content))
            return *held;
    }
    QList<MarkupPiece> pieces = MessageMarkup::split(content);
    QMutexLocker lock(&s.mutex);
    s.held += s.splits.insert(content, pieces);
    s.trim();
    return pieces;
}

QList<MarkdownBlocks::Part> MarkdownCutCache::cut(const QString &markdown)
{
    if (!isHeldLength(markdown.size()))
        return MarkdownBlocks::cut(markdown);
    Store &s = store();
    {
        QMutexLocker lock(&s.mutex);
        if (std::optional<QList<MarkdownBlocks::Part>> held = s.cuts.find(markdown))
            return *held;
    }
    QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(markdown);
    QMutexLocker lock(&s.mutex);
    s.held += s.cuts.insert(markdown, parts);
    s.trim();
    return parts;
}

namespace {

// Splits and cuts a content marked pending by its task, then lets it go and tells of it.
void prepareClaimed(const QString &content, MarkdownCutNotifier *told)
{
    for (const MarkupPiece &piece : MarkdownCutCache::split(content))
        if (piece.kind == MarkupPiece::Kind::Markdown)
            MarkdownCutCache::cut(piece.text);
    Store &s = store();
    {
        QMutexLocker lock(&s.mutex);
        s.pending.remove(content);
    }
    --s.tasks;
    emit told->prepared();
}

} // namespace

void MarkdownCutCache::prepare(const QStringList &contents)
{
    MarkdownCutNotifier *const told = notifier();
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    for (const QString &content : contents) {
        if (!isHeldLength(content.size()) || s.pending.contains(content) ||
            s.splits.find(content).has_value())
            continue;
        s.pending.insert(content);
        ++s.tasks;
        s.pool.start([content, told]() { prepareClaimed(content, told); });
    }
}

void MarkdownCutCache::prepare(std::vector<std::string> utf8Contents)
{
    MarkdownCutNotifier *const told = notifier();
    Store &s = store();
    for (std::string &utf8 : utf8Contents) {
        // A UTF-8 text is at least as long as its UTF-16 form.
        if (qsizetype(utf8.size()) < MinLength)
            continue;
        ++s.tasks;
        s.pool.start([utf8 = std::move(utf8), told]() {
            Store &s = store();
            const QString content = toQ(utf8);
            bool mine = false;
            if (isHeldLength(content.size())) {
                QMutexLocker lock(&s.mutex);
                mine = !s.pending.contains(content) && !s.splits.find(content).has_value();
                if (mine)
                    s.pending.insert(content);
            }
            if (mine)
                prepareClaimed(content, told);
            else
                --s.tasks;
        });
    }
}

MarkdownCutNotifier *MarkdownCutCache::notifier()
{
    // Never destroyed, as the store: a worker may still tell of a cut at exit.
    static MarkdownCutNotifier *const instance = new MarkdownCutNotifier;
    return instance;
}

void MarkdownCutCache::waitForPrepared()
{
    store().pool.waitForDone();
}

bool MarkdownCutCache::isBusy()
{
    return store().tasks > 0;
}

void MarkdownCutCache::clear()
{
    Store &s = store();
    s.pool.waitForDone();
    QMutexLocker lock(&s.mutex);
    s.splits.clear();
    s.cuts.clear();
    s.held = 0;
}

bool MarkdownCutCache::isHeldLength(qsizetype length)
{
    return length >= MinLength && length <= store().maxHeld / 4;
}

void MarkdownCutCache::setMaxHeldLength(qsizetype length)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.maxHeld = length;
    s.trim();
}

bool MarkdownCutCache::isPending(const QString &content)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.pending.contains(content);
}

bool MarkdownCutCache::isPrepared(const QString &content)
{
    if (!isHeldLength(content.size()))
        return false;
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    const std::optional<QList<MarkupPiece>> pieces = s.splits.find(content);
    if (!pieces)
        return false;
    for (const MarkupPiece &piece : *pieces)
        if (piece.kind == MarkupPiece::Kind::Markdown && isHeldLength(piece.text.size()) &&
            !s.cuts.find(piece.text))
            return false;
    return true;
}

} // namespace vanti
