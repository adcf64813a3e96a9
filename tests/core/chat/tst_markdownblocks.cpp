// The parts a Markdown text is drawn from: cut where the parser ends a top-level block, each
// part built from its stretch of the whole text's one parse, long blocks sliced by their kind
// (and inwards), every part bounded whatever the text.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownStyle.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <md4c.h>

using namespace vanti;

namespace markdownblockstest {

using PartKind = MarkdownBlocks::Part::Kind;

// The parts follow each other through the whole text, none empty.
void checkCovers(const QString &text, const QList<MarkdownBlocks::Part> &parts)
{
    QVERIFY(!parts.isEmpty());
    QCOMPARE(parts.first().start, 0);
    QCOMPARE(parts.last().end, text.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            QCOMPARE(parts[i].start, parts[i - 1].end);
        QVERIFY2(parts[i].end > parts[i].start || text.isEmpty(), "an empty part");
        QCOMPARE(parts[i].markdown(), QStringView(text).sliced(parts[i].start, parts[i].end - parts[i].start));
    }
}

MarkdownStyle blocksStyle()
{
    return MarkdownStyle::resolve({}, ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4)), 14.0,
                                  QStringLiteral("Noto Sans"));
}

// What a part draws, as plain text.
QString drawnText(const MarkdownBlocks::Part &part)
{
    QTextDocument doc;
    MarkdownBlocks::build(doc, part, blocksStyle());
    return doc.toPlainText();
}

// The lines of the code blocks a document draws.
QStringList codeLinesOf(const QTextDocument &doc)
{
    QStringList lines;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextFrame *frame = QTextCursor(block).currentFrame();
        if (frame && frame->frameFormat().intProperty(MarkdownDocumentBuilder::FrameKind) ==
                         MarkdownDocumentBuilder::CodeBlockFrame)
            lines << block.text();
    }
    return lines;
}

