// A long text that no worker has cut yet is not split or cut whole where it is laid out: it
// shows a bounded stretch of itself around what is asked for, placed where the whole text would
// have it, and takes the whole cut once a worker has made it.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownCutCache.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTextDocument>

using namespace vanti;
using namespace vanti::ui;

namespace markdownstretchtest {

constexpr qreal kWidth = 360;
constexpr qreal kView = 800;
// The most of the text a stretch may hold: its bound, a block's end looked for at each side,
// and a code fence put before it.
constexpr qsizetype kMostShown = 20 * 1024 + 2 * 2048 + 16;
// The most of it that a first screen builds documents of: a stretch is cut in short parts, so
// that a screen builds about what it shows (two parts here, with the characters that join a
// part to the line before it), not a long part for a few lines of it.
constexpr qsizetype kMostBuilt = 2 * MarkdownBlocks::StreamPartLength + 16;

QString prose(qsizetype length)
{
    QString text;
    for (int i = 0; text.size() < length; ++i) {
        text += QStringLiteral("Paragraph %1: the lantern by the door burned low, and she read "
                               "on into the night.\n\n")
                    .arg(i);
        if (i % 5 == 4)
            text += QStringLiteral("```\ncode line %1\nmore code %1\n```\n\n").arg(i);
    }
    return text;
}

QString oneCodeBlock(qsizetype length)
{
    QString text = QStringLiteral("Before the code.\n\n```\n");
    for (int i = 0; text.size() < length; ++i)
        text += QStringLiteral("let value_%1 = compute(%1);\n").arg(i);
    return text + QStringLiteral("```\n\nAfter the code.");
}

QString table(qsizetype length)
{
    QString text = QStringLiteral("| n | name | note |\n|---|---|---|\n");
    for (int i = 0; text.size() < length; ++i)
        text += QStringLiteral("| %1 | row %1 | a note on row %1 |\n").arg(i);
    return text;
}

MarkdownBubbleText::Inputs waitingInputs(const QString &content)
{
    MarkdownBubbleText::Inputs inputs;
    inputs.content = content;
    inputs.cutOnWorker = true;
    return inputs;
}

qsizetype shownLength(const MarkdownBubbleText &text)
{
    qsizetype length = 0;
    for (const MarkupPiece &piece : text.pieces())
        length += piece.text.size();
    return length;
}

// Paints the text's stretch from..to and answers how many of its parts were drawn.
int paintedParts(MarkdownBubbleText &text, qreal from, qreal to)
{
    QImage canvas(int(kWidth), int(to - from), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    text.paint(painter, QPointF(0, -from), QRectF(0, from, kWidth, to - from));
    int painted = 0;
    for (int piece = 0; piece < text.pieces().size(); ++piece)
        for (const MarkdownBubbleText::PartState &part : text.partStates(piece))
            painted += part.painted ? 1 : 0;
    return painted;
}

} // namespace markdownstretchtest

using namespace markdownstretchtest;

class TestMarkdownStretch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { MarkdownCutCache::clear(); }

