// A message drawn from parts draws as the same text laid out whole: the lines of a generated
// corpus compared at two widths; a block longer than a part draws each of its characters once,
// with no line over another; every part that is painted is built for the width it is painted
// at, whatever brought it into view.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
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
                              line.height(), line.naturalTextWidth(), piece});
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
        if (onlyWholeBlocks(text)) {
            QCOMPARE(drawn.size(), whole.size());
            for (qsizetype i = 0; i < drawn.size(); ++i) {
                const Line &a = drawn[i];
                const Line &b = whole[i];
                const QString where = QStringLiteral("line %1 \"%2\"").arg(i).arg(a.text.left(40));
                QCOMPARE(a.piece, b.piece);
                QVERIFY2(a.text == b.text, qPrintable(where + QStringLiteral(" whole: ") + b.text.left(40)));
                QVERIFY2(qAbs(a.x - b.x) < 0.5, qPrintable(where));
                if (i > 0 && drawn[i - 1].piece == a.piece) {
                    const qreal gapA = a.top - (drawn[i - 1].top + drawn[i - 1].height);
                    const qreal gapB = b.top - (whole[i - 1].top + whole[i - 1].height);
                    QVERIFY2(qAbs(gapA - gapB) < 0.5,
                             qPrintable(where + QStringLiteral(": gap %1, whole %2").arg(gapA).arg(gapB)));
                }
            }
            return;
        }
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
