/*
 * Checks the filters that clean and read model replies in two ways. Tables pair short texts with
 * fixed results, while the regular expressions in the patterns namespace serve as a second
 * implementation that the real filters must match on generated mixes of tag pieces. The
 * incremental status bar reader has no fixed results of its own: its output for a growing prefix
 * is compared with a whole read of the same prefix. Parsed results are turned into JSON text
 * before the comparison, so key order and value types count as well as content.
 */
#include "core/ai/filters/ContentFilter.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/filters/JsonExtractor.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestMain.h"

#include <random>

using namespace vanti;

namespace replyfilterstest {

// The filters as patterns read them, in the JavaScript dialect: what the scans that replaced
// them must give, on texts short enough for the patterns' time.
namespace patterns {

// Trims the ends of a non-empty text even when it holds no block, so "  a " gives "a". Blanks
// beside a removed block in the middle stay.
QString removeStatusBars(const QString &text)
{
    // The lazy body stops at the first closing tag, so text between two blocks survives. [\s\S]
    // lets a block span lines without the DotAll flag, and a block that never closes is left in
    // the text.
    static const Regex block(QStringLiteral("<statusBar>[\\s\\S]*?</statusBar>"));
    return text.isEmpty() ? text : block.remove(text).trimmed();
}

QString cleanCodeBlocks(const QString &text)
{
    // Alternatives are tried from left to right and the first that lets the whole pattern match is
    // taken, so javascript must stand before java, or "script" would be left in the content. The
    // last, empty alternative accepts a fence with no known language. The optional blank part then
    // runs to the last line break before the content, and the break before the closing fence stays
    // in the capture.
    static const Regex fence(QStringLiteral(
        "```(?:json|xml|javascript|java|swift|dart|kotlin|python|ruby|csharp|cpp|c|php|go|html|"
        "css|yaml|markdown|md|bash|shell|)?(?:\\s*\\n)?([\\s\\S]*?)```"));
    if (text.isEmpty())
        return text;
    // The trim applies to the whole result, not to the content of a single fence: a line break
    // before a closing fence survives when more text follows it.
    return fence.replace(text, [](const RegexMatch &m) { return m.captured(1); }).trimmed();
}

// Fences are taken out before the search, so a block wrapped in a fence, or a tag cut in two by
// one, is still found. The first complete block is the one read; without one the result is an
// empty object.
Record statusBarFields(const QString &content)
{
    static const Regex block(QStringLiteral("<statusBar>([\\s\\S]*?)</statusBar>"));
    // The back reference makes the closing tag repeat the raw name exactly, blanks included. When
    // no such closing tag follows, the match fails at that '<' and the search moves to the next
    // one, so for <<<a>1</a> the names "<<a" and "<a" fail and "a" matches.
    static const Regex field(QStringLiteral("<([^>]+)>([\\s\\S]*?)</\\1>"));
    Record fields = Record::object();
    const QString cleaned = cleanCodeBlocks(content);
    const std::optional<RegexMatch> found = block.match(cleaned);
    if (!found)
        return fields;
    const QString inner = found->capturedView(1).trimmed().toString();
    field.forEachMatch(inner, [&fields](const RegexMatch &m) {
        const QString name = m.capturedView(1).trimmed().toString();
        const QString value = m.capturedView(2).trimmed().toString();
        // Both are tested after trimming, so a field holding blanks counts as empty. Because it is
        // skipped, an empty repeat does not wipe an earlier value, while a non-empty repeat
        // replaces it.
        if (!name.isEmpty() && !value.isEmpty())
            fields[toStd(name)] = toStd(value);
        return true;
    });
    return fields;
}

// Drops closed blocks and then everything from a leftover opening tag to the end. The result is
// not trimmed.
QString think(const QString &text)
{
    static const Regex complete(QStringLiteral("<think>(.*?)</think>"), Regex::DotAll);
    static const Regex unclosed(QStringLiteral("<think>.*$"), Regex::DotAll);
    // The closed blocks have to go first. For a<think>x</think>b<think>rest the inner call leaves
    // ab<think>rest and the outer one ab; in the reverse order the open-ended pattern would cut at
    // the first tag and lose the b. Removing a block can also join the pieces around it into a new
    // opening tag, which the outer call then treats as unclosed.
    return unclosed.remove(complete.remove(text));
}

// Removes a details block when the marker stands inside it, and gives any other block back
// unchanged. A block ends at the first closing tag, so with nested blocks a marker after the inner
// closing tag lies outside the match and has no effect.
QString cot(const QString &text)
{
    static const Regex details(QStringLiteral("<details[^>]*>.*?</details>"),
                               Regex::CaseInsensitive | Regex::DotAll);
    static const Regex marker(QStringLiteral("<fakecot\\s*/?>"), Regex::CaseInsensitive);
    return details.replace(text, [](const RegexMatch &m) {
        return marker.contains(m.capturedView()) ? QString() : m.captured();
    });
}

// A span runs from an opening brace or bracket to the first closer of either kind, without
// counting nesting. The search goes on after the span even when it does not parse: in [ {"k":1}
// the span is the whole text, parsing fails, and the object inside is not tried on its own.
QList<Record> json(const QString &text)
{
    static const Regex span(QStringLiteral("[{\\[].*?[}\\]]"), Regex::DotAll);
    QList<Record> values;
    span.forEachMatch(text, [&values](const RegexMatch &m) {
        // The name before :: is looked up among namespaces and types, not functions, so json::
        // still reaches the JSON helpers although the enclosing function is called json too.
        if (std::optional<Record> value = json::tryParse(m.captured()))
            values.append(std::move(*value));
        return true;
    });
    return values;
}

// Gives the part of a reply that is to be spoken. Live page tags are removed by the real
// LivePageExtractor, so the comparison says nothing about that step; the others have their own
// patterns here.
QString speech(const QString &text, const QString &mode)
{
    static const Regex thinkBlock(QStringLiteral("<think>[\\s\\S]*?</think>"));
    static const Regex unclosedThink(QStringLiteral("<think>[\\s\\S]*?$"));
    static const Regex halfQuotes(QStringLiteral("\"([^\"]*)\""));
    static const Regex fullQuotes(QStringLiteral("\\u201C([^\\u201D]*)\\u201D"));
    static const Regex cornerBrackets(QStringLiteral("「([^」]*)」"));
    // Each kind of bracket closes with its own sign and nesting is not followed: (a(b)c) loses
    // "(a(b)" and keeps "c)". A bracket without its closer stays.
    static const Regex brackets(
        QStringLiteral("\\([^\\)]*\\)|（[^）]*）|\\[[^\\]]*\\]|\\{[^\\}]*\\}"));
    static const Regex symbols(
        QStringLiteral("[\\u{1F000}-\\u{1FFFF}]|[\\u{2600}-\\u{27BF}]|[\\u{2B00}-\\u{2BFF}]"),
        Regex::Unicode);
    // Collects the text inside the quotes and joins it with single blanks. The search resumes
    // after the closing quote, so in "a" x "b" the x between the pairs is not taken for quoted
    // text and the result is a b.
    const auto joinQuoted = [](const Regex &quoted, const QString &from) {
        QStringList parts;
        quoted.forEachMatch(from, [&parts](const RegexMatch &m) {
            // Empty quotes are left out, otherwise the join would add a stray blank for them.
            if (m.capturedLength(1) > 0)
                parts << m.captured(1);
            return true;
        });
        return parts.join(QLatin1Char(' '));
    };
    QString result = LivePageExtractor::removeLivePageTags(removeStatusBars(text));
    // Markup has to be gone before the quotes are read, or a quoted word inside a thought or a
    // marked details block would be spoken. These removals do not trim, so blanks next to them
    // reach the result.
    result = cot(unclosedThink.remove(thinkBlock.remove(result)));
    if (mode == RoleTalkFilter::InsideHalfQuotes || mode == RoleTalkFilter::InsideQuotes)
        result = joinQuoted(halfQuotes, result);
    else if (mode == RoleTalkFilter::InsideFullQuotes)
        result = joinQuoted(fullQuotes, result);
    else if (mode == RoleTalkFilter::InsideCornerBrackets)
        result = joinQuoted(cornerBrackets, result);
    else
        result = brackets.remove(result);
    // Runs after the mode is applied, so symbols inside quoted text go too. The blanks around them
    // are kept: five symbols set apart by blanks leave six blanks in a row.
    return symbols.remove(result);
}

} // namespace patterns

// Packs the values into one array so that a single comparison covers their number, order and
// content.
QString dumped(const QList<Record> &values)
{
    Record all = Record::array();
    for (const Record &value : values)
        all.push_back(value);
    return json::dumpQ(all);
}

} // namespace replyfilterstest