    // Laid out at its top and at its bottom before any cut: a bounded stretch there, drawn,
    // the whole text's height estimated; once the worker is done, the whole cut at the next
    // layout.
    void showsAStretchUntilItsCutIsDone_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("prose with code") << prose(400 * 1024);
        QTest::newRow("one code block") << oneCodeBlock(300 * 1024);
        QTest::newRow("one word") << QString(300 * 1024, u'x');
        QTest::newRow("a table") << table(300 * 1024);
        QTest::newRow("status bar tags")
            << QStringLiteral("Mood first.\n\n<statusBar><mood>calm").repeated(10000);
    }
    void showsAStretchUntilItsCutIsDone()
    {
        QFETCH(QString, content);
        MarkdownBubbleText text(waitingInputs(content));
        QVERIFY(text.waitsForCut());
        const QSizeF atTop = text.layout(kWidth, 0, kView);
        QVERIFY(text.waitsForCut());
        QVERIFY2(shownLength(text) <= kMostShown, qPrintable(QString::number(shownLength(text))));
        QVERIFY(atTop.height() > 5 * kView);
        QVERIFY(paintedParts(text, 0, kView) > 0 || shownLength(text) == 0);
        // The first screen builds short parts: little more than what it shows.
        qsizetype built = 0;
        for (int piece = 0; piece < text.pieces().size(); ++piece)
            for (const QTextDocument *doc : text.markdownDocuments(piece))
                built += doc->characterCount();
        QVERIFY2(built <= kMostBuilt, qPrintable(QString::number(built)));

        const qreal height = text.size().height();
        text.layout(kWidth, height - kView, height);
        QVERIFY(text.waitsForCut());
        QVERIFY2(shownLength(text) <= kMostShown, qPrintable(QString::number(shownLength(text))));
        const qreal bottom = text.size().height();
        QVERIFY(paintedParts(text, bottom - kView, bottom) > 0 || shownLength(text) == 0);

        QSignalSpy told(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        MarkdownCutCache::prepare(QStringList{content});
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 60000);
        text.layout(kWidth, bottom - kView, bottom);
        QVERIFY(!text.waitsForCut());
        const QList<MarkupPiece> pieces = MessageMarkup::split(content);
        QCOMPARE(text.pieces(), pieces);
        for (int i = 0; i < pieces.size(); ++i)
            if (pieces[i].kind == MarkupPiece::Kind::Markdown && !pieces[i].text.isEmpty())
                QCOMPARE(text.markdownPartCount(i),
                         int(MarkdownBlocks::cut(pieces[i].text).size()));
    }

    // The stretch follows what is asked for: in the middle of the text it holds the text that
    // lies there (by estimate), not its start or its end.
    void theStretchLiesAroundWhatIsAsked()
    {
        const QString content = prose(600 * 1024);
        MarkdownBubbleText text(waitingInputs(content));
        text.layout(kWidth, 0, kView);
        const qreal height = text.size().height();
        for (const qreal at : {0.25, 0.5, 0.75}) {
            const qreal from = height * at;
            text.layout(kWidth, from, from + kView);
            QVERIFY(text.waitsForCut());
            QVERIFY(!text.pieces().isEmpty());
            const QString shown = text.pieces().constFirst().text;
            const qsizetype found = content.indexOf(shown.left(300));
            QVERIFY2(found >= 0, qPrintable(shown.left(80)));
            const qreal place = qreal(found + shown.size() / 2) / qreal(content.size());
            QVERIFY2(qAbs(place - at) < 0.05,
                     qPrintable(QStringLiteral("asked at %1, shown at %2").arg(at).arg(place)));
            QVERIFY(paintedParts(text, from, from + kView) > 0);
        }
    }

    // A stretch that begins inside a long code block shows it as code, not as prose.
    void aStretchInsideCodeShowsCode()
    {
        const QString content = oneCodeBlock(300 * 1024);
        MarkdownBubbleText text(waitingInputs(content));
        text.layout(kWidth, 0, kView);
        const qreal height = text.size().height();
        text.layout(kWidth, height / 2, height / 2 + kView);
        QVERIFY(text.waitsForCut());
        QCOMPARE(text.pieces().size(), 1);
        QVERIFY2(text.pieces().constFirst().text.startsWith(QStringLiteral("```\n")),
                 qPrintable(text.pieces().constFirst().text.left(80)));
        for (const MarkdownBubbleText::PartState &part : text.partStates(0))
            QCOMPARE(part.kind, MarkdownBlocks::Part::Kind::CodeLines);
    }

    // Asked for all of it (a host that lays out everything), it takes the whole cut at once;
    // a text prepared already, or one that streams, never shows a stretch.
    void wholeLayoutsAndPreparedTextsShowTheWhole()
    {
        const QString content = prose(200 * 1024);
        {
            MarkdownBubbleText text(waitingInputs(content));
            text.layout(kWidth);
            QVERIFY(!text.waitsForCut());
            QCOMPARE(text.markdownPartCount(0), int(MarkdownBlocks::cut(content).size()));
        }
        MarkdownCutCache::prepare(QStringList{content});
        MarkdownCutCache::waitForPrepared();
        {
            MarkdownBubbleText text(waitingInputs(content));
            QVERIFY(!text.waitsForCut());
            text.layout(kWidth, 0, kView);
            QCOMPARE(text.markdownPartCount(0), int(MarkdownBlocks::cut(content).size()));
        }
        MarkdownCutCache::clear();
        MarkdownBubbleText::Inputs streaming = waitingInputs(content);
        streaming.streaming = true;
        MarkdownBubbleText text(streaming);
        text.layout(kWidth, 0, kView);
        QVERIFY(!text.waitsForCut());
    }

    // The body of an open details block waits for its cut the same way, and takes it.
    void anOpenBodyWaitsForItsCutToo()
    {
        const QString content = QStringLiteral("Intro.\n\n<details><summary>Long</summary>\n\n") +
                                prose(200 * 1024) + QStringLiteral("\n</details>\n\nAfter.");
        // The text itself is prepared; the body, split again when it is shown, is not.
        const QList<MarkupPiece> pieces = MarkdownCutCache::split(content);
        QCOMPARE(pieces.size(), 3);
        for (const MarkupPiece &piece : pieces)
            if (piece.kind == MarkupPiece::Kind::Markdown)
                MarkdownCutCache::cut(piece.text);
        QVERIFY(MarkdownCutCache::isPrepared(content));
        QVERIFY(!MarkdownCutCache::isPrepared(pieces[1].text));
        MarkdownBubbleText text(waitingInputs(content));
        text.setExpanded(1, true);
        text.layout(kWidth, 0, kView);
        MarkdownBubbleText *body = text.detailsBody(1);
        QVERIFY(body);
        QVERIFY(text.waitsForCut());
        QVERIFY(shownLength(*body) <= kMostShown);
        QSignalSpy told(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        MarkdownCutCache::prepare(QStringList{pieces[1].text});
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 60000);
        text.layout(kWidth, 0, kView);
        QVERIFY(!text.waitsForCut());
    }
};

VANTI_REGISTER_TEST(TestMarkdownStretch)

#include "tst_markdownstretch.moc"