QStringList codeLinesOf(const MarkdownBlocks::Part &part)
{
    QTextDocument doc;
    MarkdownBlocks::build(doc, part, blocksStyle());
    return codeLinesOf(doc);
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
            QVERIFY2(part.markdown().startsWith(block), qPrintable(part.markdown().left(40).toString()));
            QVERIFY(part.markdown().size() <= 1000);
        }
    }

    // A list whose items are all numbered "1." with code in each is one block to the parser:
    // it is cut between items (never inside one), the numbers go on across the cuts and every
    // slice is as loose as the whole list.
    void longListIsCutBetweenItemsWithItsNumbers()
    {
        const QString text = lazyList(400);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 2);
        unsigned next = 1;
        for (const MarkdownBlocks::Part &part : parts) {
            QCOMPARE(part.kind, PartKind::ListItems);
            QVERIFY2(part.markdown().startsWith(QStringLiteral("1. Item %1 ").arg(next - 1)),
                     qPrintable(part.markdown().left(60).toString()));
            const MarkdownEvent list = part.recording->unpacked().front();
            QCOMPARE(list.type, quint8(MD_BLOCK_OL));
            QCOMPARE(list.value, next);
            QCOMPARE(list.small & 0xFF, 0); // loose
            QCOMPARE(list.has(MarkdownEvent::Resumed), next > 1);
            QVERIFY(drawnText(part).startsWith(QStringLiteral("%1. Item %2 ").arg(next).arg(next - 1)));
            next += unsigned(part.markdown().count(QStringLiteral("1. Item")));
            QVERIFY(part.markdown().size() <= MarkdownBlocks::MaxPartLength);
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
        QStringList lines;
        int slices = 0;
        for (const MarkdownBlocks::Part &part : parts) {
            if (part.kind != PartKind::CodeLines)
                continue;
            ++slices;
            lines += codeLinesOf(part);
            QCOMPARE(part.continues, slices > 1);
            QVERIFY(!part.inLine);
        }
        QVERIFY(slices >= 4);
        QCOMPARE(lines.join(u'\n') + u'\n', code);
        QVERIFY(parts.first().markdown().contains(QStringLiteral("Before the code.")));
        QVERIFY(parts.last().markdown().contains(QStringLiteral("After the code.")));
    }

    // A code block cut on its blank lines: no part is empty, and every line (blank ones too)
    // is drawn once, as the whole block draws it.
    void codeBlockIsCutOnBlankLinesToo_data()
    {
        QTest::addColumn<QString>("code");
        QString blanks;
        for (int i = 0; i < 400; ++i)
            blanks += QStringLiteral("line %1 of the code\n").arg(i) + QString(i % 3, u'\n');
        QTest::newRow("blank lines between lines") << blanks;
        QTest::newRow("runs of blank lines") << QString(QStringLiteral("x\n") + QString(5000, u'\n') + QStringLiteral("y\n")).repeated(3);
    }
    void codeBlockIsCutOnBlankLinesToo()
    {
        QFETCH(QString, code);
        const QString text = QStringLiteral("```\n") + code + QStringLiteral("```\n");
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text, 1000);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 2);
        QStringList drawn;
        for (const MarkdownBlocks::Part &part : parts) {
            QCOMPARE(part.kind, PartKind::CodeLines);
            const QStringList lines = codeLinesOf(part);
            QVERIFY(!lines.isEmpty());
            drawn += lines;
        }
        QTextDocument whole;
        MarkdownDocumentBuilder::build(whole, text, blocksStyle());
        QCOMPARE(drawn, codeLinesOf(whole));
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
            if (slices == 0)
                weights = part.recording->columnWeights;
            QCOMPARE(part.recording->columnWeights, weights);
            QTextDocument doc;
            MarkdownBlocks::build(doc, part, blocksStyle());
            QTextTable *table = nullptr;
            for (QTextFrame *frame : doc.rootFrame()->childFrames())
                if (auto *t = qobject_cast<QTextTable *>(frame))
                    table = t;
            QVERIFY(table);
            QCOMPARE(table->format().headerRowCount(), slices == 0 ? 1 : 0);
            rows += table->rows() - (slices == 0 ? 1 : 0);
            QCOMPARE(int(part.markdown().count(QStringLiteral("a note about row"))),
                     table->rows() - (slices == 0 ? 1 : 0));
            ++slices;
        }
        QVERIFY(slices >= 2);
        QCOMPARE(rows, 399);
        QCOMPARE(weights.size(), 4);
    }

    // A paragraph of one line longer than a part is cut before a blank, never inside a
    // word: each part after the first goes on on the line, the blank first.
    void longParagraphIsCutBetweenWords()
    {
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QStringLiteral("november%1 ").arg(i);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 2);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const MarkdownBlocks::Part &part = parts[i];
            QCOMPARE(part.kind, PartKind::Words);
            QCOMPARE(part.inLine, i > 0);
            if (i > 0)
                QVERIFY2(part.markdown().startsWith(QStringLiteral(" november")),
                         qPrintable(part.markdown().left(20).toString()));
            QVERIFY(part.end == text.size() || part.markdown().endsWith(u'0') ||
                    part.markdown().back().isDigit());
            QVERIFY(part.markdown().size() <= MarkdownBlocks::MaxPartLength);
        }
    }

    // One word longer than a part is cut inside only far enough into it (no line of any width
    // holds its head and something else), and only between characters drawn apart.
    void longWordIsCutFarIntoIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("one word") << QString(30000, u'w');
        QTest::newRow("status bar tags") << QStringLiteral("<statusBar><mood>calm").repeated(10000);
        QTest::newRow("a word after words") << QStringLiteral("some words first ").repeated(300) + QString(40000, u'x');
        QTest::newRow("ligatures") << QStringLiteral("ffi").repeated(12000);
        // Runs of one character, each in a look of its own or apart in the source.
        QTest::newRow("one letter in a look of its own") << QStringLiteral("a*b*").repeated(8000);
        QTest::newRow("escaped marks") << QStringLiteral("\\*").repeated(15000);
        QTest::newRow("entities between letters") << QStringLiteral("a&amp;").repeated(8000);
        // A word too short to cut inside runs over the bound, into a code span of many lines:
        // the part ends at the span's first line break after it.
        QString span = QStringLiteral("some words first ").repeated(460) + u'`' + QString(1400, u'x');
        for (int i = 0; i < 3000; ++i)
            span += QStringLiteral("\nLine %1 {\"k\":%1}").arg(i);
        QTest::newRow("a word into a code span of lines") << span + QStringLiteral("` after");
    }
    void longWordIsCutFarIntoIt()
    {
        QFETCH(QString, text);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 2);
        qsizetype wordStart = 0;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const qsizetype at = parts[i].start;
            QVERIFY(parts[i].inLine);
            for (qsizetype p = parts[i - 1].start; p < at; ++p)
                if (text[p] == u' ' || text[p] == u'\n')
                    wordStart = p + 1;
            if (text[at] == u' ' || text[at] == u'\n')
                continue; // before a blank (or a line break drawn as one)
            QVERIFY2(at - wordStart >= MarkdownBlocks::MinWordPrefix, qPrintable(QString::number(at)));
            QVERIFY(MarkdownBlocks::isWordCut(text, at));
            QVERIFY(text[at - 1] != u'f');
            QVERIFY(parts[i].markdown().size() <= MarkdownBlocks::MaxPartLength + MarkdownBlocks::MinWordPrefix);
        }
    }

    // Every part has a bound whatever the text: link reference definitions (before or after
    // their uses), one long quote, one long list item. The links resolve in every part as the
    // whole text resolves them.
    void everyPartIsBounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("links");
        QString prose;
        for (int i = 0; i < 2000; ++i)
            prose += QStringLiteral("Prose of paragraph %1, with [a link][ref] in it and words after.\n\n").arg(i);
        QTest::newRow("definitions at the end") << prose + QStringLiteral("[ref]: https://example.com/ref\n") << 2000;
        QTest::newRow("definitions first") << QStringLiteral("[ref]: https://example.com/ref\n\n") + prose << 2000;
        QString quote;
        for (int i = 0; i < 3000; ++i)
            quote += QStringLiteral("> Quoted line %1 with [a link][ref].\n>\n").arg(i);
        QTest::newRow("one long quote") << quote + QStringLiteral("\n[ref]: https://example.com/ref\n") << 3000;
        QString item = QStringLiteral("1. The item begins.\n\n");
        for (int i = 0; i < 3000; ++i)
            item += QStringLiteral("   Paragraph %1 of the item, [a link][ref].\n\n").arg(i);
        QTest::newRow("one long list item") << item + QStringLiteral("[ref]: https://example.com/ref\n") << 3000;
        QString nested;
        for (int i = 0; i < 3000; ++i)
            nested += QStringLiteral("> - item %1 in a quote, [a link][ref]\n>\n>   more of item %1\n").arg(i);
        QTest::newRow("a list in a quote") << nested + QStringLiteral("\n[ref]: https://example.com/ref\n") << 3000;
        // A run that nothing can cut (NUL characters, which the parser hands over one by one)
        // longer than a part: the part that holds it ends at the first place after it.
        QString lines;
        for (int i = 0; i < 3000; ++i)
            lines += QStringLiteral("Line %1 [a link][ref]\n").arg(i) +
                     (i == 1000 ? QStringLiteral("Line ") + QString(9000, QChar(0)) + u'\n' : QString());
        QTest::newRow("a run of NUL characters") << lines + QStringLiteral("\n[ref]: https://example.com/ref\n") << 3000;
    }
    void everyPartIsBounded()
    {
        QFETCH(QString, text);
        QFETCH(int, links);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 10);
        int found = 0;
        for (const MarkdownBlocks::Part &part : parts) {
            // (The run that nothing can cut is the one part past the bound.)
            QVERIFY2(part.markdown().size() <= MarkdownBlocks::MaxPartLength + 200 ||
                         part.markdown().count(QChar(0)) >= 9000,
                     qPrintable(QString::number(part.markdown().size())));
            QTextDocument doc;
            MarkdownBlocks::build(doc, part, blocksStyle());
            for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().anchorHref() == QLatin1String("https://example.com/ref"))
                        ++found;
        }
        QCOMPARE(found, links);
    }

    // Deep inside thousands of blocks, every part opens them all again: the parts there are
    // longer, so that what all of them open again stays within the length of the text (and
    // cutting it costs about its length, not its length times its depth), and every word of it
    // is still drawn by exactly one part.
    void deepTextOpensItsBlocksAgainInFewParts_data()
    {
        QTest::addColumn<QString>("text");
        const QString lines = QStringLiteral("a line of words that goes on with the paragraph\n").repeated(4000);
        QTest::newRow("list items 3,000 deep") << QStringLiteral("- ").repeated(3000) + QStringLiteral("deep\n") + lines;
        QTest::newRow("quotes 3,000 deep") << QString(3000, u'>') + QStringLiteral(" deep\n") + lines;
        QTest::newRow("items in quotes 1,500 deep")
            << QStringLiteral("> - ").repeated(1500) + QStringLiteral("deep\n") + lines;
    }
    void deepTextOpensItsBlocksAgainInFewParts()
    {
        QFETCH(QString, text);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cut(text, 256);
        checkCovers(text, parts);
        QVERIFY(parts.size() > 1);
        qsizetype reopened = 0;
        qsizetype words = 0;
        for (const MarkdownBlocks::Part &part : parts) {
            QVERIFY(part.recording);
            part.recording->forEachEvent([&](const MarkdownEvent &e) {
                if (e.has(MarkdownEvent::Resumed))
                    ++reopened;
            });
            QTextDocument doc;
            MarkdownBlocks::build(doc, part, blocksStyle());
            words += doc.toPlainText().count(QStringLiteral("words"));
        }
        QVERIFY2(reopened <= text.size(), qPrintable(QString::number(reopened)));
        QCOMPARE(words, 4000);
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

    // A reply that is one long quote, list item, list or paragraph is parsed again at each
    // step only from its last stretches (what a step costs follows what arrived, not the
    // length of the reply), its parts follow each other through it, and what they draw is
    // what the whole text draws.
    void growingLongBlockIsParsedFromItsLastStretches_data()
    {
        QTest::addColumn<QString>("text");
        QString quote;
        for (int i = 0; i < 2000; ++i)
            quote += QStringLiteral("> Quoted paragraph %1, *some* words.\n>\n").arg(i);
        QTest::newRow("a quote of paragraphs") << quote;
        QString lines;
        for (int i = 0; i < 3000; ++i)
            lines += QStringLiteral("> quoted line %1 of one paragraph\n").arg(i);
        QTest::newRow("a quote of one paragraph") << lines;
        QString item = QStringLiteral("1. The item begins.\n\n");
        for (int i = 0; i < 2000; ++i)
            item += QStringLiteral("   Paragraph %1 of the item,\n   on two lines.\n\n").arg(i);
        QTest::newRow("one list item") << item;
        QTest::newRow("a list of items") << lazyList(800);
        QTest::newRow("one paragraph") << QStringLiteral("word after word and on ").repeated(4000);
        QString nested;
        for (int i = 0; i < 1500; ++i)
            nested += QStringLiteral("> > Nested quote paragraph %1.\n> >\n").arg(i);
        QTest::newRow("quotes in a quote") << nested;
    }
    void growingLongBlockIsParsedFromItsLastStretches()
    {
        QFETCH(QString, text);
        constexpr qsizetype kStep = 4000;
        MarkdownBlocks streamed(MarkdownBlocks::StreamPartLength);
        QList<MarkdownBlocks::Part> before;
        qsizetype mostParsed = 0;
        for (qsizetype at = 0; at < text.size();) {
            at = std::min(text.size(), at + kStep);
            const QString shown = text.left(at);
            streamed.update(shown);
            const QList<MarkdownBlocks::Part> &parts = streamed.parts();
            checkCovers(shown, parts);
            // The parts before the stretch parsed again stay as they were.
            qsizetype same = 0;
            while (same < parts.size() && same + 1 < before.size() && parts[same] == before[same])
                ++same;
            const qsizetype parsedFrom = same < parts.size() ? parts[same].start : shown.size();
            if (!before.isEmpty())
                mostParsed = std::max(mostParsed, shown.size() - parsedFrom);
            before = parts;
        }
        QVERIFY2(mostParsed <= kStep + 4 * MarkdownBlocks::StreamPartLength,
                 qPrintable(QStringLiteral("a step parsed %1 characters again").arg(mostParsed)));
        // What the parts draw is what the whole text draws.
        QString drawn;
        for (const MarkdownBlocks::Part &part : before)
            drawn += drawnText(part);
        QTextDocument whole;
        MarkdownDocumentBuilder::build(whole, text, blocksStyle());
        const auto ink = [](QString s) {
            s.remove(QRegularExpression(QStringLiteral("\\s")));
            return s;
        };
        QCOMPARE(ink(drawn), ink(whole.toPlainText()));
    }

    // A recording packed for keeping holds a few bytes per event and replays as it was: every
    // kind of event, flags, positions that go back, texts made up by the parser, attributes.
    void packedRecordingReplaysAsItWas()
    {
        const QString text = QStringLiteral(
            "# Title &amp; more\n\n**bold** *it* `code` [a](https://x.example \"t\") ![i](rel://a.png)\n"
            "line two 中文 😀\n\n- [x] done\n- [ ] todo\n  1. inner\n\n> quote\n> ```\n> code\n> ```\n\n"
            "```py\n  x = 1\n\n\n```\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\n---\n\n12. twelve\n13) other\n");
        MarkdownRecording recording = MarkdownRecording::parse(text);
        QVERIFY(recording.events.size() > 80);
        // Flags and a position that goes back, as the parts' replays have them.
        recording.events[1].op = quint8(recording.events[1].op | MarkdownEvent::Resumed);
        recording.events.back().op = quint8(recording.events.back().op | MarkdownEvent::GoesOn);
        const std::vector<MarkdownEvent> events = recording.events;
        MarkdownRecording packed = recording;
        packed.pack();
        QVERIFY(packed.events.empty());
        QVERIFY2(packed.packed.size() <= qsizetype(events.size()) * 3,
                 qPrintable(QStringLiteral("%1 bytes for %2 events").arg(packed.packed.size()).arg(events.size())));
        QVERIFY(packed.unpacked() == events);
        QTextDocument a;
        QTextDocument b;
        MarkdownDocumentBuilder::replay(a, recording, text, blocksStyle());
        MarkdownDocumentBuilder::replay(b, packed, text, blocksStyle());
        QCOMPARE(b.toHtml(), a.toHtml());
    }

    // A plain text is cut after line breaks, else before a blank, else inside a word far
    // enough into it.
    void plainTextIsCutAtLineEnds()
    {
        const QString text = QStringLiteral("a line of thought\n").repeated(2000);
        const QList<MarkdownBlocks::Part> parts = MarkdownBlocks::cutPlain(text, 1000);
        QVERIFY(parts.size() > 10);
        QString joined;
        for (const MarkdownBlocks::Part &part : parts) {
            QVERIFY(!part.inLine);
            QVERIFY(part.markdown().size() <= 1000);
            QVERIFY(part.markdown().endsWith(u'\n'));
            joined += part.markdown();
        }
        QCOMPARE(joined, text);
        const QString word = QString(30000, u'w');
        const QList<MarkdownBlocks::Part> wordParts = MarkdownBlocks::cutPlain(word, 1000);
        QVERIFY(wordParts.size() > 20);
        QVERIFY(wordParts[1].inLine);
        QVERIFY(wordParts[1].start >= MarkdownBlocks::MinWordPrefix);
    }
};

VANTI_REGISTER_TEST(TestMarkdownBlocks)

#include "tst_markdownblocks.moc"
