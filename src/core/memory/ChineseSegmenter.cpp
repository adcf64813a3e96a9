/*
 * Cuts text in two steps: ICU's word iterator yields spans, and each span is then split into runs
 * of ASCII letters, digits and ideographs, with other characters on their own. instance() builds
 * one prototype under a lock, and cut() works on clones held per thread, so it takes the
 * prototype's lock only when a thread needs new clones. In Index mode a second clone tests short
 * substrings of ideographic words while the first keeps its place in the text, and the answers are
 * remembered per thread.
 */
#include "core/memory/ChineseSegmenter.h"

#include <QHash>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vanti {

struct ChineseSegmenter::Prototype
{
    std::unique_ptr<icu::BreakIterator> iterator;
    // Several threads may ask for their first clone at once, and the one shared iterator must not
    // be used by them concurrently.
    std::mutex cloning;

    std::unique_ptr<icu::BreakIterator> clone()
    {
        const std::lock_guard lock(cloning);
        return std::unique_ptr<icu::BreakIterator>(iterator->clone());
    }
};

namespace {

std::atomic_bool g_failCreation{false};

bool isIdeograph(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC);
}

bool isAsciiAlnum(UChar32 c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isWordChar(UChar32 c)
{
    return isAsciiAlnum(c) || isIdeograph(c);
}

// The clones of one thread: one walks the text, the other checks substrings on their own while
// the first is in the middle of a text. The dictionary answers are kept, since the same short
// substrings come up again and again.
struct ThreadIterators
{
    // The prototype these clones came from. It is only compared, never dereferenced; a mismatch
    // makes cut() renew the clones and forget the answers.
    const void *owner = nullptr;
    std::unique_ptr<icu::BreakIterator> walker;
    std::unique_ptr<icu::BreakIterator> checker;
    QHash<QString, bool> dictionary;
};

// Counted in entries per thread. On reaching it the whole cache is dropped, which costs only
// repeated lookups.
constexpr qsizetype kDictionaryCacheLimit = 200000;

bool isDictionaryWord(ThreadIterators &its, const QString &candidate)
{
    if (const auto found = its.dictionary.constFind(candidate); found != its.dictionary.cend())
        return *found;
    // Borrows the candidate's buffer without copying it, so the candidate must outlive the checks
    // below. The checker gets new text on every lookup, before it is used again.
    const icu::UnicodeString text(false, candidate.utf16(), int32_t(candidate.size()));
    its.checker->setText(text);
    const int32_t start = its.checker->first();
    const int32_t end = its.checker->next();
    const int32_t status = its.checker->getRuleStatus();
    // The first word found must span the whole candidate and carry the ideographic status. If a
    // two-character candidate breaks after its first character, end is 1 rather than 2 and the
    // answer is no.
    const bool word = start == 0 && end == int32_t(candidate.size()) &&
                      status >= UBRK_WORD_IDEO && status < UBRK_WORD_IDEO_LIMIT;
    if (its.dictionary.size() >= kDictionaryCacheLimit)
        its.dictionary.clear();
    its.dictionary.insert(candidate, word);
    return word;
}

// Replaces one UTF-16 unit by one unit, so offsets measured before the folding still fit the word.
void lowerAscii(QString &word)
{
    for (QChar &ch : word)
        if (ch.unicode() >= u'A' && ch.unicode() <= u'Z')
            ch = QChar(char16_t(ch.unicode() + (u'a' - u'A')));
}

// The substrings of `length` code points of an ideographic word (offsets in UTF-16 units at
// each code point, the end included) that are dictionary words, in text order.
void addDictionarySubstrings(ThreadIterators &its, const QString &word,
                             const std::vector<qsizetype> &offsets, int length, QStringList &out)
{
    // The offsets hold one element more than there are code points. With 4 points and length 2, i
    // takes 0, 1 and 2, which gives three candidates.
    const int points = int(offsets.size()) - 1;
    for (int i = 0; i + length <= points; ++i) {
        const QString part = word.mid(offsets[i], offsets[i + length] - offsets[i]);
        if (isDictionaryWord(its, part))
            out << part;
    }
}

} // namespace

