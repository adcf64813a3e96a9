// The cuts of a Markdown text into regions and bounded parts, and the same cuts made as the text
// streams in.
#include "core/chat/MarkdownChunker.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestMain.h"

#include <QTextDocument>
#include <QTextFrame>
#include <random>

using namespace vanti;

namespace markdownchunkertest {

// Style for the one test here that builds documents. Its inputs are constants, an empty text style
// and a scheme from a fixed seed colour, so runs do not take the user's settings into account.
MarkdownStyle partStyle()
{
    ColorScheme scheme = ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4));
    return MarkdownStyle::resolve({}, scheme, 14.0, QStringLiteral("Noto Sans"));
}

// Keeps the texts and drops openings and flags, for the tests that care about where the cuts fall
// and nothing else. Joined, the result must give the input back.
QStringList textsOf(const QList<MarkdownChunker::Part> &parts)
{
    QStringList out;
    for (const MarkdownChunker::Part &part : parts)
        out << part.text;
    return out;
}

} // namespace markdownchunkertest

using namespace markdownchunkertest;

// QtTest calls a slot ending in _data before the slot of the same name and then runs that slot
// once per row. Column names and types must agree between the two, since QFETCH looks a value up
// by its name.
class TestMarkdownChunker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows give the shortest region length, the bound on a part, and two lists matched by index:
    // the parts' texts and their openings. A minLength of 100 is longer than the texts it is used
    // with, so there the bound alone makes the cuts.
    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minLength");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("openings");
        // The cast matches the int column; a value of another integer type would be refused when
        // the row is filled.
        const int unbounded = int(MarkdownChunker::Unbounded);
        QTest::newRow("short text is one part")
            << "a\n\nb" << 100 << unbounded << QStringList{"a\n\nb"} << QStringList{""};
        // With a shortest region of 1, both blank lines cut. The blank line stays at the end of
        // the part before it, so no character is lost between parts.
        QTest::newRow("cut after a blank line")
            << "a\n\nb\n\nc" << 1 << unbounded << QStringList{"a\n\n", "b\n\n", "c"}
            << QStringList{"", "", ""};
        // The blank line between x and y is code, so the first place to cut is after the closing
        // fence and its blank line.
        QTest::newRow("no cut inside a fence")
            << "```\nx\n\ny\n```\n\nz" << 1 << unbounded << QStringList{"```\nx\n\ny\n```\n\n", "z"}
            << QStringList{"", ""};
        // After a blank line, an indented line can still belong to the list item above; drawn as a
        // part of its own it would lose that item.
        QTest::newRow("no cut before an indented line")
            << "- a\n\n  more\n\nb" << 1 << unbounded << QStringList{"- a\n\n  more\n\n", "b"}
            << QStringList{"", ""};
        // An item after a blank line may carry on the list above it. The cut waits for the plain
        // line d, even though the marker changes from a number to a dash on the way.
        QTest::newRow("no cut before a list item")
            << "1. a\n\n2. b\n\n- c\n\nd" << 1 << unbounded
            << QStringList{"1. a\n\n2. b\n\n- c\n\n", "d"} << QStringList{"", ""};
        QTest::newRow("no cut before a fence")
            << "a\n\n```\nb\n```" << 1 << unbounded << QStringList{"a\n\n```\nb\n```"}
            << QStringList{""};
        // 300 characters without a blank line: a region can end at a blank line, and with no bound
        // nothing else cuts.
        QTest::newRow("a long region without a bound is one part")
            << QStringLiteral("x = 1\n").repeated(50) << 1 << unbounded
            << QStringList{QStringLiteral("x = 1\n").repeated(50)} << QStringList{""};
        // An empty text gives one empty part, not an empty list.
        QTest::newRow("empty") << "" << 1 << unbounded << QStringList{""} << QStringList{""};
        // "aaa\n" has 4 characters; with "bbb\n" it would have 8, over the bound of 5, so the part
        // ends at the line's end.
        QTest::newRow("past the bound, any line starts a part")
            << "aaa\nbbb\nccc" << 100 << 5 << QStringList{"aaa\n", "bbb\n", "ccc"}
            << QStringList{"", "", ""};
        // No line end lies within reach, so the line is cut at the bound itself: 10 characters
        // give 4, 4 and 2.
        QTest::newRow("a line longer than the bound is cut inside")
            << "abcdefghij" << 100 << 4 << QStringList{"abcd", "efgh", "ij"}
            << QStringList{"", "", ""};
        // The emoji takes two UTF-16 units. A cut at 3 would fall between them, so the first part
        // stops at 2; the next holds the pair and c, exactly 3 units.
        QTest::newRow("never between the halves of a character")
            << QStringLiteral("ab😀cd") << 100 << 3 << QStringList{"ab", QStringLiteral("😀c"), "d"}
            << QStringList{"", "", ""};
        // "```py\n" and "x\n" make exactly 8. The rest has 7 and carries the 6 of the opening
        // beside it: the bound counts a part's text, not its opening.
        QTest::newRow("inside a fence the next part carries its opening")
            << "```py\nx\ny\nz\n```" << 100 << 8 << QStringList{"```py\nx\n", "y\nz\n```"}
            << QStringList{"", "```py\n"};
        // The header and delimiter rows fill the bound of 12 by themselves. Without them repeated
        // as the opening, the rows of the next part would be plain text with bars in it.
        QTest::newRow("inside a table the next part carries its header")
            << "| a |\n|---|\n| 1 |\n| 2 |" << 100 << 12
            << QStringList{"| a |\n|---|\n", "| 1 |\n| 2 |"} << QStringList{"", "| a |\n|---|\n"};
        // The blank line goes with the last row and ends the table, so the x's, which would make
        // 17 with that part, start one without an opening.
        QTest::newRow("after the table no opening")
            << "| a |\n|---|\n| 1 |\n\nxxxxxxxxxx" << 100 << 12
            << QStringList{"| a |\n|---|\n", "| 1 |\n\n", "xxxxxxxxxx"}
            << QStringList{"", "| a |\n|---|\n", ""};
        // A region is as long as the shortest region, counted from where it starts: a part cut
        // to its bound does not start one.
        QTest::newRow("regions counted from their start")
            << "aaaa\nbb\n\ncc" << 8 << 6 << QStringList{"aaaa\n", "bb\n\n", "cc"}
            << QStringList{"", "", ""};
    }
    void cut()
    {
        QFETCH(QString, text);
        QFETCH(int, minLength);
        QFETCH(int, maxLength);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, openings);
        QStringList texts;
        QStringList opened;
        for (const MarkdownChunker::Part &part : MarkdownChunker::cut(text, minLength, maxLength)) {
            // An unbounded row has no length to check against.
            if (maxLength > 0)
                QVERIFY(part.text.size() <= maxLength);
            texts << part.text;
            opened << part.opening;
        }
        QCOMPARE(texts, expected);
        QCOMPARE(opened, openings);
        // Openings are left out of the join: they repeat text that an earlier part already holds.
        QCOMPARE(texts.join(QString()), text);
    }

    // Regions start where a part is fresh; a bound only cuts inside them.
    void regions()
    {
        // The constructor takes the bound first and the shortest region second, the other way
        // round from cut().
        MarkdownChunker chunker(6, 4);
        chunker.update(QStringLiteral("aaaa\nbbbb\n\ncccc\n\ndddddddddd"));
        // Offsets into the text: the first region has 5 + 5 + 1 = 11 characters and the second 6,
        // so the third starts at 17.
        QCOMPARE(chunker.regionStarts(), (QList<qsizetype>{0, 11, 17}));
        QStringList fresh;
        for (const MarkdownChunker::Part &part : chunker.parts())
            fresh << QStringLiteral("%1%2%3")
                         .arg(part.region)
                         .arg(part.fresh ? "f" : "-")
                         .arg(part.insideLine ? "i" : "-");
        // Region 0 is cut at a line end to stay within 6, so its second part is neither fresh nor
        // inside a line. The ten d's are cut after six, so the last part begins inside a line.
        QCOMPARE(fresh, (QStringList{"0f-", "0--", "1f-", "2f-", "2-i"}));
    }

    // While a reply streams, a code block cut in parts stays code in each part: every part
    // after the first is built under its fence's opening.
    void partsOfACodeBlockStayCode()
    {
        const QString code = QStringLiteral("```py\n") + QStringLiteral("x = 1\n").repeated(40) +
                             QStringLiteral("```\n");
        // The shortest region, 1500, is longer than the 250 characters of the code, so it is all
        // one region and the bound of 100 makes the cuts.
        const QList<MarkdownChunker::Part> parts = MarkdownChunker::cut(code, 1500, 100);
        // A single part would pass the loop below without testing an opening.
        QVERIFY(parts.size() > 1);
        for (const MarkdownChunker::Part &part : parts) {
            QTextDocument doc;
            // Built from markdown(), not text: after the first part the text has no opening fence
            // of its own. A fence left unclosed runs to the end of the text, so parts before the
            // last are code too.
            const auto built = MarkdownDocumentBuilder::build(doc, part.markdown(), partStyle());
            QCOMPARE(built.decoratedFrames.size(), 1);
            QVERIFY(!doc.toPlainText().contains(QLatin1String("```")));
        }
    }

    // A text cut as it streams in, in pieces of any length, is cut at every step as the same
    // text cut at once.
    void streamedCutsAsTheWhole_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("maxLength");
        // Short pieces whose meaning depends on what follows: a dash, bar or backtick may grow
        // into a list, a table or a fence, and spaces into an indent. They make the streamed cut
        // take back what it assumed.
        const QStringList pieces = {"Plain words ",
                                    "\n\n",
                                    "\n",
                                    "- item\n",
                                    "1. one\n",
                                    "```\n",
                                    "~~~~\n",
                                    "    indented\n",
                                    "| a | b |\n",
                                    "|---|---|\n",
                                    "   ",
                                    "\t",
                                    "x",
                                    "`",
                                    "😀",
                                    "-",
                                    "|"};
        QTest::newRow("markdown, bound 7") << test::pieceTexts(pieces, 80, 5, 30) << 7;
        QTest::newRow("markdown, bound 40") << test::pieceTexts(pieces, 80, 6, 30) << 40;
        QTest::newRow("markdown, no bound")
            << test::pieceTexts(pieces, 80, 7, 30) << int(MarkdownChunker::Unbounded);
        // One line each: with spaces to break at, with none, and 3000 spaces that look like a
        // blank line until the x arrives at the very end.
        QTest::newRow("one long line")
            << QStringList{QStringLiteral("and on ").repeated(400), QString(3000, u'x'),
                           QString(3000, u' ') + u'x'}
            << 64;
        QTest::newRow("many code blocks and quotes")
            << QStringList{QStringLiteral("```\nx\n```\n").repeated(200),
                           QStringLiteral("> q\n\n").repeated(200),
                           QStringLiteral("```\nx\n```\n\n> q\n\nwords\n").repeated(80)}
            << int(MarkdownChunker::MaxPartLength);
    }

    // No part of a bounded text begins more than MaxBlocksPerPart code blocks or quotes: a cut
    // before the next one, which draws as the whole does.
    void partsHoldFewBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("block"); // how each block begins
        QTest::newRow("code blocks") << QStringLiteral("```\nx\n```\n").repeated(500) << "```\nx";
        QTest::newRow("quotes") << QStringLiteral("> q\n\n").repeated(500) << "> q";
    }
    void partsHoldFewBlocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, block);
        MarkdownChunker chunker;
        chunker.update(text);
        // 500 blocks at the most allowed per part need at least this many parts; the division
        // rounds down.
        QVERIFY(chunker.parts().size() >= 500 / MarkdownChunker::MaxBlocksPerPart);
        QString joined;
        for (const MarkdownChunker::Part &part : chunker.parts()) {
            // The pattern takes in the first line of code, so a closing fence, followed by another
            // fence or the end, is not counted.
            QVERIFY(part.text.count(block) <= MarkdownChunker::MaxBlocksPerPart);
            // An empty opening shows that the cut fell between two blocks and not inside one.
            QVERIFY(part.opening.isEmpty());
            joined += part.text;
        }
        QCOMPARE(joined, text);
    }
    void streamedCutsAsTheWhole()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, maxLength);
        // A fixed seed, so a failure comes back with the same piece lengths.
        std::mt19937 random(17);
        for (const QString &text : texts) {
            MarkdownChunker streamed(maxLength, 20);
            // Pieces have 1 to step characters, about a sixth of the text at most. The least step
            // of 2 keeps the modulo from being zero for short texts.
            const qsizetype step = std::max<qsizetype>(2, text.size() / 6);
            for (qsizetype at = 0; at < text.size();) {
                at = std::min(text.size(), at + 1 + qsizetype(random() % quint32(step)));
                // The text so far may end between the halves of an emoji or inside a fence;
                // update() must still report that it continues the last one.
                QVERIFY(streamed.update(text.left(at)));
                MarkdownChunker whole(maxLength, 20);
                whole.update(text.left(at));
                QCOMPARE(streamed.parts(), whole.parts());
                QCOMPARE(streamed.regionStarts(), whole.regionStarts());
            }
        }
    }

    // A long line streamed in keeps the parts cut before: each piece cuts only what it added,
    // and the parts that were cut stay the very same texts.
    void longLineKeepsItsParts()
    {
        MarkdownChunker chunker(100);
        QString text;
        QList<MarkdownChunker::Part> before;
        for (int piece = 0; piece < 50; ++piece) {
            text += QStringLiteral("word ").repeated(7);
            QVERIFY(chunker.update(text));
            const QList<MarkdownChunker::Part> &parts = chunker.parts();
            // The last part is left out because it may still grow. Equal addresses mean the text
            // was kept, where a new cut with equal characters would have a buffer of its own.
            for (qsizetype i = 0; i + 1 < before.size(); ++i)
                QCOMPARE(parts[i].text.constData(), before[i].text.constData());
            // A copy, since parts refers to the chunker's own list. It also keeps the old buffers
            // alive, so an equal address cannot be memory freed and used again.
            before = parts;
        }
        QCOMPARE(textsOf(before).join(QString()), text);
        // 50 pieces of 35 characters make 1750, at least 18 parts under a bound of 100.
        QVERIFY(before.size() > 15);
    }

    void textThatDoesNotContinueIsCutAfresh()
    {
        MarkdownChunker chunker(8);
        QVERIFY(chunker.update(QStringLiteral("aaaa\nbbbb\ncccc")));
        // False tells the caller that the new text does not begin with the old one, so parts it
        // took over before no longer hold.
        QVERIFY(!chunker.update(QStringLiteral("xx\nyy")));
        QCOMPARE(textsOf(chunker.parts()), (QStringList{"xx\nyy"}));
    }

    void linkDefinitions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("defines");
        QTest::newRow("definition") << "See [a].\n\n[a]: https://example.com" << true;
        // Brackets and a colon both occur, but not as a bracketed label at the start of a line
        // with the colon right after it.
        QTest::newRow("prose") << "Words [and brackets] here: none." << false;
    }
    void linkDefinitions()
    {
        QFETCH(QString, text);
        QFETCH(bool, defines);
        QCOMPARE(MarkdownChunker::hasLinkDefinitions(text), defines);
    }
};

// The class is declared in a .cpp file, so the moc output with its meta-object has to be included
// after it.
VANTI_REGISTER_TEST(TestMarkdownChunker)
#include "tst_markdownchunker.moc"
