#include "core/ai/filters/LivePageExtractor.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "tests/support/TestMain.h"

#include <random>

using namespace vanti;

namespace extractortest {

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

Record pagePart(const QString &tag, const char *slug, const Record &data)
{
    return Record{{"type", "livepage"}, {"content", toStd(tag)}, {"slug", slug}, {"data", data}};
}

// The tag and fence patterns in the JavaScript dialect, read by the regular expression engine:
// what the scan of the extractor must find, on texts short enough for the engine's time.
namespace reference {

Regex pattern(QString text)
{
    static const QString blank = QStringLiteral(
        "[\\u0009-\\u000d\\u0020\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f"
        "\\u3000\\ufeff]");
    text.replace(QStringLiteral("[\\s\\S]"), QStringLiteral("[^]"));
    text.replace(QStringLiteral("\\s"), blank);
    return Regex(text);
}

const Regex &tag()
{
    static const Regex p =
        pattern(QStringLiteral("<LivePage\\s+slug=\"([^\"]+)\"\\s*>([\\s\\S]*?)</LivePage>"));
    return p;
}

const Regex &fence()
{
    static const Regex p = pattern(QStringLiteral(
        "```(?:[\\w]*)\\s*\\n?(<LivePage\\s+slug=\"[^\"]+\"\\s*>[\\s\\S]*?</LivePage>)"
        "\\s*\\n?```"));
    return p;
}

// The tags as "slug|start|end|body" and the text without them.
QStringList tags(const QString &text)
{
    QStringList out;
    tag().forEachMatch(text, [&out](const RegexMatch &m) {
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(m.captured(1))
                   .arg(m.capturedStart(0))
                   .arg(m.capturedEnd(0))
                   .arg(m.captured(2));
        return true;
    });
    return out;
}

QString unwrapped(const QString &text)
{
    return fence().replace(text, [](const RegexMatch &m) { return m.captured(1); });
}

} // namespace reference

// The tags the extractor reports, in the reference's form (bodies that are JSON objects only).
QStringList extractedTags(const QString &text)
{
    QStringList out;
    for (const Record &r : LivePageExtractor::extractFromContent(text))
        out << QStringLiteral("%1|%2|%3")
                   .arg(toQ(r["slug"].get<std::string>()))
                   .arg(r["startIndex"].get<qint64>())
                   .arg(r["endIndex"].get<qint64>());
    return out;
}

QStringList objectTags(const QStringList &tags)
{
    QStringList out;
    for (const QString &tag : tags) {
        const QString body = tag.section(u'|', 3);
        const auto value = json::tryParse(body.trimmed());
        if (!body.trimmed().isEmpty() && value && value->is_object())
            out << tag.section(u'|', 0, 2);
    }
    return out;
}

} // namespace extractortest

Q_DECLARE_METATYPE(QList<vanti::Record>)

using namespace extractortest;

