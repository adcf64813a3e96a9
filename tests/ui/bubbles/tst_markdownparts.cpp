// A message drawn from parts draws as the same text laid out whole: the lines of a generated
// corpus compared at two widths; a block longer than a part draws each of its characters once,
// with no line over another; every part that is painted is built for the width it is painted
// at, whatever brought it into view.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <random>

using namespace vanti;
using namespace vanti::ui;

namespace markdownpartstest {

using PartKind = MarkdownBlocks::Part::Kind;
using Line = MarkdownBubbleText::DrawnLine;

constexpr qreal kIndent = 20; // where think and details bodies begin

MarkdownBubbleText::Inputs inputsOf(const QString &content, bool streaming = false)
{
    MarkdownBubbleText::Inputs inputs;
    inputs.content = content;
    inputs.streaming = streaming;
    return inputs;
}

MarkdownTheme roomyTheme()
{
    MarkdownTheme theme = MarkdownTheme::current();
    theme.maxDetailsBodyHeight = 1e9; // a details body shows whole, as the reference does
    return theme;
}

QList<Line> linesOf(QTextDocument &doc, qreal x, qreal y, int piece)
{
    QList<Line> lines;
    QAbstractTextDocumentLayout *layout = doc.documentLayout();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        const QTextLayout *text = block.layout();
        for (int l = 0; l < text->lineCount(); ++l) {
            const QTextLine line = text->lineAt(l);
            const QString shown = block.text().mid(line.textStart(), line.textLength());
            if (shown.trimmed().isEmpty())
                continue;
            lines.append(Line{shown, x + rect.x() + line.x(), y + rect.y() + line.y(),
                              line.height(), line.naturalTextWidth(), piece,
                              QTextCursor(block).currentTable() != nullptr});
        }
    }
    return lines;
}

// The lines of each piece of the text laid out whole: one document per Markdown piece and per
// open body.
QList<Line> wholeLines(const MarkdownBubbleText &text, qreal width)
{
    const MarkdownTheme theme = text.theme();
    const MarkdownStyle style =
        MarkdownStyle::resolve(MarkdownTextStyle{}, theme.scheme, theme.bodySize, theme.fontFamily);
    QList<Line> lines;
    for (int i = 0; i < text.pieces().size(); ++i) {
        const MarkupPiece &piece = text.pieces()[i];
        QTextDocument doc;
        if (piece.kind == MarkupPiece::Kind::Markdown && !piece.text.isEmpty()) {
            MarkdownDocumentBuilder::build(doc, piece.text, style);
            doc.setTextWidth(width);
            lines += linesOf(doc, 0, 0, i);
        } else if (piece.kind == MarkupPiece::Kind::Details && text.isExpanded(i)) {
            MarkdownDocumentBuilder::build(doc, piece.text, style);
            doc.setTextWidth(width - kIndent);
            lines += linesOf(doc, kIndent, 0, i);
        } else if (piece.kind == MarkupPiece::Kind::Think && text.isExpanded(i)) {
            doc.setDocumentMargin(0);
            QFont font;
            font.setFamilies({style.normalFamily});
            font.setPixelSize(int(qRound(theme.bodySize)));
            doc.setDefaultFont(font);
            QTextOption option = doc.defaultTextOption();
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            doc.setDefaultTextOption(option);
            doc.setPlainText(piece.text);
            doc.setTextWidth(width - kIndent);
            lines += linesOf(doc, kIndent, 0, i);
        }
    }
    return lines;
}

// Whether every part of the text's Markdown (and of its open bodies) holds whole blocks.
bool onlyWholeBlocks(MarkdownBubbleText &text)
{
    for (int i = 0; i < text.pieces().size(); ++i) {
        for (const MarkdownBubbleText::PartState &part : text.partStates(i))
            if (part.kind != PartKind::Blocks)
                return false;
        if (MarkdownBubbleText *body = text.detailsBody(i))
            if (!body->inputs().plain && !onlyWholeBlocks(*body))
                return false;
    }
    return true;
}

