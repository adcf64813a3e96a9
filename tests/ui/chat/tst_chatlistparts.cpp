// The message list under random use: streaming, ending a stream, scrolling, jumping to the top
// and the bottom, resizing, opening and closing blocks and switching the language. After every
// step each part of a message that lies in view was built and painted, and a step down and back
// draws the same picture.
#include "tests/support/TestMain.h"

#include "core/chat/ChatMessageListModel.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/chat/ChatMessageList.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <random>

using namespace vanti;
using namespace vanti::ui;

namespace chatlistpartstest {

// Each message carries the same timestamp, so two rows differ only in id, role and text, and
// nothing drawn depends on when the test runs.
Record listMessage(int id, const QString &content, const char *role)
{
    return Record{{"id", id},
                  {"role", role},
                  {"content", toStd(content)},
                  {"timestamp", "2024-05-01T10:00:00.000"}};
}

// The sentence is 64 characters long with its closing space. One copy more than the division gives
// makes sure there is enough to cut: prose(7000) repeats it 110 times to 7040 characters and keeps
// 7000. Change the sentence and the 64 must follow.
QString prose(int characters)
{
    return QStringLiteral("Words of a reply in prose, one sentence after another, to wrap. ")
        .repeated(characters / 64 + 1)
        .left(characters);
}

QString codeReply()
{
    // The fence closes only at the very end, so a streamed prefix of this text is an open code
    // block until nearly all of it has arrived.
    QString text = QStringLiteral("Before the code.\n\n```cpp\n");
    // The number is padded to four digits, which makes all rows equally long: row 7 reads
    // value_0007.
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("int value_%1 = compute(%1, \"papa\"); // row %1\n").arg(i, 4, 10, QLatin1Char('0'));
    return text + QStringLiteral("```\n\nAfter the code.");
}

QString tableReply()
{
    // In the rows below, the first arg() fills both %1 and the second fills %2, so row 5 becomes
    // "| row 5 | 15 | cell | note 5 |".
    QString text = QStringLiteral("A table:\n\n| a | b | c | d |\n|---|---|---|---|\n");
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("| row %1 | %2 | cell | note %1 |\n").arg(i).arg(i * 3);
    return text + QStringLiteral("\nAfter the table.");
}

QString blocksReply()
{
    return QStringLiteral("Intro.\n\n<think>") + prose(12000) + QStringLiteral("</think>\n\n") +
           QStringLiteral("<details><summary>More</summary>\n\n") +
           QStringLiteral("A line of the details body.\n\n").repeated(600) +
           QStringLiteral("</details>\n\nAfter details.");
}

// A shown list with random messages and one empty reply waiting to be streamed. Ids run from 1
// without gaps, and the text of message id is contents[id - 1]; messagesInView() and the step that
// ends the stream both count on that.
struct ListFixture
{
    // Declared before the view, which takes its address: members are built in this order and
    // destroyed in reverse, so the model outlives the view.
    ChatMessageListModel model;
    ChatMessageList view{&model};
    QList<QString> contents;
    int streamedId = 0;
    QString streamed;
    // How many characters of `streamed` the list has been given; once it equals the full size, the
    // streaming step does nothing more.
    qsizetype streamedAt = 0;

    explicit ListFixture(std::mt19937 &random)
    {
        const QList<QString> kinds = {prose(7000), prose(40000), codeReply(), tableReply(),
                                      blocksReply(), QStringLiteral("A short reply.")};
        QList<Record> rows;
        // Four to seven stored messages. Odd ids are questions and even ids draw a reply kind, so
        // the number of draws taken here depends on this count.
        const int count = 4 + int(random() % 4);
        for (int id = 1; id <= count; ++id) {
            const QString content = id % 2 ? QStringLiteral("Question %1?").arg(id)
                                           : kinds[int(random() % kinds.size())];
            contents << content;
            rows << listMessage(id, content, id % 2 ? "user" : "assistant");
        }
        // The newest reply streams in, anew.
        streamedId = count + 1;
        streamed = random() % 2 ? prose(30000) : codeReply();
        contents << streamed;
        // The row starts with no text, while `contents` already holds the whole reply for the step
        // that ends the stream.
        rows << listMessage(streamedId, QString(), "assistant");
        model.setMessages(rows);
        view.resize(420, 600);
        view.show();
        QCoreApplication::processEvents();
    }

