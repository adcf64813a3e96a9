#!/usr/bin/env python3
"""Refuses two shapes of coroutine code that GCC 12 (Debian 12's compiler) gets wrong.

1. A class, struct, union or enum declared inside the body of a coroutine. GCC 12 can crash
   on it ("internal compiler error: Segmentation fault"), depending on the batch it is compiled
   in and on the flags: the crash comes and goes as unrelated code around it changes.
2. A lambda that captures by copy, any braced initialiser (`{}` too), or an aggregate built
   with parentheses (`Options(a, b)`, C++20) in an expression statement (or a condition)
   that holds a co_await or co_yield, wherever it stands in it: before the co_await
   (`combine(Options{}, co_await g())`, `Options{}.n + co_await g()`) as well as inside it.
   GCC 12 destroys the members of such a temporary twice when the coroutine resumes, once in
   frame memory where nothing was built: the heap is corrupted (at -O0 an aggregate holding a
   std::string is enough). Whether `{}` or `T{...}` builds an aggregate depends on the callee's
   parameter type, which this check cannot see, so every braced initialiser is refused; a
   parenthesised one is refused where the type is an aggregate declared in the checked files,
   also when it is named through an alias (`using Alias = Options;`) or with template
   arguments (`Pair<int>(1, x)`).
   Build the awaited object's arguments in statements of their own, then await it.

Usage: CheckCoroutines.py FILE_OR_FOLDER...   (prints each finding; exit status 1 if any)
       CheckCoroutines.py --expect FILE...     (checks the checker on marked examples)
"""

import os
import re
import sys

CONTROL = {"if", "for", "while", "switch", "catch", "constexpr"}
# Words that may stand between a function's parameter list and its body.
QUALIFIERS = {"const", "noexcept", "override", "final", "mutable", "volatile", "&", "&&"}
TYPE_WORDS = ("struct", "class", "union", "enum")


def blank(text, i, j):
    """text[i:j] as spaces, keeping its line breaks, so offsets stay those of the file."""
    return re.sub(r"[^\n]", " ", text[i:j])


SPECIAL = re.compile(r"""[/"'R]""")
RAW_START = re.compile(r'R"([^(\s]*)\(')


def strip(text):
    """Blanks out comments, string and character literals."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(blank(text, i, j))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text, i, j))
            i = j
            continue
        if c == "R" and text.startswith('R"', i) and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = RAW_START.match(text, i)
            if m:
                end = ")" + m.group(1) + '"'
                j = text.find(end, i)
                j = n if j < 0 else j + len(end)
                out.append('""' + blank(text, i + 2, j))
                i = j
                continue
        if c == "'" and i and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
            out.append(" ")  # a digit separator: 10'000
            i += 1
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                if text[j] == "\\":
                    j += 1
                j += 1
            j = min(j + 1, n)
            out.append(c + blank(text, i + 1, j - 1) + c if j - i >= 2 else c)
            i = j
            continue
        # Plain code up to the next character that may start a comment or a literal.
        m = SPECIAL.search(text, i + 1)
        j = m.start() if m else n
        out.append(text[i:j])
        i = j
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.]*|->|::|&&|\S")


def tokens(text):
    return [(m.group(), m.start()) for m in TOKEN.finditer(text)]


def matching(toks, i):
    """Index of the bracket that closes toks[i]."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opening, closing = toks[i][0], pairs[toks[i][0]]
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j][0]
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


def opening(toks, close, open_tok, close_tok):
    """The index of the token that opens the bracket closed at `close`, or None."""
    depth = 0
    for j in range(close, -1, -1):
        t = toks[j][0]
        if t == close_tok:
            depth += 1
        elif t == open_tok:
            depth -= 1
            if depth == 0:
                return j
    return None


def opening_paren(toks, close):
    found = opening(toks, close, "(", ")")
    return 0 if found is None else found


def lambda_start(toks, brace):
    """For a '{', the index of the '[' of the lambda whose body it opens, or None."""
    j = brace - 1
    while j >= 0 and toks[j][0] in QUALIFIERS:
        j -= 1
    if j >= 0 and toks[j][0] == ")":
        j = opening_paren(toks, j) - 1
    if j >= 0 and toks[j][0] == "]":
        k = opening(toks, j, "[", "]")
        if k is None:
            return None
        # `a[i] {` is no lambda: a lambda's '[' follows an operator or a bracket.
        before = toks[k - 1][0] if k else ";"
        if re.match(r"\w", before) and before not in ("return", "co_return", "co_await", "co_yield"):
            return None
        return k
    return None


