#include "core/platform/MarkupScan.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace vanti {

namespace {

char16_t foldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

bool isAsciiWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

// Where a name of the pattern that starts at `at` ends (its '>'), or -1. For names of any text
// the calls of one pass come at growing positions, so the next '>' is found once for all of
// them.
class NameReader
{
public:
    NameReader(QStringView text, const MarkupScan::Names &names) : m_text(text), m_names(names) {}

    qsizetype endAt(qsizetype at)
    {
        if (!m_names.prefixedWord) {
            if (m_nextGt == kNotLooked || (m_nextGt >= 0 && m_nextGt < at))
                m_nextGt = m_text.indexOf(u'>', at);
            return m_nextGt > at ? m_nextGt : -1; // a name is never empty
        }
        if (!m_text.sliced(at).startsWith(m_names.prefix))
            return -1;
        qsizetype i = at + m_names.prefix.size();
        const qsizetype words = i;
        while (i < m_text.size() && isAsciiWordChar(m_text[i]))
            ++i;
        return i > words && i < m_text.size() && m_text[i] == u'>' ? i : -1;
    }

    // Names of any text end at a '>': past the last one, no name starts.
    bool exhausted() const { return !m_names.prefixedWord && m_nextGt == -1; }

private:
    QStringView m_text;
    MarkupScan::Names m_names;
    static constexpr qsizetype kNotLooked = -2;
    qsizetype m_nextGt = kNotLooked; // -1: there is none
};

// Polynomial hashes of every prefix of a text, modulo 2^61 - 1, with a base drawn once per
// process: the hash of any part of the text in logarithmic time.
class PrefixHashes
{
public:
    explicit PrefixHashes(QStringView text) : m_prefix(size_t(text.size()) + 1, 0)
    {
        for (qsizetype i = 0; i < text.size(); ++i)
            m_prefix[size_t(i) + 1] =
                add(multiply(m_prefix[size_t(i)], base()), text[i].unicode() + 1u);
    }

    uint64_t of(qsizetype from, qsizetype to) const
    {
        const uint64_t shifted = multiply(m_prefix[size_t(from)], power(uint64_t(to - from)));
        return add(m_prefix[size_t(to)], kModulus - shifted);
    }

private:
    static constexpr uint64_t kModulus = (uint64_t(1) << 61) - 1;

    static uint64_t base()
    {
        static const uint64_t value =
            1000 + QRandomGenerator::system()->bounded(quint64(kModulus - 2000));
        return value;
    }
    static uint64_t add(uint64_t a, uint64_t b)
    {
        const uint64_t sum = a + b;
        return sum >= kModulus ? sum - kModulus : sum;
    }
    static uint64_t multiply(uint64_t a, uint64_t b)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return add(uint64_t(product & kModulus), uint64_t(product >> 61));
    }
    static uint64_t power(uint64_t exponent)
    {
        uint64_t result = 1;
        uint64_t factor = base();
        for (; exponent; exponent >>= 1) {
            if (exponent & 1)
                result = multiply(result, factor);
            factor = multiply(factor, factor);
        }
        return result;
    }

    std::vector<uint64_t> m_prefix;
};

} // namespace

qsizetype MarkupScan::indexOf(QStringView text, QStringView needle, qsizetype from,
                              Qt::CaseSensitivity cs)
{
    from = std::max<qsizetype>(from, 0);
    if (needle.isEmpty())
        return text.indexOf(needle, from);
    if (cs == Qt::CaseSensitive) {
        // The first character is looked for by the search for one character, which reads many
        // at a time; the rest is compared where it stands. A search for the whole needle reads
        // the text a character at a time, several times slower, and the scans of one reply
        // read it whole several times over. Where the first character is common, the search
        // for the whole needle, which skips by its length, takes over.
        const QChar first = needle[0];
        const QStringView rest = needle.sliced(1);
        const qsizetype last = text.size() - needle.size();
        int misses = 0;
        for (qsizetype i = from; i <= last; ++i) {
            i = text.indexOf(first, i);
            if (i < 0 || i > last)
                return -1;
            if (text.sliced(i + 1, rest.size()) == rest)
                return i;
            if (++misses == 16)
                return text.indexOf(needle, i + 1);
        }
        return -1;
    }
    const char16_t first = needle[0].unicode();
    const bool folded = foldAscii(first) >= u'a' && foldAscii(first) <= u'z';
    const QStringView rest = needle.sliced(1);
    const qsizetype last = text.size() - needle.size();
    for (qsizetype i = from; i <= last; ++i) {
        if (!folded) {
            // The tags start with a sign: the search jumps from one to the next (a search for
            // one character runs many at a time).
            i = text.indexOf(QChar(first), i);
            if (i < 0 || i > last)
                return -1;
        } else if (foldAscii(text[i].unicode()) != foldAscii(first)) {
            continue;
        }
        const QStringView candidate = text.sliced(i + 1, rest.size());
        qsizetype k = 0;
        while (k < rest.size() && foldAscii(candidate[k].unicode()) == foldAscii(rest[k].unicode()))
            ++k;
        if (k == rest.size())
            return i;
    }
    return -1;
}

