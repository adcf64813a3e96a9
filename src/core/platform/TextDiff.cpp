/*
 * Compares two texts and answers the runs that are equal, deleted or inserted. Both texts become
 * code points, Differ strips their common ends and bisects what is left until its deadline passes,
 * and the clean-up passes then reshape the one edit list for reading. Merging comes first because
 * the later passes expect joined, non-empty edits with a deletion ahead of its insertion. One
 * invariant holds throughout: equal and deleted text together spell the old text, equal and
 * inserted text the new one.
 */
#include "core/platform/TextDiff.h"

#include <QChar>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vanti {

namespace {

// Texts are compared as code points: a pair of surrogates is one element, a lone surrogate
// stays a unit of its own, so converting back restores the exact UTF-16 text.
using Points = std::u32string;
using SteadyClock = std::chrono::steady_clock;

struct Edit
{
    TextDiff::Kind kind;
    Points text;
};
using Edits = std::vector<Edit>;

Points toPoints(const QString &text)
{
    Points points;
    // The unit count is an upper bound, since a surrogate pair takes two units and gives one
    // element.
    points.reserve(size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else {
            points.push_back(unit);
        }
    }
    return points;
}

QString fromPoints(const Points &points)
{
    QString text;
    text.reserve(qsizetype(points.size()));
    for (const char32_t point : points) {
        // Points from U+10000 up need a pair; a lone surrogate lies below that and goes back as
        // the single unit it was.
        if (QChar::requiresSurrogates(point)) {
            text.append(QChar(QChar::highSurrogate(point)));
            text.append(QChar(QChar::lowSurrogate(point)));
        } else {
            text.append(QChar(char16_t(point)));
        }
    }
    return text;
}

size_t commonPrefix(const Points &a, const Points &b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

size_t commonSuffix(const Points &a, const Points &b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i])
        ++i;
    return i;
}

