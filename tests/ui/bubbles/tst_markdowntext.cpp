#include "core/storage/PathUtils.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestMain.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/bubbles/MarkdownImages.h"
#include "ui/bubbles/MarkdownLayoutWorker.h"
#include "ui/bubbles/MarkupBlockStates.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <random>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;

namespace markdowntexttest {

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MarkdownBubbleText::Inputs textInputs(const QString &content, bool selectable = false)
{
    MarkdownBubbleText::Inputs inputs;
    inputs.content = content;
    inputs.selectable = selectable;
    return inputs;
}

MarkdownBubbleText::Inputs streamingInputs(const QString &content, bool selectable = false)
{
    MarkdownBubbleText::Inputs inputs = textInputs(content, selectable);
    inputs.streaming = true;
    return inputs;
}

// Lays the text out until no document it waits for is still being made on a worker.
bool waitForLayouts(MarkdownBubbleText &text)
{
    text.layout(500);
    QObject receiver;
    QObject::connect(&MarkdownLayoutWorker::instance(), &MarkdownLayoutWorker::laidOut, &receiver,
                     [&text] {
                         if (text.documentsLaidOut())
                             text.layout(500);
                     });
    return QTest::qWaitFor([&text] { return !text.isWaitingForLayout(); }, test::kWaitMs);
}

// What a laid-out text shows, piece by piece: the pieces, and the text of each document a
// Markdown piece is drawn from.
QStringList shown(MarkdownBubbleText &text)
{
    text.layout(500);
    QStringList out;
    for (int i = 0; i < text.pieces().size(); ++i) {
        out << QString::number(int(text.pieces()[i].kind)) + u':' + text.pieces()[i].text;
        for (QTextDocument *doc : text.markdownDocuments(i))
            out << doc->toPlainText();
    }
    return out;
}

} // namespace markdowntexttest

using namespace markdowntexttest;

