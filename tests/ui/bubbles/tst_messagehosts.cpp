// Every place that shows a message draws a long one from parts, through the one lazy column:
// scrolled through a message of a megabyte, each view builds the parts in its window (and near
// it) and no others, also after its width changed; a message of 70,000 characters is never drawn
// blank, and the share picture draws it whole strip by strip.
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/ColumnParts.h"
#include "tests/support/ui/TextInk.h"

#include "core/chat/ChatMessageListModel.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/platform/Text.h"
#include "core/stories/StoryReaderState.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MessageColumn.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chatlist/ChatSearchBubbleColumn.h"
#include "ui/chatlist/ChatSearchHitList.h"
#include "ui/chatsettings/TopicMessageView.h"
#include "ui/share/SharePreviewCanvas.h"
#include "ui/share/SharePreviewRegion.h"
#include "ui/stories/StoryTalkView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

using namespace vanti;
using namespace vanti::ui;

namespace messagehoststest {

constexpr int kMegabyte = 1024 * 1024;

QList<Record> conversation(int characters = 70000)
{
    return {Record{{"id", 1},
                   {"role", "user"},
                   {"content", "Tell me everything."},
                   {"timestamp", "2024-05-01T10:00:00.000"}},
            Record{{"id", 2},
                   {"role", "assistant"},
                   {"content", toStd(test::longMessage(characters))},
                   {"timestamp", "2024-05-01T10:01:00.000"}},
            Record{{"id", 3},
                   {"role", "user"},
                   {"content", "Thank you."},
                   {"timestamp", "2024-05-01T10:02:00.000"}}};
}

// The frames of a scrolling view from its top to its bottom, shown 420 wide.
void checkScrolledThroughout(QAbstractScrollArea &view, const QString &where)
{
    view.resize(420, 800);
    view.show();
    QCoreApplication::processEvents();
    QVERIFY2(view.verticalScrollBar()->maximum() > 10000, qPrintable(where));
    const QString blank = test::blankWhileScrolling(view, where);
    QVERIFY2(blank.isEmpty(), qPrintable(blank));
}

// A view of a megabyte's message scrolled through, 420 wide, 900 and 420 again.
void checkBuildsOnlyNearView(MessageColumnView &view, const QString &where)
{
    view.resize(420, 800);
    view.show();
    QCoreApplication::processEvents();
    // Hundreds of thousands of pixels, nearly all of them estimated until seen.
    QVERIFY2(view.verticalScrollBar()->maximum() > 200000,
             qPrintable(where + QStringLiteral(": %1").arg(view.verticalScrollBar()->maximum())));
    const QString fault = test::scrollThroughBuildingOnlyNearView(view, where);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

} // namespace messagehoststest

using namespace messagehoststest;

class TestMessageHosts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The long picture: every message laid out band by band first (its height is the column's
    // own then), and drawn strip by strip, each strip building only the parts it draws.
    void shareThePicture()
    {
        SharePreviewCanvas canvas;
        canvas.setMessages(conversation(), {true, true, true});
        canvas.setCaptureMode(true);
        const qreal estimated = canvas.layout(420);
        QVERIFY(estimated > 10000);
        QVERIFY(!canvas.isMeasured());
        QVERIFY(test::wait(canvas.measure([] { return true; })));
        QVERIFY(canvas.isMeasured());
        const QRectF column = canvas.columnRect();
        QVERIFY(column.height() > 10000);
        QImage image(column.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        constexpr qreal kStrip = 1024 / 3.0;
        for (qreal top = 0; top < column.height(); top += kStrip) {
            const QRectF band(column.left(), top, column.width(), kStrip);
            // Each strip is a picture of its own in the capture: here, a band of one picture.
            QPainter painter(&image);
            painter.translate(-column.left(), 0);
            painter.setClipRect(band);
            canvas.layoutBand(band);
            canvas.paint(painter, band);
            painter.end();
            // Measured, nothing moves as the strips are drawn.
            QCOMPARE(canvas.columnRect(), column);
            MessageColumn &rows = canvas.column();
            rows.setViewHeight(kStrip);
            rows.setViewTop(top);
            const QString fault = test::partsBuiltOnlyNearView(rows, QStringLiteral("strip at %1").arg(top));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // The header and footer aside, the message fills the column.
        const QString blank = test::blankBand(image.copy(0, 400, image.width(), image.height() - 800),
                                              QStringLiteral("share"));
        QVERIFY2(blank.isEmpty(), qPrintable(blank));
    }

    void sharePreview()
    {
        SharePreviewCanvas canvas;
        canvas.setMessages(conversation(kMegabyte), {true, true, true});
        SharePreviewRegion region(canvas);
        checkBuildsOnlyNearView(region, QStringLiteral("share preview"));
    }

    void topicViewer()
    {
        TopicMessageView view(conversation());
        checkScrolledThroughout(view, QStringLiteral("topic"));
    }

    void topicViewerBuildsOnlyNearView()
    {
        TopicMessageView view(conversation(kMegabyte));
        checkBuildsOnlyNearView(view, QStringLiteral("topic"));
    }

    // Opened on a megabyte's message, the topic shows a stretch of it until a worker has cut
    // it (or takes a cut that is ready), and takes the whole cut by itself once it is made.
    void topicViewerTakesItsCutFromAWorker()
    {
        MarkdownCutCache::clear();
        TopicMessageView view(conversation(kMegabyte));
        view.resize(420, 800);
        view.show();
        MarkdownBubbleText *text = view.textAt(1);
        QVERIFY(text);
        QVERIFY(text->waitsForCut() || MarkdownCutCache::isPrepared(view.contentOf(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!text->waitsForCut(), 60000);
        QVERIFY(MarkdownCutCache::isPrepared(view.contentOf(1)));
        checkScrolledThroughout(view, QStringLiteral("topic after its cut"));
    }

    void chatList()
    {
        ChatMessageListModel model;
        model.setMessages(conversation(kMegabyte));
        ChatMessageList view(&model);
        checkBuildsOnlyNearView(view, QStringLiteral("chat"));
    }

    void chatSearchWindow()
    {
        ChatSearchBubbleColumn column;
        QList<ChatBubbleInputs> rows;
        for (const Record &message : conversation(kMegabyte)) {
            ChatBubbleInputs inputs;
            inputs.message = message;
            inputs.isUser = json::getString(message, "role") == QLatin1String("user");
            inputs.showRoleName = true;
            rows << inputs;
        }
        column.append(rows);
        checkBuildsOnlyNearView(column, QStringLiteral("chat search window"));
    }

    // Two thousand hits open with only the cards in view laid out, and scrolled through, only
    // those near the view hold what they built.
    void chatSearchHits()
    {
        ChatSearchHitList hits;
        QList<Record> found;
        for (int i = 0; i < 2000; ++i)
            found << Record{{"id", i},
                            {"role", i % 2 ? "assistant" : "user"},
                            {"content", toStd(test::longMessage(300))},
                            {"timestamp", "2024-05-01T10:00:00.000"}};
        hits.setHits(found, QStringLiteral("Me"), QStringLiteral("Aria"), std::nullopt);
        hits.resize(420, 800);
        hits.show();
        hits.viewport()->repaint();
        int laid = 0;
        QPointF origin;
        for (int row = 0; row < hits.count(); ++row)
            laid += hits.column().textIn(row, origin) ? 1 : 0;
        QVERIFY2(laid > 0 && laid < 30, qPrintable(QString::number(laid)));
        checkBuildsOnlyNearView(hits, QStringLiteral("chat search hits"));
    }

    // A few hits stand at the top of the list, where the reader looks first, and a tap on the
    // first opens it (a list shorter than its window sat at the window's bottom, under an empty
    // space the tap fell into).
    void fewHitsStandAtTheTop_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one hit") << 1;
        QTest::newRow("three hits") << 3;
    }
    void fewHitsStandAtTheTop()
    {
        QFETCH(int, count);
        ChatSearchHitList hits;
        QList<Record> found;
        for (int i = 0; i < count; ++i)
            found << Record{{"id", i},
                            {"role", "assistant"},
                            {"content", toStd(test::longMessage(kMegabyte))},
                            {"timestamp", "2024-05-01T10:00:00.000"}};
        hits.setHits(found, QStringLiteral("Me"), QStringLiteral("Aria"), std::nullopt);
        hits.resize(420, 800);
        hits.show();
        QCoreApplication::processEvents();
        const QRect first = hits.cardRect(0);
        QVERIFY2(first.top() >= 0 && first.top() < 40, qPrintable(QString::number(first.top())));
        QCOMPARE(hits.verticalScrollBar()->maximum(), 0);
        QList<Record> activated;
        QObject::connect(&hits, &ChatSearchHitList::activated,
                         [&activated](const Record &message) { activated << message; });
        QTest::mouseClick(hits.viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(activated.size(), 1);
        QCOMPARE(json::toText(activated.first()["id"]), QStringLiteral("0"));
        // Below the cards nothing answers.
        QTest::mouseClick(hits.viewport(), Qt::LeftButton, {}, QPoint(200, 790));
        QCOMPARE(activated.size(), 1);
    }

    // A talk of the story reader, each kind drawn its own way: the main role's bubble on the
    // right, another role's on the left, and an aside without a bubble.
    void storyTalk_data()
    {
        QTest::addColumn<int>("talk");
        QTest::newRow("main role") << 0;
        QTest::newRow("other role") << 1;
        QTest::newRow("aside") << 4;
    }
    void storyTalk()
    {
        QFETCH(int, talk);
        Record data = test::storyWithTalks(5);
        data["talks"][size_t(talk)]["text"] = toStd(test::longMessage());
        StoryReaderState state(test::storyConfig(QStringLiteral("hosts"), data));
        test::wait(state.open());
        StoryTalkView view(&state);
        // The reader's page behind the talks, which have no background of their own.
        const auto frame = [&view] { return test::shownOver(view.viewport(), QColor(24, 24, 30)); };
        view.resize(420, 800);
        view.show();
        QCoreApplication::processEvents();
        QVERIFY(view.verticalScrollBar()->maximum() > 10000);
        const QString blank = test::blankWhileScrolling(view, QStringLiteral("story"), frame);
        QVERIFY2(blank.isEmpty(), qPrintable(blank));
    }

    void storyTalkBuildsOnlyNearView()
    {
        Record data = test::storyWithTalks(5);
        data["talks"][size_t(2)]["text"] = toStd(test::longMessage(kMegabyte));
        StoryReaderState state(test::storyConfig(QStringLiteral("hosts"), data));
        test::wait(state.open());
        StoryTalkView view(&state);
        checkBuildsOnlyNearView(view, QStringLiteral("story"));
    }
};

VANTI_REGISTER_TEST(TestMessageHosts)

#include "tst_messagehosts.moc"