using namespace replyfilterstest;

// Qt Test runs the private slots as tests. A slot with a partner named with _data is run once for
// each row of that partner, and QFETCH reads the columns by name, so the names and types in both
// must agree.
class TestReplyFilters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void thinkFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("replaceNewlines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("complete and unclosed")
            << "a<think>x\ny</think>b<think>rest\nof it" << false << "ab";
        QTest::newRow("shortest blocks") << "<think>1</think>k<think>2</think>" << false << "k";
        QTest::newRow("closing tag alone") << "a</think>b" << false << "a</think>b";
        QTest::newRow("capitals stay") << "<THINK>x</THINK>y" << false << "<THINK>x</THINK>y";
        // With the flag off the blanks and line breaks around the text are kept; the next row
        // shows that the flag both turns line breaks into blanks and trims the ends.
        QTest::newRow("not trimmed") << "  <think>x</think>a \n" << false << "  a \n";
        QTest::newRow("replace newlines") << "  line one\nline two  \n"
                                          << true << "line one line two";
        QTest::newRow("unclosed swallows the rest")
            << "answer<think>a</think> more <think>" << false << "answer more ";
    }
    void thinkFilter()
    {
        QFETCH(QString, text);
        QFETCH(bool, replaceNewlines);
        QFETCH(QString, expected);
        QCOMPARE(ThinkTagFilter::filter(text, replaceNewlines), expected);
    }

    void cotFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("marked block goes")
            << "A<details open><summary>s</summary><fakecot/>thoughts</details>B"
            << "AB";
        QTest::newRow("unmarked block stays")
            << "A<details open><summary>s</summary>thoughts</details>B"
            << "A<details open><summary>s</summary>thoughts</details>B";
        // Covers capitals in both tags, blanks before the slash and a marker without a slash. Both
        // blocks go, and the bar between them shows that they were matched separately.
        QTest::newRow("marker forms")
            << "<DETAILS><FakeCot  /></Details>|<details>\n<fakecot>\n</details>"
            << "|";
        // The match ends at the first closing tag, before the marker, and what is left has no
        // opening tag, so the text comes back whole.
        QTest::newRow("marker after nested closing tag")
            << "<details>outer<details>inner</details><fakecot/></details>"
            << "<details>outer<details>inner</details><fakecot/></details>";
        QTest::newRow("only the marked of two")
            << "<details>keep</details><details><fakecot/>drop</details>"
            << "<details>keep</details>";
    }
    void cotFilter()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(filterCotDetails(text), expected);
    }

    void statusBarRemoval()
    {
        QCOMPARE(StatusBarExtractor::removeStatusBarTags(QString()), QString());
        // The blank on each side of the first block stays, which gives two blanks between the
        // words. The line break after the last block falls to the trim.
        QCOMPARE(StatusBarExtractor::removeStatusBarTags(
                     "  Hi <statusBar>\n<mood>calm</mood>\n</statusBar> there "
                     "<statusBar>x</statusBar>\n"),
                 QStringLiteral("Hi  there"));
        // Tag names are case sensitive here, unlike those of the details filter.
        QCOMPARE(StatusBarExtractor::removeStatusBarTags("<statusbar>x</statusbar>"),
                 QStringLiteral("<statusbar>x</statusbar>"));
    }

    void statusBarFields_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("fields"); // compact JSON
        QTest::newRow("example")
            << "Text\n<statusBar>\n<mood>calm</mood>\n<place>library</place>\n</statusBar>"
            << R"({"mood":"calm","place":"library"})";
        QTest::newRow("first block only")
            << "<statusBar><a>1</a></statusBar><statusBar><b>2</b></statusBar>"
            << R"({"a":"1"})";
        QTest::newRow("trimmed values, empty skipped")
            << "<statusBar><心情>  开心  </心情><空> </空><x></x></statusBar>"
            << R"({"心情":"开心"})";
        QTest::newRow("repeated name keeps first position")
            << "<statusBar><a>1</a><b>2</b><a>3</a></statusBar>"
            << R"({"a":"3","b":"2"})";
        // The match for a takes everything up to its closing tag and the search goes on behind it,
        // so b does not become a field of its own.
        QTest::newRow("inner tags stay in value") << "<statusBar><a>x <b>y</b> z</a></statusBar>"
                                                  << R"({"a":"x <b>y</b> z"})";
        QTest::newRow("inside a code fence") << "```xml\n<statusBar><a>1</a></statusBar>\n```"
                                             << R"({"a":"1"})";
        QTest::newRow("no block") << "plain reply"
                                  << "{}";
        QTest::newRow("unclosed block") << "<statusBar><a>1</a>"
                                        << "{}";
    }
    void statusBarFields()
    {
        QFETCH(QString, content);
        QFETCH(QString, fields);
        // The text goes in as the content of a single message, which makes it the last one, the
        // one that is read.
        const QList<Record> messages = {Record{{"role", "assistant"}, {"content", toStd(content)}}};
        QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromMessages(messages)), fields);
    }

    void statusBarReadsOnlyTheLastMessage()
    {
        // An older message with a block must not stand in for a last message without one: the
        // result is empty, not the old fields.
        const QList<Record> messages = {
            Record{{"role", "assistant"}, {"content", "<statusBar><a>1</a></statusBar>"}},
            Record{{"role", "assistant"}, {"content", "no bar"}},
        };
        QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromMessages(messages)),
                 QStringLiteral("{}"));
        QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromMessages({})), QStringLiteral("{}"));
        // A missing or non-text content does not fail.
        QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromMessages({Record{{"content", 5}}})),
                 QStringLiteral("{}"));
    }

    void speechText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        // Three blanks remain: the one after Hello, the one between the round and square brackets,
        // and the one before the brace. The full-width pair has none around it.
        QTest::newRow("brackets go, blanks stay") << "Hello (smiles) [waves] {note}（轻声）there"
                                                  << "outside_brackets"
                                                  << "Hello   there";
        QTest::newRow("unknown mode is outside_brackets") << "a(b)c"
                                                          << "whatever"
                                                          << "ac";
        QTest::newRow("ascii quotes") << "He said \"hi\" and then \"bye\" (leaves)"
                                      << "inside_quotes"
                                      << "hi bye";
        QTest::newRow("half quotes, empty quotes skipped") << "\"\" \"a\" x \"b\""
                                                           << "inside_half_quotes"
                                                           << "a b";
        QTest::newRow("no quotes gives nothing") << "no quotes here"
                                                 << "inside_quotes"
                                                 << "";
        QTest::newRow("full-width quotes") << QStringLiteral("他说“你好”然后“再见”")
                                           << "inside_full_quotes" << QStringLiteral("你好 再见");
        QTest::newRow("corner brackets")
            << QStringLiteral("「早上好」她笑了「走吧」") << "inside_corner_brackets"
            << QStringLiteral("早上好 走吧");
        // Every kind of markup carries a quoted word of its own, so a removal that is left out, or
        // done after the quotes are read, would show up as an extra word beside yes.
        QTest::newRow("markup removed first")
            << "<think>plan \"no\"</think><statusBar><a>\"x\"</a></statusBar>\"yes\" <LivePage "
               "slug=\"p\">\"page\"</LivePage>"
               "<details><fakecot/>\"cot\"</details>"
            << "inside_quotes"
            << "yes";
        QTest::newRow("unclosed think") << "Speak (softly)<think>never said"
                                        << "outside_brackets"
                                        << "Speak ";
        QTest::newRow("emoji and symbols") << QStringLiteral("Hi 😀 ☀ ⬆ ✅ 🀄 ok")
                                           << "outside_brackets" << QStringLiteral("Hi      ok");
        QTest::newRow("not trimmed at the end") << "(x) a (y)"
                                                << "outside_brackets"
                                                << " a ";
    }
    void speechText()
    {
        QFETCH(QString, text);
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        QCOMPARE(RoleTalkFilter::filterByType(text, mode), expected);
    }

    // A role without the setting, or with a null one, gets the outside_brackets treatment: the
    // bracket goes and the quotes stay.
    void speechModeFromRoleConfig()
    {
        const QString text = QStringLiteral("Hi (wave) \"quoted\"");
        QCOMPARE(RoleTalkFilter::filter(text, Record::object()), QStringLiteral("Hi  \"quoted\""));
        QCOMPARE(RoleTalkFilter::filter(text, Record{{"speech_content_filter", nullptr}}),
                 QStringLiteral("Hi  \"quoted\""));
        QCOMPARE(RoleTalkFilter::filter(text, Record{{"speech_content_filter", "inside_quotes"}}),
                 QStringLiteral("quoted"));
    }

    void indexText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        // The tags, punctuation and emoji go while the Chinese text, Latin letters and digits
        // stay. The two blanks left around the emoji shrink to one.
        QTest::newRow("mixed") << QStringLiteral("<b>你好</b>, world! 😀 123")
                               << QStringLiteral("你好 world 123");
        QTest::newRow("markup removed")
            << "<think>secret</think>Visible <statusBar><a>bar</a></statusBar> text<br/>"
            << "Visible text";
        QTest::newRow("white space collapsed") << "  a \n\n\t b  "
                                               << "a b";
        QTest::newRow("ideographic space is white space")
            << QStringLiteral("你好\u3000世界") << QStringLiteral("你好 世界");
        QTest::newRow("other scripts disappear") << QStringLiteral("Привет abc") << "abc";
    }
    void indexText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ContentFilter::filterForIndexing(text), expected);
    }

    // Texts made of the pieces of the tags each filter reads, unclosed ones among them: the
    // scans give exactly what the patterns gave.
    void scansAgreeWithThePatterns_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("pieces");
        // Half tags and names that contain '<' are mixed in so that generated texts hold tags that
        // look nearly right, where a hand-written scan and a pattern are most likely to differ.
        const QStringList statusBar = {
            "<statusBar>", "</statusBar>", "<a>", "</a>", "<b>", "</b>",      "<",
            ">",           "</",           "x",   " ",    "\n",  "```",       "```xml\n",
            "<a<b>",       "</a<b>",       "<>",  "</>",  "心",  "<statusBar"};
        QTest::newRow("status bar removal") << "removal" << statusBar;
        QTest::newRow("status bar fields") << "fields" << statusBar;
        // Several language names share a beginning, such as c, cpp and css, or java and
        // javascript, so the order of the alternatives matters. The unusual blanks are there
        // because \s in the JavaScript dialect covers them as well.
        QTest::newRow("code fences")
            << "fences"
            << QStringList{"```",    "`",  "json",     "java",  "javascript", "c",     "css",
                           "cpp",    " ",  "\n",       "\t",    "\r",         "\v",    "x",
                           "\u00a0", "md", "markdown", "```\n", "\n```",      "\u3000"};
        QTest::newRow("think") << "think" << QStringList{"<think>", "</think>", "<think", "think>",
                                                         "x",       "\n",       "<",      ">"};
        // U+017F is the long s, whose capital is a plain S. These pieces check that both sides
        // agree on whether it counts as an s when case is ignored.
        QTest::newRow("chain of thought")
            << "cot"
            << QStringList{
                   "<details",       "<DETAILS",        "<DeTaIlS",   ">", " open", "</details>",
                   "</DETAILS>",     "<fakecot/>",      "<FAKECOT >", "x", "\n",    "<details>",
                   "<detail\u017f>", "</detail\u017f>", "</details"};
        QTest::newRow("json") << "json" << QStringList{"{", "}", "[", "]",  "\"a\"",     ":",
                                                       "1", ",", "x", "\n", "{\"k\":1}", "[1,2]"};
        const QStringList speech = {"(",
                                    ")",
                                    "（",
                                    "）",
                                    "[",
                                    "]",
                                    "{",
                                    "}",
                                    "\"",
                                    "“",
                                    "”",
                                    "「",
                                    "」",
                                    "<think>",
                                    "</think>",
                                    "<statusBar>",
                                    "</statusBar>",
                                    "<details>",
                                    "<fakecot/>",
                                    "</details>",
                                    "x",
                                    " ",
                                    "😀",
                                    "☀"};
        // The mode is carried inside the filter name, and the test cuts it out again behind the
        // prefix.
        for (const QString &mode :
             {RoleTalkFilter::OutsideBrackets, RoleTalkFilter::InsideQuotes,
              RoleTalkFilter::InsideFullQuotes, RoleTalkFilter::InsideCornerBrackets})
            QTest::newRow(qPrintable("speech " + mode)) << "speech " + mode << speech;
    }
    // The last branch takes any name not listed before it as a speech filter, and mid(7) drops the
    // seven characters of "speech " to get the mode. A new kind of row therefore needs its own
    // branch ahead of that one.
    void scansAgreeWithThePatterns()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, pieces);
        for (const QString &text : test::pieceTexts(pieces, 3000)) {
            if (filter == QLatin1String("removal"))
                QCOMPARE(StatusBarExtractor::removeStatusBarTags(text),
                         patterns::removeStatusBars(text));
            else if (filter == QLatin1String("fields"))
                QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromText(text)),
                         json::dumpQ(patterns::statusBarFields(text)));
            else if (filter == QLatin1String("fences"))
                QCOMPARE(MarkdownUtils::cleanCodeBlocks(text), patterns::cleanCodeBlocks(text));
            else if (filter == QLatin1String("think"))
                QCOMPARE(ThinkTagFilter::filter(text), patterns::think(text));
            else if (filter == QLatin1String("cot"))
                QCOMPARE(filterCotDetails(text), patterns::cot(text));
            else if (filter == QLatin1String("json"))
                QCOMPARE(dumped(JsonExtractor::extractJson(text)), dumped(patterns::json(text)));
            else
                QCOMPARE(RoleTalkFilter::filterByType(text, filter.mid(7)),
                         patterns::speech(text, filter.mid(7)));
        }
    }

    // The reader of a growing text gives at every step what reading the whole text gives:
    // texts of status bar pieces and fences, read as they grow piece by piece, and then a
    // different text.
    void statusBarReaderFollowsAGrowingText()
    {
        const QStringList pieces = {"<statusBar>", "</statusBar>", "<a>",        "</a>", "1",  " ",
                                    "\n",          "```",          "<statusBar", "Bar>", "</", "x",
                                    "é",        "心情"};
        // One reader serves all the texts, so it must also cope when the next text does not
        // continue the last one and what it remembers no longer applies.
        StatusBarExtractor::Reader reader;
        for (const QString &text : test::pieceTexts(pieces, 500)) {
            // Steps of three characters cut through tags and fences. They can stop short of the
            // end, as with five characters, where the steps are 1 and 4, so the whole text is read
            // once more after the loop.
            for (qsizetype at = 1; at <= text.size(); at += 3) {
                const QString grown = text.left(at);
                QCOMPARE(json::dumpQ(reader.read(toStd(grown))),
                         json::dumpQ(StatusBarExtractor::extractFromText(grown)));
            }
            QCOMPARE(json::dumpQ(reader.read(toStd(text))),
                     json::dumpQ(StatusBarExtractor::extractFromText(text)));
        }
    }

    // The same with fences that name languages and blanks after them, read in pieces of
    // every length: fences are taken out as they close, and a block before, inside or after
    // them is found as a whole read finds it.
    void statusBarReaderTakesFencesOutAsTheyClose()
    {
        // Some pieces change the meaning of what came before: "```java" followed by "script" names
        // another language, and "<status" followed by "Bar>" becomes a tag. A reader that settles
        // such an ending too early would differ from the whole read.
        const QStringList pieces = {
            "<statusBar>", "</statusBar>", "<a>",     "</a>",    "1",      " ",
            "\n",          "```",          "```json", "```java", "script", "c",
            "  \n  ",      "<statusBar",   "Bar>",    "</",      "x",      "`",
            "</status",    "<status",      "é",    "心情"};
        // The fixed seed gives the same sequence of cuts on each run, so a failure can be
        // repeated.
        std::mt19937 random(31);
        for (const QString &text : test::pieceTexts(pieces, 2000, 37, 20)) {
            // Each text gets a fresh reader, so a difference comes from how this text grew and not
            // from the one before.
            StatusBarExtractor::Reader reader;
            for (qsizetype at = 0; at < text.size();) {
                // Moves on by one to seven characters and is capped at the size, so the last round
                // reads exactly the whole text. With ten characters, eight read and a step of
                // five, the result is ten and the loop ends.
                at = std::min(text.size(), at + 1 + qsizetype(random() % 7));
                const QString grown = text.left(at);
                QCOMPARE(json::dumpQ(reader.read(toStd(grown))),
                         json::dumpQ(StatusBarExtractor::extractFromText(grown)));
            }
        }
    }

    // Fences inside the tags: once taken out they join the halves of a tag, which then spans
    // what the reader has cleaned for good and what follows it. Read whole, grown a character
    // at a time, and cut once at every place, the reader gives what the whole text gives.
    void statusBarReaderAcrossTakenOutFences_data()
    {
        QTest::addColumn<QString>("text");
        // Taking the fence out leaves <statusBar></statusBar>, a closed block without fields.
        QTest::newRow("closing tag") << QStringLiteral("<statusBar>```</status```Bar>");
        QTest::newRow("closing tag after a field")
            << QStringLiteral("<statusBar><a>1</a>```</status```Bar> after");
        // The fence holds nothing but its language and a line break, so it vanishes and <status
        // and Bar> meet to form the opening tag.
        QTest::newRow("opening tag")
            << QStringLiteral("<status```json\n```Bar><mood>calm</mood></statusBar>");
        QTest::newRow("field name") << QStringLiteral("<statusBar><mo```\n```od>calm</mood></statusBar>");
        // The x is content of the first fence and stays, so the text begins with <staxtusBar>,
        // which opens no block, and there is no field to read. The last fence is never closed.
        QTest::newRow("both tags")
            << QStringLiteral("<sta```x```tusBar><a>1</a></sta```\n```tusBar>```");
        // The block is complete once the first fence is out, so the field is a with the value 1.
        // The open fence and the second field lie behind the block and must not change that.
        QTest::newRow("closing tag, fence left open after")
            << QStringLiteral("<statusBar><a>1</a>```</status```Bar>```<a>2</a>");
        QTest::newRow("characters of several bytes around a fence")
            << QStringLiteral("é<statusBar><心情>平```\n```静</心情></sta```é```tusBar>中");
    }
    void statusBarReaderAcrossTakenOutFences()
    {
        QFETCH(QString, text);
        QCOMPARE(json::dumpQ(StatusBarExtractor::Reader().read(toStd(text))),
                 json::dumpQ(StatusBarExtractor::extractFromText(text)));
        StatusBarExtractor::Reader grown;
        // Here one reader sees every prefix in turn, so its state builds up through all the stages
        // of a half-written fence or tag.
        for (qsizetype at = 1; at <= text.size(); ++at)
            QCOMPARE(json::dumpQ(grown.read(toStd(text.left(at)))),
                     json::dumpQ(StatusBarExtractor::extractFromText(text.left(at))));
        for (qsizetype cut = 1; cut < text.size(); ++cut) {
            StatusBarExtractor::Reader reader;
            // The result is dropped on purpose: this read just gives the reader a state from the
            // cut text, which the next read has to continue from or correct.
            reader.read(toStd(text.left(cut)));
            QCOMPARE(json::dumpQ(reader.read(toStd(text))),
                     json::dumpQ(StatusBarExtractor::extractFromText(text)));
        }
    }

    // A fence left open before many empty lines: the pattern gave up on it (too much
    // backtracking) and left every fence of the text as it was.
    void openFenceBeforeManyEmptyLines()
    {
        // The first fence gives the JSON and its line break, the break between the fences follows,
        // and the second fence, which has no end, stays as written. The final trim then takes the
        // long run of empty lines. The result is fixed here and not compared with the pattern.
        const QString text =
            QStringLiteral("```json\n{\"a\":1}\n```\n```") + QString(100000, u'\n');
        QCOMPARE(MarkdownUtils::cleanCodeBlocks(text), QStringLiteral("{\"a\":1}\n\n```"));
    }

    // Status bar fields whose names hold the signs of tags: the name is everything up to the
    // first '>', and the closing tag must repeat it exactly.
    void statusBarFieldNames_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("fields");
        QTest::newRow("name with an opening sign") << "<a<b>1</a<b>"
                                                   << R"({"a<b":"1"})";
        QTest::newRow("closing tag of another name first") << "<a>1</b>2</a>"
                                                           << R"({"a":"1</b>2"})";
        // The names "<<a" and "<a" have no closing tag that repeats them, so the search moves on
        // sign by sign until "a" fits.
        QTest::newRow("nested openings, one closed") << "<<<a>1</a>"
                                                     << R"({"a":"1"})";
        QTest::newRow("suffix names") << "<<a>x</<a>"
                                      << R"({"<a":"x"})";
        // An opening tag without its closing tag does not swallow what follows: the search goes on
        // behind its '<' and finds b.
        QTest::newRow("unclosed then closed") << "<a>1<b>2</b>"
                                              << R"({"b":"2"})";
        QTest::newRow("same name twice, first closing wins") << "<a>1</a>2</a>"
                                                             << R"({"a":"1"})";
    }
    void statusBarFieldNames()
    {
        QFETCH(QString, inner);
        QFETCH(QString, fields);
        const QString content = "<statusBar>" + inner + "</statusBar>";
        // The scan and the pattern are both held to the same written result, so a mistake shared
        // by the two would be noticed here, unlike in the comparison on generated texts.
        QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromText(content)), fields);
        QCOMPARE(json::dumpQ(patterns::statusBarFields(content)), fields);
    }
};

// The generated .moc file is included at the end because the Q_OBJECT class is defined in this
// source file and not in a header, and the generated code needs the full class before it.
VANTI_REGISTER_TEST(TestReplyFilters)
#include "tst_replyfilters.moc"