bool startsWith(const Points &text, const Points &prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const Points &text, const Points &suffix)
{
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The length of the longest suffix of `a` that is a prefix of `b`.
size_t commonOverlap(Points a, Points b)
{
    if (a.empty() || b.empty())
        return 0;
    // An overlap cannot be longer than the shorter text, so only the end of a and the start of b
    // are kept, both at the same length.
    if (a.size() > b.size())
        a = a.substr(a.size() - b.size());
    else if (a.size() < b.size())
        b.resize(a.size());
    const size_t length = a.size();
    // This test also keeps the loop in range: with equal texts ruled out, a pattern of the full
    // length is not found in b, so tried never grows past length.
    if (a == b)
        return length;
    size_t best = 0;
    size_t tried = 1;
    while (true) {
        const Points pattern = a.substr(length - tried);
        const size_t found = b.find(pattern);
        if (found == Points::npos)
            return best;
        // In an overlap of length L the pattern sits at L - tried in b, so a first hit at found
        // rules out the lengths below tried + found. For "xab" and "abc", "b" is found at 1, tried
        // becomes 2, "ab" matches and best is 2; the next pattern "xab" is not found and 2 is
        // returned.
        tried += found;
        if (found == 0 || a.compare(length - tried, tried, b, 0, tried) == 0) {
            best = tried;
            ++tried;
        }
    }
}

// Works by mutual recursion: diff strips the common ends, compute settles the simple cases, and
// bisect cuts the rest in two and hands both halves back to diff through split. Edits are appended
// strictly left to right, so the order of the calls is the order of the result.
class Differ
{
public:
    explicit Differ(SteadyClock::time_point deadline) : m_deadline(deadline) {}

    // Appends the edits that turn `a` into `b` to `out`: the recursion writes into one list
    // instead of joining partial lists at every level.
    void diff(const Points &a, const Points &b, Edits &out)
    {
        // split can hand over two empty halves; they add nothing to the list.
        if (a == b) {
            if (!a.empty())
                out.push_back({TextDiff::Kind::Equal, a});
            return;
        }
        const size_t prefix = commonPrefix(a, b);
        Points restA = a.substr(prefix);
        Points restB = b.substr(prefix);
        // The suffix is measured on what the prefix left over, so the two cannot claim the same
        // element: "aa" against "a" gives a prefix of 1 and then a suffix of 0.
        const size_t suffix = commonSuffix(restA, restB);
        const Points tail = restA.substr(restA.size() - suffix);
        restA.resize(restA.size() - suffix);
        restB.resize(restB.size() - suffix);

        if (prefix > 0)
            out.push_back({TextDiff::Kind::Equal, a.substr(0, prefix)});
        compute(restA, restB, out);
        if (suffix > 0)
            out.push_back({TextDiff::Kind::Equal, tail});
    }

private:
    void compute(const Points &a, const Points &b, Edits &out)
    {
        // At most one side is empty here, because two empty remainders would have meant equal
        // texts, which diff has already answered.
        if (a.empty()) {
            out.push_back({TextDiff::Kind::Insert, b});
            return;
        }
        if (b.empty()) {
            out.push_back({TextDiff::Kind::Delete, a});
            return;
        }
        const bool aLonger = a.size() > b.size();
        const Points &longer = aLonger ? a : b;
        const Points &shorter = aLonger ? b : a;
        // When one text lies whole inside the other, what surrounds it is the entire difference:
        // "bc" to "abcd" gives insert "a", equal "bc", insert "d".
        const size_t at = longer.find(shorter);
        if (at != Points::npos) {
            const auto kind = aLonger ? TextDiff::Kind::Delete : TextDiff::Kind::Insert;
            if (at > 0)
                out.push_back({kind, longer.substr(0, at)});
            out.push_back({TextDiff::Kind::Equal, shorter});
            if (at + shorter.size() < longer.size())
                out.push_back({kind, longer.substr(at + shorter.size())});
            return;
        }
        // A single element that the search above did not find in the longer text leaves nothing in
        // common. This also guarantees bisect at least two elements on each side, which its arrays
        // rely on.
        if (shorter.size() == 1) {
            out.push_back({TextDiff::Kind::Delete, a});
            out.push_back({TextDiff::Kind::Insert, b});
            return;
        }
        bisect(a, b, out);
    }

    // Finds the middle snake by walking the edit graph from both ends at once.
    void bisect(const Points &a, const Points &b, Edits &out)
    {
        // For a diagonal k = x - y, v1 holds the furthest x reached from the start and v2 the
        // furthest reached from the end, counted backwards; -1 means not reached. Turning "ab"
        // into "ba", the walks meet in round d = 1 at x = 2, y = 1. That splits into "ab" against
        // "b" and nothing against "a", giving delete "a", equal "b", insert "a".
        const int n1 = int(a.size());
        const int n2 = int(b.size());
        const int maxD = (n1 + n2 + 1) / 2;
        const int offset = maxD;
        const int vLength = 2 * maxD;
        m_v1.assign(size_t(vLength), -1);
        m_v2.assign(size_t(vLength), -1);
        int *v1 = m_v1.data();
        int *v2 = m_v2.data();
        const char32_t *t1 = a.data();
        const char32_t *t2 = b.data();
        // A seed for round 0, which reads its start from diagonal 1. The slot offset + 1 exists
        // only when maxD is at least 2, hence the minimum of two elements per side.
        v1[offset + 1] = 0;
        v2[offset + 1] = 0;
        const int delta = n1 - n2;
        // The total number of edits has the same parity as delta. With an odd delta the walks can
        // first meet during a forward step, with an even one during a backward step, so only that
        // loop tests for it.
        const bool front = delta % 2 != 0;
        int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (int d = 0; d < maxD; ++d) {
            // The clock is read every few rounds: a round is short while d is small.
            if ((d & 15) == 0 && SteadyClock::now() > m_deadline)
                break;
            // Diagonals advance by 2 because after d edits k has the parity of d. k1start and
            // k1end narrow the range once a path has run off the bottom or right edge, where
            // further steps on those diagonals are useless.
            for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int k1Offset = offset + k1;
                int x1;
                // Takes the neighbouring diagonal that got further: from k + 1 x stays and an
                // element of b is inserted, from k - 1 x grows by one and an element of a is
                // deleted. The loop below then follows equal elements at no cost.
                if (k1 == -d || (k1 != d && v1[k1Offset - 1] < v1[k1Offset + 1]))
                    x1 = v1[k1Offset + 1];
                else
                    x1 = v1[k1Offset - 1] + 1;
                int y1 = x1 - k1;
                while (x1 < n1 && y1 < n2 && t1[x1] == t2[y1]) {
                    ++x1;
                    ++y1;
                }
                v1[k1Offset] = x1;
                if (x1 > n1) {
                    k1end += 2;
                } else if (y1 > n2) {
                    k1start += 2;
                } else if (front) {
                    // The same diagonal seen from the other end is delta - k1. As v2 counts from
                    // the end, n1 - v2 is its position from the start, and the walks have met once
                    // x1 reaches it.
                    const int k2Offset = offset + delta - k1;
                    if (k2Offset >= 0 && k2Offset < vLength && v2[k2Offset] != -1) {
                        if (x1 >= n1 - v2[k2Offset])
                            return split(a, b, x1, y1, out);
                    }
                }
            }
            for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int k2Offset = offset + k2;
                int x2;
                if (k2 == -d || (k2 != d && v2[k2Offset - 1] < v2[k2Offset + 1]))
                    x2 = v2[k2Offset + 1];
                else
                    x2 = v2[k2Offset - 1] + 1;
                int y2 = x2 - k2;
                // The same walk mirrored: x2 and y2 count elements from the ends of the texts.
                while (x2 < n1 && y2 < n2 && t1[n1 - x2 - 1] == t2[n2 - y2 - 1]) {
                    ++x2;
                    ++y2;
                }
                v2[k2Offset] = x2;
                if (x2 > n1) {
                    k2end += 2;
                } else if (y2 > n2) {
                    k2start += 2;
                } else if (!front) {
                    const int k1Offset = offset + delta - k2;
                    if (k1Offset >= 0 && k1Offset < vLength && v1[k1Offset] != -1) {
                        const int x1 = v1[k1Offset];
                        // Recovers y from the array index: k1Offset - offset is the diagonal, and
                        // y = x - k.
                        const int y1 = offset + x1 - k1Offset;
                        if (x1 >= n1 - x2)
                            return split(a, b, x1, y1, out);
                    }
                }
            }
        }
        // Out of time (or no snake, which cannot happen for non-empty texts).
        out.push_back({TextDiff::Kind::Delete, a});
        out.push_back({TextDiff::Kind::Insert, b});
    }

    // The recursion may refill m_v1 and m_v2, so a bisection must return right after this call and
    // not read its frontiers again.
    void split(const Points &a, const Points &b, int x, int y, Edits &out)
    {
        diff(a.substr(0, size_t(x)), b.substr(0, size_t(y)), out);
        diff(a.substr(size_t(x)), b.substr(size_t(y)), out);
    }

    SteadyClock::time_point m_deadline;
    // The two frontiers, reused by every bisection (each one starts them afresh).
    std::vector<int> m_v1;
    std::vector<int> m_v2;
};

