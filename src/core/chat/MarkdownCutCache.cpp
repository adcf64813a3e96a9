#include "core/chat/MarkdownCutCache.h"

#include "core/platform/Text.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <utility>

namespace vanti {

namespace {

using Holds = std::vector<quint64>;

// Texts and what was made of them, the one used last at the front, each with the holds that
// keep it (none: it is loose, and goes when loose texts take too much room).
template <typename Value>
class Held
{
public:
    struct Entry
    {
        QString key;
        Value value;
        Holds holds;
    };

    Entry *find(const QString &key)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, *it);
        return &m_order.front();
    }

    // Answers the entry of `key`, made with `value` when there was none (`added` tells).
    Entry &insert(const QString &key, const Value &value, bool &added)
    {
        added = false;
        if (Entry *found = find(key))
            return *found;
        m_order.push_front(Entry{key, value, {}});
        m_index.insert(key, m_order.begin());
        added = true;
        return m_order.front();
    }

    // Takes `hold` off every entry; those it alone kept go. Answers their length.
    qsizetype release(quint64 hold)
    {
        qsizetype freed = 0;
        for (auto it = m_order.begin(); it != m_order.end();) {
            const auto at = std::find(it->holds.begin(), it->holds.end(), hold);
            if (at == it->holds.end()) {
                ++it;
                continue;
            }
            it->holds.erase(at);
            if (!it->holds.empty()) {
                ++it;
                continue;
            }
            freed += it->key.size();
            m_index.remove(it->key);
            it = m_order.erase(it);
        }
        return freed;
    }

    // The loose entry used least recently, or nullptr.
    const Entry *oldestLoose() const
    {
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
            if (it->holds.empty())
                return &*it;
        return nullptr;
    }

    void erase(const QString &key)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return;
        const auto entry = *it;
        m_index.erase(it);
        m_order.erase(entry);
    }

    void clear()
    {
        m_index.clear();
        m_order.clear();
    }

private:
    std::list<Entry> m_order;
    QHash<QString, typename std::list<Entry>::iterator> m_index;
};

// What preparing a content made: its split, the cuts of its long Markdown pieces, and the same
// for the bodies of its details blocks (each split again when it is shown).
struct Made
{
    std::vector<std::pair<QString, QList<MarkupPiece>>> splits;
    std::vector<std::pair<QString, QList<MarkdownBlocks::Part>>> cuts;
};

struct Store
{
    QMutex mutex;
    Held<QList<MarkupPiece>> splits;
    Held<QList<MarkdownBlocks::Part>> cuts;
    qsizetype held = 0;  // counted characters of every entry
    qsizetype loose = 0; // of those no hold keeps
    qsizetype maxLoose = MarkdownCutCache::MaxLooseLength;
    // Contents being prepared, and the holds to keep them once they are.
    QHash<QString, Holds> pending;
    std::atomic<int> tasks = 0; // started by prepare() and not done
    std::atomic<quint64> prepared = 0;
    quint64 nextHold = 1;
    // The holds that may still keep something: a task that ends after its hold let go keeps
    // nothing for it.
    QSet<quint64> live;
    // Its own threads: a long cut never waits behind, or holds up, the database's workers.
    QThreadPool pool;

    Store()
    {
        pool.setMaxThreadCount(2);
        // Idle threads end soon, so that none is left when the process ends.
        pool.setExpiryTimeout(2000);
    }

    template <typename Value>
    void addHold(typename Held<Value>::Entry &entry, quint64 hold)
    {
        if (hold == 0 || !live.contains(hold) ||
            std::find(entry.holds.begin(), entry.holds.end(), hold) != entry.holds.end())
            return;
        if (entry.holds.empty())
            loose -= entry.key.size();
        entry.holds.push_back(hold);
    }

    template <typename Value>
    typename Held<Value>::Entry &put(Held<Value> &in, const QString &key, const Value &value,
                                     const Holds &holds)
    {
        bool added = false;
        auto &entry = in.insert(key, value, added);
        if (added) {
            held += key.size();
            loose += key.size();
        }
        for (const quint64 hold : holds)
            addHold<Value>(entry, hold);
        return entry;
    }

    // Whether the split of `content` and the cuts it needs are held (locked).
    bool isPrepared(const QString &content)
    {
        const auto *split = splits.find(content);
        if (!split)
            return false;
        for (const MarkupPiece &piece : split->value)
            if (piece.kind == MarkupPiece::Kind::Markdown &&
                MarkdownCutCache::isHeldLength(piece.text.size()) && !cuts.find(piece.text))
                return false;
        return true;
    }