    // Painting is also what gets parts in view built, so callers use this for its effect and
    // sometimes drop the image. The fill matters: a new QImage holds undefined pixels, which would
    // spoil the comparison of two frames.
    QImage frame()
    {
        QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.paintFrame(painter, view.viewport()->rect());
        return image;
    }

    // The row of every message in view, with its layout.
    QList<std::pair<QRectF, ChatBubbleLayout *>> messagesInView() const
    {
        QList<std::pair<QRectF, ChatBubbleLayout *>> out;
        const QList<ChatMessageList::ListItem> items = view.itemsFromBottom();
        int fromNewest = 0;
        const int count = int(contents.size());
        for (int k = 0; k < items.size(); ++k) {
            if (items[k] != ChatMessageList::ListItem::Message)
                continue;
            // Items come newest first and those that aren't messages are skipped uncounted, so
            // with five messages the first one met is "5", the next "4". The count goes up before
            // the test for visibility, or the ids would slip for rows further up.
            const QString id = QString::number(count - fromNewest);
            ++fromNewest;
            const QRectF rect = view.itemRect(k);
            if (rect.bottom() <= 0 || rect.top() >= view.viewport()->height())
                continue;
            if (ChatBubbleLayout *b = view.bubble(id))
                out.append({rect, b});
        }
        return out;
    }
};

// Every part of `text` at `origin` (in the view) that lies inside `clip` was built and painted.
void checkPartsPainted(MarkdownBubbleText &text, const QPointF &origin, const QRectF &clip,
                       const QString &where)
{
    // Walks the pieces and goes into the body of a details block with the same check. QVERIFY2
    // leaves only the current call, so the test itself has to ask whether something failed.
    for (int i = 0; i < text.pieces().size(); ++i) {
        for (const MarkdownBubbleText::PartState &part : text.partStates(i)) {
            const QRectF inView = part.rect.translated(origin).intersected(clip);
            // Less than a pixel in view isn't held against a part; this also drops parts wholly
            // outside, whose intersection is empty.
            if (inView.height() < 1)
                continue;
            QVERIFY2(part.built && part.painted,
                     qPrintable(where + QStringLiteral(": piece %1, part at %2 (%3%4)")
                                            .arg(i)
                                            .arg(part.rect.top())
                                            .arg(part.built ? "" : "not built ")
                                            .arg(part.painted ? "" : "not painted")));
        }
        if (MarkdownBubbleText *body = text.detailsBody(i)) {
            const QRectF piece = text.pieceRect(i).translated(origin);
            // The body's own coordinates start 4 below the header. With the text at y 100 and a
            // header ending at 30, the body's origin is y 134.
            const qreal bodyTop = text.headerRect(i).bottom() + 4;
            QRectF bodyClip = clip.intersected(piece);
            // Cuts the header off the clip. If the body starts below the visible area, the height
            // turns zero or negative and the test below skips it.
            bodyClip.setTop(std::max(bodyClip.top(), origin.y() + bodyTop));
            if (bodyClip.height() >= 1)
                checkPartsPainted(*body, QPointF(origin.x(), origin.y() + bodyTop), bodyClip, where);
        }
    }
}

} // namespace chatlistpartstest

using namespace chatlistpartstest;

