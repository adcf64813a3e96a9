#include "core/ai/filters/ContentFilter.h"
#include "core/ai/filters/CotFilter.h"
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "tests/support/TestMain.h"

using namespace vanti;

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
        QTest::newRow("marker forms")
            << "<DETAILS><FakeCot  /></Details>|<details>\n<fakecot>\n</details>"
            << "|";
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
        QCOMPARE(StatusBarExtractor::removeStatusBarTags(
                     "  Hi <statusBar>\n<mood>calm</mood>\n</statusBar> there "
                     "<statusBar>x</statusBar>\n"),
                 QStringLiteral("Hi  there"));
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
        const QList<Record> messages = {Record{{"role", "assistant"}, {"content", toStd(content)}}};
        QCOMPARE(json::dumpQ(StatusBarExtractor::extractFromMessages(messages)), fields);
    }

    void statusBarReadsOnlyTheLastMessage()
    {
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
};

VANTI_REGISTER_TEST(TestReplyFilters)
#include "tst_replyfilters.moc"