    // Keeps what is held of `content` (its split, cuts and details bodies) for `holds` (locked).
    void claim(const QString &content, const Holds &holds)
    {
        if (holds.empty())
            return;
        auto *split = splits.find(content);
        if (!split)
            return;
        for (const quint64 hold : holds)
            addHold<QList<MarkupPiece>>(*split, hold);
        const QList<MarkupPiece> pieces = split->value;
        for (const MarkupPiece &piece : pieces) {
            if (!MarkdownCutCache::isHeldLength(piece.text.size()))
                continue;
            if (piece.kind == MarkupPiece::Kind::Details) {
                claim(piece.text, holds);
            } else if (piece.kind == MarkupPiece::Kind::Markdown) {
                if (auto *cut = cuts.find(piece.text))
                    for (const quint64 hold : holds)
                        addHold<QList<MarkdownBlocks::Part>>(*cut, hold);
            }
        }
    }

    void release(quint64 hold)
    {
        live.remove(hold);
        held -= splits.release(hold);
        held -= cuts.release(hold);
        for (Holds &holds : pending)
            holds.erase(std::remove(holds.begin(), holds.end(), hold), holds.end());
    }

    // Lets loose texts go, the least recently used first, until they fit their bound (locked).
    void trimLoose()
    {
        while (loose > maxLoose) {
            const auto *split = splits.oldestLoose();
            const auto *cut = cuts.oldestLoose();
            if (!split && !cut)
                break;
            // The split of a text and the cuts of its pieces go at about the same age.
            if (split) {
                const QString key = split->key;
                held -= key.size();
                loose -= key.size();
                splits.erase(key);
            }
            if (cut) {
                const QString key = cut->key;
                held -= key.size();
                loose -= key.size();
                cuts.erase(key);
            }
        }
    }
};

Store &store()
{
    // Made on first use and never destroyed: a worker still cutting at exit finds it there.
    static Store *const instance = new Store;
    return *instance;
}

std::optional<QList<MarkupPiece>> heldSplit(const QString &content)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (const auto *entry = s.splits.find(content))
        return entry->value;
    return std::nullopt;
}

std::optional<QList<MarkdownBlocks::Part>> heldCut(const QString &markdown)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (const auto *entry = s.cuts.find(markdown))
        return entry->value;
    return std::nullopt;
}

// Splits `content` and cuts what it needs, taking what is held already (on a worker).
void make(const QString &content, Made &made)
{
    QList<MarkupPiece> pieces;
    if (std::optional<QList<MarkupPiece>> held = heldSplit(content))
        pieces = std::move(*held);
    else
        pieces = MessageMarkup::split(content);
    made.splits.emplace_back(content, pieces);
    for (const MarkupPiece &piece : std::as_const(pieces)) {
        if (!MarkdownCutCache::isHeldLength(piece.text.size()))
            continue;
        if (piece.kind == MarkupPiece::Kind::Details) {
            make(piece.text, made);
        } else if (piece.kind == MarkupPiece::Kind::Markdown) {
            std::optional<QList<MarkdownBlocks::Part>> parts = heldCut(piece.text);
            made.cuts.emplace_back(piece.text,
                                   parts ? std::move(*parts) : MarkdownBlocks::cut(piece.text));
        }
    }
}

// Prepares a content marked pending by its task, keeps it for the holds that asked for it
// meanwhile, then tells of it.
void prepareClaimed(const QString &content, MarkdownCutNotifier *told)
{
    Made made;
    make(content, made);
    Store &s = store();
    {
        QMutexLocker lock(&s.mutex);
        const Holds holds = s.pending.take(content);
        // All at once: what a text needs is never held in part.
        for (const auto &[key, value] : made.splits)
            s.put(s.splits, key, value, holds);
        for (const auto &[key, value] : made.cuts)
            s.put(s.cuts, key, value, holds);
        s.trimLoose();
        ++s.prepared;
    }
    --s.tasks;
    emit told->prepared();
}

void prepareTexts(const QStringList &contents, quint64 hold)
{
    MarkdownCutNotifier *const told = MarkdownCutCache::notifier();
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    const Holds holds = hold ? Holds{hold} : Holds{};
    for (const QString &content : contents) {
        if (!MarkdownCutCache::isHeldLength(content.size()))
            continue;
        if (const auto pending = s.pending.find(content); pending != s.pending.end()) {
            if (hold && std::find(pending->begin(), pending->end(), hold) == pending->end())
                pending->push_back(hold);
            continue;
        }
        // Its split may be held while a cut it needs was let go: only all of it will do.
        if (s.isPrepared(content)) {
            s.claim(content, holds);
            continue;
        }
        s.pending.insert(content, holds);
        ++s.tasks;
        s.pool.start([content, told]() { prepareClaimed(content, told); });
    }
}