// Where the lines drawn by parts differ from those of the whole text (their text, x and the
// distance to the line before), or an empty text. Without `tables`, the lines of tables are
// left out on both sides (a table cut into slices shares out its width by the whole table's
// widest cells, not as a table laid out whole does).
QString differenceOf(QList<Line> drawn, QList<Line> whole, bool tables = true)
{
    if (!tables) {
        const auto inTable = [](const Line &line) { return line.inTable; };
        drawn.removeIf(inTable);
        whole.removeIf(inTable);
    }
    for (qsizetype i = 0; i < std::min(drawn.size(), whole.size()); ++i) {
        const Line &a = drawn[i];
        const Line &b = whole[i];
        const QString where = QStringLiteral("line %1 \"%2\"").arg(i).arg(a.text.left(50));
        if (a.piece != b.piece)
            return where + QStringLiteral(": piece %1, whole %2").arg(a.piece).arg(b.piece);
        if (a.text != b.text)
            return where + QStringLiteral(": whole \"%1\"").arg(b.text.left(50));
        if (qAbs(a.x - b.x) >= 0.5)
            return where + QStringLiteral(": x %1, whole %2").arg(a.x).arg(b.x);
        if (i > 0 && drawn[i - 1].piece == a.piece) {
            const qreal gapA = a.top - (drawn[i - 1].top + drawn[i - 1].height);
            const qreal gapB = b.top - (whole[i - 1].top + whole[i - 1].height);
            if (qAbs(gapA - gapB) >= 0.5)
                return where + QStringLiteral(": gap %1, whole %2").arg(gapA).arg(gapB);
        }
    }
    if (drawn.size() != whole.size())
        return QStringLiteral("%1 lines, whole %2").arg(drawn.size()).arg(whole.size());
    return {};
}

// Every part of every Markdown piece bounded, none empty.
QString unboundedPartOf(const MarkdownBubbleText &text)
{
    for (const MarkupPiece &piece : text.pieces()) {
        if (piece.kind != MarkupPiece::Kind::Markdown || piece.text.isEmpty())
            continue;
        for (const MarkdownBlocks::Part &part : MarkdownBlocks::cut(piece.text)) {
            if (part.end <= part.start)
                return QStringLiteral("an empty part at %1").arg(part.start);
            if (part.end - part.start > MarkdownBlocks::MaxPartLength + MarkdownBlocks::MinWordPrefix)
                return QStringLiteral("a part of %1 characters at %2").arg(part.end - part.start).arg(part.start);
        }
    }
    return {};
}

QString inkOf(const QList<Line> &lines)
{
    // A list's numbers are text in a slice of a long list, markers in the whole.
    static const QRegularExpression number(QStringLiteral("^\\d+[.)] "));
    QString all;
    for (const Line &line : lines)
        all += QString(line.text).remove(number);
    all.remove(QRegularExpression(QStringLiteral("\\s")));
    return all;
}