// Both tests move a real list and then read its geometry back. itemsFromBottom() begins at the
// newest item, so the topmost one has the index size() - 1.
class TestChatListParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The language is shared by the whole process and the random test switches it; without this a
    // row could start in the language the previous one left.
    void cleanup() { T::setChinese(false); }

    // Long replies seen only at the bottom, then the scroll bar's handle dragged to its top:
    // the first question shows at the top, though the parts built on the way are taller or
    // shorter than estimated.
    void topOfTheListShowsTheFirstRow()
    {
        ChatMessageListModel model;
        ChatMessageList view(&model);
        QList<Record> rows;
        QString line;
        for (int i = 0; line.size() < 30000; ++i)
            line += QStringLiteral("word%1 ").arg(i);
        const QList<QString> replies = {codeReply(), tableReply(), line, QStringLiteral("Short.")};
        int id = 0;
        for (const QString &reply : replies) {
            ++id;
            rows << listMessage(id, QStringLiteral("Question %1?").arg(id), "user");
            ++id;
            rows << listMessage(id, reply, "assistant");
        }
        model.setMessages(rows);
        view.resize(420, 370);
        view.show();
        QCoreApplication::processEvents();
        QScrollBar *bar = view.verticalScrollBar();
        // A quick drag: the handle held, moved half way and then to the top, each step painted.
        bar->setSliderDown(true);
        // Both positions are worked out before the first move, so the half-way point comes from
        // the maximum at the start, even if painting changes the range. repaint() paints at once,
        // which builds the parts at each stop.
        for (const int position : {bar->maximum() / 2, 0}) {
            bar->setSliderPosition(position);
            view.viewport()->repaint();
        }
        bar->setSliderDown(false);
        QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        view.paintFrame(painter, view.viewport()->rect());
        const int first = int(view.itemsFromBottom().size()) - 1;
        QCOMPARE(bar->value(), 0);
        // Against 0.0 the fuzzy comparison of QCOMPARE accepts only an exact zero, which is
        // stricter than the half pixel allowed in the random test.
        QCOMPARE(view.itemRect(first).top(), 0.0);
    }

    void randomUseKeepsEveryPartInViewPainted_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed = 1; seed <= 200; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void randomUseKeepsEveryPartInViewPainted()
    {
        QFETCH(unsigned, seed);
        // One generator feeds both the fixture and the steps, so an added or removed draw changes
        // everything that follows for that seed.
        std::mt19937 random(seed);
        ListFixture f(random);
        QScrollBar *bar = f.view.verticalScrollBar();
        QStringList steps;
        for (int step = 0; step < 8; ++step) {
            // Values 0 to 8: opening or closing a block has two of them, and 8 falls to the
            // language switch.
            switch (random() % 9) {
            case 0: // streaming
                if (f.streamedAt < f.streamed.size()) {
                    // The model gets the whole text so far, not just the new stretch. The last
                    // step is shorter: from 28000 of 30000 it goes to 30000.
                    f.streamedAt = std::min(f.streamed.size(), f.streamedAt + 4000);
                    f.model.setStreamingText(QString::number(f.streamedId), f.streamed.left(f.streamedAt));
                    f.model.flushStreamUpdates();
                    steps << QStringLiteral("stream %1").arg(f.streamedAt);
                }
                break;
            case 1: { // the stream ends: the stored text
                // Ending stores the full reply however little had streamed: after 8000 of 30000
                // characters the row jumps to all 30000. Setting streamedAt to the full size keeps
                // later steps from streaming again.
                f.model.endStreaming();
                QList<Record> rows;
                for (int id = 1; id <= f.contents.size(); ++id)
                    rows << listMessage(id, f.contents[id - 1], id % 2 ? "user" : "assistant");
                f.model.setMessages(rows);
                f.streamedAt = f.streamed.size();
                steps << QStringLiteral("end");
                break;
            }
            case 2:
                bar->setValue(0);
                steps << QStringLiteral("top");
                // The top stays the top while what came into view is built: the first row
                // starts at the view's top edge (unless all of the list fits in the view,
                // which then sits at its bottom).
                f.frame();
                {
                    // The braces keep this variable out of the later cases, since a switch may not
                    // jump past an initialised variable.
                    const qreal first = f.view.itemRect(int(f.view.itemsFromBottom().size()) - 1).top();
                    QVERIFY2(bar->value() == 0 && (bar->maximum() == 0 || qAbs(first) < 0.5),
                             qPrintable(steps.join(u',') + QStringLiteral(": value %1 of %2, first row at %3")
                                                             .arg(bar->value())
                                                             .arg(bar->maximum())
                                                             .arg(first)));
                }
                break;
            case 3:
                bar->setValue(bar->maximum());
                steps << QStringLiteral("bottom");
                break;
            case 4: { // a page or a wheel step either way
                const int by = (random() % 2 ? 1 : -1) * (random() % 2 ? bar->pageStep() : 120);
                // setValue() clamps to the bar's range, so at either end this may move less or not
                // at all; the log names the distance asked for.
                bar->setValue(bar->value() + by);
                steps << QStringLiteral("scroll %1").arg(by);
                break;
            }
            case 5: {
                const int width = 300 + int(random() % 600);
                f.view.resize(width, 400 + int(random() % 400));
                QCoreApplication::processEvents();
                steps << QStringLiteral("resize %1").arg(width);
                break;
            }
            case 6:
            case 7: { // open or close a block whose header is in view
                // The outer loop ends after its first message, the lowest in view, whether or not
                // a header was found in it.
                for (const auto &[row, b] : f.messagesInView()) {
                    MarkdownBubbleText &text = b->text();
                    for (int i = 0; i < text.pieces().size(); ++i) {
                        if (text.pieces()[i].kind == MarkupPiece::Kind::Markdown ||
                            text.pieces()[i].kind == MarkupPiece::Kind::LivePage)
                            continue;
                        // From text to view coordinates: with the row's top at -200, the text 10
                        // below it and the header's centre at 500, the click lands at y 310.
                        const QPointF at = row.topLeft() + b->textRect().topLeft() +
                                           text.headerRect(i).center();
                        if (at.y() < 0 || at.y() >= f.view.viewport()->height())
                            continue;
                        // Both loops are left right after the click, so no layout fetched before
                        // it is used again.
                        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, at.toPoint());
                        steps << QStringLiteral("toggle %1").arg(i);
                        break;
                    }
                    break;
                }
                break;
            }
            default: {
                T::setChinese(!T::isChinese());
                QEvent language(QEvent::LanguageChange);
                // sendEvent() delivers before it returns, so the event may live on the stack and
                // the view has handled it before the frames below.
                QCoreApplication::sendEvent(&f.view, &language);
                steps << QStringLiteral("language");
                break;
            }
            }
            const QString where = steps.join(u',');
            // The first frame may build parts and so change heights; the second, painted with
            // those in place, is the one kept for comparison.
            f.frame();
            const QImage first = f.frame();
            const QRectF viewport(QPointF(0, 0), QSizeF(f.view.viewport()->size()));
            for (const auto &[row, b] : f.messagesInView())
                checkPartsPainted(b->text(), row.topLeft() + b->textRect().topLeft(), viewport, where);
            if (QTest::currentTestFailed())
                return;
            // A step down and back draws the same picture.
            const int value = bar->value();
            // At the bottom the step goes up instead. The way back sets the saved value rather
            // than subtracting: from 980 of 1000 a step down stops at 1000, and 40 less would give
            // 960. If everything fits, the bar doesn't move.
            const int step = value < bar->maximum() ? 40 : -40;
            bar->setValue(value + step);
            f.frame();
            bar->setValue(value);
            QImage again = f.frame();
            // A spinner turns with the clock: only what stands still is compared.
            QImage still = first;
            for (const auto &[row, b] : f.messagesInView()) {
                if (!b->isAnimating())
                    continue;
                // The same row is wiped in both images, so the rest of the picture still has to
                // match. Clear mode is needed because drawing a transparent colour the usual way
                // would leave the pixels as they were.
                for (QImage *image : {&still, &again}) {
                    QPainter eraser(image);
                    eraser.setCompositionMode(QPainter::CompositionMode_Clear);
                    eraser.fillRect(row, Qt::transparent);
                }
            }
            QVERIFY2(again == still, qPrintable(where + QStringLiteral(": another picture after a step down and back")));
        }
    }
};

VANTI_REGISTER_TEST(TestChatListParts)

#include "tst_chatlistparts.moc"