// On a worker: a UTF-8 text read as a QString, then split and cut unless it is held or being
// prepared already.
void prepareUtf8Text(const std::string &utf8, MarkdownCutNotifier *told, quint64 hold)
{
    Store &s = store();
    const QString content = toQ(utf8);
    bool mine = false;
    if (MarkdownCutCache::isHeldLength(content.size())) {
        QMutexLocker lock(&s.mutex);
        const Holds holds = hold ? Holds{hold} : Holds{};
        if (const auto pending = s.pending.find(content); pending != s.pending.end()) {
            if (hold && std::find(pending->begin(), pending->end(), hold) == pending->end())
                pending->push_back(hold);
        } else if (s.isPrepared(content)) {
            s.claim(content, holds);
        } else {
            s.pending.insert(content, holds);
            mine = true;
        }
    }
    if (mine)
        prepareClaimed(content, told);
    else
        --s.tasks;
}

void prepareUtf8(std::vector<std::string> utf8Contents, quint64 hold)
{
    MarkdownCutNotifier *const told = MarkdownCutCache::notifier();
    Store &s = store();
    for (std::string &utf8 : utf8Contents) {
        // A UTF-8 text is at least as long as its UTF-16 form.
        if (qsizetype(utf8.size()) < MarkdownCutCache::MinLength)
            continue;
        ++s.tasks;
        s.pool.start([utf8 = std::move(utf8), told, hold]() { prepareUtf8Text(utf8, told, hold); });
    }
}

void prepareMessages(const QList<Record> &messages, const QList<int> &rows, quint64 hold)
{
    MarkdownCutNotifier *const told = MarkdownCutCache::notifier();
    Store &s = store();
    for (const int row : rows) {
        const Record &message = messages.at(row);
        const auto content = message.is_object() ? message.find("content") : message.end();
        if (content == message.end() || !content->is_string() ||
            qsizetype(content->get_ref<const std::string &>().size()) < MarkdownCutCache::MinLength)
            continue;
        ++s.tasks;
        // The worker reads the record where the list holds it: the list is shared, not
        // copied, and a page that changes its own list gets a copy of its own first.
        s.pool.start([messages, row, told, hold]() {
            const Record &message = messages.at(row);
            prepareUtf8Text(message.find("content")->get_ref<const std::string &>(), told, hold);
        });
    }
}

} // namespace

QList<MarkupPiece> MarkdownCutCache::split(const QString &content)
{
    if (!isHeldLength(content.size()))
        return MessageMarkup::split(content);
    if (std::optional<QList<MarkupPiece>> held = heldSplit(content))
        return *held;
    QList<MarkupPiece> pieces = MessageMarkup::split(content);
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.put(s.splits, content, pieces, {});
    s.trimLoose();
    return pieces;
}

QList<MarkdownBlocks::Part> MarkdownCutCache::cut(const QString &markdown)
{
    if (!isHeldLength(markdown.size()))
        return MarkdownBlocks::cut(markdown);
    if (std::optional<QList<MarkdownBlocks::Part>> held = heldCut(markdown))
        return *held;
    QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(markdown);
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.put(s.cuts, markdown, parts, {});
    s.trimLoose();
    return parts;
}

void MarkdownCutCache::prepare(const QStringList &contents)
{
    prepareTexts(contents, 0);
}

void MarkdownCutCache::prepare(std::vector<std::string> utf8Contents)
{
    prepareUtf8(std::move(utf8Contents), 0);
}

void MarkdownCutCache::prepare(const QList<Record> &messages, const QList<int> &rows)
{
    prepareMessages(messages, rows, 0);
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
    s.loose = 0;
}

bool MarkdownCutCache::isHeldLength(qsizetype length)
{
    return length >= MinLength;
}

void MarkdownCutCache::setMaxLooseLength(qsizetype length)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.maxLoose = length;
    s.trimLoose();
}

qsizetype MarkdownCutCache::heldLength()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.held;
}

qsizetype MarkdownCutCache::looseLength()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.loose;
}

bool MarkdownCutCache::isPending(const QString &content)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.pending.contains(content);
}

quint64 MarkdownCutCache::preparedCount()
{
    return store().prepared;
}

bool MarkdownCutCache::isPrepared(const QString &content)
{
    if (!isHeldLength(content.size()))
        return false;
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.isPrepared(content);
}

MarkdownCutHold::MarkdownCutHold() : m_id(0)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    m_id = s.nextHold++;
    s.live.insert(m_id);
}

MarkdownCutHold::~MarkdownCutHold()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.release(m_id);
}

void MarkdownCutHold::prepare(const QStringList &contents)
{
    prepareTexts(contents, m_id);
}

void MarkdownCutHold::prepare(std::vector<std::string> utf8Contents)
{
    prepareUtf8(std::move(utf8Contents), m_id);
}

void MarkdownCutHold::prepare(const QList<Record> &messages, const QList<int> &rows)
{
    prepareMessages(messages, rows, m_id);
}

void MarkdownCutHold::release()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.release(m_id);
    // A new name: what is still being prepared for the old one is not kept for this hold.
    m_id = s.nextHold++;
    s.live.insert(m_id);
}

} // namespace vanti