ChineseSegmenter::ChineseSegmenter(std::unique_ptr<Prototype> prototype)
    : m_prototype(std::move(prototype))
{
}

ChineseSegmenter::~ChineseSegmenter() = default;

void ChineseSegmenter::failCreationForTests(bool fail)
{
    g_failCreation.store(fail);
}

std::shared_ptr<const ChineseSegmenter> ChineseSegmenter::instance()
{
    static std::mutex making;
    static std::shared_ptr<const ChineseSegmenter> made;
    // Held through the whole creation, so threads that arrive together wait and share one
    // segmenter. The test flag is checked before the stored one, and so works even after a
    // successful creation.
    const std::lock_guard lock(making);
    if (g_failCreation.load())
        throw std::runtime_error("the word break iterator could not be made");
    if (made)
        return made;
    UErrorCode status = U_ZERO_ERROR;
    auto prototype = std::make_unique<Prototype>();
    prototype->iterator.reset(
        icu::BreakIterator::createWordInstance(icu::Locale::getSimplifiedChinese(), status));
    if (U_FAILURE(status) || !prototype->iterator)
        throw std::runtime_error(std::string("the word break iterator could not be made: ") +
                                 u_errorName(status));
    // The Chinese dictionary loads on the first ideographs the iterator meets: here, once,
    // rather than in the middle of the first message.
    const icu::UnicodeString probe(u"中文分词");
    prototype->iterator->setText(probe);
    while (prototype->iterator->next() != icu::BreakIterator::DONE) {
    }
    made.reset(new ChineseSegmenter(std::move(prototype)));
    return made;
}

QStringList ChineseSegmenter::cut(const QString &text, Mode mode) const
{
    // Kept between calls, so only a thread's first cut pays for cloning, and later texts profit
    // from the remembered answers.
    thread_local ThreadIterators its;
    if (its.owner != m_prototype.get()) {
        its.walker = m_prototype->clone();
        its.checker = m_prototype->clone();
        its.dictionary.clear();
        its.owner = m_prototype.get();
    }
    if (!its.walker || !its.checker)
        throw std::runtime_error("the word break iterator could not be cloned");

    QStringList words;
    // Also a borrowed buffer. Both strings count in UTF-16 units, so the iterator's positions can
    // be used directly in text.mid().
    const icu::UnicodeString source(false, text.utf16(), int32_t(text.size()));
    icu::BreakIterator &walker = *its.walker;
    walker.setText(source);
    std::vector<qsizetype> offsets;
    int32_t start = walker.first();
    for (int32_t end = walker.next(); end != icu::BreakIterator::DONE;
         start = end, end = walker.next()) {
        // The iterator's word can hold other characters ("3.14", "don't"): those stand alone.
        int32_t i = start;
        while (i < end) {
            UChar32 c = source.char32At(i);
            // Spaces and line breaks become words here too. Stepping by the code point's length
            // keeps a surrogate pair together.
            if (!isWordChar(c)) {
                words << text.mid(i, U16_LENGTH(c));
                i += U16_LENGTH(c);
                continue;
            }
            const bool ideographic = isIdeograph(c);
            offsets.clear();
            int32_t j = i;
            // Records where each code point starts, and the end after the loop: three ideographs
            // of one unit each give 0, 1, 2, 3, hence 3 points.
            while (j < end && isWordChar(c = source.char32At(j))) {
                offsets.push_back(j - i);
                j += U16_LENGTH(c);
            }
            offsets.push_back(j - i);
            QString word = text.mid(i, j - i);
            i = j;
            lowerAscii(word);
            if (!ideographic) {
                words << word;
                continue;
            }
            const int points = int(offsets.size()) - 1;
            // Substrings as long as the word are left out, since the word itself follows. For a
            // word ABCD the candidates are AB, BC, CD, then ABC, BCD, and ABCD comes last; a word
            // of three tries only AB and BC.
            if (mode == Mode::Index && points > 2) {
                addDictionarySubstrings(its, word, offsets, 2, words);
                if (points > 3)
                    addDictionarySubstrings(its, word, offsets, 3, words);
            }
            words << word;
        }
    }
    return words;
}

} // namespace vanti