class TestLivePageExtractor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

    void extractFromContent()
    {
        const QString text = QStringLiteral(
            "x<LivePage slug=\"a\"> {\"k\": 1} </LivePage><LivePage slug=\"b\">[1]</LivePage>"
            "<LivePage slug=\"c\">  </LivePage><LivePage slug=\"d\">{bad</LivePage>");
        const QList<Record> found = LivePageExtractor::extractFromContent(text);
        QCOMPARE(found.size(), 1);
        const qsizetype end = text.indexOf(QStringLiteral("</LivePage>")) + 11;
        QCOMPARE(found[0], (Record{{"slug", "a"}, {"data", {{"k", 1}}}, {"startIndex", 1},
                                  {"endIndex", end}}));
        QVERIFY(LivePageExtractor::extractFromContent(QString()).isEmpty());
    }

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
        QTest::newRow("blank body alone: the whole text") << blank << QList<Record>{textPart(blank)};
        QTest::newRow("blank body among text is dropped")
            << "a" + blank + "b" << QList<Record>{textPart("a"), textPart("b")};
        QTest::newRow("fenced tag unwrapped")
            << "```html\n" + tagA + "\n```" << QList<Record>{pagePart(tagA, "a", Record::object())};
        QTest::newRow("fence with other text keeps its backticks")
            << "```\nnote " + tagA + "\n```"
            << QList<Record>{textPart("```\nnote "), pagePart(tagA, "a", Record::object()),
                             textPart("\n```")};
        QTest::newRow("fence with a non-ASCII language word is kept")
            << "```é\n" + tagA + "\n```"
            << QList<Record>{textPart("```é\n"), pagePart(tagA, "a", Record::object()),
                             textPart("\n```")};
        const QString wide = QStringLiteral("<LivePage\u3000slug=\"w\"\u00a0>{\"k\":\"v\"}</LivePage>");
        QTest::newRow("Unicode blanks in the tag")
            << "x " + wide << QList<Record>{textPart("x "), pagePart(wide, "w", Record{{"k", "v"}})};
        QTest::newRow("fence with ideographic blanks")
            << "```html\u3000\n" + tagA + "\u3000\n```" << QList<Record>{pagePart(tagA, "a", Record::object())};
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

    // Texts made of the pieces of tags, fences and blanks in every kind of order, unclosed ones
    // among them: the one scan finds exactly the tags and fences the patterns match.
    void scanAgreesWithThePatterns()
    {
        const QStringList pieces = {
            "<LivePage", " ",           "\u3000", "\n",   "slug=\"",
            "a",         "\"",          ">",      "{}",   "{\"k\":1}",
            "[1]",       "</LivePage>", "```",    "html", "<LivePage slug=\"s\">",
            "x"};
        std::mt19937 random(103);
        for (int round = 0; round < 4000; ++round) {
            QString text;
            const int length = 1 + int(random() % 14);
            for (int i = 0; i < length; ++i)
                text += pieces[int(random() % pieces.size())];
            const QStringList tags = reference::tags(text);
            QVERIFY2(LivePageExtractor::hasLivePageTag(text) == !tags.isEmpty(), qPrintable(text));
            QCOMPARE(extractedTags(text), objectTags(tags));
            QCOMPARE(LivePageExtractor::removeLivePageTags(text),
                     text.isEmpty() ? text : reference::tag().remove(text).trimmed());

            // The split works on the text with its fenced tags unwrapped: the parts joined give
            // that text back (blank pieces and blank-bodied tags left out).
            const QString unwrapped = reference::unwrapped(text);
            QString joined;
            for (const Record &part : LivePageExtractor::splitContentWithLivePages(text))
                joined += toQ(part["content"].get<std::string>());
            QString expected;
            qsizetype previous = 0;
            reference::tag().forEachMatch(unwrapped, [&](const RegexMatch &m) {
                const QString between = unwrapped.mid(previous, m.capturedStart(0) - previous);
                if (!between.trimmed().isEmpty())
                    expected += between;
                if (!m.captured(2).trimmed().isEmpty())
                    expected += m.captured(0);
                previous = m.capturedEnd(0);
                return true;
            });
            if (!unwrapped.mid(previous).trimmed().isEmpty())
                expected += unwrapped.mid(previous);
            if (expected.isEmpty() && !unwrapped.trimmed().isEmpty())
                expected = unwrapped;
            QVERIFY2(joined == expected, qPrintable(text));
        }
    }

    // A reply that opens tags by the thousand and closes none, then closes one: the first
    // opening takes everything up to that close (not a JSON object, so no page), and no tag is
    // found while the close has not arrived.
    void manyUnclosedTags_data()
    {
        QTest::addColumn<QString>("unclosed");
        QTest::addColumn<bool>("laterTagFound"); // or taken into an opening's body
        QTest::newRow("openings") << QStringLiteral("<LivePage slug=\"a\">") << false;
        QTest::newRow("openings without a slug end")
            << QStringLiteral("<LivePage slug=\"a") << true;
        QTest::newRow("fenced openings")
            << QStringLiteral("```html\n<LivePage slug=\"a\">\n") << false;
    }
    void manyUnclosedTags()
    {
        QFETCH(QString, unclosed);
        QFETCH(bool, laterTagFound);
        const QString text = unclosed.repeated(20000);
        QVERIFY(!LivePageExtractor::hasLivePageTag(text));
        QVERIFY(LivePageExtractor::extractFromContent(text).isEmpty());
        QCOMPARE(LivePageExtractor::removeLivePageTags(text), text.trimmed());
        QCOMPARE(parts(LivePageExtractor::splitContentWithLivePages(text)),
                 parts({textPart(text)}));

        const QString page = QStringLiteral("<LivePage slug=\"p\">{\"v\":1}</LivePage>");
        const QList<Record> found = LivePageExtractor::extractFromContent(page + text + page);
        QCOMPARE(found.size(), laterTagFound ? 2 : 1);
        QCOMPARE(found[0]["endIndex"].get<qint64>(), page.size());
        if (laterTagFound)
            QCOMPARE(found[1]["startIndex"].get<qint64>(), page.size() + text.size());
        // A closing tag completes the first opening; openings without a slug end are no tags.
        QCOMPARE(LivePageExtractor::hasLivePageTag(text + QStringLiteral("</LivePage>")),
                 !laterTagFound);
    }
};

VANTI_REGISTER_TEST(TestLivePageExtractor)
#include "tst_livepageextractor.moc"