// Joins neighbouring runs of one kind, factors common text out of deletion/insertion pairs
// and moves single edits sideways over equalities where that removes an equality.
void cleanupMerge(Edits &edits)
{
    using K = TextDiff::Kind;
    // An empty equality as end mark: collected edits are only written out on reaching an equality,
    // so edits at the very end of the list would otherwise stay unmerged.
    edits.push_back({K::Equal, {}});
    size_t pointer = 0;
    size_t countDelete = 0, countInsert = 0;
    Points textDelete, textInsert;
    while (pointer < edits.size()) {
        switch (edits[pointer].kind) {
        case K::Insert:
            ++countInsert;
            textInsert += edits[pointer].text;
            ++pointer;
            break;
        case K::Delete:
            ++countDelete;
            textDelete += edits[pointer].text;
            ++pointer;
            break;
        case K::Equal:
            // A lone edit has nothing to merge with and stays as it is.
            if (countDelete + countInsert > 1) {
                if (countDelete != 0 && countInsert != 0) {
                    // Text that both starts the insertion and the deletion did not change. Delete
                    // "abc" with insert "abd" moves "ab" into the equality before and leaves
                    // delete "c", insert "d".
                    const size_t prefix = commonPrefix(textInsert, textDelete);
                    if (prefix != 0) {
                        const size_t before = pointer - countDelete - countInsert;
                        if (before > 0 && edits[before - 1].kind == K::Equal) {
                            edits[before - 1].text += textInsert.substr(0, prefix);
                        } else {
                            // The edits collected since the last equality have none before them
                            // only at the start of the list, so the new equality goes to the front
                            // and pointer moves along with its element.
                            edits.insert(edits.begin(), {K::Equal, textInsert.substr(0, prefix)});
                            ++pointer;
                        }
                        textInsert.erase(0, prefix);
                        textDelete.erase(0, prefix);
                    }
                    const size_t suffix = commonSuffix(textInsert, textDelete);
                    if (suffix != 0) {
                        // The shared ending goes in front of the equality that pointer stands on;
                        // the end mark ensures there is one.
                        edits[pointer].text =
                            textInsert.substr(textInsert.size() - suffix) + edits[pointer].text;
                        textInsert.resize(textInsert.size() - suffix);
                        textDelete.resize(textDelete.size() - suffix);
                    }
                }
                pointer -= countDelete + countInsert;
                edits.erase(edits.begin() + std::ptrdiff_t(pointer),
                            edits.begin() + std::ptrdiff_t(pointer + countDelete + countInsert));
                // The deletion is written before the insertion, the order in which cleanupSemantic
                // looks for pairs.
                if (!textDelete.empty()) {
                    edits.insert(edits.begin() + std::ptrdiff_t(pointer), {K::Delete, textDelete});
                    ++pointer;
                }
                if (!textInsert.empty()) {
                    edits.insert(edits.begin() + std::ptrdiff_t(pointer), {K::Insert, textInsert});
                    ++pointer;
                }
                ++pointer;
            } else if (pointer != 0 && edits[pointer - 1].kind == K::Equal) {
                edits[pointer - 1].text += edits[pointer].text;
                edits.erase(edits.begin() + std::ptrdiff_t(pointer));
            } else {
                ++pointer;
            }
            countInsert = countDelete = 0;
            textDelete.clear();
            textInsert.clear();
            break;
        }
    }
    if (!edits.empty() && edits.back().text.empty())
        edits.pop_back();
    // Edits with empty text left by the merging above.
    std::erase_if(edits, [](const Edit &e) { return e.text.empty(); });

    bool changes = false;
    pointer = 1;
    // The size test comes first because size() - 1 would wrap around on an empty list.
    while (edits.size() >= 3 && pointer < edits.size() - 1) {
        Edit &prev = edits[pointer - 1];
        Edit &cur = edits[pointer];
        Edit &next = edits[pointer + 1];
        if (prev.kind == K::Equal && next.kind == K::Equal) {
            // Equal "b", insert "ab", equal "c" becomes insert "ba", equal "bc": both spell
            // "babc", with one equality fewer. The texts are rewritten before the erase, which
            // shifts the elements that cur and next refer to.
            if (endsWith(cur.text, prev.text)) {
                cur.text = prev.text + cur.text.substr(0, cur.text.size() - prev.text.size());
                next.text = prev.text + next.text;
                edits.erase(edits.begin() + std::ptrdiff_t(pointer - 1));
                changes = true;
            } else if (startsWith(cur.text, next.text)) {
                prev.text += next.text;
                cur.text = cur.text.substr(next.text.size()) + next.text;
                edits.erase(edits.begin() + std::ptrdiff_t(pointer + 1));
                changes = true;
            }
        }
        ++pointer;
    }
    // Dropping an equality can leave edits side by side, so the joining runs again.
    if (changes)
        cleanupMerge(edits);
}