// A generated text: blocks of every kind, short enough to fit a part each (or, with `longBlocks`,
// a few longer than a part), with single line breaks, CJK, CRLF and think and details blocks.
QString corpusText(unsigned seed, bool longBlocks)
{
    std::mt19937 random(seed);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    QString text;
    if (pick(3) == 0)
        text += QStringLiteral("<think>") +
                QStringLiteral("A thought about the question, one line of it.\n").repeated(20 + pick(200)) +
                QStringLiteral("</think>\n");
    int n = 0;
    while (text.size() < (longBlocks ? 60000 : 30000)) {
        ++n;
        switch (pick(12)) {
        case 0: {
            QString lines;
            for (int i = 0, count = 3 + pick(40); i < count; ++i)
                lines += QStringLiteral("Line %1 {\"k\":%1}\n").arg(n * 100 + i);
            text += lines + u'\n';
            break;
        }
        case 1: {
            const int items = longBlocks && pick(2) ? 150 + pick(100) : 2 + pick(12);
            for (int i = 0; i < items; ++i)
                text += QStringLiteral("1. Item %1 of the lazy list\n\n       code_%1();\n\n").arg(i);
            text += QStringLiteral("Paragraph after the list.\n\n");
            break;
        }
        case 2: {
            for (int i = 1, items = 2 + pick(15); i <= items; ++i)
                text += QStringLiteral("%1. Explicit item %1 with a [link](https://example.com/%1)\n").arg(i);
            text += u'\n';
            break;
        }
        case 3: {
            const int rows = longBlocks && pick(2) ? 250 + pick(500) : 2 + pick(60);
            text += QStringLiteral("| id | name | value |\n|---|:---:|---:|\n");
            for (int i = 0; i < rows; ++i)
                text += QStringLiteral("| %1 | name %1 | %2 |\n").arg(i).arg(i * 31);
            text += u'\n';
            break;
        }
        case 4: {
            const int lines = longBlocks && pick(2) ? 700 : 2 + pick(80);
            text += QStringLiteral("```cpp\n");
            for (int i = 0; i < lines; ++i)
                text += QStringLiteral("int value_%1 = compute(%1); // row %1\n").arg(i);
            text += QStringLiteral("```\n\n");
            break;
        }
        case 5:
            text += QStringLiteral("A long word ") + QString(200 + pick(400), u'w') +
                    QStringLiteral(" and [a link with words](https://example.com/a/long/path/") +
                    QString::number(n) + QStringLiteral(") after it.\n\n");
            break;
        case 6:
            text += QStringLiteral("> A quote %1\n> ```\n> quoted code\n> ```\n> after it\n\n").arg(n);
            break;
        case 7:
            text += QStringLiteral("- outer %1\n  - inner\n    - deepest\n  - inner again\n- outer two\n\n").arg(n);
            break;
        case 8:
            text += QStringLiteral("中文的段落，包含一些文字和标点符号。").repeated(3 + pick(30)) +
                    QStringLiteral("\n\n");
            break;
        case 9:
            text += QStringLiteral("## Heading %1\n\nWords under it, *emphasis* and `code`.\n\n").arg(n);
            break;
        case 10:
            if (!text.contains(QStringLiteral("<details>")))
                text += QStringLiteral("<details><summary>More</summary>\n\n") +
                        QStringLiteral("Body paragraph of the details block.\n\n").repeated(20 + pick(200)) +
                        QStringLiteral("</details>\n\n");
            break;
        default:
            if (longBlocks && pick(3) == 0)
                text += QStringLiteral("and on and on ").repeated(1000) + QStringLiteral("\n\n");
            else
                text += QStringLiteral("A plain paragraph of prose with words to wrap. ").repeated(1 + pick(20)) +
                        QStringLiteral("\n\n");
            break;
        }
    }
    if (seed % 4 == 0)
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

// The shapes long replies come in that cuts used to show in.
QString recordLines(int count)
{
    // Lines without a blank line between them: one paragraph, its line breaks soft.
    QString text;
    for (int n = 0; n < count; ++n)
        text += QStringLiteral("Line %1 {\"k\":%1}\n").arg(n);
    return text;
}

QString lazyListWithCode(int items)
{
    // Every item numbered "1.", an indented code block in each (a loose list).
    QStringList out;
    for (int i = 1; i <= items; ++i)
        out << QStringLiteral("1. Item %1: the step called step%1, with its code:\n\n"
                              "       let step_%1 = run(%1);\n"
                              "       check(step_%1, \"x\");\n")
                   .arg(i);
    return out.join(u'\n');
}

QString codeWithBlankLines(int lines)
{
    QString text = QStringLiteral("Before the code.\n\n```\n");
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("value_%1 = compute(%1)\n").arg(i) + QString(i % 4 == 0 ? 2 : 0, u'\n');
    return text + QStringLiteral("```\n\nAfter the code.");
}

QString proseWithReferences(int paragraphs, bool definitionsFirst)
{
    const QString definitions = QStringLiteral("[ref]: https://example.com/ref \"Title\"\n[two]: https://example.com/two\n\n");
    QString text;
    for (int i = 0; i < paragraphs; ++i)
        text += QStringLiteral("Paragraph %1 of prose, with words enough to wrap on a narrow line.\n\n").arg(i);
    text += QStringLiteral("The last paragraph uses [the reference][ref] and [another][two].\n\n");
    return definitionsFirst ? definitions + text : text + definitions;
}

QString longQuote(int paragraphs)
{
    QString text;
    for (int i = 0; i < paragraphs; ++i)
        text += QStringLiteral("> Quoted paragraph %1, some words to wrap,\n> and a second line of it.\n>\n").arg(i);
    return text + QStringLiteral("\nAfter the quote.");
}

QString longListItem(int paragraphs)
{
    QString text = QStringLiteral("1. The item begins here.\n\n");
    for (int i = 0; i < paragraphs; ++i)
        text += QStringLiteral("   Paragraph %1 of the item, some words to wrap on a line.\n\n").arg(i);
    return text + QStringLiteral("2. The next item.\n");
}

QString wordIntoCodeSpan(int lines)
{
    // A word too short to cut inside that runs over a part's bound, into a code span whose
    // line breaks are drawn as blanks.
    QString text = QStringLiteral("some words first ").repeated(460) + u'`' + QString(1400, u'x');
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("\nLine %1 {\"k\":%1}").arg(i);
    return text + QStringLiteral("` after");
}

QString tableOfRows(int rows)
{
    QString text = QStringLiteral("A table:\n\n| row | name | value | note |\n|-----|------|-------|------|\n");
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("| r%1 | name%2 | %3 | note of row %1 |\n").arg(i, 3, 10, QLatin1Char('0')).arg(i % 26).arg(i * 37 % 1000);
    return text + QStringLiteral("\nAfter the table.");
}

QString numbersOf(const QList<int> &values)
{
    QStringList out;
    for (const int value : values)
        out << QString::number(value);
    return out.join(u' ');
}

void openBlocks(MarkdownBubbleText &text)
{
    for (int i = 0; i < text.pieces().size(); ++i)
        if (text.pieces()[i].kind != MarkupPiece::Kind::Markdown)
            text.setExpanded(i, true);
}

QImage paintedAt(MarkdownBubbleText &text, const QRectF &clip)
{
    QImage image(clip.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    text.paint(painter, -clip.topLeft(), clip);
    return image;
}

int inked(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

} // namespace markdownpartstest

using namespace markdownpartstest;

class TestMarkdownParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The generated corpus, at 300 and 700 px: a text whose blocks each fit in a part draws
    // every line with the text, x and distance to the line before that the whole text has;
    // one with longer blocks draws every character once, and no line over another.
    void partsDrawAsTheWhole_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<bool>("longBlocks");
        QTest::addColumn<qreal>("width");
        for (unsigned seed = 1; seed <= 12; ++seed) {
            for (const qreal width : {300.0, 700.0}) {
                QTest::addRow("blocks that fit, seed %u, %g px", seed, width) << seed << false << width;
                QTest::addRow("long blocks, seed %u, %g px", seed, width) << seed << true << width;
            }
        }
    }
    void partsDrawAsTheWhole()
    {
        QFETCH(unsigned, seed);
        QFETCH(bool, longBlocks);
        QFETCH(qreal, width);
        const QString content = corpusText(seed, longBlocks);
        MarkdownBubbleText text(inputsOf(content));
        text.setTheme(roomyTheme());
        openBlocks(text);
        text.layout(width);
        const QList<Line> drawn = text.drawnLines();
        const QList<Line> whole = wholeLines(text, width);
        if (!longBlocks)
            QVERIFY2(onlyWholeBlocks(text), "a block of this text does not fit in a part");
        // Blocks that fit draw line for line as the whole text does, tables included; long
        // blocks too, but for the tables (their slices share out the width by the whole
        // table's widest cells).
        const QString difference = differenceOf(drawn, whole, onlyWholeBlocks(text));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(unboundedPartOf(text).isEmpty(), qPrintable(unboundedPartOf(text)));
        if (onlyWholeBlocks(text))
            return;
        const QString drawnInk = inkOf(drawn);
        const QString wholeInk = inkOf(whole);
        qsizetype at = 0;
        while (at < drawnInk.size() && at < wholeInk.size() && drawnInk[at] == wholeInk[at])
            ++at;
        QVERIFY2(drawnInk == wholeInk,
                 qPrintable(QStringLiteral("drawn \"%1\" whole \"%2\"")
                                .arg(drawnInk.mid(std::max<qsizetype>(0, at - 30), 80),
                                     wholeInk.mid(std::max<qsizetype>(0, at - 30), 80))));
        // No line over another.
        QList<Line> sorted = drawn;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Line &a, const Line &b) { return a.top < b.top; });
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            const QRectF a(sorted[i].x, sorted[i].top, sorted[i].width, sorted[i].height);
            for (qsizetype j = i + 1; j < sorted.size() && sorted[j].top < a.bottom(); ++j) {
                const QRectF b(sorted[j].x, sorted[j].top, sorted[j].width, sorted[j].height);
                const QRectF both = a.intersected(b);
                QVERIFY2(both.width() < 0.5 || both.height() < 0.5,
                         qPrintable(sorted[i].text.left(30) + u'|' + sorted[j].text.left(30)));
            }
        }
    }

    // The shapes that cuts used to show in, each longer than a part, at 420 and 900 px: the
    // lines drawn by parts are the whole text's (text, x, the distance to the line before),
    // and every part is bounded, none empty.
    void cutShapesDrawAsTheWhole_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<qreal>("width");
        const QList<std::pair<const char *, QString>> shapes = {
            {"one word of 30,000 characters", QString(30000, u'w')},
            {"status bar tags", QStringLiteral("<statusBar><mood>calm").repeated(2000)},
            {"lines with single line breaks", recordLines(4000)},
            {"400 items numbered 1. with code", lazyListWithCode(400)},
            {"code cut on blank lines", codeWithBlankLines(1500)},
            {"definitions at the end", proseWithReferences(1200, false)},
            {"definitions first", proseWithReferences(1200, true)},
            {"one long quote", longQuote(1000)},
            {"one long list item", longListItem(1000)},
            {"a word after words", QStringLiteral("words before the long one ").repeated(200) +
                                       QString(20000, u'x') + QStringLiteral(" and after it.")},
            {"a word into a code span of lines", wordIntoCodeSpan(3000)},
            {"one letter in a look of its own", QStringLiteral("a*b*").repeated(8000)},
            {"escaped marks", QStringLiteral("\\*").repeated(15000)},
            {"entities between letters", QStringLiteral("a&amp;").repeated(8000)},
        };
        for (const auto &[name, content] : shapes)
            for (const qreal width : {420.0, 900.0})
                QTest::addRow("%s, %g px", name, width) << content << width;
    }
    void cutShapesDrawAsTheWhole()
    {
        QFETCH(QString, content);
        QFETCH(qreal, width);
        MarkdownBubbleText text(inputsOf(content));
        text.layout(width);
        const QString difference = differenceOf(text.drawnLines(), wholeLines(text, width));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(unboundedPartOf(text).isEmpty(), qPrintable(unboundedPartOf(text)));
    }

    // A reply streamed in events of 4,000 characters draws, at its last step and once it has
    // ended, as its whole text does (no word broken at a cut, no line ended early): status bar
    // tags that run on without a blank, lines with single line breaks, a long quote, a long
    // list item.
    void streamedShapesDrawAsTheWhole_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("status bar tags") << QStringLiteral("<statusBar><mood>calm").repeated(2000);
        QTest::newRow("lines with single line breaks") << recordLines(3000);
        QTest::newRow("one long quote") << longQuote(600);
        QTest::newRow("one long list item") << longListItem(600);
    }
    void streamedShapesDrawAsTheWhole()
    {
        QFETCH(QString, content);
        constexpr qreal width = 420;
        MarkdownBubbleText text(inputsOf(QString(), true));
        for (qsizetype at = 0; at < content.size(); at += 4000) {
            text.setInputs(inputsOf(content.left(at + 4000), true));
            const qreal height = text.layout(width, 0, 0).height();
            text.layout(width, height - 800, height);
        }
        const QString streaming = differenceOf(text.drawnLines(), wholeLines(text, width));
        QVERIFY2(streaming.isEmpty(), qPrintable(QStringLiteral("streaming: ") + streaming));
        text.setInputs(inputsOf(content));
        text.layout(width);
        const QString ended = differenceOf(text.drawnLines(), wholeLines(text, width));
        QVERIFY2(ended.isEmpty(), qPrintable(QStringLiteral("ended: ") + ended));
    }

    // Text selected across a cut inside a line is copied as the whole text reads: the parts of
    // the line joined by their blank, no joint, no line break between them.
    void copyAcrossACutInsideALine()
    {
        const QString content = recordLines(2500);
        MarkdownBubbleText::Inputs inputs = inputsOf(content);
        inputs.selectable = true;
        MarkdownBubbleText text(inputs);
        const QSizeF size = text.layout(420);
        int inLine = 0;
        for (const MarkdownBlocks::Part &part : MarkdownBlocks::cut(content))
            inLine += part.inLine ? 1 : 0;
        QVERIFY(inLine >= 2);
        text.press(QPointF(1, 1));
        text.drag(QPointF(size.width() - 1, size.height() - 1));
        text.release(QPointF(size.width() - 1, size.height() - 1));
        QString expected = content.trimmed();
        expected.replace(u'\n', u' ');
        const QString copied = text.selectedText();
        qsizetype at = 0;
        while (at < copied.size() && at < expected.size() && copied[at] == expected[at])
            ++at;
        QVERIFY2(copied == expected,
                 qPrintable(QStringLiteral("at %1: \"%2\" against \"%3\"").arg(at).arg(copied.mid(at, 30), expected.mid(at, 30))));
    }

    // A table longer than a part keeps its rules across its slices: every column begins at
    // the same x in every slice, one header, and the rows follow each other across a cut as
    // they do inside a slice (no doubled border).
    void longTableKeepsItsRules_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::newRow("420 px") << 420.0;
        QTest::newRow("900 px") << 900.0;
    }
    void longTableKeepsItsRules()
    {
        QFETCH(qreal, width);
        MarkdownBubbleText text(inputsOf(tableOfRows(399)));
        text.layout(width);
        int slices = 0;
        for (const MarkdownBubbleText::PartState &part : text.partStates(0))
            slices += part.kind == PartKind::TableRows ? 1 : 0;
        QVERIFY(slices >= 3);
        QHash<int, qreal> columnX; // by the column's text: "r", "name", a digit, "note"
        QList<qreal> rowTops;
        int headers = 0;
        for (const Line &line : text.drawnLines()) {
            if (!line.inTable)
                continue;
            if (line.text == QLatin1String("row"))
                ++headers;
            int column = -1;
            if (line.text.startsWith(u'r') && line.text != QLatin1String("row"))
                column = 0;
            else if (line.text.startsWith(QLatin1String("name")))
                column = 1;
            else if (!line.text.isEmpty() && line.text[0].isDigit())
                column = 2;
            else if (line.text.startsWith(QLatin1String("note of")))
                column = 3;
            if (column < 0)
                continue;
            if (column == 2)
                continue; // right-aligned by default? no: left, but its width varies
            if (!columnX.contains(column))
                columnX.insert(column, line.x);
            QVERIFY2(qAbs(columnX.value(column) - line.x) < 0.01,
                     qPrintable(QStringLiteral("\"%1\" at %2, the column at %3").arg(line.text).arg(line.x).arg(columnX.value(column))));
            if (column == 0)
                rowTops << line.top;
        }
        QCOMPARE(headers, 1);
        QCOMPARE(rowTops.size(), 399);
        for (qsizetype i = 2; i < rowTops.size(); ++i)
            QVERIFY2(qAbs((rowTops[i] - rowTops[i - 1]) - (rowTops[1] - rowTops[0])) < 0.01,
                     qPrintable(QStringLiteral("row %1: %2 below the one before, row 1: %3").arg(i).arg(rowTops[i] - rowTops[i - 1]).arg(rowTops[1] - rowTops[0])));
    }

    // Painted, the rules of a long table run on across every cut between its slices: the
    // column rules stand at the same x above and below each cut, and the border between the
    // rows on either side of it is as thick as any other row's, not doubled.
    void longTableRulesMeetAtCuts_data() { longTableKeepsItsRules_data(); }
    void longTableRulesMeetAtCuts()
    {
        QFETCH(qreal, width);
        MarkdownBubbleText text(inputsOf(tableOfRows(399)));
        const QSizeF size = text.layout(width);
        text.drawnLines(); // every part built
        QList<qreal> cuts;
        const QList<MarkdownBubbleText::PartState> parts = text.partStates(0);
        for (qsizetype i = 1; i < parts.size(); ++i)
            if (parts[i].kind == PartKind::TableRows && parts[i - 1].kind == PartKind::TableRows)
                cuts << parts[i].rect.top();
        QVERIFY(cuts.size() >= 2);
        // Around a place with no cut (the middle of the first slice) and around each cut: the
        // column rules of every row, and the thickness of every row border.
        QList<qreal> around{(parts[0].rect.top() + cuts[0]) / 2};
        around << cuts;
        QList<int> columns;
        int border = -1;
        for (const qreal y : around) {
            // (Painted from a whole pixel: a thin line falls on the same rows wherever it is.)
            const QRectF clip(0, std::floor(std::max<qreal>(0, y - 90)), width, 180);
            QVERIFY(clip.bottom() <= size.height() + 90);
            const QImage image = paintedAt(text, clip);
            const auto ink = [&](int x, int row) { return qAlpha(image.pixel(x, row)) > 0; };
            // Rows of rule: inked across most of the table.
            QList<int> inRow(image.height(), 0);
            int most = 0;
            for (int row = 0; row < image.height(); ++row) {
                for (int x = 0; x < image.width(); ++x)
                    inRow[row] += ink(x, row) ? 1 : 0;
                most = std::max(most, inRow[row]);
            }
            QList<std::pair<int, int>> rules; // first row, rows
            for (int row = 0; row < image.height(); ++row) {
                if (inRow[row] < most * 8 / 10)
                    continue;
                if (!rules.isEmpty() && rules.back().first + rules.back().second == row)
                    ++rules.back().second;
                else
                    rules.append({row, 1});
            }
            QVERIFY2(rules.size() >= 3, qPrintable(QStringLiteral("%1 row borders near %2").arg(rules.size()).arg(y)));
            for (qsizetype r = 0; r < rules.size(); ++r) {
                const auto [top, rows] = rules[r];
                // A border's ink down one column (a thin line falls on one row or two,
                // by where it stands): a doubled border has twice as much.
                int weight = 0;
                for (int row = std::max(0, top - 1); row <= std::min(image.height() - 1, top + rows); ++row)
                    weight += qAlpha(image.pixel(image.width() / 2 + 3, row));
                if (border < 0)
                    border = weight;
                QVERIFY2(qAbs(weight - border) * 4 <= border,
                         qPrintable(QStringLiteral("a row border of %1 ink at %2, others %3")
                                        .arg(weight).arg(clip.top() + top).arg(border)));
                if (r + 1 == rules.size())
                    break;
                // The column rules of the row below this border: inked all the way down it.
                const int from = top + rows + 1;
                const int to = rules[r + 1].first - 2;
                if (to - from < 4)
                    continue;
                QList<int> xs;
                for (int x = 0; x < image.width(); ++x) {
                    bool down = true;
                    for (int row = from; row <= to && down; ++row)
                        down = ink(x, row);
                    if (down)
                        xs << x;
                }
                if (columns.isEmpty())
                    columns = xs;
                QVERIFY2(xs == columns,
                         qPrintable(QStringLiteral("column rules of the row at %1: %2, others %3")
                                        .arg(clip.top() + from)
                                        .arg(numbersOf(xs), numbersOf(columns))));
            }
        }
        QVERIFY(columns.size() >= 5);
    }

    // Paint draws a part that layout never built (a jump far into a long reply): it is built
    // for the width first, and drawn.
    void paintBuildsWhatComesIntoView()
    {
        const QString content =
            QStringLiteral("Prose of a long reply, with words enough to fill its lines.\n\n").repeated(2000);
        MarkdownBubbleText text(inputsOf(content));
        const QSizeF size = text.layout(420, 0, 800);
        QVERIFY(size.height() > 20000);
        const QRectF far(0, size.height() / 2, 420, 800);
        QVERIFY(inked(paintedAt(text, far)) > 100);
        int inView = 0;
        for (const MarkdownBubbleText::PartState &part : text.partStates(0)) {
            if (!part.rect.intersects(far))
                continue;
            ++inView;
            QVERIFY(part.built);
            QVERIFY(part.painted);
        }
        QVERIFY(inView > 0);
    }

    // A part built from a long text reads the text it was cut from: building it makes no copy
    // of the whole text (a copy for each part built would be the whole text again for every
    // part on screen, and held by each).
    void builtPartsShareTheText_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("one word") << QStringLiteral("x").repeated(60000);
        QTest::newRow("tags on one line")
            << QStringLiteral("<statusBar><mood>calm").repeated(3000);
        QTest::newRow("words on one line") << QStringLiteral("november ").repeated(7000);
        QTest::newRow("paragraphs")
            << QStringLiteral("Prose of a long reply, with words enough to fill its lines.\n\n")
                   .repeated(1000);
    }
    void builtPartsShareTheText()
    {
        QFETCH(QString, content);
        MarkdownCutCache::clear();
        MarkdownBubbleText text(inputsOf(content));
        text.layout(420);
        const QList<MarkdownBubbleText::PartState> parts = text.partStates(0);
        QVERIFY(parts.size() > 1);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QVERIFY2(parts[i].built, qPrintable(QString::number(i)));
            QVERIFY2(parts[i].sharesText, qPrintable(QString::number(i)));
        }
    }

    // After a resize nothing of the old width is drawn: a part laid out at 420 px and seen
    // again at 900 px is built for 900.
    void resizeDrawsNoLineOfTheOldWidth()
    {
        const QString content =
            QStringLiteral("Prose of a forty thousand character reply, wrapped at the width. ").repeated(600);
        MarkdownBubbleText text(inputsOf(content));
        text.layout(420, 4000, 4800);
        text.layout(900, 0, 800);
        const QRectF seen(0, 1500, 900, 800);
        paintedAt(text, seen);
        int inView = 0;
        for (const MarkdownBubbleText::PartState &part : text.partStates(0)) {
            if (!part.rect.intersects(seen))
                continue;
            ++inView;
            QVERIFY(part.built);
            QCOMPARE(part.rect.width(), 900.0);
        }
        QVERIFY(inView > 0);
        for (const Line &line : text.drawnLines())
            QVERIFY(line.x + line.width <= 900.5);
    }

    // The seams of long blocks: a code block of 30,000 characters is
    // one frame with its lines one under the other; a table has one header; a lazy list goes on
    // numbering; a long line of words never breaks a word at a cut.
    void longBlocksShowNoSeam()
    {
        QString code;
        for (int i = 0; i < 600; ++i)
            code += QStringLiteral("int value_%1 = compute(%1, \"papa\"); // row %1\n")
                        .arg(i, 4, 10, QLatin1Char('0'));
        QString table = QStringLiteral("| head one | head two | head three | head four |\n|---|---|---|---|\n");
        for (int i = 0; i < 399; ++i)
            table += QStringLiteral("| %1 | cell %1 | value %1 | note %1 |\n").arg(i);
        QString list;
        for (int i = 0; i < 200; ++i)
            list += QStringLiteral("1. Item %1 of a list numbered lazily\n\n       code_%1();\n\n").arg(i);
        QString words;
        for (int i = 0; i < 3000; ++i)
            words += QStringLiteral("november%1 ").arg(i);
        const QString content = QStringLiteral("```cpp\n") + code + QStringLiteral("```\n\n") + table +
                                QStringLiteral("\n") + list + words + QStringLiteral("\n");
        MarkdownBubbleText text(inputsOf(content));
        text.layout(500);
        const QList<Line> lines = text.drawnLines();
        int headers = 0;
        qreal lastCodeBottom = -1;
        int nextItem = 1;
        for (const Line &line : lines) {
            if (line.text.startsWith(QStringLiteral("head one")))
                ++headers;
            if (line.text.startsWith(QStringLiteral("int value_"))) {
                // Code lines follow each other without a gap, across the slices too.
                if (lastCodeBottom >= 0)
                    QVERIFY2(qAbs(line.top - lastCodeBottom) < 0.5, qPrintable(line.text));
                lastCodeBottom = line.top + line.height;
            }
            if (line.text.contains(QStringLiteral(" of a list numbered"))) {
                QVERIFY2(line.text.startsWith(QStringLiteral("%1. Item %2 ").arg(nextItem).arg(nextItem - 1)),
                         qPrintable(line.text));
                ++nextItem;
            }
            static const QRegularExpression broken(QStringLiteral("^\\d|(^|\\s)ovember|novembe(\\s|$)"));
            if (line.text.contains(QStringLiteral("ovember")))
                QVERIFY2(!line.text.contains(broken), qPrintable(line.text));
        }
        QCOMPARE(headers, 1);
        QCOMPARE(nextItem, 201);
        // One frame: the code slices overlap by their padding.
        QList<MarkdownBubbleText::PartState> parts = text.partStates(0);
        int codeParts = 0;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (parts[i].kind != PartKind::CodeLines || parts[i - 1].kind != PartKind::CodeLines)
                continue;
            ++codeParts;
            QVERIFY(parts[i].rect.top() < parts[i - 1].rect.bottom());
        }
        QVERIFY(codeParts >= 3);
    }

    // An open think body of one long word is drawn from parts: only those in view are built.
    // An open details body builds only what shows through its window, and lets go of the rest.
    void openBodiesAreDrawnFromParts_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("think, one word of 1 MB")
            << QStringLiteral("<think>") + QString(1000000, u'w') + QStringLiteral("</think>\nAfter.");
        QTest::newRow("details of 1 MB")
            << QStringLiteral("Intro.\n\n<details><summary>Sum</summary>\n\n") +
                   QStringLiteral("A line of the body, short.\n\n").repeated(40000) +
                   QStringLiteral("</details>\n\nAfter details.");
    }
    void openBodiesAreDrawnFromParts()
    {
        QFETCH(QString, content);
        MarkdownBubbleText text(inputsOf(content));
        int block = -1;
        for (int i = 0; i < text.pieces().size(); ++i)
            if (text.pieces()[i].kind != MarkupPiece::Kind::Markdown)
                block = i;
        QVERIFY(block >= 0);
        text.setExpanded(block, true);
        text.layout(420, 0, 800);
        MarkdownBubbleText *body = text.detailsBody(block);
        QVERIFY(body);
        QVERIFY(body->markdownPartCount(0) > 50);
        QVERIFY(body->markdownDocuments(0).size() <= 4);
        // What lies around the block is drawn too.
        const QImage top = paintedAt(text, QRectF(0, 0, 420, 800));
        QVERIFY(inked(top) > 50);
        const QString after = text.pieces().constLast().text.trimmed();
        QVERIFY(after.startsWith(QStringLiteral("After")));
        const QRectF afterRect = text.pieceRect(text.pieces().size() - 1);
        QVERIFY(!afterRect.isEmpty());
        QVERIFY(inked(paintedAt(text, afterRect.adjusted(0, 0, 0, 1))) > 0);
    }

    // A long reply streamed in and ended is drawn where it is seen: a reply of status bar tags
    // of 200,000 characters, and a reply of prose of 7,000 characters.
    void streamedReplyIsDrawnAfterItEnds_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("7,000 characters of prose")
            << QStringLiteral("Words of a reply that is not long at all, one line after another. ").repeated(105);
    }
    void streamedReplyIsDrawnAfterItEnds()
    {
        QFETCH(QString, content);
        MarkdownBubbleText text(inputsOf(QString(), true));
        for (qsizetype at = 0; at < content.size(); at += 4000) {
            text.setInputs(inputsOf(content.left(at + 4000), true));
            text.layout(420, 0, 800);
        }
        text.setInputs(inputsOf(content));
        const QSizeF size = text.layout(420, 0, 800);
        QVERIFY(size.height() > 0);
        const qreal bottom = size.height();
        const QRectF tail(0, std::max<qreal>(0, bottom - 400), 420, std::min<qreal>(400, bottom));
        QVERIFY(inked(paintedAt(text, tail)) > 0);
    }
};

VANTI_REGISTER_TEST(TestMarkdownParts)

#include "tst_markdownparts.moc"
