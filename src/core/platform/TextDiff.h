#pragma once

#include <QList>
#include <QString>
#include <chrono>

namespace vanti {

// A character-level difference of two texts, shown to the user as one text with unchanged,
// deleted and inserted runs styled apart.
//
// Myers' O(ND) difference after the common prefix and suffix are trimmed, followed by a
// semantic clean-up (short equalities between edits are folded into the edits; edits slide
// to word and line boundaries) and an efficiency clean-up. Characters are compared as whole
// code points, so a run never ends in the middle of a surrogate pair. When the time limit
// passes, the part not yet resolved becomes one deletion and one insertion: the result is
// always a valid difference, only coarser.
class TextDiff
{
public:
    enum class Kind { Equal, Delete, Insert };

    struct Run
    {
        Kind kind = Kind::Equal;
        QString text;

        bool operator==(const Run &other) const = default;
    };

    static constexpr int defaultEditCost = 4;

    static QList<Run> compute(const QString &oldText, const QString &newText,
                              std::chrono::milliseconds timeLimit = std::chrono::seconds(1),
                              int editCost = defaultEditCost);

    // The old text (equal and deleted runs) and the new text (equal and inserted runs).
    static QString oldText(const QList<Run> &runs);
    static QString newText(const QList<Run> &runs);
};

} // namespace vanti
