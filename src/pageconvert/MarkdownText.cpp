/*
 * Writes a page's text, code and link addresses as Markdown that reads back as the same
 * characters. appendText copies harmless runs whole and judges every other character by its
 * neighbours and the TextContext; runs of "*", "_" and "~" go through canOpen and canClose, and
 * blockStartAt picks the one character to escape at a line's start. codeSpan and destination
 * choose delimiters that fit the content instead. Nothing is remembered between calls, so the
 * caller must describe where each piece stands. MarkdownWriter also applies blockStartAt, canOpen,
 * canClose and isEscaped to output it has already built.
 */
#include "pageconvert/MarkdownText.h"

namespace vanti::pageconvert::markdown {

namespace {

// QChar::isLetter would also accept letters beyond ASCII, which can begin neither an HTML tag nor
// an entity's name.
bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isAsciiHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiDigit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// "&name;", "&#123;" or "&#x1F;" at `at`: a reader would take it for the character it names.
// (A longer name than any entity's is not one: the scan stays short.)
bool entityAt(QStringView s, qsizetype at)
{
    const qsizetype n = s.size();
    qsizetype j = at + 1;
    if (j < n && s[j] == QLatin1Char('#')) {
        ++j;
        const bool hex = j < n && (s[j] == QLatin1Char('x') || s[j] == QLatin1Char('X'));
        if (hex)
            ++j;
        const qsizetype start = j;
        // A ninth digit ends the scan and fails the check for ";". In "&#123;" at 0, start is 2
        // and j stops at 5 on the ";", so it counts; "&#;" has no digit and does not.
        while (j < n && j - start < 8 && (hex ? isAsciiHexDigit(s[j]) : isAsciiDigit(s[j])))
            ++j;
        return j > start && j < n && s[j] == QLatin1Char(';');
    }
    const qsizetype start = j;
    while (j < n && j - start < 32 && (isAsciiLetter(s[j]) || isAsciiDigit(s[j])))
        ++j;
    return j > start && isAsciiLetter(s[start]) && j < n && s[j] == QLatin1Char(';');
}

// Spaces pass because a rule may be spaced out, as in "_ _ _". Empty text gives true, so
// blockStartAt returns before it gets here with none.
bool onlyOf(QStringView s, QChar c)
{
    for (QChar x : s) {
        if (x != c && x != QLatin1Char(' '))
            return false;
    }
    return true;
}

} // namespace

// The result is 0 except for a numbered item, where it is the mark after the digits. A marker that
// ends the text counts too, since the next piece may begin with a space.
qsizetype blockStartAt(QStringView s, bool itemStart)
{
    const qsizetype n = s.size();
    if (n == 0)
        return -1;
    const QChar c = s[0];
    switch (c.unicode()) {
    case '#': {
        qsizetype k = 0;
        while (k < n && s[k] == QLatin1Char('#'))
            ++k;
        return k <= 6 && (k == n || s[k] == QLatin1Char(' ')) ? 0 : -1;
    }
    case '>':
        return 0;
    case '+':
        return n == 1 || s[1] == QLatin1Char(' ') ? 0 : -1;
    case '-':
    case '*':
        if (n == 1 || s[1] == QLatin1Char(' '))
            return 0;
        // "---" is a rule or a heading's underline and gives 0; "-5" or "*a" gives -1 and is left
        // to the checks on emphasis.
        return onlyOf(s, c) ? 0 : -1;
    case '_':
    case '=':
        return onlyOf(s, c) ? 0 : -1;
    // Backtick fences need no case here, because appendText escapes every backtick.
    case '~':
        return s.startsWith(u"~~~") ? 0 : -1;
    case '[':
        return itemStart && n >= 3 &&
                       (s[1] == QLatin1Char(' ') || s[1] == QLatin1Char('x') ||
                        s[1] == QLatin1Char('X')) &&
                       s[2] == QLatin1Char(']') && (n == 3 || s[3] == QLatin1Char(' '))
                   ? 0
                   : -1;
    default:
        break;
    }
    qsizetype k = 0;
    // The scan may take a tenth digit so that numbers too long for a list marker end with k at 10
    // and are refused. "12. x" gives 2 and is written "12\. x".
    while (k < n && k < 10 && isAsciiDigit(s[k]))
        ++k;
    if (k >= 1 && k <= 9 && k < n && (s[k] == QLatin1Char('.') || s[k] == QLatin1Char(')')) &&
        (k + 1 == n || s[k + 1] == QLatin1Char(' ')))
        return k;
    return -1;
}

namespace {

// Whether a run of `mark` between `before` and `after` could open or close emphasis (or a
// strikethrough); at the text's end, for any character that may follow.
bool isDelimiter(QChar mark, QChar before, QChar after, bool atEnd)
{
    if (!atEnd)
        return canOpen(mark, before, after) || canClose(mark, before, after);
    // A letter, a space and a punctuation mark stand for the three kinds of character that the
    // flanking rules tell apart.
    for (const char next : {'a', ' ', '.'}) {
        if (isDelimiter(mark, before, QLatin1Char(next), false))
            return true;
    }
    return false;
}

// The characters appendText looks at.
bool mayStartMarkup(QChar c)
{
    // Each character with a case of its own in appendText must be listed here too: one left out is
    // copied as plain text and never reaches its case.
    switch (c.unicode()) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '~':
    case '[':
    case ']':
    case '<':
    case '&':
    case '|':
        return true;
    default:
        return false;
    }
}

// Punctuation after the run is accepted only with white space or punctuation before it, so the "*"
// in `a*"b"` cannot open emphasis. rightFlanking is the mirror image.
bool leftFlanking(QChar before, QChar after)
{
    return !isWhitespace(after) &&
           (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
}

bool rightFlanking(QChar before, QChar after)
{
    return !isWhitespace(before) &&
           (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
}

} // namespace

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') ||
           (u >= '{' && u <= '~');
}

bool isPunctuation(QChar c)
{
    // QChar::isPunct leaves out ASCII symbols such as "$", "+" and "~", which Markdown counts as
    // punctuation.
    return c.unicode() < 128 ? isAsciiPunctuation(c) : c.isPunct();
}

bool isWhitespace(QChar c)
{
    // This includes the no-break space, which the writer's collapseWhitespace keeps as a character
    // of the text.
    return c.isSpace();
}

bool canOpen(QChar mark, QChar before, QChar after)
{
    const bool left = leftFlanking(before, after);
    // An underscore inside a word flanks both ways and has no punctuation before it, so the one in
    // "snake_case" does not open; canClose refuses it likewise.
    if (mark == QLatin1Char('_'))
        return left && (!rightFlanking(before, after) || isPunctuation(before));
    return left;
}

bool canClose(QChar mark, QChar before, QChar after)
{
    const bool right = rightFlanking(before, after);
    if (mark == QLatin1Char('_'))
        return right && (!leftFlanking(before, after) || isPunctuation(after));
    return right;
}

void appendText(QString &out, QStringView s, const TextContext &context)
{
    const qsizetype n = s.size();
    if (n == 0)
        return;
    out.reserve(out.size() + n + n / 16 + 4);
    // -1 never equals an index, so without a line start no character is forced. itemStart counts
    // only together with lineStart.
    const qsizetype forced = context.lineStart ? blockStartAt(s, context.itemStart) : -1;
    const auto escaped = [&out](QChar c) {
        out += QLatin1Char('\\');
        out += c;
    };
    for (qsizetype i = 0; i < n; ++i) {
        // The characters that need no look are copied as a run.
        qsizetype plain = i;
        // The run must also stop at `forced`, since characters such as "#" or the "." of "12." are
        // not in mayStartMarkup.
        while (plain < n && plain != forced && !mayStartMarkup(s[plain]))
            ++plain;
        if (plain > i) {
            out += s.mid(i, plain - i);
            i = plain;
            if (i == n)
                break;
        }
        const QChar c = s[i];
        if (i == forced) {
            escaped(c);
            continue;
        }
        switch (c.unicode()) {
        case '\\':
            // Before punctuation it would escape that; at the end, whatever follows.
            if (i + 1 == n || isAsciiPunctuation(s[i + 1]))
                out += QLatin1Char('\\');
            out += c;
            break;
        case '`':
            escaped(c);
            break;
        case '*':
        case '_':
        case '~': {
            qsizetype j = i;
            while (j < n && s[j] == c)
                ++j;
            // The neighbour is taken from the source text, not from `out`, where a backslash may
            // have been added.
            const QChar before = i > 0 ? s[i - 1] : context.before;
            // The whole run shares one decision: "2*3" gets a backslash, while the "*" in "a * b"
            // can neither open nor close and stays bare.
            const bool escape = isDelimiter(c, before, j < n ? s[j] : QChar(), j == n);
            for (; i < j; ++i) {
                if (escape)
                    out += QLatin1Char('\\');
                out += c;
            }
            // The outer loop adds one again; without this step the character after the run would
            // be lost.
            --i;
            break;
        }
        // Outside a link a bare "[" does no harm, as the "]" that would complete the link is
        // escaped: "[a](b)" becomes "[a\](b)".
        case '[':
            if (context.brackets)
                out += QLatin1Char('\\');
            out += c;
            break;
        case ']':
            // "](" makes a link, "]:" a link's definition (and so any "[x]" a link).
            if (context.brackets ||
                (i + 1 < n && (s[i + 1] == QLatin1Char('(') || s[i + 1] == QLatin1Char(':'))))
                out += QLatin1Char('\\');
            out += c;
            break;
        // A "<" or "]" that ends the piece may stay bare here; the writer's escapeBefore adds the
        // backslash once the next output makes it markup.
        case '<':
            // A tag, a comment or an autolink (md4c also takes "<[" for the start of one).
            if (i + 1 < n && (isAsciiLetter(s[i + 1]) || s[i + 1] == QLatin1Char('/') ||
                              s[i + 1] == QLatin1Char('!') || s[i + 1] == QLatin1Char('?') ||
                              s[i + 1] == QLatin1Char('[')))
                out += QLatin1Char('\\');
            out += c;
            break;
        case '&':
            if (entityAt(s, i))
                out += QLatin1Char('\\');
            out += c;
            break;
        case '|':
            if (context.pipes)
                out += QLatin1Char('\\');
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
}

qsizetype longestRun(QStringView text, QChar c)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (QChar x : text) {
        // Text without `c` gives 0, which leaves endPre's fence at its minimum of three backticks.
        run = x == c ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

QString codeSpan(QStringView code, bool pipes)
{
    if (code.isEmpty())
        return {};
    // The parts between bars are written by a call with `pipes` off, and empty parts add nothing:
    // "a||b" becomes "`a`\|\|`b`".
    if (pipes && code.contains(QLatin1Char('|'))) {
        QString out;
        for (qsizetype from = 0;;) {
            const qsizetype bar = code.indexOf(QLatin1Char('|'), from);
            out += codeSpan(code.mid(from, bar < 0 ? -1 : bar - from), false);
            if (bar < 0)
                break;
            out += QStringLiteral("\\|");
            from = bar + 1;
        }
        return out;
    }
    // The shortest run of backticks that no run inside the code has.
    quint64 lengths = 0; // bit k: a run of k + 1 backticks occurs
    qsizetype longer = 0;
    qsizetype run = 0;
    // The extra step past the end closes a run that reaches the last character.
    for (qsizetype i = 0; i <= code.size(); ++i) {
        if (i < code.size() && code[i] == QLatin1Char('`')) {
            ++run;
            continue;
        }
        if (run > 0 && run <= 64)
            lengths |= quint64(1) << (run - 1);
        else if (run > 64)
            longer = std::max(longer, run);
        run = 0;
    }
    qsizetype ticks = 1;
    // Testing the limit first keeps the shift below 64 bits. Runs of 1 and 2 in the code set bits
    // 0 and 1, so ticks becomes 3; a run of 2 alone leaves it at 1.
    while (ticks <= 64 && (lengths & (quint64(1) << (ticks - 1))))
        ++ticks;
    if (ticks > 64)
        ticks = std::max<qsizetype>(65, longer + 1);
    // Readers strip nothing from a span of spaces alone, so padding one would add to the code.
    bool allSpaces = true;
    for (QChar c : code)
        allSpaces = allSpaces && c == QLatin1Char(' ');
    // A reader takes one space off each end where both ends have one.
    const bool pad =
        code.front() == QLatin1Char('`') || code.back() == QLatin1Char('`') ||
        (!allSpaces && code.front() == QLatin1Char(' ') && code.back() == QLatin1Char(' '));
    const QString fence(ticks, QLatin1Char('`'));
    QString out;
    out.reserve(code.size() + 2 * ticks + 2);
    out += fence;
    // The space also keeps a backtick at the code's edge from joining the fence: "`a" is written
    // "`` `a ``".
    if (pad)
        out += QLatin1Char(' ');
    out += code;
    if (pad)
        out += QLatin1Char(' ');
    out += fence;
    return out;
}

QString destination(QStringView address, bool pipes)
{
    // Most addresses read back as they are: one look over them, no copy character by character.
    bool plain = !address.startsWith(QLatin1Char('<'));
    for (qsizetype i = 0; plain && i < address.size(); ++i) {
        const char16_t u = address[i].unicode();
        plain = u > ' ' && u != 0x7F && u != '(' && u != ')' && u != '>' && u != '\\' &&
                !(pipes && u == '|');
    }
    if (plain)
        return address.toString();
    QString kept;
    kept.reserve(address.size());
    bool angle = false;
    int depth = 0;
    bool balanced = true;
    for (QChar c : address) {
        // These are dropped before the checks below, so they do not force angle brackets.
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if (c.unicode() <= ' ' || c.unicode() == 0x7F)
            angle = true;
        if (c == QLatin1Char('(')) {
            ++depth;
            balanced = balanced && depth <= 32;
        } else if (c == QLatin1Char(')')) {
            --depth;
            // The depth is checked at every step because ")(" ends at 0 although its parentheses
            // do not match.
            balanced = balanced && depth >= 0;
        }
        kept += c;
    }
    balanced = balanced && depth == 0;
    // A leading "<" would be read as the bracketed form. `kept` is tested, as dropping a tab may
    // have brought the "<" to the front.
    if (!angle && kept.startsWith(QLatin1Char('<')))
        angle = true;
    QString out;
    out.reserve(kept.size() + 8);
    if (angle)
        out += QLatin1Char('<');
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QChar c = kept[i];
        bool escape = false;
        switch (c.unicode()) {
        case '\\':
            // A final backslash would otherwise escape the closing ")" or ">".
            escape = i + 1 == kept.size() || isAsciiPunctuation(kept[i + 1]);
            break;
        case '<':
        case '>':
            escape = angle;
            break;
        case '(':
        case ')':
            // "a(b)" stays as it is, "a(b" becomes "a\(b", and "a b(" needs only its brackets: "<a
            // b(>".
            escape = !angle && !balanced;
            break;
        case '|':
            escape = pipes;
            break;
        default:
            break;
        }
        if (escape)
            out += QLatin1Char('\\');
        out += c;
    }
    if (angle)
        out += QLatin1Char('>');
    return out;
}

bool isEscaped(QStringView text, qsizetype at)
{
    qsizetype slashes = 0;
    // Backslashes pair up from the left, so an even count before `at` is made of escaped
    // backslashes and leaves the character bare. At 0 the bound stops the loop and the result is
    // false.
    while (at - slashes - 1 >= 0 && text[at - slashes - 1] == QLatin1Char('\\'))
        ++slashes;
    return slashes % 2 == 1;
}

} // namespace vanti::pageconvert::markdown
