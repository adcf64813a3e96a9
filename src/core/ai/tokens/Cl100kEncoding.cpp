/*
 * Turns text into token ranks in three steps: a regex cuts the text into pieces, each piece
 * becomes UTF-8 bytes, and neighbouring byte runs are merged while their joined bytes have a rank.
 * fromJson first sizes a hash table and then fills it through insert; after that the const methods
 * read the table and the pattern without changing either. encode and countTokens share encodeText
 * and differ in the sink they hand it, so they agree on the number of tokens. Merging uses one of
 * two algorithms, chosen by piece length, and both must yield the same tokens.
 */
#include "core/ai/tokens/Cl100kEncoding.h"

#include "core/platform/Json.h"
#include "core/platform/Log.h"

#include <QFile>
#include <QResource>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <queue>

namespace vanti {

namespace {

// Doubles as the "cannot merge" mark, so no real token may carry this rank; fromJson refuses ranks
// that reach it.
constexpr uint32_t kNoRank = std::numeric_limits<uint32_t>::max();
// Pieces up to this many bytes are merged by rescanning all pairs; longer ones (runs of blanks,
// long words without spaces) through a heap, so that a huge piece does not take quadratic time.
constexpr size_t kHeapMergeThreshold = 96;

// Consumes eight bytes at a time and then a zero-padded tail. The size goes into the seed because
// of that padding: "a" and "a" plus a zero byte give the same tail word but start from different
// seeds.
uint64_t hashBytes(std::string_view s)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ uint64_t(s.size());
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        // The table index is taken from the low bits, so the high bits, where multiplication mixes
        // best, are folded down.
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    if (i < s.size())
        std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return h;
}

const std::array<int8_t, 256> &base64Table()
{
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uint8_t(alphabet[i])] = int8_t(i);
        return t;
    }();
    return table;
}

// Appends the decoded bytes of one base64 word; false when it is not base64.
bool appendBase64(std::string &out, std::string_view word)
{
    const auto &table = base64Table();
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : word) {
        if (c == '=')
            break;
        const int8_t value = table[uint8_t(c)];
        if (value < 0)
            return false;
        buffer = (buffer << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return true;
}

// Picks one to four bytes by the size of the code point. U+00E9 takes the second branch: 0xC0 | 3
// = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string &out, QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        uint32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

// Lone surrogates become U+FFFD, as they do when a string is encoded to UTF-8 for the
// reference tokenizer; the pattern then sees the same characters as the bytes.
QString withoutLoneSurrogates(const QString &text)
{
    // Stays null until the first lone surrogate turns up, so well-formed text is returned as it
    // came. From then on every unit must be appended, including both halves of a valid pair.
    QString clean;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        bool lone = false;
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                if (!clean.isNull())
                    clean.append(c).append(text.at(i + 1));
                ++i;
                continue;
            }
            lone = true;
        } else if (c.isLowSurrogate()) {
            lone = true;
        }
        if (lone && clean.isNull()) {
            clean.reserve(n);
            // Catches up on the good prefix: with a lone surrogate at index 2, the two units
            // before it are copied here and the replacement follows below.
            clean.append(QStringView(text).left(i));
        }
        if (!clean.isNull())
            clean.append(lone ? QChar(QChar::ReplacementCharacter) : c);
    }
    return clean.isNull() ? text : clean;
}

} // namespace

// Linear probing from the hashed slot. The table must already have its final size, since it never
// grows here, and bytes must not be empty, since length 0 marks a free slot.
void Cl100kEncoding::insert(std::string_view bytes, uint32_t rank)
{
    const size_t mask = m_slots.size() - 1;
    size_t index = size_t(hashBytes(bytes)) & mask;
    while (m_slots[index].length != 0) {
        const Slot &slot = m_slots[index];
        if (std::string_view(m_bytes).substr(slot.offset, slot.length) == bytes) {
            m_slots[index].rank = rank; // a repeated entry: the later rank wins
            return;
        }
        index = (index + 1) & mask;
    }
    m_slots[index] = Slot{uint32_t(m_bytes.size()), uint32_t(bytes.size()), rank};
    m_bytes.append(bytes);
    ++m_entries;
}

