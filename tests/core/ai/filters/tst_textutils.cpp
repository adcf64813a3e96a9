/*
 * Checks three text helpers used on model replies: finding JSON values in prose, removing Markdown
 * code fences, and applying one regex replacement. Most tests come in pairs, where the slot ending
 * in _data fills a table and the slot of the same name runs once for each row, reading the columns
 * by name with QFETCH. The expected values therefore record the exact behaviour of the helpers,
 * odd cases included, and a change in any of them shows up under its row name. The last tests
 * cover patterns that cannot be compiled or that take too much work to match.
 */
#include "core/ai/filters/JsonExtractor.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/filters/RegexUtils.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>

using namespace vanti;

class TestTextUtils : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void extractJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values"); // compact JSON of each value found
        QTest::newRow("two flat arrays amid prose")
            << R"(Here: ["a","b"] and also ["c"] done.)" << QStringList{R"(["a","b"])", R"(["c"])"};
        // Neither the object nor the array inside it is reported, so a caller gets an empty list
        // for a nested reply like this one.
        QTest::newRow("object holding an array gives nothing") << R"({"k":[1,2]})" << QStringList{};
        QTest::newRow("flat object in a fence")
            << "```json\n{\"name\":\"x\",\"n\":1}\n```" << QStringList{R"({"name":"x","n":1})"};
        // The whole text is valid JSON, yet no value is expected: a closing bracket within a
        // string literal is enough to lose the array.
        QTest::newRow("closing bracket inside a string") << "[\"a]b\"]" << QStringList{};
        // The [x] in the think block is not valid JSON either, so this row shows that a failed
        // candidate does not hide the good array after it.
        QTest::newRow("after think block")
            << "<think>maybe [x]</think>[\"y\"]" << QStringList{R"(["y"])"};
        QTest::newRow("mixed brackets do not decode") << "[1}" << QStringList{};
        QTest::newRow("nothing") << "no json" << QStringList{};
    }
    void extractJson()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QStringList found;
        // Each value is dumped again in compact form, so the comparison covers the values and
        // their order but not the blanks of the source text.
        for (const Record &value : JsonExtractor::extractJson(text))
            found << json::dumpQ(value);
        QCOMPARE(found, values);
    }

    void extractFirstJson()
    {
        // The blank after the comma is gone from the expected text below, because the value is
        // parsed and written again rather than cut out of the reply.
        const auto first =
            JsonExtractor::extractFirstJson("Sure!\n```json\n[\"one\", \"two\"]\n```");
        QVERIFY(first);
        QCOMPARE(json::dumpQ(*first), QStringLiteral(R"(["one","two"])"));
        QVERIFY(!JsonExtractor::extractFirstJson("nothing here"));
    }

    void cleanCodeBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("json fence") << "```json\n{\"a\": 1}\n```"
                                    << "{\"a\": 1}";
        // An opening fence without a partner is kept together with its language word; only the
        // blanks at both ends of the text are trimmed.
        QTest::newRow("no closing fence") << "  ```json\n{\"a\": 1}\n"
                                          << "```json\n{\"a\": 1}";
        // The fence goes, but a word that is not a listed language counts as content and becomes
        // the first line.
        QTest::newRow("unknown language stays") << "```toml\na = 1\n```"
                                                << "toml\na = 1";
        // Only the listed word "json" is taken off, so the "c" of "jsonc" is left in front of the
        // code.
        QTest::newRow("prefix of a listed word") << "```jsonc\n{}\n```"
                                                 << "c\n{}";
        QTest::newRow("plain fence") << "```\ncode\n```"
                                     << "code";
        // The line break before the closing fence and the one after it both stay, which is where
        // the blank line before Outro comes from.
        QTest::newRow("text around stays") << "Intro\n```python\nprint(1)\n```\nOutro"
                                           << "Intro\nprint(1)\n\nOutro";
        QTest::newRow("two fences") << "```c\na\n``` and ```go\nb```"
                                    << "a\n and b";
    }
    void cleanCodeBlocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownUtils::cleanCodeBlocks(text), expected);
    }

    void applySingleRegex_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("swap groups") << "me-home"
                                     << "(\\w+)-(\\w+)"
                                     << "$2 at $1"
                                     << "home at me";
        // The pattern has two groups, so $3 stands for nothing. Both matches vanish and only the
        // blank between them is left.
        QTest::newRow("reference past the groups removes") << "a-b c-d"
                                                           << "(\\w)-(\\w)"
                                                           << "$3"
                                                           << " ";
        // The backslash stays in the output and $1 is not expanded. There are two matches, so the
        // text appears twice.
        QTest::newRow("escaped reference kept as written") << "xx"
                                                           << "x"
                                                           << "\\$1x"
                                                           << "\\$1x\\$1x";
        // QString::replace with a QRegularExpression would read \1 as a back reference; here a
        // replacement without a dollar must go in unchanged.
        QTest::newRow("no dollar: literal with backslashes") << "ab"
                                                             << "b"
                                                             << "\\1\\n"
                                                             << "a\\1\\n";
        // All digits after the dollar form one number. Reading $1 followed by a plain 2 would give
        // "a2" instead of an empty text.
        QTest::newRow("$12 is group 12, not group 1 and 2") << "abc"
                                                            << "(a)(b)(c)"
                                                            << "$12"
                                                            << "";
        // Group 12 holds "l" and group 1 holds "a", so "$12$1" gives "la".
        QTest::newRow("$12 with twelve groups") << "abcdefghijkl"
                                                << "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)"
                                                << "$12$1"
                                                << "la";
        QTest::newRow("$0 is the whole match") << "cat"
                                               << "a"
                                               << "[$0]"
                                               << "c[a]t";
        QTest::newRow("lone dollar stays") << "5"
                                           << "\\d"
                                           << "$ $x $"
                                           << "$ $x $";
        QTest::newRow("group that took no part") << "b"
                                                 << "(a)?b"
                                                 << "<$1>"
                                                 << "<>";
        QTest::newRow("multi-line anchors") << "a1\na2"
                                            << "^a"
                                            << "b"
                                            << "b1\nb2";
        QTest::newRow("dot matches line breaks") << "<x>\n</x>rest"
                                                 << "<x>.*</x>"
                                                 << ""
                                                 << "rest";
        // A helper that hides escaped dollars behind a placeholder word would change this text on
        // the way back; it has to come out as it went in.
        QTest::newRow("group text that looks like a marker") << "__ESCAPED_DOLLAR__5"
                                                             << "(.+)"
                                                             << "$1"
                                                             << "__ESCAPED_DOLLAR__5";
        // Inserted group text is not scanned for references again, so the $1 that came from the
        // input survives.
        QTest::newRow("dollars in inserted group text stay") << "$1"
                                                             << "(.+)"
                                                             << "[$1]"
                                                             << "[$1]";
        QTest::newRow("case-sensitive") << "Aa"
                                        << "a"
                                        << "b"
                                        << "Ab";
        // The emoji is a surrogate pair in UTF-16. The dot matches each of its two code units,
        // which gives two replacements.
        QTest::newRow("code units") << QStringLiteral("😀") << "."
                                    << "x"
                                    << "xx";
    }
    void applySingleRegex()
    {
        QFETCH(QString, input);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QCOMPARE(vanti::applySingleRegex(input, pattern, replacement), expected);
    }

    void invalidPatternReachesTheCaller()
    {
        QVERIFY_THROWS_EXCEPTION(RegexError, vanti::applySingleRegex("text", "(", "x"));
    }

    // A user's rule with catastrophic backtracking on a 100 KB reply fails with an error the
    // editor can show instead of running on; the limit stops only such a rule: a sound rule
    // over the same reply still applies.
    void catastrophicRuleFailsWithAnError()
    {
        // The text is 102400 letters and a final "!". The "!" keeps $ from matching after the
        // letters, so (a+)+ has to try a huge number of ways to split the run.
        const QString text = QString(100 * 1024, QLatin1Char('a')) + QLatin1Char('!');
        QString error;
        QElapsedTimer timer;
        timer.start();
        // If nothing is thrown, error stays empty and the check after the block fails. Catching by
        // hand also lets the test read the kind and the message.
        try {
            (void)vanti::applySingleRegex(text, "(a+)+$", "x");
        } catch (const RegexError &e) {
            QCOMPARE(e.kind(), RegexError::Kind::TooComplex);
            error = e.message();
        }
        // The time is only logged; no bound is checked, so a slow machine does not fail the test.
        qInfo() << "stopped after" << timer.elapsed() << "ms";
        QVERIFY(!error.isEmpty());
        QCOMPARE(vanti::applySingleRegex(text, "a+!", "x"), QStringLiteral("x"));
    }
};

// The class is declared in a .cpp file, so the moc output included below is needed for its
// Q_OBJECT code.
VANTI_REGISTER_TEST(TestTextUtils)
#include "tst_textutils.moc"