def is_function_body(toks, brace):
    """Whether the '{' at toks[brace] opens the body of a function or a lambda."""
    if lambda_start(toks, brace) is not None:
        return True
    j = brace - 1
    # A trailing return type: `) -> Type {`.
    k = j
    # A return type holds no '(' of its own (decltype(...) ends in the ')' this stops at): an
    # arrow before one is a member access, `p->make(T{x}, ...)`.
    while k >= 0 and toks[k][0] not in (")", "(", ";", "{", "}"):
        if toks[k][0] == "->":
            j = k - 1
            break
        k -= 1
    while j >= 0 and toks[j][0] in QUALIFIERS:
        j -= 1
    if j < 0 or toks[j][0] != ")":
        # A constructor's member list ending in a braced member: `: a{x} {`.
        return False
    before = toks[opening_paren(toks, j) - 1][0] if opening_paren(toks, j) else ""
    return before not in CONTROL and before not in ("return", "=", ",", "(", "co_await")


# Words before a '(' that opens a condition, not a call: the condition is a statement of its own.
CONDITIONS = {"if", "while", "switch", "for", "catch", "constexpr"}
# Words before a '{' that opens a block.
BLOCK_WORDS = {"else", "do", "try", "namespace", "extern"} | QUALIFIERS


def is_braced_initialiser(toks, brace):
    """Whether the '{' at toks[brace] opens a braced initialiser (`T{...}`, `= {...}`, `f({})`)
    rather than a block, a function or lambda body, or a class body."""
    if is_function_body(toks, brace):
        return False
    j = brace - 1
    if j < 0:
        return False
    before = toks[j][0]
    if before == "{":
        return is_braced_initialiser(toks, j)
    if before in BLOCK_WORDS:
        return False
    if before == ">" or re.match(r"[A-Za-z_]", before):
        # `struct Name {`, `enum class Name : int {` open a class body.
        k = j
        while k >= 0 and toks[k][0] not in (";", "{", "}", "(", ")", "="):
            if toks[k][0] in TYPE_WORDS:
                return False
            k -= 1
        return True
    return before in ("=", ",", "(", "[", "?", "return", "co_return", "co_yield", "co_await")


def statement_bounds(toks, i):
    """The tokens of the full expression (expression statement or condition) around toks[i]:
    from the co_await out through every bracket that holds it, up to the statement's end, a
    block's brace or a condition's parentheses."""
    start = i
    depth = 0
    outward = 0  # brackets around toks[i] that belong to the expression
    while start > 0:
        t = toks[start - 1][0]
        if t in (")", "]"):
            depth += 1
        elif t in ("(", "["):
            if depth == 0:
                if t == "(" and start >= 2 and toks[start - 2][0] in CONDITIONS:
                    break
                outward += 1
            else:
                depth -= 1
        elif t == "{" and depth == 0:
            if not is_braced_initialiser(toks, start - 1):
                break
            outward += 1
        elif t == "}" and depth == 0:
            brace = opening(toks, start - 1, "{", "}")
            if brace is None or not is_braced_initialiser(toks, brace):
                break
            start = brace
            continue
        elif t == ";" and depth == 0:
            break
        start -= 1
    end = i
    depth = 0
    while end < len(toks):
        t = toks[end][0]
        if t in ("(", "[", "{"):
            depth += 1
        elif t in (")", "]", "}"):
            if depth == 0:
                if outward == 0:
                    break
                outward -= 1
            else:
                depth -= 1
        elif t == ";" and depth == 0:
            break
        end += 1
    return start, end


