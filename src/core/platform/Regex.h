#pragma once

#include "core/platform/VantiError.h"

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// A regular expression that could not be compiled, or whose matching was stopped because it
// needed more work than a text of that size can justify (catastrophic backtracking).
class RegexError : public VantiError
{
public:
    enum class Kind { Syntax, TooComplex, Failed };

    RegexError(Kind kind, const QString &message, qsizetype offset = -1)
        : VantiError(message), m_kind(kind), m_offset(offset)
    {
    }
    Kind kind() const noexcept { return m_kind; }
    // Position in the pattern where compiling failed, -1 otherwise.
    qsizetype offset() const noexcept { return m_offset; }

private:
    Kind m_kind;
    qsizetype m_offset;
};

// One match: offsets are QString (UTF-16) positions in the subject it was found in, which must
// outlive the match.
class RegexMatch
{
public:
    RegexMatch(QStringView subject, QList<qsizetype> offsets, int groupCount)
        : m_subject(subject), m_offsets(std::move(offsets)), m_groupCount(groupCount)
    {
    }

    // Number of capture groups of the pattern (group 0, the whole match, not counted).
    int groupCount() const { return m_groupCount; }
    // Whether group n took part in the match.
    bool hasCaptured(int n) const;
    qsizetype capturedStart(int n = 0) const;
    qsizetype capturedEnd(int n = 0) const;
    qsizetype capturedLength(int n = 0) const { return capturedEnd(n) - capturedStart(n); }
    // The text of group n; empty when it took no part or does not exist.
    QStringView capturedView(int n = 0) const;
    QString captured(int n = 0) const { return capturedView(n).toString(); }

private:
    QStringView m_subject;
    QList<qsizetype> m_offsets; // start, end per group; -1 for a group that took no part
    int m_groupCount;
};

// The application's one regular expression layer, over PCRE2 working on UTF-16 code units.
// Patterns are read in the JavaScript dialect: \uXXXX and \u{...} escapes, \xHH with two
// digits, "[]" and "[^]", a back reference to an unset group matching the empty text, and "$"
// without multi-line mode matching only at the very end. Without Unicode the pattern works on
// UTF-16 code units; with it on code points (\p{...} classes available). Where the engines
// differ: \s, \d, \w and \b are ASCII-only unless UnicodeClasses is set (JavaScript's \s also
// takes Unicode blanks), and a look-behind must have a bounded length.
//
// Matching is bounded: a pattern marked Bounded (every user-written pattern) has a budget per
// operation, shared across all start positions and all matches of a global replace, so
// backtracking blow-ups end in a RegexError of kind TooComplex instead of freezing the window.
// A budget holds matching steps (start positions tried, and backtracking steps once a start
// position needs many) and matching time; either one spent stops the operation. Several
// operations can draw from one Budget instead, so that one pattern run over many texts (a rule
// over a whole history) is bounded as a whole. Engine limits (recursion, heap) end the same way
// for every pattern.
class Regex
{
public:
    enum Option : unsigned {
        NoOptions = 0,
        CaseInsensitive = 1u << 0,
        DotAll = 1u << 1,         // "." matches line breaks too
        MultiLine = 1u << 2,      // "^" and "$" at line ends
        Unicode = 1u << 3,        // code points instead of code units; \p{...}
        UnicodeClasses = 1u << 4, // \s, \w, \d and \b use Unicode properties (implies Unicode)
        Bounded = 1u << 5,        // a user's pattern: matching has a step budget
    };
    Q_DECLARE_FLAGS(Options, Option)

    // The step budget of one operation on a Bounded pattern.
    static constexpr qint64 DefaultStepBudget = 20'000'000;
    // The matching time of one budget, in nanoseconds: what a runaway pattern may cost at most.
    // Generous, so that a machine under load never stops a rule that only runs long; the step
    // budget is the limit of the shapes it can count.
    static constexpr qint64 DefaultTimeBudgetNs = 1'000'000'000;

    // Matching steps and time shared by a series of operations on Bounded patterns: each
    // operation handed the budget draws from it instead of starting with its own, and throws
    // TooComplex once it is spent. A budget belongs to one thread at a time.
    class Budget
    {
    public:
        explicit Budget(qint64 steps = DefaultStepBudget) : m_remaining(steps) {}
        qint64 remaining() const { return m_remaining; }
        bool isSpent() const { return m_remaining <= 0 || m_nanosLeft <= 0; }

    private:
        friend class Regex;
        qint64 m_remaining;
        qint64 m_nanosLeft = DefaultTimeBudgetNs;
    };

    Regex();
    // A pattern of the application itself: a compile failure is logged and the expression
    // matches nothing (isValid() tells).
    explicit Regex(const QString &pattern, Options options = NoOptions);
    // A user's pattern: Bounded, and throws RegexError (kind Syntax) when it does not compile.
    static Regex user(const QString &pattern, Options options = NoOptions);

    bool isValid() const;
    QString errorString() const;
    QString pattern() const;
    int captureCount() const;

    // A copy with another step budget per operation (only Bounded patterns have one).
    Regex withStepBudget(qint64 steps) const;

    // The first match at or after offset. All matching functions throw RegexError when
    // matching had to be stopped; given a budget, a Bounded pattern draws its steps from it.
    std::optional<RegexMatch> match(QStringView subject, qsizetype offset = 0,
                                    Budget *budget = nullptr) const;
    bool contains(QStringView subject) const { return match(subject).has_value(); }

    // Every non-overlapping match, left to right; after an empty match the search goes on one
    // character further. The visitor returns false to stop.
    void forEachMatch(QStringView subject, const std::function<bool(const RegexMatch &)> &visit,
                      Budget *budget = nullptr) const;

    // Every match replaced by what the function returns for it.
    QString replace(QStringView subject, const std::function<QString(const RegexMatch &)> &with,
                    Budget *budget = nullptr) const;
    // Every match replaced by the literal text (no references are expanded).
    QString replace(QStringView subject, const QString &literal, Budget *budget = nullptr) const;
    QString remove(QStringView subject) const { return replace(subject, QString()); }
    // The same; the text itself, not a copy, when nothing matches.
    QString remove(const QString &subject) const;

    // The compiled pattern: known to the implementation only.
    struct Compiled;

private:
    static std::shared_ptr<const Compiled> compile(const QString &pattern, Options options);
    std::shared_ptr<const Compiled> d;
    qint64 m_stepBudget = DefaultStepBudget;
};

} // namespace vanti

Q_DECLARE_OPERATORS_FOR_FLAGS(vanti::Regex::Options)