void MarkupScan::forEachBlock(QStringView text, const Tags &tags,
                              const std::function<bool(const Block &)> &visit)
{
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype start = indexOf(text, tags.open, from, tags.cs);
        if (start < 0)
            return;
        qsizetype bodyStart = start + tags.open.size();
        if (tags.attributes) {
            // Any later opening runs on to this '>' or a later one.
            const qsizetype gt = text.indexOf(u'>', bodyStart);
            if (gt < 0)
                return;
            bodyStart = gt + 1;
        }
        // Any later opening ends at or after this one: without a closing tag after it, none
        // follows at all.
        const qsizetype close = indexOf(text, tags.close, bodyStart, tags.cs);
        if (close < 0)
            return;
        const Block block{start, bodyStart, close, close + tags.close.size()};
        if (!visit(block))
            return;
        from = block.end;
    }
}

std::optional<MarkupScan::Block> MarkupScan::firstBlock(QStringView text, const Tags &tags)
{
    std::optional<Block> found;
    forEachBlock(text, tags, [&found](const Block &block) {
        found = block;
        return false;
    });
    return found;
}

namespace {

// The text with its blocks replaced; none when it has none.
std::optional<QString> replaced(QStringView text, const MarkupScan::Tags &tags,
                                const std::function<QString(const MarkupScan::Block &)> &with)
{
    std::optional<QString> out;
    qsizetype copied = 0;
    MarkupScan::forEachBlock(text, tags, [&](const MarkupScan::Block &block) {
        if (!out)
            out.emplace();
        *out += text.mid(copied, block.start - copied);
        *out += with(block);
        copied = block.end;
        return true;
    });
    if (out)
        *out += text.mid(copied);
    return out;
}

} // namespace

QString MarkupScan::replaceBlocks(QStringView text, const Tags &tags,
                                  const std::function<QString(const Block &)> &with)
{
    std::optional<QString> out = replaced(text, tags, with);
    return out ? std::move(*out) : text.toString();
}

QString MarkupScan::replaceBlocks(const QString &text, const Tags &tags,
                                  const std::function<QString(const Block &)> &with)
{
    std::optional<QString> out = replaced(text, tags, with);
    return out ? std::move(*out) : text;
}

QString MarkupScan::removeBlocks(QStringView text, const Tags &tags)
{
    return replaceBlocks(text, tags, [](const Block &) { return QString(); });
}

QString MarkupScan::removeBlocks(const QString &text, const Tags &tags)
{
    return replaceBlocks(text, tags, [](const Block &) { return QString(); });
}

void MarkupScan::forEachElement(QStringView text, const Names &names,
                                const std::function<bool(const Element &)> &visit)
{
    // The closing tags "</" name ">" of the text: their name is known from where they start,
    // since a name holds no '>'.
    struct Closing
    {
        uint64_t hash;
        qsizetype length;
        qsizetype at;
        auto key() const { return std::pair(hash, length); }
    };
    std::vector<Closing> closings;
    std::optional<PrefixHashes> hashes;
    {
        NameReader reader(text, names);
        for (qsizetype at = indexOf(text, u"</", 0); at >= 0; at = indexOf(text, u"</", at + 2)) {
            const qsizetype end = reader.endAt(at + 2);
            if (end < 0)
                continue;
            if (!hashes)
                hashes.emplace(text);
            closings.push_back({hashes->of(at + 2, end), end - at - 2, at});
        }
    }
    if (closings.empty())
        return;
    std::sort(closings.begin(), closings.end(), [](const Closing &a, const Closing &b) {
        return std::tuple(a.hash, a.length, a.at) < std::tuple(b.hash, b.length, b.at);
    });

    NameReader reader(text, names);
    for (qsizetype start = text.indexOf(u'<'); start >= 0;) {
        const qsizetype nameEnd = reader.endAt(start + 1);
        if (nameEnd < 0) {
            if (reader.exhausted())
                return;
            start = text.indexOf(u'<', start + 1);
            continue;
        }
        const QStringView name = text.sliced(start + 1, nameEnd - start - 1);
        const std::pair key(hashes->of(start + 1, nameEnd), name.size());
        auto it = std::lower_bound(closings.begin(), closings.end(), nameEnd + 1,
                                   [&key](const Closing &c, qsizetype at) {
                                       return std::tuple(c.key(), c.at) < std::tuple(key, at);
                                   });
        std::optional<Element> found;
        for (; it != closings.end() && it->key() == key; ++it) {
            if (text.sliced(it->at + 2, name.size()) == name) {
                found = Element{start,       start + 1, nameEnd,
                                nameEnd + 1, it->at,    it->at + name.size() + 3};
                break;
            }
        }
        if (!found) {
            start = text.indexOf(u'<', start + 1);
            continue;
        }
        if (!visit(*found))
            return;
        start = text.indexOf(u'<', found->end);
    }
}

} // namespace vanti
