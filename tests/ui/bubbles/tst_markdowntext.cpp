#include "core/storage/PathUtils.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestMain.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/bubbles/MarkdownImages.h"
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
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QSet>
#include <QThread>
#include <QThreadPool>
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

// Lays the text out whole: every document it is drawn from is built, on this thread.
bool waitForLayouts(MarkdownBubbleText &text)
{
    text.layout(500);
    return text.isLaidOut() && !text.hasEstimates();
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
        for (int i = 0; i < 400; ++i)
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
                        QVERIFY(doc->characterCount() <= 2 * MarkdownBlocks::MaxPartLength);
            }
            streamed.setInputs(textInputs(text));
            QVERIFY(waitForLayouts(streamed));
            MarkdownBubbleText whole(textInputs(text));
            QCOMPARE(shown(streamed), shown(whole));
        }
    }

    // A finished reply that grows again (a reply continued, or a text edited at its end)
    // splits as the whole text does, whatever markup it ended in and whatever is added.
    void grownFinishedTextShowsAsTheWhole_data()
    {
        QTest::addColumn<QString>("finished");
        QTest::addColumn<QString>("added");
        QTest::newRow("plain words") << QStringLiteral("Plain words") << QStringLiteral(" and more\n\n- item");
        QTest::newRow("an open think block")
            << QStringLiteral("Intro <think>still thinking") << QStringLiteral(" on</think> Done.");
        QTest::newRow("an open code fence")
            << QStringLiteral("Code:\n```\nx = 1\n") << QStringLiteral("y = 2\n```\nAfter.");
        QTest::newRow("an open status bar")
            << QStringLiteral("Text <statusBar><mood>calm") << QStringLiteral("</mood></statusBar> end");
        QTest::newRow("an open details block")
            << QStringLiteral("<details><summary>More</summary>body") << QStringLiteral(" text</details> after");
        QTest::newRow("a closing tag that closes nothing")
            << QStringLiteral("Words") << QStringLiteral("</details> and on");
        QTest::newRow("a long reply") << QStringLiteral("A sentence of prose, and another. ").repeated(3000)
                                      << QStringLiteral("\n\n<think>a thought");
    }
    void grownFinishedTextShowsAsTheWhole()
    {
        QFETCH(QString, finished);
        QFETCH(QString, added);
        const QList<MarkupPiece> whole = MarkdownBubbleText(textInputs(finished + added)).pieces();
        for (const bool streams : {false, true}) {
            MarkdownBubbleText text(textInputs(finished));
            text.layout(500);
            if (streams)
                text.setInputs(streamingInputs(finished + added));
            else
                text.setContent(finished + added);
            QCOMPARE(text.pieces(), whole);
            text.layout(500);
            QVERIFY(text.size().height() > 0);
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
            QVERIFY(doc->characterCount() <= MarkdownBlocks::MaxPartLength + 1);
    }

    // A finished message is drawn from small documents, whether it streamed in or not: a long
    // code block is cut between lines into parts drawn as one block (each part a code frame),
    // a long table into parts that each carry its header; no row and no line of code is lost.
    void finishedMessageIsDrawnInSmallBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QString>("line"); // a line shown once per occurrence in the text
        const QString code = QStringLiteral("```cpp\n") +
                             QStringLiteral("int value = compute(1, 2, 3); // a line of code\n")
                                 .repeated(20000 / 48 + 1) +
                             QStringLiteral("```\n");
        const QString table = QStringLiteral("| name | value |\n|---|---|\n") +
                              QStringLiteral("| a key | a value |\n").repeated(9000 / 20);
        QVERIFY(code.size() > 20000 && table.size() > 9000);
        const QString codeLine = QStringLiteral("int value = compute(1, 2, 3); // a line of code");
        QTest::newRow("20,000-character code block") << code << false << codeLine;
        QTest::newRow("20,000-character code block, streamed") << code << true << codeLine;
        QTest::newRow("9,000-character table") << table << false << QStringLiteral("a key");
        QTest::newRow("9,000-character table, streamed") << table << true << QStringLiteral("a key");
    }
    void finishedMessageIsDrawnInSmallBlocks()
    {
        QFETCH(QString, text);
        QFETCH(bool, streamed);
        QFETCH(QString, line);
        MarkdownBubbleText shownText(streamed ? streamingInputs(QString()) : textInputs(text));
        if (streamed) {
            for (qsizetype at = 0; at < text.size(); at += 1000) {
                shownText.setInputs(streamingInputs(text.left(at + 1000)));
                shownText.layout(500);
            }
            shownText.setInputs(textInputs(text));
        }
        shownText.layout(500);
        const QList<QTextDocument *> docs = shownText.markdownDocuments(0);
        QVERIFY(docs.size() > 1);
        const bool isCode = text.startsWith(QStringLiteral("```"));
        qsizetype lines = 0;
        for (QTextDocument *doc : docs) {
            QVERIFY(doc->characterCount() <= MarkdownBlocks::MaxPartLength + 100);
            int codeFrames = 0;
            int tableFrames = 0;
            for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
                if (qobject_cast<QTextTable *>(frame))
                    ++tableFrames;
                else if (frame->frameFormat().property(MarkdownDocumentBuilder::FrameKind).toInt() ==
                         MarkdownDocumentBuilder::CodeBlockFrame)
                    ++codeFrames;
            }
            QCOMPARE(codeFrames, isCode ? 1 : 0);
            QCOMPARE(tableFrames, isCode ? 0 : 1);
            lines += doc->toPlainText().count(line);
        }
        QCOMPARE(lines, text.count(line));
    }

    // Every code block of a message is drawn as one, however many it holds: 3,000 fenced
    // blocks one after another, without a blank line between them.
    void everyCodeBlockIsFramed_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("shown") << false;
        QTest::newRow("streamed in") << true;
    }
    void everyCodeBlockIsFramed()
    {
        QFETCH(bool, streamed);
        QString content;
        constexpr int blocks = 3000;
        for (int i = 0; i < blocks; ++i)
            content += QStringLiteral("```\ncode %1\n```\n").arg(i);
        MarkdownBubbleText text(streamed ? streamingInputs(QString()) : textInputs(content));
        if (streamed) {
            for (qsizetype at = 0; at < content.size(); at += 4000) {
                text.setInputs(streamingInputs(content.left(at + 4000)));
                text.layout(500);
            }
            text.setInputs(textInputs(content));
        }
        text.layout(500);
        // Each block's text stands in a code frame.
        QSet<QString> framed;
        int shownBlocks = 0;
        for (QTextDocument *doc : text.markdownDocuments(0)) {
            for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
                if (frame->frameFormat().property(MarkdownDocumentBuilder::FrameKind).toInt() !=
                    MarkdownDocumentBuilder::CodeBlockFrame)
                    continue;
                QTextCursor inside = frame->firstCursorPosition();
                inside.setPosition(frame->lastPosition(), QTextCursor::KeepAnchor);
                for (const QString &line : inside.selection().toPlainText().split(u'\n'))
                    if (line.startsWith(QStringLiteral("code ")))
                        framed.insert(line);
            }
            shownBlocks += int(doc->toPlainText().count(QStringLiteral("code ")));
        }
        QCOMPARE(shownBlocks, blocks);
        QCOMPARE(int(framed.size()), blocks);
    }

    // A long message laid out for a range of its height builds only the documents that lie
    // there; the others have estimated heights until they come into view, and documents left
    // far behind are dropped again.
    void longTextIsLaidOutWhereSeen()
    {
        QString content;
        for (int i = 0; content.size() < 300000; ++i)
            content += QStringLiteral("Paragraph %1: the lantern by the door burned low, and she "
                                      "read on past midnight without a sound.\n\n")
                           .arg(i);
        MarkdownBubbleText text(textInputs(content));
        // Split at once: no host ever shows it blank while it is split.
        const int parts = text.markdownPartCount(0);
        QVERIFY(parts > 30);
        const QSizeF first = text.layout(400, 0, 800);
        QVERIFY(text.hasEstimates());
        QVERIFY(first.height() > 800);
        const int builtAtTop = int(text.markdownDocuments(0).size());
        QVERIFY2(builtAtTop >= 1 && builtAtTop <= 3, qPrintable(QString::number(builtAtTop)));
        // Down to the end, a view at a time: never more than a few documents at once.
        int most = 0;
        for (qreal y = 0; y < text.size().height(); y += 800) {
            text.layout(400, y, y + 800);
            most = std::max(most, int(text.markdownDocuments(0).size()));
        }
        QVERIFY2(most <= 8, qPrintable(QString::number(most)));
        // Every part was laid out once on the way: the height is the real one now.
        QVERIFY(!text.hasEstimates());
        MarkdownBubbleText whole(textInputs(content));
        QCOMPARE(text.size().height(), whole.layout(400).height());
        // Every document was built and shaped on this thread.
        for (QTextDocument *doc : whole.markdownDocuments(0))
            QCOMPARE(doc->thread(), QThread::currentThread());
        // Its text anchors follow it.
        const MarkdownBubbleText::Anchor anchor = text.anchorAt(1000);
        QVERIFY(anchor.laid);
        QCOMPARE(text.yOf(anchor), std::optional<qreal>(1000));
    }

    // A long reply that streamed in and ended is drawn after the worker threads of the
    // application went idle and ended (as a pool thread does after 30 s): every document is
    // shaped and drawn on this thread, and nothing it draws belongs to a thread that is gone.
    void drawnAfterWorkerThreadsEnded()
    {
        QString content;
        for (int i = 0; content.size() < 40000; ++i)
            content += QStringLiteral("```\nline %1\n```\n").arg(i);
        MarkdownBubbleTextWidget widget(streamingInputs(QString()));
        widget.resize(500, 400);
        widget.show();
        for (qsizetype at = 0; at < content.size(); at += 5000) {
            widget.setInputs(streamingInputs(content.left(at + 5000)));
            widget.heightForWidth(500);
        }
        widget.setInputs(textInputs(content));
        widget.resize(500, widget.heightForWidth(500));
        // Whatever was sent to a worker has come back and been handed over.
        QVERIFY(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                test::kWaitMs));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        widget.resize(500, widget.heightForWidth(500));
        // The pool's threads end, with what they own.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(test::kWaitMs));
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget.render(&image);
        int inked = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        QVERIFY(inked > 0);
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