bool isLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r';
}

bool endsWithBlankLine(const Points &text)
{
    // "\n\n" or "\n\r\n" at the end.
    const size_t n = text.size();
    if (n >= 2 && text[n - 1] == U'\n' && text[n - 2] == U'\n')
        return true;
    return n >= 3 && text[n - 1] == U'\n' && text[n - 2] == U'\r' && text[n - 3] == U'\n';
}

// Accepts an optional carriage return before each of the two line feeds.
bool startsWithBlankLine(const Points &text)
{
    // "\n\n", "\r\n\n", "\n\r\n" or "\r\n\r\n" at the start.
    size_t i = 0;
    if (i < text.size() && text[i] == U'\r')
        ++i;
    if (i >= text.size() || text[i] != U'\n')
        return false;
    ++i;
    if (i < text.size() && text[i] == U'\r')
        ++i;
    return i < text.size() && text[i] == U'\n';
}

// How well the boundary between `one` and `two` falls on a natural break: 6 at an edge of
// the text, 5 at a blank line, 4 at a line break, 3 at the end of a sentence, 2 at white
// space, 1 at other punctuation, 0 inside a word.
int boundaryScore(const Points &one, const Points &two)
{
    // The tests run from the strongest break to the weakest and the first hit wins, since the
    // classes overlap: a line break is also white space. "end." before " Next" scores 3, "a "
    // before "b" scores 2.
    if (one.empty() || two.empty())
        return 6;
    const char32_t c1 = one.back();
    const char32_t c2 = two.front();
    const bool nonAlnum1 = !QChar::isLetterOrNumber(c1);
    const bool nonAlnum2 = !QChar::isLetterOrNumber(c2);
    const bool space1 = nonAlnum1 && QChar::isSpace(c1);
    const bool space2 = nonAlnum2 && QChar::isSpace(c2);
    const bool break1 = space1 && isLineBreak(c1);
    const bool break2 = space2 && isLineBreak(c2);
    if ((break1 && endsWithBlankLine(one)) || (break2 && startsWithBlankLine(two)))
        return 5;
    if (break1 || break2)
        return 4;
    if (nonAlnum1 && !space1 && space2)
        return 3;
    if (space1 || space2)
        return 2;
    if (nonAlnum1 || nonAlnum2)
        return 1;
    return 0;
}