def closers(toks):
    """For each opening bracket's index, the index of the bracket that closes it."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    close_of, stack = {}, []
    for i, (t, _) in enumerate(toks):
        if t in pairs:
            stack.append(i)
        elif t in (")", "]", "}"):
            while stack and pairs[toks[stack[-1]][0]] != t:
                close_of[stack.pop()] = i  # an unbalanced bracket: closed with its parent
            if stack:
                close_of[stack.pop()] = i
    for i in stack:
        close_of[i] = len(toks) - 1
    return close_of


def aggregates(toks):
    """Names of the classes declared in `toks` that are aggregates as far as a reading of their
    body tells: no constructor, no virtual function, no private or protected part."""
    found = set()
    close_of = None
    for i, (t, _) in enumerate(toks):
        if t not in ("struct", "class") or i + 1 >= len(toks):
            continue
        name = toks[i + 1][0]
        if not re.match(r"[A-Za-z_]", name) or (i and toks[i - 1][0] in ("<", ",", "enum")):
            continue
        j = i + 2
        if j < len(toks) and toks[j][0] == "final":
            j += 1
        if j < len(toks) and toks[j][0] == ":":  # bases: up to the body
            while j < len(toks) and toks[j][0] not in ("{", ";"):
                j += 1
        if j >= len(toks) or toks[j][0] != "{":
            continue
        close_of = close_of or closers(toks)
        close = close_of[j]
        body = []
        k = j + 1
        while k < close:  # the class's own level only
            if toks[k][0] in ("{", "(", "["):
                body.append(toks[k][0])
                k = close_of[k] + 1
                continue
            body.append(toks[k][0])
            k += 1
        pairs = list(zip(body, body[1:] + [""]))
        has_constructor = any(a == name and b == "(" for a, b in pairs) or "using" in body and name in body
        hidden = any(a in ("private", "protected") and b == ":" for a, b in pairs)
        if t == "class" and not body[:2] == ["public", ":"]:
            hidden = hidden or any(b != ";" for b in body)
        if not has_constructor and not hidden and "virtual" not in body:
            found.add(name)
    return found


def aliases(toks):
    """Type aliases declared in `toks` (`using A = ns::T<...>;`, `typedef ns::T A;`), as a map
    from the alias to the name of the class it names."""
    found = {}
    for i, (t, _) in enumerate(toks):
        if t == "using" and i + 3 < len(toks) and toks[i + 2][0] == "=":
            name, k = toks[i + 1][0], i + 3
        elif t == "typedef":
            name, k = None, i + 1
        else:
            continue
        words = []
        while k < len(toks) and toks[k][0] not in (";", "{", "(", "<"):
            words.append(toks[k][0])
            k += 1
        if t == "typedef":
            if k >= len(toks) or toks[k][0] != ";" or len(words) < 2:
                continue
            name, words = words[-1], words[:-1]
        words = [w for w in words if re.match(r"[A-Za-z_]", w)]
        if words and re.match(r"[A-Za-z_]", name):
            found[name] = words[-1]
    return found


def with_aliases(names, alias_map):
    """`names` and every alias that names one of them, through chains of aliases too."""
    names = set(names)
    grown = True
    while grown:
        grown = False
        for alias, target in alias_map.items():
            if target in names and alias not in names:
                names.add(alias)
                grown = True
    return frozenset(names)


def template_arguments_end(toks, i, end):
    """For a '<' at toks[i], the index of the '>' that closes it before `end`, or None."""
    depth = 0
    for j in range(i, end):
        t = toks[j][0]
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
            if depth == 0:
                return j
        elif t in (";", "{", "}", "&&", "||"):
            return None
    return None


def check_await(toks, start, end, report, aggregate_names=frozenset()):
    """Refuses copying lambdas, braced initialisers and aggregates built with parentheses in
    toks[start:end]."""
    j = start
    while j < end:
        t = toks[j][0]
        if t in aggregate_names and (j == 0 or toks[j - 1][0] not in (".", "->", "~")):
            k = j + 1
            if k < end and toks[k][0] == "<":  # template arguments: `Pair<int>(1, x)`
                close = template_arguments_end(toks, k, end)
                k = end if close is None else close + 1
            if k + 1 < end and toks[k][0] == "(" and toks[k + 1][0] != ")":
                report(toks[j][1], "an aggregate built with parentheses (%s(...)) in a statement that awaits" % t)
        if t == "{":
            close = matching(toks, j)
            lam = lambda_start(toks, j)
            if lam is not None:
                captures = [toks[k][0] for k in range(lam + 1, matching(toks, lam))]
                parts = " ".join(captures).split(",")
                copied = [p.strip() for p in parts
                          if p.strip() and p.strip() not in ("&", "this") and not p.strip().startswith("&")]
                if copied:
                    report(toks[lam][1], "a lambda that captures by copy (%s) in a statement that awaits"
                           % ", ".join(copied))
            else:
                report(toks[j][1], "a braced initialiser in a statement that awaits")
            j = close + 1
            continue
        j += 1


def check_text(text, aggregate_names=frozenset(), toks=None):
    """Findings as (offset, message); `aggregate_names` are aggregates declared elsewhere."""
    findings = []
    toks = tokens(strip(text)) if toks is None else toks

    def report(offset, message):
        findings.append((offset, message))

    # Function bodies, innermost last: [first token, last token, is coroutine, type offsets].
    frames = []
    stack = []
    for i, (t, _) in enumerate(toks):
        if t == "{":
            if is_function_body(toks, i):
                stack.append(("function", len(frames)))
                frames.append([i, matching(toks, i), False, []])
            else:
                stack.append(("block", None))
        elif t == "}":
            if stack:
                stack.pop()
        elif t in ("co_await", "co_return", "co_yield"):
            for kind, index in reversed(stack):
                if kind == "function":
                    frames[index][2] = True
                    break
        elif t in TYPE_WORDS:
            nxt = [x[0] for x in toks[i + 1:i + 6]]
            k = 0
            if t == "enum" and nxt and nxt[0] in ("class", "struct"):
                k = 1
            if k < len(nxt) and re.match(r"[A-Za-z_]", nxt[k]) and nxt[k] not in ("final",):
                k += 1
            if k < len(nxt) and nxt[k] == "final":
                k += 1
            declares = k < len(nxt) and nxt[k] in ("{", ":")
            # `class` in a template's parameters (`template <class T>`) is no declaration.
            if declares and t == "class" and i and toks[i - 1][0] in ("<", ","):
                declares = False
            if declares:
                for kind, index in reversed(stack):
                    if kind == "function":
                        frames[index][3].append(toks[i][1])
                        break
    for first, last, coroutine, types in frames:
        if coroutine:
            for offset in types:
                report(offset, "a type declared inside a coroutine's body")
    names = None
    for i, (t, _) in enumerate(toks):
        if t in ("co_await", "co_yield"):
            if names is None:
                names = with_aliases(aggregate_names | aggregates(toks), aliases(toks))
            start, end = statement_bounds(toks, i)
            check_await(toks, start, end, report, names)
    return sorted(set(findings))


def known_aggregates(token_lists):
    """The aggregates declared in any of the files, and the aliases any of them gives them."""
    names, alias_map = set(), {}
    for toks in token_lists:
        names |= aggregates(toks)
        alias_map.update(aliases(toks))
    return with_aliases(names, alias_map)


def expect(paths):
    """Checks the checker: every line marked `// refused` in the files is reported, no other."""
    failed = False
    texts = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            texts[path] = f.read()
    known = known_aggregates([tokens(strip(t)) for t in texts.values()])
    for path, text in texts.items():
        marked = {n + 1 for n, line in enumerate(text.split("\n")) if line.rstrip().endswith("// refused")}
        found = {text.count("\n", 0, offset) + 1 for offset, _ in check_text(text, known)}
        for line in sorted(marked - found):
            print("%s:%d: not refused" % (path, line))
        for line in sorted(found - marked):
            print("%s:%d: refused, not marked" % (path, line))
        failed = failed or marked != found
    return 1 if failed else 0


def main(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                files += [os.path.join(folder, n) for n in names if n.endswith((".cpp", ".h"))]
        else:
            files.append(path)
    texts = {}
    for path in sorted(files):
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    # An awaited call may build an aggregate that another file (its header) declares.
    toks = {path: tokens(strip(text)) for path, text in texts.items()
            if any(word in text for word in ("co_", "struct", "class", "using", "typedef"))}
    known = known_aggregates(toks.values())
    failed = False
    for path, text in texts.items():
        if "co_" not in text:
            continue
        for offset, message in check_text(text, known, toks[path]):
            line = text.count("\n", 0, offset) + 1
            print("%s:%d: %s (GCC 12 miscompiles it; see cmake/CheckCoroutines.py)" % (path, line, message))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--expect"]:
        sys.exit(expect(sys.argv[2:]))
    sys.exit(main(sys.argv[1:]))
