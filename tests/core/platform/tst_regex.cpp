/*
 * Tests a regular expression class that follows JavaScript's rules, along its two ways of building
 * a pattern. The program's own patterns use the constructor, report errors through isValid() and
 * match without throwing here. Patterns from a user go through Regex::user(), which throws
 * RegexError for bad syntax and later for matching that costs too much. The bounded tests first
 * show that runaway patterns are stopped, then that ordinary ones find the same matches as the
 * constructor's. The budget tests show when steps are counted per operation and when a shared
 * Budget adds them up.
 */
#include "core/platform/Regex.h"
#include "tests/support/TestMain.h"

using namespace vanti;

class TestRegex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void javaScriptDialect_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("replaced"); // every match replaced by "#"
        // In some dialects $ also matches before a final line break; here neither "a" is at the
        // very end, so the text stays unchanged.
        QTest::newRow("$ only at the very end") << "a$" << 0 << "a\na\n"
                                                << "a\na\n";
        QTest::newRow("$ at line ends in multi-line") << "a$" << int(Regex::MultiLine) << "a\na"
                                                      << "#\n#";
        QTest::newRow("dot stops at line break") << "a.b" << 0 << "a\nb"
                                                 << "a\nb";
        QTest::newRow("dot-all") << "a.b" << int(Regex::DotAll) << "a\nb"
                                 << "#";
        QTest::newRow("[^] matches anything") << "a[^]b" << 0 << "a\nb"
                                              << "#";
        // An empty class can match no character, so the whole pattern fails. Other dialects read
        // the bracket after "[" as a literal and reject the pattern as unclosed.
        QTest::newRow("[] matches nothing") << "a[]" << 0 << "a"
                                            << "a";
        QTest::newRow("\\u escape") << "\\u0041" << 0 << "ABA"
                                    << "#B#";
        // \x41 is "A" and the 4 after it is an ordinary digit, so the first "A4" is replaced and
        // the last "A" stays.
        QTest::newRow("\\x takes two digits") << "\\x414" << 0 << "A4A"
                                              << "#A";
        // Group 1 takes no part in the match, and \1 then matches the empty string instead of
        // failing.
        QTest::newRow("unset back reference is empty") << "(a)?b\\1" << 0 << "b"
                                                       << "#";
        QTest::newRow("case-insensitive") << "abc" << int(Regex::CaseInsensitive) << "ABC"
                                          << "#";
        QTest::newRow("empty subject") << "x*" << 0 << "" << "#";
        // There is no x, so an empty match is found at each of the offsets 0 to 3; the search must
        // step on by one each time or it would never end.
        QTest::newRow("empty matches step on") << "x*" << 0 << "abc"
                                               << "#a#b#c#";
        // The face is a surrogate pair in UTF-16: two matches here, but a single one in Unicode
        // mode, as the next row shows.
        QTest::newRow("code units without Unicode") << "." << 0 << QStringLiteral("😀") << "##";
        QTest::newRow("code points with Unicode")
            << "." << int(Regex::Unicode) << QStringLiteral("😀") << "#";
        // Empty matches are found before and after the pair, at offsets 0 and 2, never at 1
        // between its halves.
        QTest::newRow("empty match keeps pairs whole")
            << "" << int(Regex::Unicode) << QStringLiteral("😀") << "#😀#";
        QTest::newRow("\\u{} code point")
            << "[\\u{1F600}-\\u{1F64F}]" << int(Regex::Unicode) << QStringLiteral("a😀b") << "a#b";
        // The subject is not valid UTF-16, yet the search must get past the lone half and find
        // "b". The literal is split because "b" would otherwise be read as part of the hexadecimal
        // escape.
        QTest::newRow("lone surrogate in Unicode mode") << "b" << int(Regex::Unicode)
                                                        << QString::fromUtf16(u"a\xd800"
                                                                              u"b")
                                                        << QString::fromUtf16(u"a\xd800"
                                                                              u"#");
        QTest::newRow("property classes")
            << "\\p{L}+" << int(Regex::Unicode) << QStringLiteral("ab 你好 12") << "# # 12";
    }
    void javaScriptDialect()
    {
        QFETCH(QString, pattern);
        QFETCH(int, options);
        QFETCH(QString, subject);
        QFETCH(QString, replaced);
        const Regex regex(pattern, Regex::Options(options));
        QVERIFY2(regex.isValid(), qPrintable(regex.errorString()));
        QCOMPARE(regex.replace(subject, QStringLiteral("#")), replaced);
    }

    void groups()
    {
        const Regex regex(QStringLiteral("(\\w+)(-)?(x)?=(\\d+)"));
        QCOMPARE(regex.captureCount(), 4);
        const QString subject = QStringLiteral("  key=42 ");
        const auto m = regex.match(subject);
        QVERIFY(m);
        QCOMPARE(m->captured(), QStringLiteral("key=42"));
        QCOMPARE(m->capturedStart(), 2);
        QCOMPARE(m->captured(1), QStringLiteral("key"));
        // The optional groups 2 and 3 take no part in the match; hasCaptured() tells that apart
        // from a group that matched an empty text.
        QVERIFY(!m->hasCaptured(2));
        QCOMPARE(m->captured(2), QString());
        QCOMPARE(m->captured(4), QStringLiteral("42"));
        // The pattern has four groups; asking for a fifth gives false and no error.
        QVERIFY(!m->hasCaptured(5));
        const auto later = regex.match(subject, 3);
        QVERIFY(later);
        // The search starts at offset 3, inside the word, and does not look back: only "ey" is
        // left of "key".
        QCOMPARE(later->captured(1), QStringLiteral("ey"));
        // From offset 7 only "2 " remains, without the "=" that the pattern needs.
        QVERIFY(!regex.match(subject, 7));
    }

    void invalidPatterns()
    {
        const Regex own(QStringLiteral("(unclosed"));
        QVERIFY(!own.isValid());
        QVERIFY(!own.errorString().isEmpty());
        // A pattern that did not compile matches nothing, so replace() returns the text unchanged.
        QCOMPARE(own.replace(QStringLiteral("(unclosed"), QStringLiteral("#")),
                 QStringLiteral("(unclosed"));

        try {
            Regex::user(QStringLiteral("a(b"));
            QFAIL("a user pattern that does not compile must throw");
        } catch (const RegexError &error) {
            QCOMPARE(error.kind(), RegexError::Kind::Syntax);
            // The pattern has three characters; offset 3 is its end, where the missing bracket is
            // noticed.
            QCOMPARE(error.offset(), 3);
            QVERIFY(!error.message().isEmpty());
        }
    }

    // Backtracking blow-ups on a 100 KB text end with an error instead of running for minutes.
    void boundedMatchingStops_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        const QString as = QString(100'000, QLatin1Char('a'));
        // The "!" at the end makes $ fail, so the engine would try every way of dividing the
        // letters between the two repeats.
        QTest::newRow("exponential") << "^(a+)+$" << as + "!";
        QTest::newRow("nested alternation") << "(a|aa)+$" << as + "!";
        // Each start position costs little, but 100 000 of them add up to hours.
        QTest::newRow("quadratic over start positions") << "(?:a|b)(?:a|b)*(?:c|\\d)" << as;
        // A run that backtracks at each of 100 000 start positions, with too few steps at each
        // to be counted: the matching time ends it.
        QTest::newRow("backtracking run at every start") << "\\w+\\d" << as;
        // Polynomial at one start position, with nested repeats the engine does not count
        // finely on its own.
        QTest::newRow("polynomial at one start") << "a+a+a+a+b" << as + "!b";
        // The text has no x, so the harmless first alternative fails and the costly second one has
        // to be tried.
        QTest::newRow("runaway in a later alternative") << "x|(a|aa)+$" << as + "!";
        // A backtracking verb keeps the pattern to the counted run of every step.
        QTest::newRow("verb without start optimisation")
            << "(*NO_START_OPT)(?:a|b)(?:a|b)*(?:c|\\d)" << as;
    }
    void boundedMatchingStops()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        // Built outside the try block: these patterns must compile, and only matching may bring
        // the expected error.
        const Regex regex = Regex::user(pattern);
        try {
            regex.replace(subject, QStringLiteral("#"));
            QFAIL("matching should have been stopped");
        } catch (const RegexError &error) {
            QCOMPARE(error.kind(), RegexError::Kind::TooComplex);
            QVERIFY(!error.message().isEmpty());
        }
    }

    // A user's pattern is matched over ranges of start positions; every match must be the one
    // a single search from the same offset finds: across range ends, with look-behind, \G,
    // verbs and surrogate pairs.
    void boundedMatchesAreTheSameMatches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("subject");
        // The matches lie at offsets 9000 and 9003, behind a long stretch that has none.
        const QString sparse = QString(9000, QLatin1Char('.')) + QStringLiteral("ab.ab");
        QString mixed;
        // Every piece is four characters long, giving 12,000 in all; each seventh, starting with
        // the first, contains a line break.
        for (int i = 0; i < 3000; ++i)
            mixed += (i % 7 ? QStringLiteral("ab c") : QStringLiteral("a\nb-"));
        QString faces;
        // A face takes two code units and an x only one, so the pairs fall on both even and odd
        // offsets.
        for (int i = 0; i < 3000; ++i)
            faces += (i % 5 ? QStringLiteral("x") : QStringLiteral("\U0001F600"));
        QTest::newRow("far match") << "ab" << 0 << sparse;
        QTest::newRow("look-behind") << "(?<=a)b" << 0 << mixed;
        QTest::newRow("line starts") << "^b" << int(Regex::MultiLine) << mixed;
        QTest::newRow("word boundaries") << "\\bc\\b" << 0 << mixed;
        // \G holds only where a search starts. The matches at 0 and 1 follow each other, the "b"
        // at 2 ends the run, and none of the later letters may be found.
        QTest::newRow("\\G at each search start") << "\\Ga" << 0 << QStringLiteral("aab") + mixed;
        // The "b" at offsets 2 and 5 match. The next search meets the "c" at 7, passes the verb
        // and finds no x, which ends that search for good although more b's follow.
        QTest::newRow("commit ends the search") << "c(*COMMIT)x|b" << 0 << mixed;
        QTest::newRow("empty matches") << "x*" << 0 << mixed.left(5000);
        QTest::newRow("code points") << "." << int(Regex::Unicode) << faces;
        QTest::newRow("astral code point") << "\\u{1F600}x" << int(Regex::Unicode) << faces;
    }
    void boundedMatchesAreTheSameMatches()
    {
        QFETCH(QString, pattern);
        QFETCH(int, options);
        QFETCH(QString, subject);
        // Collects the start and end of every match, so the two ways of matching are compared by
        // position and not just by number; returning true asks for the next match.
        const auto spans = [&subject](const Regex &regex) {
            QList<std::pair<qsizetype, qsizetype>> found;
            regex.forEachMatch(subject, [&found](const RegexMatch &m) {
                found.append({m.capturedStart(), m.capturedEnd()});
                return true;
            });
            return found;
        };
        const Regex own(pattern, Regex::Options(options));
        QVERIFY2(own.isValid(), qPrintable(own.errorString()));
        const auto expected = spans(own);
        // Two empty lists would be equal as well, so the reference must contain matches for the
        // comparison to mean anything.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(spans(Regex::user(pattern, Regex::Options(options))), expected);
    }

    void budgetIsPerOperationAndCoversEveryMatch()
    {
        // Many cheap matches share one budget: a tiny budget stops a long global replace ...
        const QString subject = QString(10'000, QLatin1Char('a'));
        // The text holds 10,000 matches and the budget 1000 steps, so the replacement cannot be
        // completed.
        const Regex tiny = Regex::user(QStringLiteral("a")).withStepBudget(1000);
        QVERIFY_THROWS_EXCEPTION(RegexError, tiny.replace(subject, QStringLiteral("b")));
        // ... and the default budget serves an ordinary rule on the same text, again and again.
        const Regex normal = Regex::user(QStringLiteral("a"));
        // Repeating it shows that steps spent in one call are not carried over to the next.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(normal.replace(subject, QStringLiteral("b")),
                     QString(10'000, QLatin1Char('b')));
    }

    void aSharedBudgetSpansOperations()
    {
        // Each text alone fits the budget; together they spend it, and what follows fails at once.
        const Regex regex = Regex::user(QStringLiteral("a"));
        const QString subject = QString(300, QLatin1Char('a'));
        // The budget belongs to the caller and is passed by pointer, so each call takes its steps
        // from what the earlier ones left.
        Regex::Budget budget(1000);
        QCOMPARE(regex.replace(subject, QStringLiteral("b"), &budget), QString(300, QLatin1Char('b')));
        QVERIFY(budget.remaining() < 1000);
        // The first replacement of 300 letters fits into 1000 steps; ten more would add 3000
        // matches, so one of them must throw.
        QVERIFY_THROWS_EXCEPTION(RegexError, {
            for (int i = 0; i < 10; ++i)
                regex.replace(subject, QStringLiteral("b"), &budget);
        });
        QVERIFY(budget.isSpent());
        // Once the budget is spent, even a match on a single letter is refused.
        QVERIFY_THROWS_EXCEPTION(RegexError, regex.match(QStringLiteral("a"), 0, &budget));
        // Without the budget the same pattern has its own per operation again.
        QCOMPARE(regex.replace(subject, QStringLiteral("b")), QString(300, QLatin1Char('b')));
    }

    void ownPatternsOnLargeTexts()
    {
        // Deep repetition needs more than the default JIT stack; matching goes on regardless.
        QString subject;
        for (int i = 0; i < 50'000; ++i)
            subject += QStringLiteral("ab");
        const Regex regex(QStringLiteral("^(?:a|b)*$"));
        // The subject has 100,000 letters and the group repeats once for each. The answer must be
        // true: running short of stack must not pass for "no match".
        QVERIFY(regex.contains(subject));
    }
};

VANTI_REGISTER_TEST(TestRegex)
#include "tst_regex.moc"