// Slides each single edit between two equalities to the best-scoring boundary.
void cleanupSemanticLossless(Edits &edits)
{
    using K = TextDiff::Kind;
    size_t pointer = 1;
    while (edits.size() >= 3 && pointer < edits.size() - 1) {
        if (edits[pointer - 1].kind == K::Equal && edits[pointer + 1].kind == K::Equal) {
            Points equality1 = edits[pointer - 1].text;
            Points edit = edits[pointer].text;
            Points equality2 = edits[pointer + 1].text;
            // First slides the edit as far left as it goes, then right one element at a time,
            // keeping the best score. Equal "one t", insert "wo t", equal "hree" starts as "one",
            // " two", " three" with score 4; one step right gives "one ", "two ", "three", also 4,
            // and wins as the later one. The next step cuts into words and scores 0.
            const size_t shift = commonSuffix(equality1, edit);
            if (shift > 0) {
                const Points common = edit.substr(edit.size() - shift);
                equality1.resize(equality1.size() - shift);
                edit = common + edit.substr(0, edit.size() - shift);
                equality2 = common + equality2;
            }
            Points bestEquality1 = equality1;
            Points bestEdit = edit;
            Points bestEquality2 = equality2;
            int bestScore = boundaryScore(equality1, edit) + boundaryScore(edit, equality2);
            size_t consumed = 0;
            while (!edit.empty() && consumed < equality2.size() && edit.front() == equality2[consumed]) {
                equality1.push_back(edit.front());
                edit.erase(0, 1);
                edit.push_back(equality2[consumed]);
                ++consumed;
                const Points rest = equality2.substr(consumed);
                const int score = boundaryScore(equality1, edit) + boundaryScore(edit, rest);
                // >= favours the rightmost of equal boundaries.
                if (score >= bestScore) {
                    bestScore = score;
                    bestEquality1 = equality1;
                    bestEdit = edit;
                    bestEquality2 = rest;
                }
            }
            // Sliding keeps the length of the edit, so an unchanged first equality means that
            // nothing moved.
            if (edits[pointer - 1].text != bestEquality1) {
                if (!bestEquality1.empty()) {
                    edits[pointer - 1].text = bestEquality1;
                } else {
                    // Erasing the element before shifts the edit down by one, so pointer must
                    // follow before the texts below are written.
                    edits.erase(edits.begin() + std::ptrdiff_t(pointer - 1));
                    --pointer;
                }
                edits[pointer].text = bestEdit;
                // Both equalities cannot end up empty: the first is empty only when nothing slid
                // right, and then the second still holds all of its own text.
                if (!bestEquality2.empty()) {
                    edits[pointer + 1].text = bestEquality2;
                } else {
                    edits.erase(edits.begin() + std::ptrdiff_t(pointer + 1));
                    --pointer;
                }
            }
        }
        ++pointer;
    }
}

