/*
 * Builds Markdown into a QTextDocument and checks what Qt then holds: text, character formats,
 * tables, lists, frames and laid-out lines. Most tests follow one path: a fixed style and a text
 * go into MarkdownDocumentBuilder::build, and the document is read back through Qt's own classes,
 * with small helpers that find a format by the text it covers. What the document cannot tell
 * directly, such as the decorated frames and image sources, comes from the build's result. Tests
 * of line breaks and hanging numbers must set a width and force a layout before they read lines.
 * The last test resolves styles without a document.
 */
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

using namespace vanti;

namespace markdowndoctest {

// The size is passed here; styleResolution() leaves it out to test the fallback. No font is named,
// so code gets the default monospace family.
MarkdownStyle plainStyle()
{
    ColorScheme scheme = ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4));
    return MarkdownStyle::resolve({}, scheme, 14.0, QStringLiteral("Noto Sans"));
}

// The formats of the characters of a document, with the text they cover.
QList<std::pair<QString, QTextCharFormat>> fragments(const QTextDocument &doc)
{
    QList<std::pair<QString, QTextCharFormat>> all;
    // Walking by blocks also passes through those inside tables and nested frames, in document
    // order, so cell text is found like any other.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            all.append({it.fragment().text(), it.fragment().charFormat()});
    return all;
}

// Gives the format of the first fragment that contains the text, so a test needs words that occur
// nowhere earlier. Text split over two fragments is not found and yields a default format, which
// is not bold, struck out or a link.
QTextCharFormat formatOf(const QTextDocument &doc, const QString &text)
{
    for (const auto &[t, f] : fragments(doc))
        if (t.contains(text))
            return f;
    return {};
}

} // namespace markdowndoctest

// Lets the struct be a column of test data. The macro has to stand outside any namespace, hence
// the full name.
Q_DECLARE_METATYPE(vanti::MarkdownTextStyle)

using namespace markdowndoctest;

class TestMarkdownDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Covers HTML inside a paragraph and as a block of its own. Tags can show up in the plain text
    // only if they went in as characters and were not read as markup.
    void rawHtmlStaysText()
    {
        QTextDocument doc;
        MarkdownDocumentBuilder::build(
            doc, QStringLiteral("<b>bold?</b> <img src=x onerror=alert(1)>\n\n<div>block</div>"),
            plainStyle());
        const QString text = doc.toPlainText();
        QVERIFY2(text.contains(QStringLiteral("<b>bold?</b>")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<img src=x onerror=alert(1)>")));
        QVERIFY(text.contains(QStringLiteral("<div>block</div>")));
        // Beyond showing the tags, the text between them must not take on their effect.
        QVERIFY(!formatOf(doc, QStringLiteral("bold?")).font().bold());
    }

    void gfmTable()
    {
        QTextDocument doc;
        MarkdownDocumentBuilder::build(
            doc, QStringLiteral("Intro\n\n| Name | Qty |\n|:--|--:|\n| apple | 3 |\n| pear | 10 |\n\nAfter"),
            plainStyle());
        QTextTable *table = nullptr;
        // A QTextTable is a frame too, so it turns up among the root's child frames. The cast
        // gives null for other kinds, and the loop stops at the first table.
        for (QTextFrame *f : doc.rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable *>(f)))
                break;
        QVERIFY(table);
        // The header and two body rows; the delimiter row sets alignment and makes no row.
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 2);
        // Row 0 is the header, so pear, the second body row, is at 2.
        QCOMPARE(table->cellAt(2, 0).firstCursorPosition().block().text(), QStringLiteral("pear"));
        // "--:" in the delimiter row aligns the Qty column right. The mask drops vertical flags
        // that would spoil the comparison.
        QCOMPARE(table->cellAt(1, 1).firstCursorPosition().blockFormat().alignment() &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);
        QVERIFY(formatOf(doc, QStringLiteral("Name")).font().bold());
        QVERIFY(!formatOf(doc, QStringLiteral("apple")).font().bold());
        QCOMPARE(table->format().border(), 0.8);
        // The blank line ends the table, so the last paragraph stands after it and not in a cell.
        QVERIFY(doc.toPlainText().endsWith(QStringLiteral("After")));
    }

    void inlineSpans()
    {
        QTextDocument doc;
        const MarkdownStyle style = plainStyle();
        MarkdownDocumentBuilder::build(
            doc,
            QStringLiteral("~~gone~~ *soft* **loud** `code` [site](https://a.example/x?q=1&amp;r=2) "
                           "www.b.example mail@c.example &copy; &#x4e2d; &bogus;"),
            style);
        QVERIFY(formatOf(doc, QStringLiteral("gone")).fontStrikeOut());
        // Emphasis changes two things, the colour and the slant, and each is checked.
        QCOMPARE(formatOf(doc, QStringLiteral("soft")).foreground().color(), style.emphasis);
        QVERIFY(formatOf(doc, QStringLiteral("soft")).fontItalic());
        QCOMPARE(formatOf(doc, QStringLiteral("loud")).fontWeight(), int(QFont::Bold));
        QCOMPARE(formatOf(doc, QStringLiteral("code")).fontFamilies().toStringList(),
                 QStringList{QStringLiteral("monospace")});
        // Entities are decoded inside a link's target as well: "&amp;" arrives as a plain "&".
        QCOMPARE(formatOf(doc, QStringLiteral("site")).anchorHref(),
                 QStringLiteral("https://a.example/x?q=1&r=2"));
        // A bare www address is linked without a scheme in the text, so one is put before the
        // target; the mail address below gets mailto: in the same way.
        QCOMPARE(formatOf(doc, QStringLiteral("www.b")).anchorHref(),
                 QStringLiteral("http://www.b.example"));
        QCOMPARE(formatOf(doc, QStringLiteral("mail@")).anchorHref(),
                 QStringLiteral("mailto:mail@c.example"));
        // A named and a numeric entity become their characters, while a name that does not exist
        // stays as typed.
        QVERIFY(doc.toPlainText().contains(QStringLiteral("© 中 &bogus;")));
    }

    void listsAndTasks()
    {
        QTextDocument doc;
        MarkdownDocumentBuilder::build(
            doc, QStringLiteral("- [x] done\n- [ ] todo\n  - inner\n\n3. three\n4. four\n\n1) one"),
            plainStyle());
        // Collected in document order so that the checks can go by index: two tasks, the inner
        // item, two numbered items, then the item with the bracket.
        QList<QTextBlock> blocks;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            blocks.append(b);
        QCOMPARE(blocks[0].text(), QStringLiteral("done"));
        // The box becomes the block's marker, which is why "[x]" is missing from the text above.
        QCOMPARE(blocks[0].blockFormat().marker(), QTextBlockFormat::MarkerType::Checked);
        QCOMPARE(blocks[1].blockFormat().marker(), QTextBlockFormat::MarkerType::Unchecked);
        QVERIFY(blocks[0].textList());
        // The inner item has a list of its own, one level deeper than the tasks.
        QCOMPARE(blocks[2].textList()->format().indent(), 2);
        // An ordered list writes its own numbers (so that a list drawn in parts numbers on
        // exactly as it does whole), hanging where a marker stands: the text after the number
        // begins where the item's block does, and the number ends a space before it.
        QCOMPARE(blocks[3].text(), QStringLiteral("3. three"));
        // Numbering goes on from the 3 the list starts with.
        QCOMPARE(blocks[4].text(), QStringLiteral("4. four"));
        QCOMPARE(blocks[5].text(), QStringLiteral("1) one"));
        // With a list style set, Qt would draw a marker of its own beside the number already in
        // the text.
        QCOMPARE(blocks[5].textList()->format().style(), QTextListFormat::ListStyleUndefined);
        QCOMPARE(blocks[5].textList()->format().numberSuffix(), QStringLiteral(")"));
        doc.setTextWidth(400);
        // Called for its effect: layout is done on demand, and until then the block has no lines
        // to measure.
        doc.documentLayout()->blockBoundingRect(blocks[5]); // laid out
        QVERIFY(blocks[5].layout()->lineCount() > 0);
        const QTextLine line = blocks[5].layout()->lineAt(0);
        // Measured in the font of the number's own fragment, so the width is that of the number as
        // drawn.
        const QFontMetricsF number(blocks[5].begin().fragment().charFormat().font());
        // The first line is pulled left by the width of "1) ", so indent and width cancel out: a
        // width of 18 goes with an indent of -18.
        QVERIFY(qAbs(blocks[5].blockFormat().textIndent() +
                     number.horizontalAdvance(QStringLiteral("1) "))) < 0.01);
        // Cursor position 3 is right after "1) ", where the item's words begin; that must be one
        // list indent in.
        QVERIFY2(qAbs(line.cursorToX(3) - doc.indentWidth()) < 0.5,
                 qPrintable(QString::number(line.cursorToX(3))));
    }

    void codeBlocksQuotesAndImages()
    {
        QTextDocument doc;
        const auto result = MarkdownDocumentBuilder::build(
            doc,
            QStringLiteral("> quoted\n\n```cpp\nint a;\n\nint b;\n```\n\n![cat](rel://image_cache/c.png) "
                           "![](https://img.example/d.png)"),
            plainStyle());
        // One frame each for the quote and the code block, in the order of the text; the images
        // add none. The frames belong to the document, so they can be used while doc lives.
        QCOMPARE(result.decoratedFrames.size(), 2);
        QCOMPARE(result.decoratedFrames[0]->frameFormat().intProperty(MarkdownDocumentBuilder::FrameKind),
                 int(MarkdownDocumentBuilder::QuoteFrame));
        QTextFrame *code = result.decoratedFrames[1];
        QCOMPARE(code->frameFormat().intProperty(MarkdownDocumentBuilder::FrameKind),
                 int(MarkdownDocumentBuilder::CodeBlockFrame));
        // Selects from the frame's first to its last position, so the text is the code block's
        // alone: its blank line is kept, and no empty line follows the last one.
        QTextCursor c = code->firstCursorPosition();
        c.setPosition(code->lastPosition(), QTextCursor::KeepAnchor);
        QCOMPARE(c.selection().toPlainText(), QStringLiteral("int a;\n\nint b;"));
        // Sources come in the order of the text, also for an image without alternative text.
        QCOMPARE(result.imageSources,
                 QStringList({QStringLiteral("rel://image_cache/c.png"),
                              QStringLiteral("https://img.example/d.png")}));
        // An image is a single object replacement character in the text; its object type is what
        // hands the drawing to the builder's own kind of object.
        QCOMPARE(formatOf(doc, QString(QChar::ObjectReplacementCharacter)).objectType(),
                 MarkdownDocumentBuilder::ImageObjectType);
    }

    // Text nested thousands deep builds a bounded number of frames and list levels, with every
    // piece of its text kept; quotes and code blocks one after another each get their frame.
    void nestingAndFramesAreBounded_data()
    {
        QTest::addColumn<QString>("markdown");
        // Counts frames of any kind, so the rows with code blocks expect 1 here as well.
        QTest::addColumn<int>("quoteDepth"); // the frames around the last "x"
        QTest::addColumn<int>("listIndent"); // of the list around the last "x"
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("xs");         // the times "x" is shown
        constexpr int depth = MarkdownDocumentBuilder::MaxNesting;
        QTest::newRow("quotes at the limit")
            << QString(QString(depth, u'>') + u'x') << depth << 0 << depth << 1;
        // The level past the limit adds no frame, and its text goes into the deepest one there is.
        QTest::newRow("quotes one deeper")
            << QString(QString(depth + 1, u'>') + u'x') << depth << 0 << depth << 1;
        QTest::newRow("quotes 8000 deep") << QString(QString(8000, u'>') + u'x') << depth << 0 << depth << 1;
        // Leaving quotes past the limit leaves the frames they stayed in too.
        QTest::newRow("text after quotes 8000 deep")
            << QString(QStringLiteral("x\n\n") + QString(8000, u'>') + QStringLiteral("x\n\nx"))
            << 0 << 0 << depth << 3;
        QTest::newRow("lists at the limit")
            << QString(QStringLiteral("- ").repeated(depth) + u'x') << 0 << depth << 0 << 1;
        QTest::newRow("lists 8000 deep")
            << QString(QStringLiteral("- ").repeated(8000) + u'x') << 0 << depth << 0 << 1;
        // Quotes and lists are limited separately: alternating them reaches the full depth of
        // both.
        QTest::newRow("lists in quotes 4000 deep")
            << QString(QStringLiteral("> - ").repeated(4000) + u'x') << depth << depth << depth << 1;
        // Every quote and code block one after another has its frame, however many.
        QTest::newRow("400 quotes one after another")
            << QStringLiteral("> x\n\n").repeated(400) << 1 << 0 << 400 << 400;
        QTest::newRow("300 code blocks one after another")
            << QStringLiteral("```\nx\n```\n\n").repeated(300) << 1 << 0 << 300 << 300;
        // Each closing fence is followed directly by the next opening one; the blocks must not run
        // together into one frame.
        QTest::newRow("300 code blocks without blank lines")
            << QStringLiteral("```\nx\n```\n").repeated(300) << 1 << 0 << 300 << 300;
    }
    void nestingAndFramesAreBounded()
    {
        QFETCH(QString, markdown);
        QFETCH(int, quoteDepth);
        QFETCH(int, listIndent);
        QFETCH(int, frames);
        QFETCH(int, xs);
        QTextDocument doc;
        const auto result = MarkdownDocumentBuilder::build(doc, markdown, plainStyle());
        QCOMPARE(result.decoratedFrames.size(), frames);
        const QString text = doc.toPlainText();
        // No marker contains an x, so the count shows whether text was lost or doubled where
        // nesting was cut short.
        QCOMPARE(text.count(u'x'), xs);
        // A block for each piece of text, the frames' own and the list levels': linear in the text.
        QVERIFY2(doc.blockCount() <= 2 * xs + 2 * frames + MarkdownDocumentBuilder::MaxNesting + 1,
                 qPrintable(QString::number(doc.blockCount())));
        QTextCursor last(&doc);
        // An index into the plain text serves as a document position, because toPlainText() puts
        // one character for each block or frame boundary.
        last.setPosition(int(text.lastIndexOf(u'x')));
        int depth = 0;
        // Climbs from the innermost frame around the last x; the root frame surrounds everything
        // and is not counted.
        for (QTextFrame *f = last.currentFrame(); f && f != doc.rootFrame(); f = f->parentFrame())
            ++depth;
        QCOMPARE(depth, quoteDepth);
        QTextList *list = last.currentList();
        // Outside a list there is no list object, which counts as indent 0.
        QCOMPARE(list ? list->format().indent() : 0, listIndent);
    }

    // The document is told about the build once, not once per piece of text: a long paragraph
    // arrives in thousands of text runs, and a layout told about each one (or a cursor placed
    // after each one) lays the whole block out again every time.
    void buildIsOneChange_data()
    {
        QTest::addColumn<QString>("markdown");
        // Left empty where the shown text is not compared.
        QTest::addColumn<QString>("shown");
        // Each entity is a run of its own.
        QTest::newRow("one paragraph of many runs")
            << QStringLiteral("&amp;x").repeated(3000) << QStringLiteral("&x").repeated(3000);
        // Each round brings all the kinds of structure that open and close frames, lists or
        // tables, since each could end the edit early and send a change of its own.
        QString mixed;
        for (int i = 0; i < 200; ++i)
            mixed += QStringLiteral("> quote *%1*\n\n- item `%1`\n\n| a | b |\n|---|---|\n| %1 | x |\n\n"
                                    "```\ncode\n```\n\n")
                         .arg(i);
        QTest::newRow("quotes, lists, tables and code") << mixed << QString();
    }

    void buildIsOneChange()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QTextDocument doc;
        QTextDocument oneWord;
        doc.documentLayout(); // a layout listens, as in a shown message
        // Both documents need a layout, or the two counts would not be taken under the same
        // conditions.
        oneWord.documentLayout();
        for (int round = 0; round < 2; ++round) { // the renderer builds into the same document again
            // As many changes as a build of one word: the set-up's and the build's one.
            QSignalSpy oneWordChanges(&oneWord, &QTextDocument::contentsChange);
            // The measure to compare with: counting the changes of a tiny build avoids fixing a
            // number that depends on how Qt reports the set-up.
            MarkdownDocumentBuilder::build(oneWord, QStringLiteral("x"), plainStyle());
            QSignalSpy changes(&doc, &QTextDocument::contentsChange);
            MarkdownDocumentBuilder::build(doc, markdown, plainStyle());
            // Equal counts for one word and for thousands of runs mean that the number of changes
            // does not grow with the text.
            QCOMPARE(changes.size(), oneWordChanges.size());
            if (!shown.isEmpty())
                QCOMPARE(doc.toPlainText(), shown);
            // The edit is closed: a later change reaches the layout at once.
            changes.clear();
            // An edit block left open would hold this change back and the count would be 0. The
            // typed word is still there when the second round builds, so comparing the shown text
            // then also proves that a build replaces the old content.
            QTextCursor(&doc).insertText(QStringLiteral("typed"));
            QCOMPARE(changes.size(), 1);
        }
    }

    // A null string must build without trouble and leave the one empty block a document has at
    // least.
    void emptyText()
    {
        QTextDocument doc;
        MarkdownDocumentBuilder::build(doc, QString(), plainStyle());
        QCOMPARE(doc.toPlainText(), QString());
    }

    // A run longer than a line breaks inside (anywhere); the words around it still break
    // between words only, however long the run.
    void onlyTheLongRunBreaksAnywhere_data()
    {
        QTest::addColumn<int>("runLength");
        QTest::newRow("a link of 2,523 characters") << 2523;
        QTest::newRow("a link of 6,000 characters") << 6000;
    }
    void onlyTheLongRunBreaksAnywhere()
    {
        QFETCH(int, runLength);
        // Only words and spaces, so a break with a letter on both sides is certain to be inside a
        // word.
        const QString words = QStringLiteral("the lantern by the door burned low and she read on ");
        const QString before = words.repeated(700 / words.size() + 1).left(700);
        const QString after = words.repeated(700 / words.size() + 1).left(700);
        const QString prefix = QStringLiteral("https://example.com/");
        // The prefix counts towards the length: 2523 is 20 characters of prefix and 2503 x's, with
        // no place to break among the x's.
        const QString link = prefix + QString(runLength - prefix.size(), u'x');
        // Angle brackets make the address a link and do not appear in the text, so the search for
        // it below finds it whole.
        const QString markdown = before + QStringLiteral(" <") + link + QStringLiteral("> ") + after;
        QTextDocument doc;
        MarkdownDocumentBuilder::build(doc, markdown, plainStyle());
        // A narrow column, so that words and link alike run over many lines. The size() call after
        // it forces the layout.
        doc.setTextWidth(300);
        (void)doc.size();
        const QString text = doc.toPlainText();
        const qsizetype linkStart = text.indexOf(link);
        QVERIFY(linkStart > 0);
        const qsizetype linkEnd = linkStart + link.size();
        int lines = 0;
        int midWord = 0;
        int inLink = 0;
        const auto isWordChar = [](QChar c) { return c.isLetterOrNumber(); };
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            QTextLayout *layout = block.layout();
            // The last line of a block is left out: it ends where the block does, not at a break
            // the layout chose.
            for (int i = 0; i + 1 < layout->lineCount(); ++i) {
                // Line starts count from the block, so the block's position is added. The sum is
                // the index of the first character on the next line.
                const qsizetype end = block.position() + layout->lineAt(i).textStart() +
                                      layout->lineAt(i).textLength();
                ++lines;
                // Both neighbours of the break are read next, so both indices must lie in the
                // text.
                if (end <= 0 || end >= text.size())
                    continue;
                // A break between words has a space on one side: after "the " the character before
                // the break is no letter, and the line is skipped.
                if (!isWordChar(text[end - 1]) || !isWordChar(text[end]))
                    continue;
                // Both comparisons are strict: a break exactly at either edge of the link does not
                // cut it.
                if (end > linkStart && end < linkEnd)
                    ++inLink;
                else
                    ++midWord;
            }
        }
        // Without enough lines, a count of zero broken words would prove nothing.
        QVERIFY(lines > 20);
        // The run is laid out across many lines, cut inside.
        QVERIFY(inLink > 5);
        QCOMPARE(midWord, 0);
    }

    void styleResolution_data()
    {
        QTest::addColumn<MarkdownTextStyle>("input");
        QTest::addColumn<QString>("codeFamily");
        QTest::addColumn<QColor>("emphasis");
        const ColorScheme scheme = ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4));
        QColor onSurface65 = scheme.onSurface;
        // With no colours given, emphasis is the scheme's text colour at 65 %.
        onSurface65.setAlphaF(0.65f);
        QTest::newRow("defaults") << MarkdownTextStyle{} << "monospace" << onSurface65;
        MarkdownTextStyle named;
        named.normalTextFont = QStringLiteral("Serif Font");
        // Without an italic colour, emphasis comes from the text colour. Being opaque, it is taken
        // to 65 %: 0.65 x 255 = 165.75, rounded to an alpha of 166.
        named.textColor = QColor(255, 0, 0);
        QTest::newRow("named font, opaque text colour")
            << named << "Serif Font" << QColor(255, 0, 0, qRound(0.65f * 255));
        MarkdownTextStyle translucent;
        // "Default" counts as no font name, so code falls back to monospace.
        translucent.normalTextFont = QStringLiteral("Default");
        // The italic colour goes before the text colour, and its alpha of 128 is kept, not reduced
        // again.
        translucent.italicTextColor = QColor(0, 255, 0, 128);
        translucent.textColor = QColor(255, 0, 0);
        QTest::newRow("Default font, translucent italic colour")
            << translucent << "monospace" << QColor(0, 255, 0, 128);
        MarkdownTextStyle opaqueItalic;
        // An opaque italic colour is reduced just as an opaque text colour is, to an alpha of 166.
        opaqueItalic.italicTextColor = QColor(0, 0, 255);
        QTest::newRow("opaque italic colour at 65 %")
            << opaqueItalic << "monospace" << QColor(0, 0, 255, qRound(0.65f * 255));
    }

    void styleResolution()
    {
        QFETCH(MarkdownTextStyle, input);
        QFETCH(QString, codeFamily);
        QFETCH(QColor, emphasis);
        // The same seed as in the data, since the expected default colour was worked out from that
        // scheme.
        const ColorScheme scheme = ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4));
        // No size is given, so the base size must fall back to the 16 checked below.
        const MarkdownStyle style = MarkdownStyle::resolve(input, scheme, std::nullopt, "Sans");
        QCOMPARE(style.codeFamily, codeFamily);
        // Compared as 8-bit channels: QColor stores alpha more finely, so 0.65 set as a fraction
        // and 166 set as a number would differ as QColor values.
        QCOMPARE(style.emphasis.rgba(), emphasis.rgba());
        QCOMPARE(style.baseSize, 16.0);
    }
};

VANTI_REGISTER_TEST(TestMarkdownDocument)
#include "tst_markdowndocument.moc"
