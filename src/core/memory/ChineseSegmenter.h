#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vanti {

// Cuts text into words with ICU's dictionary-based word break iterator. Runs of CJK
// ideographs, ASCII letters and digits come out as the iterator's words (ASCII folded to lower
// case); every other character is a word of its own. The iterator and its dictionary are loaded
// once per process; each thread cuts with its own clone, so any thread may call cut().
class ChineseSegmenter
{
public:
    enum class Mode {
        // The words in text order.
        Search,
        // Before each ideographic word of more than 2 (3) characters, its 2- (3-) character
        // substrings that are dictionary words, so that a word inside a longer one is found.
        Index,
    };

    // The process's segmenter, made on the first call; throws std::runtime_error when the
    // iterator cannot be made (then the next call tries again).
    static std::shared_ptr<const ChineseSegmenter> instance();

    QStringList cut(const QString &text, Mode mode) const;

    // Test hook: while set, instance() fails as if ICU's data were missing.
    static void failCreationForTests(bool fail);

    ~ChineseSegmenter();
    ChineseSegmenter(const ChineseSegmenter &) = delete;
    ChineseSegmenter &operator=(const ChineseSegmenter &) = delete;

private:
    struct Prototype;
    explicit ChineseSegmenter(std::unique_ptr<Prototype> prototype);
    std::unique_ptr<Prototype> m_prototype;
};

} // namespace vanti