class TestMarkdownText : public QObject
{
    Q_OBJECT
    LoopbackServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        const QString folder = PathUtils::documentsPath() + QStringLiteral("/image_cache");
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/cat.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(QSize(300, 60)));
        file.close();
        QFile outside(PathUtils::documentsPath() + QStringLiteral("/secret.png"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write(png(QSize(10, 10)));
        m_server.route("GET", "/wide.png", ScriptedReply{200, {{"Content-Type", "image/png"}}, png(QSize(320, 80))});
        m_server.route("GET", "/missing.png", ScriptedReply::text("no", 404));
    }

    void init()
    {
        ShellTheme::apply(ShellTheme::seed());
        MarkdownImages::instance().clear();
        NetworkImageLoader::clearMemoryCache();
        MarkupBlockStates::shared().clear();
    }

    // Only pictures the user attached and web pictures are ever read; everything else is the
    // placeholder, whatever file it names.
    void imageSources_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("requests");
        const QString docs = PathUtils::documentsPath();
        QTest::newRow("attached picture") << "rel://image_cache/cat.png" << true << 0;
        QTest::newRow("attached picture missing") << "rel://image_cache/dog.png" << false << 0;
        QTest::newRow("out of the image cache") << "rel://image_cache/../secret.png" << false << 0;
        QTest::newRow("file address") << "file://" + docs + "/image_cache/cat.png" << false << 0;
        QTest::newRow("absolute path") << docs + "/image_cache/cat.png" << false << 0;
        QTest::newRow("data address")
            << "data:image/png;base64," + QString::fromLatin1(png(QSize(4, 4)).toBase64()) << false << 0;
        QTest::newRow("ftp") << "ftp://example.com/a.png" << false << 0;
        QTest::newRow("web picture") << m_server.url("/wide.png") << true << 1;
        QTest::newRow("web picture failing") << m_server.url("/missing.png") << false << 1;
    }

    void imageSources()
    {
        QFETCH(QString, address);
        QFETCH(bool, shown);
        QFETCH(int, requests);
        const qsizetype before = m_server.requests().size();
        MarkdownBubbleTextWidget widget(textInputs(QStringLiteral("![pic](") + address + ")"));
        widget.resize(400, widget.heightForWidth(400));
        widget.show();
        // Until it is settled, a picture is a box 100 high.
        QCOMPARE(widget.heightForWidth(400), 100);
        QTRY_VERIFY(MarkdownImages::instance().state(address) != MarkdownImages::State::Loading);
        QCOMPARE(MarkdownImages::instance().state(address) == MarkdownImages::State::Ready, shown);
        QCOMPARE(m_server.requests().size() - before, qsizetype(requests));
        // A loaded picture lays the text out at its own height.
        QTRY_COMPARE(widget.heightForWidth(400), shown ? (requests ? 80 : 60) : 100);
    }

    void growingTextKeepsItsBuiltParts()
    {
        QString content;
        for (int i = 0; i < 40; ++i)
            content += QStringLiteral("Paragraph %1 with some words to fill the line, and more words after them.\n\n").arg(i);
        MarkdownBubbleText text(textInputs(content));
        text.layout(500);
        const QList<QTextDocument *> before = text.markdownDocuments(0);
        QVERIFY(before.size() > 1);
        text.setContent(content + QStringLiteral("A new sentence streams in"));
        const QSizeF size = text.layout(500);
        const QList<QTextDocument *> after = text.markdownDocuments(0);
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.mid(0, after.size() - 1), before.mid(0, before.size() - 1));
        QVERIFY(after.last() != before.last());
        QVERIFY(size.height() > 0);
        // The same width again is no work: nothing is built or laid out.
        QVERIFY(text.isLaidOut());
        // A new look builds everything again.
        MarkdownTheme other = text.theme();
        other.scheme.onSurface = QColor(Qt::red);
        text.setTheme(other);
        text.layout(500);
        QVERIFY(text.markdownDocuments(0).first() != after.first());
    }

    // A reply streamed in pieces of any length shows at every step the pieces the whole text
    // shows, each Markdown part at most MaxPartLength long; once it has ended it is drawn as
    // the whole text is, laid out afresh.
    void streamedTextShowsAsTheWhole_data()
    {
        QTest::addColumn<QStringList>("texts");
        const QStringList markup = {"Plain words ",
                                    "\n\n",
                                    "\n",
                                    "- item\n",
                                    "```\n",
                                    "<think>",
                                    "</think>",
                                    "<details>",
                                    "</details>",
                                    "<statusBar>",
                                    "</statusBar>",
                                    "^^recall slice 3^^",
                                    "<LivePage slug=\"a\">",
                                    "{\"k\":1}",
                                    "</LivePage>",
                                    "   ",
                                    "x"};
        QTest::newRow("markup") << test::pieceTexts(markup, 60);
        // Long texts, cut into parts: paragraphs, lists, code and tables, and one long line.
        const QStringList blocks = {
            QStringLiteral("A paragraph of some length, with *words* and `code` in it. ")
                    .repeated(30) +
                "\n\n",
            "- an item\n- another item\n\n",
            "```py\n" + QStringLiteral("x = 1\n").repeated(300) + "```\n\n",
            "| a | b |\n|---|---|\n" + QStringLiteral("| 1 | 2 |\n").repeated(500) + "\n",
            "<think>" + QStringLiteral("thought ").repeated(100) + "</think>"};
        QTest::newRow("long") << test::pieceTexts(blocks, 4, 11, 12);
        QTest::newRow("one long line") << QStringList{QStringLiteral("and on ").repeated(4000)};
    }
    void streamedTextShowsAsTheWhole()
    {
        QFETCH(QStringList, texts);
        std::mt19937 random(11);
        for (const QString &text : texts) {
            MarkdownBubbleText streamed(streamingInputs(QString()));
            const qsizetype step = std::max<qsizetype>(1, text.size() / 8);
            for (qsizetype at = 0; at < text.size();) {
                at = std::min(text.size(), at + 1 + qsizetype(random() % quint32(step)));
                streamed.setInputs(streamingInputs(text.left(at)));
                streamed.layout(500);
                MarkdownBubbleText whole(textInputs(text.left(at)));
                QCOMPARE(streamed.pieces(), whole.pieces());
                for (int i = 0; i < streamed.pieces().size(); ++i)
                    for (QTextDocument *doc : streamed.markdownDocuments(i))
                        QVERIFY(doc->characterCount() <= 2 * MarkdownChunker::MaxPartLength);
            }
            streamed.setInputs(textInputs(text));
            QVERIFY(waitForLayouts(streamed));
            MarkdownBubbleText whole(textInputs(text));
            QCOMPARE(shown(streamed), shown(whole));
        }
    }

    // A streaming reply of one line and no blank line is drawn in parts of bounded length, so
    // that each piece it streams in lays out one short part again, not the whole line.
    void streamingLongLineIsDrawnInBoundedParts()
    {
        MarkdownBubbleText text(
            streamingInputs(QStringLiteral("<LivePage slug=\"a\">").repeated(6000)));
        text.layout(500);
        const QList<QTextDocument *> docs = text.markdownDocuments(0);
        QVERIFY(docs.size() > 1);
        for (QTextDocument *doc : docs)
            QVERIFY(doc->characterCount() <= MarkdownChunker::MaxPartLength + 1);
    }

    // A finished message is drawn as its whole text: a long code block is one block, a long
    // table has one header, whether the message streamed in or not.
    void finishedMessageIsDrawnWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("tables");
        const QString code = QStringLiteral("```cpp\n") +
                             QStringLiteral("int value = compute(1, 2, 3); // a line of code\n")
                                 .repeated(20000 / 48 + 1) +
                             QStringLiteral("```\n");
        const QString table = QStringLiteral("| name | value |\n|---|---|\n") +
                              QStringLiteral("| a key | a value |\n").repeated(9000 / 20);
        QVERIFY(code.size() > 20000 && table.size() > 9000);
        QTest::newRow("20,000-character code block") << code << false << 1 << 0;
        QTest::newRow("20,000-character code block, streamed") << code << true << 1 << 0;
        QTest::newRow("9,000-character table") << table << false << 0 << 1;
        QTest::newRow("9,000-character table, streamed") << table << true << 0 << 1;
    }
    void finishedMessageIsDrawnWhole()
    {
        QFETCH(QString, text);
        QFETCH(bool, streamed);
        QFETCH(int, frames);
        QFETCH(int, tables);
        MarkdownBubbleText shownText(streamed ? streamingInputs(QString()) : textInputs(text));
        if (streamed) {
            for (qsizetype at = 0; at < text.size(); at += 1000) {
                shownText.setInputs(streamingInputs(text.left(at + 1000)));
                shownText.layout(500);
            }
            QVERIFY(shownText.markdownDocuments(0).size() > 1);
            shownText.setInputs(textInputs(text));
            QVERIFY(waitForLayouts(shownText));
        }
        shownText.layout(500);
        const QList<QTextDocument *> docs = shownText.markdownDocuments(0);
        QCOMPARE(docs.size(), 1);
        QTextDocument &doc = *docs.first();
        int codeFrames = 0;
        int tableFrames = 0;
        for (QTextFrame *frame : doc.rootFrame()->childFrames()) {
            if (qobject_cast<QTextTable *>(frame))
                ++tableFrames;
            else if (frame->frameFormat().property(MarkdownDocumentBuilder::FrameKind).toInt() ==
                     MarkdownDocumentBuilder::CodeBlockFrame)
                ++codeFrames;
        }
        QCOMPARE(codeFrames, frames);
        QCOMPARE(tableFrames, tables);
        if (tables)
            QCOMPARE(doc.toPlainText().count(QStringLiteral("name")), 1);
    }

    // Copying the whole of a long one-line message gives back its text exactly, with no line
    // break where it was once cut in parts.
    void copyingALongLineGivesItsText_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("shown") << false;
        QTest::newRow("streamed in") << true;
    }
    void copyingALongLineGivesItsText()
    {
        QFETCH(bool, streamed);
        const QString text =
            QStringLiteral("and the river ran on past the mill ").repeated(30000 / 35);
        QVERIFY(text.size() >= 29000);
        MarkdownBubbleText shownText(streamed ? streamingInputs(QString(), true)
                                              : textInputs(text, true));
        if (streamed) {
            for (qsizetype at = 0; at < text.size(); at += 3000) {
                shownText.setInputs(streamingInputs(text.left(at + 3000), true));
                shownText.layout(400);
            }
            shownText.setInputs(textInputs(text, true));
            QVERIFY(waitForLayouts(shownText));
        }
        const QSizeF size = shownText.layout(400);
        shownText.press(QPointF(1, 4));
        shownText.drag(QPointF(size.width() - 1, size.height() - 2));
        shownText.release(QPointF(size.width() - 1, size.height() - 2));
        QCOMPARE(shownText.selectedText(), text.trimmed());
    }

    void selectableTextCopies()
    {
        MarkdownBubbleTextWidget widget(textInputs(QStringLiteral("First line of text\n\nSecond line"), true));
        widget.resize(400, widget.heightForWidth(400));
        widget.show();
        QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(1, 8));
        QTest::mouseMove(&widget, QPoint(390, widget.height() - 4));
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(390, widget.height() - 4));
        QVERIFY(widget.text().hasSelection());
        QCOMPARE(widget.text().selectedText(), QStringLiteral("First line of text\nSecond line"));
        widget.setFocus();
        QTest::keyClick(&widget, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("First line of text\nSecond line"));
        // A click elsewhere drops the selection.
        QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(5, 8));
        QVERIFY(!widget.text().hasSelection());
    }

    void detailsBodyIsSelectable()
    {
        MarkdownBubbleTextWidget widget(
            textInputs(QStringLiteral("Intro\n<details><summary>Open me</summary>Hidden body words</details>")));
        widget.resize(400, widget.heightForWidth(400));
        widget.show();
        MarkdownBubbleText &text = widget.text();
        QTest::mouseClick(&widget, Qt::LeftButton, {}, text.headerRect(1).center().toPoint());
        QVERIFY(text.isExpanded(1));
        widget.resize(400, widget.heightForWidth(400));
        QVERIFY(text.detailsBody(1));
        const QRectF piece = text.pieceRect(1);
        const QPoint from(int(piece.left() + 21), int(piece.bottom() - 6));
        QTest::mousePress(&widget, Qt::LeftButton, {}, from);
        QTest::mouseMove(&widget, from + QPoint(300, 0));
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, from + QPoint(300, 0));
        QCOMPARE(text.selectedText(), QStringLiteral("Hidden body words"));
        // The message's own Markdown text is not selectable here.
        QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(1, 8));
        QTest::mouseMove(&widget, QPoint(200, 8));
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(200, 8));
        QVERIFY(!text.hasSelection());
    }
};

VANTI_REGISTER_TEST(TestMarkdownText)
#include "tst_markdowntext.moc"
