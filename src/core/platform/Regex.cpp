#include "core/platform/Regex.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <QElapsedTimer>
#include <algorithm>
#include <limits>
#include <mutex>
#include <pcre2.h>

namespace vanti {

// A Bounded pattern runs as compiled, without callouts, over a range of start positions at a
// time (the offset limit), with a small backtracking limit per start position; the steps are
// the start positions covered and the time is measured between ranges. A range in which some
// start position needs more backtracking runs again in the guarded code, which passes a
// callout before every item and so counts each step. Patterns whose meaning depends on where a
// call starts (\G, backtracking verbs such as (*COMMIT)) always run guarded.
struct Regex::Compiled
{
    QString pattern;
    Options options;
    uint32_t flags = 0;
    pcre2_code *code = nullptr;
    bool ranged = false; // may run by ranges of start positions without callouts
    int captureCount = 0;
    QString error;
    qsizetype errorOffset = -1;

    Compiled() = default;
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    ~Compiled()
    {
        pcre2_code_free(code);
        pcre2_code_free(guardedCode);
    }

    // The code with a callout before every item, compiled at its first use.
    const pcre2_code *guarded() const;

private:
    mutable std::once_flag guardedOnce;
    mutable pcre2_code *guardedCode = nullptr;
};

namespace {

constexpr char16_t kEmpty[1] = {0};

PCRE2_SPTR subjectPointer(QStringView subject)
{
    const char16_t *data = subject.utf16();
    return reinterpret_cast<PCRE2_SPTR>(data ? data : kEmpty);
}

QString pcreMessage(int code)
{
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    if (length < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

QString syntaxMessage(const QString &detail, qsizetype offset)
{
    return T::pick("正则表达式无效：%1（位置 %2）",
                   "Invalid regular expression: %1 (at position %2)")
        .arg(detail)
        .arg(offset);
}

QString tooComplexMessage()
{
    return T::pick("正则表达式在这段文本上需要的计算过多，已停止匹配",
                   "The regular expression needs too much work on this text; matching was stopped");
}

[[noreturn]] void throwTooComplex()
{
    throw RegexError(RegexError::Kind::TooComplex, tooComplexMessage());
}

// The JavaScript reading of escapes, and the JIT where it can serve (the interpreter does
// otherwise).
pcre2_code *compileCode(const QString &pattern, uint32_t flags, int *errorCode,
                        PCRE2_SIZE *errorOffset)
{
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
    pcre2_code *code = pcre2_compile(subjectPointer(pattern), PCRE2_SIZE(pattern.size()), flags,
                                     errorCode, errorOffset, context);
    pcre2_compile_context_free(context);
    if (code)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

// Whether a match may differ when the same start positions are tried by calls that start
// further on: \G asserts the call's start, and backtracking verbs can end all further start
// positions of a call. Read on the text alone: an escaped "(" before "*" or an escaped
// backslash before "G" counts as well, which costs only speed.
bool dependsOnCallStart(const QString &pattern)
{
    return pattern.contains(QLatin1String("(*")) || pattern.contains(QLatin1String("\\G"));
}

} // namespace

const pcre2_code *Regex::Compiled::guarded() const
{
    std::call_once(guardedOnce, [this] {
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        // Every step passes the budget counter.
        guardedCode = compileCode(pattern, flags | PCRE2_AUTO_CALLOUT, &errorCode, &errorOffset);
    });
    return guardedCode;
}

std::shared_ptr<const Regex::Compiled> Regex::compile(const QString &pattern, Options options)
{
    auto compiled = std::make_shared<Regex::Compiled>();
    compiled->pattern = pattern;
    compiled->options = options;

    // The JavaScript reading of escapes, empty classes, unset back references and "$".
    uint32_t flags =
        PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
    if (options & Regex::CaseInsensitive)
        flags |= PCRE2_CASELESS;
    if (options & Regex::DotAll)
        flags |= PCRE2_DOTALL;
    if (options & Regex::MultiLine)
        flags |= PCRE2_MULTILINE;
    if (options & (Regex::Unicode | Regex::UnicodeClasses))
        flags |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options & Regex::UnicodeClasses)
        flags |= PCRE2_UCP;
    if (options & Regex::Bounded) {
        flags |= PCRE2_USE_OFFSET_LIMIT;
        compiled->ranged = !dependsOnCallStart(pattern);
    }
    compiled->flags = flags;

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled->code = compileCode(pattern, flags, &errorCode, &errorOffset);
    if (!compiled->code) {
        compiled->error = pcreMessage(errorCode);
        compiled->errorOffset = qsizetype(errorOffset);
        return compiled;
    }
    uint32_t captures = 0;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    compiled->captureCount = int(captures);
    return compiled;
}

namespace {

int countStep(pcre2_callout_block *, void *data)
{
    auto *remaining = static_cast<qint64 *>(data);
    return --*remaining < 0 ? PCRE2_ERROR_MATCHLIMIT : 0;
}

// What the ranged run allows one start position before its range runs again guarded: enough
// for every ordinary pattern, small enough that a range of start positions stays short.
constexpr uint32_t kRangedMatchLimit = 1000;
// Start positions per ranged call at most; the width narrows while ranges take long and widens
// again while they are short.
constexpr qsizetype kMaxRange = 256;
constexpr qint64 kShortRangeNs = 100'000;
constexpr qint64 kLongRangeNs = 1'000'000;

// The state of one matching operation: for a Bounded pattern, the steps and time it may still
// take (its own, or a shared budget's); its match data and, when a pattern needs more than the
// default machine stack under JIT, its own JIT stack.
class MatchRun
{
public:
    MatchRun(const Regex::Compiled &compiled, bool bounded, qint64 *steps, qint64 *nanos)
        : m_compiled(compiled), m_bounded(bounded), m_steps(steps), m_nanos(nanos),
          m_captureCount(compiled.captureCount)
    {
        m_context = pcre2_match_context_create(nullptr);
        m_data = pcre2_match_data_create_from_pattern(compiled.code, nullptr);
        if (bounded)
            pcre2_set_callout(m_context, &countStep, m_steps);
    }
    ~MatchRun()
    {
        pcre2_match_data_free(m_data);
        pcre2_match_context_free(m_context);
        if (m_stack)
            pcre2_jit_stack_free(m_stack);
    }
    MatchRun(const MatchRun &) = delete;
    MatchRun &operator=(const MatchRun &) = delete;

    std::optional<RegexMatch> find(QStringView subject, qsizetype offset)
    {
        if (!m_bounded) {
            if (run(m_compiled.code, subject, offset, PCRE2_UNSET) >= 0)
                return current(subject);
            return std::nullopt;
        }
        if (*m_steps <= 0 || *m_nanos <= 0)
            throwTooComplex();
        if (!m_compiled.ranged) {
            if (guarded(subject, offset, PCRE2_UNSET))
                return current(subject);
            return std::nullopt;
        }
        qsizetype from = offset;
        for (;;) {
            const qsizetype last = std::min(subject.size(), from + m_range - 1);
            QElapsedTimer clock;
            clock.start();
            pcre2_set_match_limit(m_context, kRangedMatchLimit);
            const int rc = run(m_compiled.code, subject, from, PCRE2_SIZE(last), true);
            bool found = rc >= 0;
            if (rc == kNeedsGuard)
                found = guarded(subject, from, PCRE2_SIZE(last));
            const qint64 spent = clock.nsecsElapsed();
            *m_nanos -= spent;
            // One step per start position the range covered, up to the match.
            const qsizetype reached =
                found ? std::clamp(qsizetype(pcre2_get_ovector_pointer(m_data)[0]), from, last)
                      : last;
            *m_steps -= reached - from + 1;
            if (*m_steps < 0 || *m_nanos < 0)
                throwTooComplex();
            if (found)
                return current(subject);
            if (last >= subject.size())
                return std::nullopt;
            from = last + 1;
            // No attempt starts between the halves of a surrogate pair in code point mode.
            if (m_compiled.options & (Regex::Unicode | Regex::UnicodeClasses) &&
                from < subject.size() && subject.at(from).isLowSurrogate() &&
                subject.at(from - 1).isHighSurrogate())
                ++from;
            if (spent < kShortRangeNs)
                m_range = std::min(kMaxRange, m_range * 2);
            else if (spent > kLongRangeNs)
                m_range = std::max<qsizetype>(1, m_range / 4);
        }
    }

private:
    static constexpr int kNeedsGuard = 1 - std::numeric_limits<int>::max();

    // A match starting in [offset, last] under the guarded code, each step counted.
    bool guarded(QStringView subject, qsizetype offset, PCRE2_SIZE last)
    {
        const pcre2_code *code = m_compiled.guarded();
        if (!code)
            throw RegexError(RegexError::Kind::Failed, pcreMessage(PCRE2_ERROR_NOMEMORY));
        // The engine's own limit as a second guard, for steps no callout sees.
        pcre2_set_match_limit(
            m_context, uint32_t(qMin<qint64>(*m_steps, std::numeric_limits<uint32_t>::max())));
        return run(code, subject, offset, last) >= 0;
    }

    // One call of the matcher: the match count, or PCRE2_ERROR_NOMATCH. In a ranged call, an
    // engine limit answers kNeedsGuard instead of throwing.
    int run(const pcre2_code *code, QStringView subject, qsizetype offset, PCRE2_SIZE last,
            bool ranged = false)
    {
        pcre2_set_offset_limit(m_context, last);
        for (;;) {
            const int rc =
                pcre2_match(code, subjectPointer(subject), PCRE2_SIZE(subject.size()),
                            PCRE2_SIZE(offset), m_noJit ? PCRE2_NO_JIT : 0, m_data, m_context);
            if (rc >= 0)
                return rc;
            switch (rc) {
            case PCRE2_ERROR_NOMATCH:
            case PCRE2_ERROR_PARTIAL:
                return PCRE2_ERROR_NOMATCH;
            case PCRE2_ERROR_JIT_STACKLIMIT:
                if (!m_stack) {
                    m_stack = pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr);
                    if (m_stack) {
                        pcre2_jit_stack_assign(m_context, nullptr, m_stack);
                        continue;
                    }
                }
                if (ranged)
                    return kNeedsGuard;
                if (!m_noJit) {
                    m_noJit = true;
                    continue;
                }
                throwTooComplex();
            case PCRE2_ERROR_MATCHLIMIT:
            case PCRE2_ERROR_DEPTHLIMIT:
            case PCRE2_ERROR_HEAPLIMIT:
            case PCRE2_ERROR_NOMEMORY:
                if (ranged)
                    return kNeedsGuard;
                throwTooComplex();
            default:
                throw RegexError(RegexError::Kind::Failed, pcreMessage(rc));
            }
        }
    }

    RegexMatch current(QStringView subject) const
    {
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(m_data);
        const uint32_t pairs = pcre2_get_ovector_count(m_data);
        QList<qsizetype> offsets;
        offsets.reserve(2 * (m_captureCount + 1));
        for (uint32_t i = 0; i < uint32_t(m_captureCount + 1); ++i) {
            if (i < pairs && ovector[2 * i] != PCRE2_UNSET) {
                offsets << qsizetype(ovector[2 * i]) << qsizetype(ovector[2 * i + 1]);
            } else {
                offsets << -1 << -1;
            }
        }
        return RegexMatch(subject, std::move(offsets), m_captureCount);
    }

    const Regex::Compiled &m_compiled;
    pcre2_match_context *m_context = nullptr;
    pcre2_match_data *m_data = nullptr;
    pcre2_jit_stack *m_stack = nullptr;
    bool m_noJit = false;
    bool m_bounded;
    qint64 *m_steps;
    qint64 *m_nanos;
    qsizetype m_range = kMaxRange;
    int m_captureCount;
};

} // namespace

bool RegexMatch::hasCaptured(int n) const
{
    return n >= 0 && n <= m_groupCount && m_offsets.at(2 * n) >= 0;
}

qsizetype RegexMatch::capturedStart(int n) const
{
    return (n >= 0 && n <= m_groupCount) ? m_offsets.at(2 * n) : -1;
}

qsizetype RegexMatch::capturedEnd(int n) const
{
    return (n >= 0 && n <= m_groupCount) ? m_offsets.at(2 * n + 1) : -1;
}

QStringView RegexMatch::capturedView(int n) const
{
    if (!hasCaptured(n))
        return {};
    const qsizetype start = m_offsets.at(2 * n);
    const qsizetype end = m_offsets.at(2 * n + 1);
    if (end < start) // \K can move the start past the end
        return {};
    return m_subject.mid(start, end - start);
}

Regex::Regex() = default;

Regex::Regex(const QString &pattern, Options options) : d(compile(pattern, options))
{
    if (!d->code)
        qCWarning(lcPlatform) << "Regular expression does not compile:" << pattern << d->error
                              << "at" << d->errorOffset;
}

Regex Regex::user(const QString &pattern, Options options)
{
    Regex regex;
    regex.d = compile(pattern, options | Bounded);
    if (!regex.d->code)
        throw RegexError(RegexError::Kind::Syntax,
                         syntaxMessage(regex.d->error, regex.d->errorOffset), regex.d->errorOffset);
    return regex;
}

bool Regex::isValid() const
{
    return d && d->code;
}

QString Regex::errorString() const
{
    return d ? d->error : QString();
}

QString Regex::pattern() const
{
    return d ? d->pattern : QString();
}

int Regex::captureCount() const
{
    return d ? d->captureCount : 0;
}

Regex Regex::withStepBudget(qint64 steps) const
{
    Regex copy = *this;
    copy.m_stepBudget = steps;
    return copy;
}

std::optional<RegexMatch> Regex::match(QStringView subject, qsizetype offset, Budget *budget) const
{
    if (!isValid() || offset < 0 || offset > subject.size())
        return std::nullopt;
    Budget own(m_stepBudget);
    Budget &spending = budget ? *budget : own;
    MatchRun run(*d, d->options & Bounded, &spending.m_remaining, &spending.m_nanosLeft);
    return run.find(subject, offset);
}

void Regex::forEachMatch(QStringView subject, const std::function<bool(const RegexMatch &)> &visit,
                         Budget *budget) const
{
    if (!isValid())
        return;
    const bool codePoints = d->options & (Unicode | UnicodeClasses);
    Budget own(m_stepBudget);
    Budget &spending = budget ? *budget : own;
    MatchRun run(*d, d->options & Bounded, &spending.m_remaining, &spending.m_nanosLeft);
    qsizetype position = 0;
    while (position <= subject.size()) {
        const std::optional<RegexMatch> found = run.find(subject, position);
        if (!found || !visit(*found))
            return;
        const qsizetype start = found->capturedStart(0);
        const qsizetype end = std::max(found->capturedEnd(0), position);
        if (end > start && end > position) {
            position = end;
            continue;
        }
        // An empty match: go on one character further, as JavaScript does.
        qsizetype step = 1;
        if (codePoints && end + 1 < subject.size() && subject.at(end).isHighSurrogate() &&
            subject.at(end + 1).isLowSurrogate())
            step = 2;
        position = end + step;
    }
}

namespace {

// Every match replaced; `whole`, when given, is the subject as a QString, answered as it is when
// nothing matches.
QString replaced(const Regex &regex, QStringView subject, const QString *whole,
                 const std::function<QString(const RegexMatch &)> &with, Regex::Budget *budget)
{
    QString result;
    qsizetype copied = 0;
    bool any = false;
    regex.forEachMatch(subject, [&](const RegexMatch &m) {
        if (!any) {
            result.reserve(subject.size());
            any = true;
        }
        const qsizetype start = std::max(m.capturedStart(0), copied);
        result.append(subject.mid(copied, start - copied));
        result.append(with(m));
        copied = std::max(m.capturedEnd(0), start);
        return true;
    }, budget);
    if (!any)
        return whole ? *whole : subject.toString();
    result.append(subject.mid(copied));
    return result;
}

} // namespace

QString Regex::replace(QStringView subject, const std::function<QString(const RegexMatch &)> &with,
                       Budget *budget) const
{
    return replaced(*this, subject, nullptr, with, budget);
}

QString Regex::remove(const QString &subject) const
{
    return replaced(*this, subject, &subject, [](const RegexMatch &) { return QString(); },
                    nullptr);
}

QString Regex::replace(QStringView subject, const QString &literal, Budget *budget) const
{
    return replace(subject, [&literal](const RegexMatch &) { return literal; }, budget);
}

} // namespace vanti