// Follows the same probe sequence as insert, so the first free slot proves the bytes absent. The
// signed 64-bit result has room for all 32-bit ranks beside -1.
qint64 Cl100kEncoding::rankOf(std::string_view bytes) const
{
    if (bytes.empty() || m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    size_t index = size_t(hashBytes(bytes)) & mask;
    const char *arena = m_bytes.data();
    for (;;) {
        const Slot &slot = m_slots[index];
        if (slot.length == 0)
            return -1;
        if (slot.length == bytes.size() &&
            std::memcmp(arena + slot.offset, bytes.data(), bytes.size()) == 0)
            return slot.rank;
        index = (index + 1) & mask;
    }
}

std::unique_ptr<Cl100kEncoding> Cl100kEncoding::fromJson(QByteArrayView data, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::unique_ptr<Cl100kEncoding>();
    };
    const std::optional<Record> parsed =
        json::tryParse(std::string_view(data.data(), size_t(data.size())));
    if (!parsed || !parsed->is_object())
        return fail(QStringLiteral("the encoder file is not a JSON object"));
    const auto pattern = parsed->find("pat_str");
    const auto ranks = parsed->find("bpe_ranks");
    if (pattern == parsed->end() || !pattern->is_string() || ranks == parsed->end() ||
        !ranks->is_string())
        return fail(QStringLiteral("the encoder file lacks pat_str or bpe_ranks"));

    std::unique_ptr<Cl100kEncoding> encoding(new Cl100kEncoding);
    // Unicode white space as the reference engine knows it: PCRE2's \s leaves out U+0085.
    QString patternText = QString::fromStdString(pattern->get<std::string>());
    patternText.replace(QStringLiteral("\\s"), QStringLiteral("[\\s\\u0085]"));
    patternText.replace(QStringLiteral("[^[\\s\\u0085]"), QStringLiteral("[^\\s\\u0085"));
    patternText.replace(QStringLiteral("\\S"), QStringLiteral("[^\\s\\u0085]"));
    encoding->m_pattern = Regex(patternText, Regex::UnicodeClasses);
    if (!encoding->m_pattern.isValid())
        return fail(QStringLiteral("the pre-tokenizer pattern does not compile: ") +
                    encoding->m_pattern.errorString());

    const std::string &text = ranks->get_ref<const std::string &>();
    // Each token follows a space, so the number of spaces bounds the number of tokens. The
    // capacity is the first power of two that is at least twice this estimate: 7 spaces give 8
    // expected and 16 slots. At least half the slots thus stay free, which is what ends the probe
    // loops in insert and rankOf.
    const size_t expected = size_t(std::count(text.begin(), text.end(), ' ')) + 1;
    size_t capacity = 1;
    while (capacity < expected * 2)
        capacity <<= 1;
    encoding->m_slots.assign(capacity, Slot{});
    // Four base64 characters carry three bytes, so the arena should not have to reallocate while
    // tokens are added.
    encoding->m_bytes.reserve(text.size() * 3 / 4);

    std::string token;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.empty())
            continue;
        // "<label> <first rank> <base64 token> <base64 token> ..."
        size_t fieldStart = 0;
        int field = 0;
        uint64_t rank = 0;
        // The <= lets an empty last field after a trailing space be seen; the final step sets
        // fieldStart to size + 1 and ends the loop.
        while (fieldStart <= line.size()) {
            size_t fieldEnd = line.find(' ', fieldStart);
            if (fieldEnd == std::string_view::npos)
                fieldEnd = line.size();
            const std::string_view word = line.substr(fieldStart, fieldEnd - fieldStart);
            fieldStart = fieldEnd + 1;
            if (field == 1) {
                bool ok = !word.empty();
                for (const char c : word)
                    ok = ok && c >= '0' && c <= '9';
                if (!ok)
                    return fail(QStringLiteral("bpe_ranks has a line without a first rank"));
                rank = std::stoull(std::string(word));
            } else if (field > 1 && !word.empty()) {
                token.clear();
                if (!appendBase64(token, word) || token.empty() || rank >= kNoRank)
                    return fail(QStringLiteral("bpe_ranks holds a token that is not base64"));
                // Ranks count up along the line: a first rank of 100 gives its tokens 100, 101,
                // 102. Empty fields from doubled spaces use up no rank.
                encoding->insert(token, uint32_t(rank++));
            }
            ++field;
        }
    }
    // insert does not count repeats, so this compares distinct byte sequences with the number of
    // possible byte values.
    if (encoding->m_entries < 256)
        return fail(QStringLiteral("bpe_ranks holds too few tokens"));
    return encoding;
}

std::unique_ptr<Cl100kEncoding> Cl100kEncoding::loadEmbedded(QString *error)
{
    const QString path = QStringLiteral(":/vanti/tokens/cl100k_base.json");
    const QResource resource(path);
    // Uncompressed resource data can be parsed where it lies; compressed data goes through QFile
    // below, which unpacks it.
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return fromJson(QByteArrayView(resource.data(), resource.size()), error);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("the embedded vocabulary is missing");
        return nullptr;
    }
    return fromJson(file.readAll(), error);
}

