/*
 * Checks how LivePage tags are found in message text and how their JSON bodies are read. The
 * extractor functions are called directly on strings, with no storage involved. They treat an
 * unusable body differently: extraction leaves the tag out, while splitting may hand it back as
 * text so that the message stays readable. The split cases build their expected parts with small
 * helpers and compare both lists as JSON.
 */
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageExtractor.h"
#include "core/platform/Text.h"

using namespace vanti;

namespace extractortest {

// Puts the list into one JSON array, so a single comparison covers the number, order and content
// of the parts, and a failure prints them readably.
QString parts(const QList<Record> &list)
{
    Record all = Record::array();
    for (const Record &r : list)
        all.push_back(r);
    return json::dumpQ(all);
}

Record textPart(const QString &content)
{
    return Record{{"type", "text"}, {"content", toStd(content)}};
}

// The content is the whole tag as written, blanks included, and not just its body; data is the
// parsed body.
Record pagePart(const QString &tag, const char *slug, const Record &data)
{
    return Record{{"type", "livepage"}, {"content", toStd(tag)}, {"slug", slug}, {"data", data}};
}

} // namespace extractortest

// QtTest needs the meta type for a column of this type. The macro specialises a Qt template, so it
// has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<vanti::Record>)

using namespace extractortest;