// Folds equalities that are no longer than the edits on either side into those edits, then
// slides edits to natural boundaries and pulls overlaps out of deletion/insertion pairs.
void cleanupSemantic(Edits &edits)
{
    using K = TextDiff::Kind;
    bool changes = false;
    std::vector<size_t> equalities;
    std::optional<Points> lastEquality;
    std::ptrdiff_t pointer = 0;
    // Sizes of the edits before (1) and after (2) the last equality. An equality at the start of
    // the list has zeros before it and is therefore kept.
    size_t insertions1 = 0, deletions1 = 0, insertions2 = 0, deletions2 = 0;
    while (pointer < std::ptrdiff_t(edits.size())) {
        const Edit &current = edits[size_t(pointer)];
        if (current.kind == K::Equal) {
            equalities.push_back(size_t(pointer));
            insertions1 = insertions2;
            deletions1 = deletions2;
            insertions2 = deletions2 = 0;
            lastEquality = current.text;
        } else {
            if (current.kind == K::Insert)
                insertions2 += current.text.size();
            else
                deletions2 += current.text.size();
            // Delete "abc", equal "x", insert "def" qualifies, as 1 is no more than 3 on both
            // sides. It is folded to delete "abc", delete "x", insert "x", insert "def", which
            // merging turns into delete "abcx", insert "xdef".
            if (lastEquality && lastEquality->size() <= std::max(insertions1, deletions1)
                && lastEquality->size() <= std::max(insertions2, deletions2)) {
                const size_t at = equalities.back();
                // The insert may move the list's storage, so current must not be read after this
                // line.
                edits.insert(edits.begin() + std::ptrdiff_t(at), {K::Delete, *lastEquality});
                edits[at + 1].kind = K::Insert;
                equalities.pop_back();
                if (!equalities.empty())
                    equalities.pop_back();
                // The fold enlarged the edits around it, so an earlier equality may now qualify as
                // well. The scan goes back to just after an equality further left, or to the
                // start: -1 becomes 0 with the increment below.
                pointer = equalities.empty() ? -1 : std::ptrdiff_t(equalities.back());
                insertions1 = deletions1 = insertions2 = deletions2 = 0;
                lastEquality.reset();
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes)
        cleanupMerge(edits);
    cleanupSemanticLossless(edits);

    size_t at = 1;
    while (at < edits.size()) {
        if (edits[at - 1].kind == K::Delete && edits[at].kind == K::Insert) {
            const Points deletion = edits[at - 1].text;
            const Points insertion = edits[at].text;
            // overlap1 is an end of the deletion that starts the insertion, overlap2 the reverse.
            // The larger one becomes an equality if it covers at least half of either text. Delete
            // "abxx", insert "xxcde" becomes delete "ab", equal "xx", insert "cde".
            const size_t overlap1 = commonOverlap(deletion, insertion);
            const size_t overlap2 = commonOverlap(insertion, deletion);
            if (overlap1 >= overlap2) {
                if (overlap1 * 2 >= deletion.size() || overlap1 * 2 >= insertion.size()) {
                    edits.insert(edits.begin() + std::ptrdiff_t(at),
                                 {K::Equal, insertion.substr(0, overlap1)});
                    edits[at - 1].text = deletion.substr(0, deletion.size() - overlap1);
                    edits[at + 1].text = insertion.substr(overlap1);
                    ++at;
                }
            } else if (overlap2 * 2 >= deletion.size() || overlap2 * 2 >= insertion.size()) {
                edits.insert(edits.begin() + std::ptrdiff_t(at),
                             {K::Equal, deletion.substr(0, overlap2)});
                // Here the order turns round: delete "xxab", insert "cdxx" becomes insert "cd",
                // equal "xx", delete "ab", because the shared text ends the insertion and starts
                // the deletion.
                edits[at - 1] = {K::Insert, insertion.substr(0, insertion.size() - overlap2)};
                edits[at + 1] = {K::Delete, deletion.substr(overlap2)};
                ++at;
            }
            ++at;
        }
        ++at;
    }
    // An overlap as long as a whole edit leaves that edit empty.
    std::erase_if(edits, [](const Edit &e) { return e.text.empty(); });
}

// Folds short equalities surrounded by edits on enough sides into the edits, where showing
// them apart costs more than it tells.
void cleanupEfficiency(Edits &edits, int editCost)
{
    using K = TextDiff::Kind;
    bool changes = false;
    std::vector<size_t> equalities;
    std::optional<Points> lastEquality;
    std::ptrdiff_t pointer = 0;
    // Which kinds of edit stand directly before (pre) and after (post) the candidate equality.
    bool preIns = false, preDel = false, postIns = false, postDel = false;
    while (pointer < std::ptrdiff_t(edits.size())) {
        const Edit &current = edits[size_t(pointer)];
        if (current.kind == K::Equal) {
            // Only an equality shorter than editCost with an edit before it is a candidate; any
            // other one is a barrier that clears the earlier candidates.
            if (current.text.size() < size_t(editCost) && (postIns || postDel)) {
                equalities.push_back(size_t(pointer));
                preIns = postIns;
                preDel = postDel;
                lastEquality = current.text;
            } else {
                equalities.clear();
                lastEquality.reset();
            }
            postIns = postDel = false;
        } else {
            if (current.kind == K::Delete)
                postDel = true;
            else
                postIns = true;
            const int sides = int(preIns) + int(preDel) + int(postIns) + int(postDel);
            // With an editCost of 4, an equality of up to three elements is folded when both kinds
            // of edit stand on both sides, and one of a single element already when three of the
            // four are present.
            if (lastEquality
                && ((preIns && preDel && postIns && postDel)
                    || (lastEquality->size() * 2 < size_t(editCost) && sides == 3))) {
                const size_t at = equalities.back();
                edits.insert(edits.begin() + std::ptrdiff_t(at), {K::Delete, *lastEquality});
                edits[at + 1].kind = K::Insert;
                equalities.pop_back();
                lastEquality.reset();
                // With both kinds already in front, the fold adds no new kind for earlier
                // equalities, so the scan goes on, with both kinds counted for the next candidate.
                // Otherwise it goes back, as an earlier candidate may now have enough sides.
                if (preIns && preDel) {
                    postIns = postDel = true;
                    equalities.clear();
                } else {
                    if (!equalities.empty())
                        equalities.pop_back();
                    pointer = equalities.empty() ? -1 : std::ptrdiff_t(equalities.back());
                    postIns = postDel = false;
                }
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes)
        cleanupMerge(edits);
}

} // namespace

QList<TextDiff::Run> TextDiff::compute(const QString &oldText, const QString &newText,
                                       std::chrono::milliseconds timeLimit, int editCost)
{
    // The limit becomes one fixed deadline for the whole recursion. Only bisection reads it; the
    // clean-ups run to their end.
    Differ differ(SteadyClock::now() + timeLimit);
    Edits edits;
    differ.diff(toPoints(oldText), toPoints(newText), edits);
    // cleanupEfficiency comes last because it judges by the kinds of edit around an equality,
    // which the semantic pass still changes.
    cleanupMerge(edits);
    cleanupSemantic(edits);
    cleanupEfficiency(edits, editCost);

    // Neighbours of one kind become one run (the clean-ups can leave an empty edit between
    // two of them).
    QList<Run> runs;
    runs.reserve(qsizetype(edits.size()));
    for (const Edit &edit : edits) {
        if (edit.text.empty())
            continue;
        if (!runs.isEmpty() && runs.last().kind == edit.kind)
            runs.last().text += fromPoints(edit.text);
        else
            runs.append({edit.kind, fromPoints(edit.text)});
    }
    return runs;
}

QString TextDiff::oldText(const QList<Run> &runs)
{
    QString text;
    for (const Run &run : runs) {
        // Leaving out the insertions rebuilds the old text exactly, lone surrogates included.
        if (run.kind != Kind::Insert)
            text += run.text;
    }
    return text;
}

QString TextDiff::newText(const QList<Run> &runs)
{
    QString text;
    for (const Run &run : runs) {
        // The counterpart of oldText: without the deletions the runs spell the new text.
        if (run.kind != Kind::Delete)
            text += run.text;
    }
    return text;
}

} // namespace vanti