// The piece must not be empty, because the part list below starts from n - 1. Tokens reach the
// sink in text order.
template <typename Emit> void Cl100kEncoding::encodePiece(std::string_view piece, Emit &&sink) const
{
    // A piece that is itself a token needs no merging, which settles common words with one lookup.
    const qint64 whole = rankOf(piece);
    if (whole >= 0) {
        sink(uint32_t(whole));
        return;
    }
    const size_t n = piece.size();
    auto rankSpan = [&](size_t from, size_t to) -> uint32_t {
        const qint64 r = rankOf(piece.substr(from, to - from));
        return r < 0 ? kNoRank : uint32_t(r);
    };
    // Every byte is a token of the vocabulary, so every final part has a rank.
    auto emitPart = [&](size_t from, size_t to) {
        const qint64 r = rankOf(piece.substr(from, to - from));
        sink(r < 0 ? kNoRank : uint32_t(r));
    };

    if (n <= kHeapMergeThreshold) {
        // parts[i] = (start, rank of merging part i with part i + 1)
        std::vector<std::pair<size_t, uint32_t>> parts;
        // Starts with one part per byte plus an end mark at n. Part i covers the bytes from
        // parts[i].first up to parts[i + 1].first.
        parts.reserve(n + 1);
        for (size_t i = 0; i + 1 < n; ++i)
            parts.emplace_back(i, rankSpan(i, i + 2));
        parts.emplace_back(n - 1, kNoRank);
        parts.emplace_back(n, kNoRank);
        // Called before the erase, hence the distance of three: part i will have absorbed its
        // neighbour, and the pair to rank then ends where part i + 2 ends. Near the end of the
        // list there is no such pair.
        auto mergedRank = [&](size_t i) {
            return i + 3 < parts.size() ? rankSpan(parts[i].first, parts[i + 3].first) : kNoRank;
        };
        for (;;) {
            uint32_t best = kNoRank;
            size_t at = 0;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                // The strict comparison keeps the leftmost of equal ranks, the same order that the
                // heap gets from its (rank, start) keys.
                if (parts[i].second < best) {
                    best = parts[i].second;
                    at = i;
                }
            }
            if (best == kNoRank)
                break;
            // Only the two pairs touching the merged part change rank. For "abcd" with "bc" merged
            // at 1, entry 0 now ranks "abc" and entry 1 ranks "bcd"; erasing entry 2 leaves the
            // starts 0, 1, 3 and the end 4.
            if (at > 0)
                parts[at - 1].second = mergedRank(at - 1);
            parts[at].second = mergedRank(at);
            parts.erase(parts.begin() + qsizetype(at) + 1);
        }
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            emitPart(parts[i].first, parts[i + 1].first);
        return;
    }

    // The same merges, lowest rank first and leftmost among equals, over a linked list of
    // parts and a heap of candidate merges (stale entries are skipped by their version).
    std::vector<size_t> next(n + 1), prev(n + 1);
    std::vector<uint32_t> version(n + 1, 0);
    std::vector<char> alive(n + 1, 1);
    for (size_t i = 0; i <= n; ++i) {
        next[i] = i + 1;
        prev[i] = i == 0 ? SIZE_MAX : i - 1;
    }
    using Entry = std::tuple<uint32_t, size_t, uint32_t>; // rank, start, version
    // std::greater turns the queue into a min-heap; tuples compare by rank first, then by start.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    auto candidate = [&](size_t i) {
        const size_t j = next[i];
        if (j >= n)
            return;
        const uint32_t r = rankSpan(i, next[j]);
        if (r != kNoRank)
            heap.emplace(r, i, version[i]);
    };
    for (size_t i = 0; i + 1 < n; ++i)
        candidate(i);
    while (!heap.empty()) {
        const auto [rank, i, ver] = heap.top();
        heap.pop();
        if (!alive[i] || ver != version[i])
            continue;
        const size_t j = next[i];
        alive[j] = 0;
        next[i] = next[j];
        if (next[j] <= n)
            prev[next[j]] = i;
        // Part i has grown, so older heap entries for it describe a span that no longer exists.
        // The left neighbour is treated the same way below, because its right-hand partner is now
        // longer.
        ++version[i];
        ++version[j];
        candidate(i);
        if (prev[i] != SIZE_MAX) {
            ++version[prev[i]];
            candidate(prev[i]);
        }
    }
    for (size_t i = 0; i < n; i = next[i])
        emitPart(i, next[i]);
}

template <typename Emit> void Cl100kEncoding::encodeText(const QString &text, Emit &&sink) const
{
    // Kept in a named variable because the matches are read from it during the whole loop.
    const QString clean = withoutLoneSurrogates(text);
    std::string buffer;
    m_pattern.forEachMatch(clean, [&](const RegexMatch &m) {
        // One buffer serves all matches. encodePiece only views it, so it must stay unchanged
        // until that call returns.
        buffer.clear();
        appendUtf8(buffer, m.capturedView());
        if (!buffer.empty())
            encodePiece(buffer, sink);
        return true;
    });
}

std::vector<uint32_t> Cl100kEncoding::encode(const QString &text) const
{
    std::vector<uint32_t> tokens;
    encodeText(text, [&tokens](uint32_t rank) { tokens.push_back(rank); });
    return tokens;
}

qsizetype Cl100kEncoding::countTokens(const QString &text) const
{
    // Counts in the sink, so no token list is built for long texts.
    qsizetype count = 0;
    encodeText(text, [&count](uint32_t) { ++count; });
    return count;
}

} // namespace vanti