class TestLivePageExtractor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A tag needs a blank before slug, double quotes, exact case, a closing tag and no further
    // attribute. The body isn't judged here: the array [1] still counts as a tag.
    void detect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tag");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("tag") << "a <LivePage slug=\"s p\" >{}</LivePage> b" << true;
        QTest::newRow("across lines") << "<LivePage\nslug=\"s\">\n[1]\n</LivePage>" << true;
        QTest::newRow("single quotes") << "<LivePage slug='s'>{}</LivePage>" << false;
        QTest::newRow("second attribute") << "<LivePage slug=\"s\" x=\"1\">{}</LivePage>" << false;
        QTest::newRow("lower case") << "<livepage slug=\"s\">{}</livepage>" << false;
        QTest::newRow("unclosed") << "<LivePage slug=\"s\">{}" << false;
        QTest::newRow("ideographic space") << "<LivePage\u3000slug=\"s\">{}</LivePage>" << true;
        QTest::newRow("no-break space") << "<LivePage\u00a0slug=\"s\"\u00a0>{}</LivePage>" << true;
        QTest::newRow("no blank") << "<LivePageslug=\"s\">{}</LivePage>" << false;
    }

    void detect()
    {
        QFETCH(QString, text);
        QFETCH(bool, tag);
        QCOMPARE(LivePageExtractor::hasLivePageTag(text), tag);
    }

    // Of the four tags only "a" is returned: an array, a blank body and broken JSON are each left
    // out without stopping the scan.
    void extractFromContent()
    {
        const QString text = QStringLiteral(
            "x<LivePage slug=\"a\"> {\"k\": 1} </LivePage><LivePage slug=\"b\">[1]</LivePage>"
            "<LivePage slug=\"c\">  </LivePage><LivePage slug=\"d\">{bad</LivePage>");
        const QList<Record> found = LivePageExtractor::extractFromContent(text);
        QCOMPARE(found.size(), 1);
        // The closing tag is 11 characters long and endIndex is one past it: the tag starts at 1
        // and is 40 characters long, so the end is 41.
        const qsizetype end = text.indexOf(QStringLiteral("</LivePage>")) + 11;
        QCOMPARE(found[0], (Record{{"slug", "a"}, {"data", {{"k", 1}}}, {"startIndex", 1},
                                  {"endIndex", end}}));
        QVERIFY(LivePageExtractor::extractFromContent(QString()).isEmpty());
    }

    // For a repeated slug the last tag wins by position, not by value: v goes 1, 3, 2 and ends as
    // 2. An empty object is still an entry, and the tag in the earlier message, which has no role,
    // adds nothing.
    void extractFromMessages()
    {
        const QList<Record> messages{
            Record{{"content", "<LivePage slug=\"old\">{\"v\": 0}</LivePage>"}},
            Record{{"role", "assistant"},
                   {"content", "<LivePage slug=\"s\">{\"v\": 1}</LivePage>"
                               "<LivePage slug=\"t\">{}</LivePage>"
                               "<LivePage slug=\"s\">{\"v\": 3}</LivePage>"
                               "<LivePage slug=\"s\">{\"v\": 2}</LivePage>"}}};
        const Record data = LivePageExtractor::extractFromMessages(messages);
        QCOMPARE(json::dumpQ(data), QStringLiteral("{\"s\":{\"v\":2},\"t\":{}}"));
        QCOMPARE(LivePageExtractor::extractFromMessages({}), Record::object());
    }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Record>>("expected");
        const QString tagP = QStringLiteral("<LivePage slug=\"p\">{\"x\":1}</LivePage>");
        const QString tagA = QStringLiteral("<LivePage slug=\"a\">{}</LivePage>");
        const QString tagB = QStringLiteral("<LivePage slug=\"b\">{}</LivePage>");
        const QString blank = QStringLiteral("<LivePage slug=\"p\"> </LivePage>");
        const QString array = QStringLiteral("<LivePage slug=\"p\">[1]</LivePage>");
        QTest::newRow("empty") << QString() << QList<Record>{};
        QTest::newRow("no tag") << "Hello" << QList<Record>{textPart("Hello")};
        QTest::newRow("text around a tag, untrimmed")
            << " a\n" + tagP + "\n b "
            << QList<Record>{textPart(" a\n"), pagePart(tagP, "p", Record{{"x", 1}}),
                             textPart("\n b ")};
        QTest::newRow("array body is text") << array << QList<Record>{textPart(array)};
        // Dropping the tag would leave no parts at all for a text that isn't empty, so the whole
        // text comes back as one part.
        QTest::newRow("blank body alone: the whole text") << blank << QList<Record>{textPart(blank)};
        QTest::newRow("blank body among text is dropped")
            << "a" + blank + "b" << QList<Record>{textPart("a"), textPart("b")};
        // The fence goes only when nothing but the tag is inside it; in the next case the word
        // "note" is enough to keep it.
        QTest::newRow("fenced tag unwrapped")
            << "```html\n" + tagA + "\n```" << QList<Record>{pagePart(tagA, "a", Record::object())};
        QTest::newRow("fence with other text keeps its backticks")
            << "```\nnote " + tagA + "\n```"
            << QList<Record>{textPart("```\nnote "), pagePart(tagA, "a", Record::object()),
                             textPart("\n```")};
        // The language word is ASCII only, yet the blanks may be Unicode. QRegularExpression's
        // UseUnicodePropertiesOption widens \w and \s together, so switching it on for a pattern
        // built from both would break this case.
        QTest::newRow("fence with a non-ASCII language word is kept")
            << "```é\n" + tagA + "\n```"
            << QList<Record>{textPart("```é\n"), pagePart(tagA, "a", Record::object()),
                             textPart("\n```")};
        const QString wide = QStringLiteral("<LivePage\u3000slug=\"w\"\u00a0>{\"k\":\"v\"}</LivePage>");
        QTest::newRow("Unicode blanks in the tag")
            << "x " + wide << QList<Record>{textPart("x "), pagePart(wide, "w", Record{{"k", "v"}})};
        QTest::newRow("fence with ideographic blanks")
            << "```html\u3000\n" + tagA + "\u3000\n```" << QList<Record>{pagePart(tagA, "a", Record::object())};
        // Text of nothing but blanks between two tags gives no part, although blanks next to real
        // text are kept.
        QTest::newRow("two adjacent tags")
            << tagA + "\n " + tagB
            << QList<Record>{pagePart(tagA, "a", Record::object()),
                             pagePart(tagB, "b", Record::object())};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QList<Record>, expected);
        QCOMPARE(parts(LivePageExtractor::splitContentWithLivePages(text)), parts(expected));
    }
};

VANTI_REGISTER_TEST(TestLivePageExtractor)
#include "tst_livepageextractor.moc"
