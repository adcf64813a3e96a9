#pragma once

#include "core/platform/Regex.h"

#include <QString>

namespace vanti {

// Applies one search-and-replace rule written by the user. The pattern is read in multi-line
// mode with "." matching line breaks, case-sensitive, on UTF-16 code units. A replacement with
// "$" expands group references ($0, $1, $12, ...); "\$1" stays as written; without "$" the
// replacement is literal. Throws RegexError when the pattern does not compile or matching needs
// too much work; the input is then left to the caller unchanged.
QString applySingleRegex(const QString &input, const QString &pattern, const QString &replacement);

// The pattern of a rule compiled as applySingleRegex reads it (bounded, multi-line, dot-all,
// case-sensitive, code units). Throws RegexError (kind Syntax) when it does not compile.
Regex compileRulePattern(const QString &pattern);

// applySingleRegex with a pattern compiled once by compileRulePattern. Given a budget, the
// matching steps are drawn from it (one budget for a rule's pass over many texts).
QString applyCompiledRegex(const Regex &regex, QStringView input, const QString &replacement,
                           Regex::Budget *budget = nullptr);

// The replacement for one match: "$N" becomes group N (empty when the group took no part or N
// is past the pattern's groups; all digits after "$" form N), a backslash before "$N" keeps the
// reference unexpanded with the backslash, any other "$" stays.
QString expandTemplateWithGroups(const QString &replacementTemplate, const RegexMatch &match);

} // namespace vanti
