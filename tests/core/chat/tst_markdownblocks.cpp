// The parts a Markdown text is drawn from: cut where the parser ends a top-level block, each
// part parsing alone as the same stretch of the whole does, long blocks sliced by their kind.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownBlocks.h"

using namespace vanti;

namespace markdownblockstest {

using PartKind = MarkdownBlocks::Part::Kind;

// The parts follow each other through the whole text; those that stand as they are in it
// hold its text.
void checkCovers(const QString &text, const QList<MarkdownBlocks::Part> &parts)
{
    QVERIFY(!parts.isEmpty());
    QCOMPARE(parts.first().start, 0);
    QCOMPARE(parts.last().end, text.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            QCOMPARE(parts[i].start, parts[i - 1].end);
        if (parts[i].kind == PartKind::Blocks || parts[i].kind == PartKind::ListItems ||
            parts[i].kind == PartKind::Words)
            QCOMPARE(parts[i].markdown, text.mid(parts[i].start, parts[i].end - parts[i].start));
    }
}

QString lazyList(int items)
{
    // Every item numbered 1., as Markdown allows, each with an indented code block.
    QString text;
    for (int i = 0; i < items; ++i)
        text += QStringLiteral("1. Item %1 says what the code below does, in a few words.\n\n"
                               "       int value_%1 = compute(%1);\n\n")
                    .arg(i);
    return text;
}

} // namespace markdownblockstest

using namespace markdownblockstest;

class TestMarkdownBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A text of short blocks is cut only between top-level blocks, as the parser ends them:
    // every part begins where a block begins and holds whole blocks.
    void cutsOnlyBetweenTopLevelBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("block"); // how every block of the text begins
        QString paragraphs;
        for (int i = 0; i < 300; ++i)
            paragraphs += QStringLiteral("Para %1 line one\nline two of it.\n\n").arg(i);
        QTest::newRow("paragraphs with single line breaks") << paragraphs << "Para ";
        QString fences;
        for (int i = 0; i < 300; ++i)
            fences += QStringLiteral("```\ncode %1\n\n\n```\n").arg(i);
        QTest::newRow("fences with blank lines inside") << fences << "```\ncode";
        QString quoted;
        for (int i = 0; i < 300; ++i)
            quoted += QStringLiteral("> Quote %1\n> ```\n> code\n>\n> more\n> ```\n\n").arg(i);
        QTest::newRow("quotes holding fences") << quoted << "> Quote";
        QString crlf = paragraphs;
        crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        QTest::newRow("CRLF") << crlf << "Para ";
    }
    void cutsOnlyBetweenTopLevelBlocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, block);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text, 1000);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 5);
        for (const MarkdownBlocks::Part &part : parts) {
            QCOMPARE(part.kind, PartKind::Blocks);
            QVERIFY2(part.markdown.startsWith(block), qPrintable(part.markdown.left(40)));
            // The bound holds for the blocks' text; the lines that close the last one (a
            // fence, blank lines) go with it.
            QVERIFY(part.markdown.size() <= 1000 + 16);
        }
    }

    // A list whose items are all numbered "1." with code in each is one block to the parser:
    // it is cut between items (never inside one), and the numbers go on across the cuts.
    void longListIsCutBetweenItemsWithItsNumbers()
    {
        const QString text = lazyList(400);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 2);
        unsigned next = 1;
        for (const MarkdownBlocks::Part &part : parts) {
            QCOMPARE(part.kind, PartKind::ListItems);
            QVERIFY(part.ordered);
            QVERIFY(!part.tight);
            QCOMPARE(part.firstNumber, next);
            QVERIFY(part.markdown.startsWith(QStringLiteral("1. Item %1 ").arg(next - 1)));
            next += unsigned(part.markdown.count(QStringLiteral("1. Item")));
            QVERIFY(part.markdown.size() <= MarkdownBlocks::MaxPartLength);
        }
        QCOMPARE(next, 401u);
    }

    // A code block longer than a part is sliced between its lines; every line is in exactly
    // one slice, and the slices are marked as one block.
    void longCodeBlockIsSlicedBetweenLines()
    {
        QString code;
        for (int i = 0; i < 600; ++i)
            code += QStringLiteral("int value_%1 = compute(%1, \"papa\"); // row %1\n")
                        .arg(i, 4, 10, QLatin1Char('0'));
        const QString text = QStringLiteral("Before the code.\n\n```cpp\n") + code +
                             QStringLiteral("```\n\nAfter the code.\n");
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QString lines;
        int slices = 0;
        for (const MarkdownBlocks::Part &part : parts) {
            if (part.kind != PartKind::CodeLines)
                continue;
            ++slices;
            QVERIFY(part.markdown.startsWith(QStringLiteral("```\n")));
            QVERIFY(part.markdown.endsWith(QStringLiteral("\n```\n")));
            lines += part.markdown.mid(4, part.markdown.size() - 8);
            QCOMPARE(part.continues, slices > 1);
        }
        QVERIFY(slices >= 4);
        QCOMPARE(lines, code);
        QVERIFY(parts.first().markdown.contains(QStringLiteral("Before the code.")));
        QVERIFY(parts.last().markdown.contains(QStringLiteral("After the code.")));
    }

    // A long table is sliced between rows: each slice carries the header to parse, only the
    // first shows it, and all carry the whole table's column weights.
    void longTableIsSlicedBetweenRows()
    {
        QString table = QStringLiteral("| id | name | value | note |\n|---|---|---:|---|\n");
        for (int i = 0; i < 399; ++i)
            table += QStringLiteral("| %1 | name %1 | %2 | a note about row %1 |\n").arg(i).arg(i * 7);
        const QString text =
            QStringLiteral("A table:\n\n") + table + QStringLiteral("\nAfter the table.\n");
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        int rows = 0;
        int slices = 0;
        QList<int> weights;
        for (const MarkdownBlocks::Part &part : parts) {
            if (part.kind != PartKind::TableRows)
                continue;
            QCOMPARE(part.headless, slices > 0);
            if (slices == 0)
                weights = part.columnWeights;
            QCOMPARE(part.columnWeights, weights);
            ++slices;
            rows += int(part.markdown.count(QStringLiteral("a note about row")));
        }
        QVERIFY(slices >= 2);
        QCOMPARE(rows, 399);
        QCOMPARE(weights.size(), 4);
    }

    // A paragraph of one line longer than a part is cut between words, never inside one.
    void longParagraphIsCutBetweenWords()
    {
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QStringLiteral("november%1 ").arg(i);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 2);
        for (const MarkdownBlocks::Part &part : parts) {
            QCOMPARE(part.kind, PartKind::Words);
            QVERIFY2(part.markdown.startsWith(QStringLiteral("november")),
                     qPrintable(part.markdown.left(20)));
            QVERIFY(part.end == text.size() || part.markdown.endsWith(u' '));
        }
    }

    // A text that grows at its end is cut into parts that follow each other through it.
    void growingTextIsCutThroughout()
    {
        QString text;
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("Paragraph %1 with words.\n\n```\ncode %1\n```\n\n").arg(i);
        text += lazyList(200);
        MarkdownBlocks streamed(2000);
        for (qsizetype at = 0; at < text.size();) {
            at = std::min(text.size(), at + 997);
            streamed.update(text.left(at));
            checkCovers(text.left(at), streamed.parts());
        }
    }

    // A reply that is one endless paragraph (lines without a blank line between them) is cut
    // again only from its last stretches as it grows: the parts before them stay as they were,
    // each stretch after the first goes on where the one before ends, and when the reply has
    // ended the whole cut gives the same text again.
    void growingParagraphKeepsItsEarlierStretches()
    {
        QString text;
        for (int i = 0; i < 900; ++i)
            text += QStringLiteral("The lantern %1 by the door burned low, and *she* read on.\n").arg(i);
        MarkdownBlocks streamed(2000);
        QList<MarkdownBlocks::Part> before;
        for (qsizetype at = 0; at < text.size();) {
            at = std::min(text.size(), at + 1499);
            streamed.update(text.left(at));
            const QList<MarkdownBlocks::Part> &parts = streamed.parts();
            checkCovers(text.left(at), parts);
            for (qsizetype i = 1; i < parts.size(); ++i)
                QVERIFY2(parts[i].continues && parts[i - 1].continued,
                         qPrintable(QStringLiteral("part %1 of %2").arg(i).arg(parts.size())));
            for (qsizetype i = 0; i + 2 < before.size(); ++i)
                QCOMPARE(parts[i], before[i]);
            before = parts;
        }
        QVERIFY(before.size() > 20);
        MarkdownBlocks finished(2000);
        finished.update(text);
        checkCovers(text, finished.parts());
    }

    // A plain text is cut after line breaks, else between words, else anywhere.
    void plainTextIsCutAtLineEnds()
    {
        const QString text = QStringLiteral("a line of thought\n").repeated(2000);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cutPlain(text, 1000);
        QVERIFY(parts.size() > 10);
        QString joined;
        for (const MarkdownBlocks::Part &part : parts) {
            QVERIFY(!part.continues);
            QVERIFY(part.markdown.size() <= 1000);
            joined += part.markdown + (part.end < text.size() ? QStringLiteral("\n") : QString());
        }
        QCOMPARE(joined, text);
        const QString word = QString(30000, u'w');
        const QList<MarkdownBlocks::Part> wordParts = MarkdownBlocks::cutPlain(word, 1000);
        QCOMPARE(wordParts.size(), 30);
        QVERIFY(wordParts[1].continues);
    }
};

VANTI_REGISTER_TEST(TestMarkdownBlocks)

#include "tst_markdownblocks.moc"
