// The message list of the chat page: the model matches delivered lists by id, a streaming
// reply is shown once per frame and never set back, the view orders its rows, paints only
// what is visible and keeps what is on screen still while older pages arrive; the status bar
// reads its fields.
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"

#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageRules.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/livepages/LivePageConfigCache.h"
#include "core/platform/Text.h"
#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MessageColumn.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatStatusBar.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QCoroTimer>
#include <QTimer>
#include <QWheelEvent>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;
using Item = ChatPageRules::ListItem;

namespace messagelisttest {

Record message(int id, const QString &content, const char *role = "assistant")
{
    return Record{{"id", id},
                  {"role", role},
                  {"content", toStd(content)},
                  {"timestamp", toStd(QStringLiteral("2024-05-01T10:%1:00.000").arg(id % 60, 2, 10, QLatin1Char('0')))}};
}

QList<Record> messages(int first, int last)
{
    QList<Record> out;
    for (int id = first; id <= last; ++id)
        out << message(id, QStringLiteral("Message %1 with a few words to wrap.").arg(id),
                       id % 2 ? "user" : "assistant");
    return out;
}

QList<Item> items(const QString &letters)
{
    QList<Item> out;
    for (const QChar c : letters) {
        switch (c.unicode()) {
        case 'm': out << Item::Message; break;
        case 'l': out << Item::LoadMore; break;
        case 'h': out << Item::HistoryButton; break;
        case 'n': out << Item::AiNotice; break;
        default: break;
        }
    }
    return out;
}

// The messages in a list shown at 420 × 600.
struct ShownList
{
    ChatMessageListModel model;
    ChatMessageList view{&model};
    explicit ShownList(const QList<Record> &rows)
    {
        model.setMessages(rows);
        view.resize(420, 600);
        view.show();
    }
};

} // namespace messagelisttest

using namespace messagelisttest;

class TestChatMessageList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ---- Item order ----

    void itemOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("histories");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QString>("fromBottom");
        QTest::newRow("nothing at all") << 0 << false << false << "n";
        QTest::newRow("no messages, topics") << 0 << true << false << "hn";
        QTest::newRow("no messages, topics, more to load") << 0 << true << true << "ln";
        QTest::newRow("no messages, more to load") << 0 << false << true << "ln";
        QTest::newRow("three and more to load") << 3 << false << true << "mmmln";
        QTest::newRow("two, topics") << 2 << true << false << "mmn";
    }

    void itemOrder()
    {
        QFETCH(int, count);
        QFETCH(bool, histories);
        QFETCH(bool, more);
        QFETCH(QString, fromBottom);
        QCOMPARE(ChatPageRules::listItemsFromBottom(count, histories, more), items(fromBottom));

        ChatMessageListModel model;
        model.setMessages(messages(1, count));
        ChatMessageList list(&model);
        list.resize(400, 600);
        list.setFlags(histories, more, false);
        QCOMPARE(list.itemsFromBottom(), items(fromBottom));
        // The newest message is the bottom row.
        if (count > 0) {
            QVERIFY(list.itemRect(0).bottom() >= list.itemRect(1).bottom());
            QVERIFY(list.bubble(QStringLiteral("%1").arg(count)));
        }
    }

    void loadMoreRowCallsBack()
    {
        ShownList shown(messages(1, 2));
        ChatMessageList &list = shown.view;
        int loads = 0;
        list.onLoadMore = [&loads] { ++loads; };
        list.setFlags(false, true, false);
        const QRectF row = list.itemRect(2);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row.center().toPoint());
        QCOMPARE(loads, 1);
        // While a page loads the row is a spinner that takes no click.
        list.setFlags(false, true, true);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.itemRect(2).center().toPoint());
        QCOMPARE(loads, 1);
    }

    void clickOpensTheActionRow()
    {
        ShownList shown(QList<Record>{message(1, QStringLiteral("Hello there, a reply to click on."))});
        ChatMessageList &list = shown.view;
        ChatBubbleLayout *bubble = list.bubble(QStringLiteral("1"));
        QVERIFY(bubble);
        const QRectF row = list.itemRect(0);
        const QPointF box = row.topLeft() + bubble->boxRect().center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.toPoint());
        QVERIFY(bubble->showBottomIcons());
        // The row opens over 300 ms and the list grows with it.
        const qreal before = row.height();
        QTRY_COMPARE(bubble->rowProgress(), 1.0);
        QVERIFY(list.itemRect(0).height() > before);
        const QRectF copy = bubble->partRect(ChatBubbleLayout::Part::Copy);
        QVERIFY(!copy.isEmpty());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          (list.itemRect(0).topLeft() + copy.center()).toPoint());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Hello there, a reply to click on."));
    }

    // ---- Model ----

    void deliveredListsNeverReset()
    {
        ChatMessageListModel model;
        model.setMessages(messages(101, 200));
        const int resets = model.resetCount();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // An older page in front.
        model.setMessages(messages(1, 200));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 99);
        // A new turn at the end, one message edited, one deleted.
        QList<Record> next = messages(1, 201);
        next[150]["content"] = "edited";
        next.removeAt(10);
        model.setMessages(next);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.rowCount(), 200);
        QCOMPARE(json::getString(model.message(149), "content"), QStringLiteral("edited"));
        QCOMPARE(model.resetCount(), resets);
    }

    // A chat of long replies opens without a copy of them: the rows are the delivered records,
    // and stay so while a delivery leaves them as they were. A row that then shows a streamed
    // text shows it in a copy of its own: the delivered list keeps its text.
    void deliveredRecordsAreNotCopied()
    {
        ChatMessageListModel model;
        QList<Record> list = messages(1, 20);
        list[19]["content"] = std::string(1 << 20, 'x');
        model.setMessages(list);
        QVERIFY(model.messages().isSharedWith(list));
        model.setMessages(list);
        QVERIFY(model.messages().isSharedWith(list));

        const QString stored = json::getString(list.at(1), "content");
        const QString streamed = stored + QStringLiteral(" And more.");
        model.setStreamingText(QStringLiteral("2"), streamed);
        model.flushStreamUpdates();
        QCOMPARE(json::getString(model.message(1), "content"), streamed);
        QCOMPARE(json::getString(list.at(1), "content"), stored);
        model.setMessages(list);
        QCOMPARE(json::getString(model.message(1), "content"), streamed);
        QCOMPARE(json::getString(list.at(1), "content"), stored);
        QCOMPARE(model.message(19), list.at(19));

        // A list delivered whole while a row streams: that row shows the streamed text.
        ChatMessageListModel opened;
        opened.setStreamingText(QStringLiteral("2"), streamed);
        opened.setMessages(list);
        QCOMPARE(json::getString(opened.message(1), "content"), streamed);
        QCOMPARE(json::getString(list.at(1), "content"), stored);
        QCOMPARE(opened.message(19), list.at(19));
    }

    void streamingReplyIsNeverSetBack()
    {
        ChatMessageListModel model;
        QList<Record> list{message(1, QStringLiteral("Hi"), "user"), message(2, QString())};
        model.setMessages(list);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Many pieces within one frame: one update of the reply's row.
        model.setStreamingText(QStringLiteral("2"), QStringLiteral("Hel"));
        model.setStreamingText(QStringLiteral("2"), QStringLiteral("Hello"));
        model.setStreamingText(QStringLiteral("2"), QStringLiteral("Hello the"));
        QCOMPARE(changed.count(), 0);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(json::getString(model.message(1), "content"), QStringLiteral("Hello the"));

        // An older stored text delivered meanwhile does not set the row back.
        list[1]["content"] = "Hel";
        model.setMessages(list);
        QCOMPARE(json::getString(model.message(1), "content"), QStringLiteral("Hello the"));
        // The final stored text (cleaned, not a beginning of the streamed one) takes over.
        list[1]["content"] = "Hello there!";
        model.setMessages(list);
        QCOMPARE(json::getString(model.message(1), "content"), QStringLiteral("Hello there!"));
        QVERIFY(!model.isStreaming(QStringLiteral("2")));
        QCOMPARE(model.resetCount(), 0);
    }

    void endOfStreamShowsTheStoredText()
    {
        ChatMessageListModel model;
        QList<Record> list{message(1, QStringLiteral("Hello"))};
        model.setMessages(list);
        model.setStreamingText(QStringLiteral("1"), QStringLiteral("Hello <pat/>"));
        model.flushStreamUpdates();
        // The stored final text is a beginning of the streamed one: kept until the end.
        model.setMessages(list);
        QCOMPARE(json::getString(model.message(0), "content"), QStringLiteral("Hello <pat/>"));
        model.endStreaming();
        QCOMPARE(json::getString(model.message(0), "content"), QStringLiteral("Hello"));
    }

    // A long reply that has just finished streaming is not cut whole again on this thread:
    // it stays drawn from the parts it streamed in (its whole text, built as seen) until a
    // worker has cut it, and then takes that cut, the one the text gives when it is opened
    // later.
    // An opened chat has its long texts read on workers before it lays out its first screen:
    // the bubbles take what was read instead of reading it again on the UI thread, and so does
    // the worker that cuts them. A text edited since it was read is read again, and what was
    // read for it is let go.
    void longTextsReadAheadAreTakenByTheBubbles()
    {
        MarkdownCutCache::clear();
        QString reply;
        for (int i = 0; reply.size() < 2 * MarkdownCutCache::MinLength; ++i)
            reply += QStringLiteral("Paragraph %1 of the long reply, 你好.\n\n").arg(i);
        QList<Record> list = messages(1, 4);
        list[3]["content"] = toStd(reply);
        ChatMessageListModel model;
        ChatMessageList view(&model);
        view.resize(420, 600);
        view.show();
        auto reading = view.readLongTexts(list);
        QTRY_VERIFY_WITH_TIMEOUT(reading.isReady(), 60000);
        model.setMessages(list);
        ChatBubbleLayout *bubble = view.bubble(QStringLiteral("4"));
        QVERIFY(bubble);
        QCOMPARE(bubble->inputs().contentText, reply);
        QCOMPARE(bubble->text().inputs().content.constData(), bubble->inputs().contentText.constData());
        MarkdownCutCache::waitForPrepared();
        QVERIFY(MarkdownCutCache::isPrepared(reply));

        const QString edited = reply + QStringLiteral(" Edited.");
        list[3]["content"] = toStd(edited);
        model.setMessages(list);
        QCOMPARE(bubble->text().inputs().content, edited);
        QVERIFY(bubble->inputs().contentText.isEmpty());
    }

    void finishedLongReplyTakesItsCutFromAWorker()
    {
        MarkdownCutCache::clear();
        QString reply;
        for (int i = 0; reply.size() < 3 * MarkdownCutCache::MinLength; ++i)
            reply += QStringLiteral("Step %1:\n\n```\nblock %1\n```\n\n").arg(i);
        reply += QStringLiteral("The end.");
        ShownList shown({message(1, QStringLiteral("Show me"), "user"), message(2, QString())});
        const QString id = QStringLiteral("2");
        for (qsizetype at = 0; at < reply.size(); at += 4000) {
            shown.model.setStreamingText(id, reply.left(at + 4000));
            shown.model.flushStreamUpdates();
            QCoreApplication::processEvents();
        }
        ChatBubbleLayout *bubble = shown.view.bubble(id);
        QVERIFY(bubble);
        QVERIFY(bubble->inputs().isStreaming);
        QSignalSpy prepared(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        // The stored reply arrives, and the stream ends.
        shown.model.setMessages({message(1, QStringLiteral("Show me"), "user"), message(2, reply)});
        shown.model.endStreaming();
        // Still drawn as it streamed, with all of its text.
        QVERIFY(bubble->inputs().isStreaming);
        QCOMPARE(json::getString(bubble->inputs().message, "content"), reply);
        QTRY_VERIFY_WITH_TIMEOUT(!prepared.isEmpty(), 60000);
        QTRY_VERIFY(!bubble->inputs().isStreaming);
        QVERIFY(MarkdownCutCache::isPrepared(reply));
        QCOMPARE(bubble->text().markdownPartCount(0), int(MarkdownBlocks::cut(reply).size()));
        shown.view.grab();
        bool painted = false;
        for (const MarkdownBubbleText::PartState &part : bubble->text().partStates(0))
            painted = painted || part.painted;
        QVERIFY(painted);
    }

    // A frame that shows only the edge of a long reply's bubble (its padding, or the row of
    // buttons under it) draws none of its text, and a frame that shows some of it draws only
    // the parts there.
    void aFrameBesideTheTextDrawsNoneOfIt()
    {
        Record reply = message(2, QStringLiteral("A line of the long reply, with words to wrap.\n\n").repeated(2400));
        ChatBubbleInputs inputs;
        inputs.message = reply;
        ChatBubbleLayout bubble(inputs, ChatBubbleCallbacks{}, false);
        bubble.layout(400);
        const QRectF text = bubble.textRect();
        QVERIFY(text.height() > 5000);
        QVERIFY(bubble.text().partStates(0).size() > 10);
        QImage canvas(420, 200, QImage::Format_ARGB32_Premultiplied);
        const auto paintedParts = [&](const QRectF &clip) {
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            bubble.paint(painter, QPointF(0, 0), clip);
            int painted = 0;
            for (const MarkdownBubbleText::PartState &part : bubble.text().partStates(0))
                painted += part.painted ? 1 : 0;
            return painted;
        };
        // The bubble's bottom edge, below the text.
        QCOMPARE(paintedParts(QRectF(0, text.bottom() + 1, 420, 4)), 0);
        // Above the text: the bubble's top padding.
        QCOMPARE(paintedParts(QRectF(0, 0, 420, text.top() - 1)), 0);
        // A strip in the middle of the text: a part or two.
        const int middle = paintedParts(QRectF(0, text.center().y(), 420, 200));
        QVERIFY2(middle >= 1 && middle <= 2, qPrintable(QString::number(middle)));
    }

    // ---- View ----

    void paintsOnlyVisibleRows()
    {
        ShownList shown(messages(1, 500));
        ChatMessageList &list = shown.view;
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        list.paintFrame(painter, list.viewport()->rect());
        QVERIFY(list.lastPaintedRows() > 0);
        QVERIFY2(list.lastPaintedRows() < 40, qPrintable(QString::number(list.lastPaintedRows())));
        // The newest message is on screen.
        const QRectF newest = list.itemRect(0);
        QVERIFY(newest.bottom() <= list.viewport()->height() + 1);
        QVERIFY(newest.top() >= 0);
    }

    void olderPagesLeaveTheScreenStill()
    {
        ShownList shown(messages(101, 200));
        ChatMessageList &list = shown.view;
        list.setFlags(false, true, false);
        // Scrolled up a little, the way a reader does before loading more.
        QScrollBar *bar = list.verticalScrollBar();
        bar->setValue(bar->maximum() - 900);
        const QString watched = QStringLiteral("190");
        const auto topOf = [&list] { return list.itemRect(200 - 190).top(); };
        const qreal before = topOf();
        const int layoutsBefore = list.layoutCount();
        shown.model.setMessages(messages(1, 200));
        QCOMPARE(topOf(), before);
        // The new page lies above the view: none of it was laid out.
        QCOMPARE(list.layoutCount() - layoutsBefore, 0);
        QVERIFY(list.bubble(watched));
    }

    // A chat of long replies opens laying out only the rows it shows, and only the part of a
    // long reply that is seen; a resize or a language change lays out no row off screen.
    void laysOutOnlyWhatIsSeen()
    {
        QList<Record> rows;
        const QString longReply =
            QStringLiteral("The lantern by the door burned low, and she read on.\n\n").repeated(4000);
        for (int id = 1; id <= 61; ++id)
            rows << message(id, id % 3 == 0 ? longReply : QStringLiteral("Short %1").arg(id),
                            id % 3 == 0 ? "assistant" : "user");
        ShownList shown(rows);
        ChatMessageList &list = shown.view;
        const auto renderFrame = [&list] {
            QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::transparent);
            QPainter painter(&frame);
            list.paintFrame(painter, list.viewport()->rect());
            return frame;
        };
        renderFrame();
        QVERIFY2(list.layoutCount() <= 3, qPrintable(QString::number(list.layoutCount())));
        ChatBubbleLayout *newest = list.bubble(QStringLiteral("61"));
        ChatBubbleLayout *lastLong = list.bubble(QStringLiteral("60"));
        QVERIFY(newest && lastLong);
        QVERIFY(lastLong->text().hasEstimates());
        QVERIFY(list.bubble(QStringLiteral("3")) == nullptr);
        const auto offScreenLaidOut = [&list] {
            int laid = 0;
            const qreal width = list.viewport()->width();
            for (int fromBottom = 0; fromBottom < 61; ++fromBottom) {
                const QRectF rect = list.itemRect(fromBottom);
                if (rect.bottom() >= 0 && rect.top() <= list.viewport()->height())
                    continue;
                if (ChatBubbleLayout *b = list.bubble(QString::number(61 - fromBottom)))
                    laid += b->isLaidOutFor(width) ? 1 : 0;
            }
            return laid;
        };
        // Read back into the long reply: the rows on screen are painted, top to bottom.
        QScrollBar *bar = list.verticalScrollBar();
        for (int step = 1; step <= 6; ++step) {
            bar->setValue(bar->maximum() - 2500 * step);
            const QImage frame = renderFrame();
            const int x = frame.width() / 2;
            for (int y = 60; y < frame.height() - 40; y += 20)
                QVERIFY2(qAlpha(frame.pixel(x, y)) > 0,
                         qPrintable(QStringLiteral("step %1, y %2").arg(step).arg(y)));
        }
        const int layouts = list.layoutCount();
        shown.view.resize(380, 560);
        renderFrame();
        QCOMPARE(offScreenLaidOut(), 0);
        QEvent language(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&list, &language);
        renderFrame();
        QCOMPARE(offScreenLaidOut(), 0);
        QCOMPARE(list.layoutCount(), layouts);
    }

    // Rows that come into view are laid out (their estimated heights corrected) without moving
    // what was on screen already.
    void correctedHeightsLeaveTheScreenStill()
    {
        QList<Record> rows;
        for (int id = 1; id <= 40; ++id)
            rows << message(id, QStringLiteral("Words that wrap over a few lines of the bubble, ").repeated(1 + id % 7),
                            id % 2 ? "user" : "assistant");
        rows << message(41, QStringLiteral("A long reply that goes on, line after line.\n\n").repeated(3000));
        ShownList shown(rows);
        ChatMessageList &list = shown.view;
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        QScrollBar *bar = list.verticalScrollBar();
        for (int step = 0; step < 12; ++step) {
            list.paintFrame(painter, list.viewport()->rect());
            // The row at the middle of the view, and where it is.
            int watched = -1;
            for (int fromBottom = 0; fromBottom < 41; ++fromBottom) {
                const QRectF rect = list.itemRect(fromBottom);
                if (rect.top() <= list.viewport()->height() / 2 && rect.bottom() > list.viewport()->height() / 2)
                    watched = fromBottom;
            }
            QVERIFY(watched >= 0);
            const qreal top = list.itemRect(watched).top();
            bar->setValue(bar->value() - 300);
            const qreal moved = list.itemRect(watched).top() - top;
            list.paintFrame(painter, list.viewport()->rect());
            QCOMPARE(list.itemRect(watched).top(), top + moved);
        }
    }

    void followsAGrowingReplyAtTheBottom()
    {
        ShownList shown(messages(1, 30));
        ChatMessageListModel &model = shown.model;
        ChatMessageList &view = shown.view;
        QCOMPARE(view.distanceFromBottom(), 0.0);
        model.setStreamingText(QStringLiteral("30"), QStringLiteral("A much longer reply.\n\nWith\n\nmany\n\nlines."));
        model.flushStreamUpdates();
        QCOMPARE(view.distanceFromBottom(), 0.0);
        QVERIFY(view.itemRect(0).bottom() <= view.viewport()->height() + 1);
    }

    // A reply names a page the list has not looked up: its card shows the page, or that there
    // is none, as soon as that is known, without opening the chat again. The lookup answers at
    // once (the database is open) or after a wait.
    void newLivePageSlugResolvesInPlace_data()
    {
        QTest::addColumn<bool>("later");
        QTest::addColumn<bool>("exists");
        QTest::newRow("page, answered at once") << false << true;
        QTest::newRow("no page, answered at once") << false << false;
        QTest::newRow("page, answered later") << true << true;
        QTest::newRow("no page, answered later") << true << false;
    }
    void newLivePageSlugResolvesInPlace()
    {
        QFETCH(bool, later);
        QFETCH(bool, exists);
        LivePageConfigCache &cache = LivePageConfigCache::instance();
        struct Restore
        {
            ~Restore()
            {
                LivePageConfigCache::instance().setLoader({});
                LivePageConfigCache::instance().clear();
            }
        } restore;
        cache.clear();
        cache.setLoader([later, exists](QString slug) -> QCoro::Task<std::optional<LivePageConfig>> {
            if (later) {
                QTimer wait;
                wait.setSingleShot(true);
                wait.start(20);
                co_await wait;
            }
            if (!exists)
                co_return std::nullopt;
            LivePageConfig page;
            page.slug = slug;
            page.name = QStringLiteral("Dice");
            page.htmlCode = QStringLiteral("<html></html>");
            co_return page;
        });
        ShownList shown(QList<Record>{message(1, QStringLiteral("Roll for me"), "user"),
                                      message(2, QString())});
        shown.model.setStreamingText(QStringLiteral("2"),
                                     QStringLiteral("Here:\n\n<LivePage slug=\"dice\">{}</LivePage>"));
        shown.model.flushStreamUpdates();
        QTRY_VERIFY(shown.view.bubble(QStringLiteral("2")));
        const MarkdownBubbleText &text = shown.view.bubble(QStringLiteral("2"))->text();
        QTRY_COMPARE(text.pieces().size(), 2);
        const auto expected = exists ? LivePageConfigCache::State::Found
                                     : LivePageConfigCache::State::Missing;
        QTRY_COMPARE(text.livePageState(1), expected);
        QVERIFY(!text.isAnimating());
    }

    // A think or details block opened by a click on its header near the bottom of the list
    // keeps the header where it was clicked (the view does not hold on to the newest end and
    // push it up and out of sight); closing it again leaves the header there too.
    void openingABlockKeepsItsHeaderInPlace_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("distance"); // logical pixels above the newest message
        const QString details = QStringLiteral("Intro.\n\n<details><summary>More</summary>\n\n") +
                                QStringLiteral("A line of the details body.\n\n").repeated(200) +
                                QStringLiteral("</details>\n\nAfter the details.");
        const QString think = QStringLiteral("<think>") +
                              QStringLiteral("A thought, one line of it.\n").repeated(300) +
                              QStringLiteral("</think>\nThe answer.");
        const QString longDetails =
            QStringLiteral("Intro.\n\n<details><summary>More</summary>\n\n") +
            QStringLiteral("A line of a long details body, with a few words.\n\n").repeated(4000) +
            QStringLiteral("</details>\n\nAfter the details.");
        QTest::newRow("details at the bottom") << details << 0;
        QTest::newRow("think at the bottom") << think << 0;
        QTest::newRow("details, a little above the bottom") << details << 30;
        QTest::newRow("a long details body at the bottom") << longDetails << 0;
        QTest::newRow("a long details body, a little above the bottom") << longDetails << 30;
    }
    void openingABlockKeepsItsHeaderInPlace()
    {
        QFETCH(QString, reply);
        QFETCH(int, distance);
        QList<Record> rows = messages(1, 20);
        rows << message(21, QStringLiteral("Question?"), "user") << message(22, reply);
        ShownList shown(rows);
        ChatMessageList &list = shown.view;
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        list.paintFrame(painter, list.viewport()->rect());
        ChatBubbleLayout *b = list.bubble(QStringLiteral("22"));
        QVERIFY(b);
        // A long reply shows a stretch of itself until a worker has cut it.
        QTRY_VERIFY_WITH_TIMEOUT(!b->text().waitsForCut(), 60000);
        QScrollBar *bar = list.verticalScrollBar();
        bar->setValue(bar->maximum() - distance);
        list.paintFrame(painter, list.viewport()->rect());
        const int block = b->text().pieces().constFirst().kind == MarkupPiece::Kind::Markdown ? 1 : 0;
        QVERIFY(b->text().pieces()[block].kind != MarkupPiece::Kind::Markdown);
        const auto headerInView = [&] {
            return list.itemRect(0).top() + b->textRect().top() + b->text().headerRect(block).center().y();
        };
        for (const bool open : {true, false}) {
            const qreal before = headerInView();
            QVERIFY2(before > 0 && before < list.viewport()->height(), qPrintable(QString::number(before)));
            const QPoint at(int(b->textRect().left() + b->text().headerRect(block).center().x()), int(before));
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
            list.paintFrame(painter, list.viewport()->rect());
            QCOMPARE(b->text().isExpanded(block), open);
            QVERIFY2(qAbs(headerInView() - before) < 1.5,
                     qPrintable(QStringLiteral("header at %1, clicked at %2").arg(headerInView()).arg(before)));
            // Nor later, as what the body shows is built (a long one takes its cut from a
            // worker) and the list lays out again.
            QTRY_VERIFY_WITH_TIMEOUT(!b->text().waitsForCut(), 60000);
            list.paintFrame(painter, list.viewport()->rect());
            QCoreApplication::processEvents();
            list.paintFrame(painter, list.viewport()->rect());
            QVERIFY2(qAbs(headerInView() - before) < 1.5,
                     qPrintable(QStringLiteral("header at %1 later, clicked at %2")
                                    .arg(headerInView())
                                    .arg(before)));
        }
    }

    // The wheel over an open details body scrolls the body alone, the list staying where it is,
    // and what comes into the body's window is laid out before it is painted.
    void theWheelOverAnOpenBodyScrollsItAlone()
    {
        const QString line = QStringLiteral("A line of a long details body, with a few words.\n\n");
        const QString reply = QStringLiteral("Intro.\n\n<details><summary>More</summary>\n\n") +
                              line.repeated(4000) +
                              QStringLiteral("</details>\n\nAfter the details.");
        QList<Record> rows = messages(1, 20);
        rows << message(21, QStringLiteral("Question?"), "user") << message(22, reply);
        ShownList shown(rows);
        ChatMessageList &list = shown.view;
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        list.paintFrame(painter, list.viewport()->rect());
        ChatBubbleLayout *b = list.bubble(QStringLiteral("22"));
        QVERIFY(b);
        QTRY_VERIFY_WITH_TIMEOUT(!b->text().waitsForCut(), 60000);
        list.paintFrame(painter, list.viewport()->rect());
        constexpr int block = 1;
        const QPointF header = list.itemRect(0).topLeft() + b->textRect().topLeft() +
                               b->text().headerRect(block).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, header.toPoint());
        QVERIFY(b->text().isExpanded(block));
        list.paintFrame(painter, list.viewport()->rect());
        QTRY_VERIFY_WITH_TIMEOUT(!b->text().waitsForCut(), 60000);
        list.paintFrame(painter, list.viewport()->rect());
        MarkdownBubbleText *body = b->text().detailsBody(block);
        QVERIFY(body);
        const auto bodyInView = [&] {
            return list.itemRect(0).topLeft() + b->textRect().topLeft() +
                   b->text().pieceRect(block).topLeft();
        };
        QScrollBar *bar = list.verticalScrollBar();
        for (int step = 0; step < 12; ++step) {
            const QRectF header = b->text().headerRect(block);
            // Just under the header, in the body's window.
            const QPointF at = list.itemRect(0).topLeft() + b->textRect().topLeft() +
                               QPointF(header.center().x(), header.bottom() + 40);
            QVERIFY2(at.y() > 0 && at.y() < list.viewport()->height(),
                     qPrintable(QString::number(at.y())));
            const int value = bar->value();
            const QPointF row = bodyInView();
            QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list.viewport(), &wheel);
            // What the step brought into the window is built where it is laid out, before it
            // is painted: the paint changes no height.
            list.paintFrame(painter, list.viewport()->rect());
            QCOMPARE(bar->value(), value);
            QCOMPARE(bodyInView(), row);
            QVERIFY2(body->isLaidOut(), qPrintable(QStringLiteral("step %1").arg(step)));
            const QList<MarkdownBubbleText::PartState> parts = body->partStates(0);
            for (const MarkdownBubbleText::PartState &part : parts)
                if (part.painted)
                    QVERIFY2(part.built, qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // Closing an open details block leaves its header under the pointer that clicked it, also
    // after its body was scrolled by the wheel (the list does not jump to whatever the closed
    // body's text was).
    void closingABlockKeepsItsHeaderInPlace_data()
    {
        QTest::addColumn<int>("wheelSteps");
        QTest::newRow("body at its top") << 0;
        QTest::newRow("body scrolled") << 6;
    }
    void closingABlockKeepsItsHeaderInPlace()
    {
        QFETCH(int, wheelSteps);
        const QString line = QStringLiteral("A line of a long details body, with a few words.\n\n");
        const QString reply = QStringLiteral("Intro.\n\n<details><summary>More</summary>\n\n") +
                              line.repeated(4000) +
                              QStringLiteral("</details>\n\nAfter the details.");
        QList<Record> rows = messages(1, 20);
        // An id of its own: whether a block is open is kept per message, across lists.
        const int id = 40 + wheelSteps;
        rows << message(21, QStringLiteral("Question?"), "user") << message(id, reply);
        ShownList shown(rows);
        ChatMessageList &list = shown.view;
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        list.paintFrame(painter, list.viewport()->rect());
        ChatBubbleLayout *b = list.bubble(QString::number(id));
        QVERIFY(b);
        QTRY_VERIFY_WITH_TIMEOUT(!b->text().waitsForCut(), 60000);
        list.paintFrame(painter, list.viewport()->rect());
        constexpr int block = 1;
        const auto headerInView = [&] {
            return list.itemRect(0).topLeft() + b->textRect().topLeft() +
                   b->text().headerRect(block).center();
        };
        const QPointF closedAt = headerInView();
        QVERIFY(!b->text().isExpanded(block));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, closedAt.toPoint());
        QVERIFY(b->text().isExpanded(block));
        list.paintFrame(painter, list.viewport()->rect());
        QTRY_VERIFY_WITH_TIMEOUT(!b->text().waitsForCut(), 60000);
        list.paintFrame(painter, list.viewport()->rect());
        for (int step = 0; step < wheelSteps; ++step) {
            const QPointF at = headerInView() + QPointF(0, 40);
            QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list.viewport(), &wheel);
            list.paintFrame(painter, list.viewport()->rect());
        }
        const QPointF openAt = headerInView();
        QVERIFY(qAbs(openAt.y() - closedAt.y()) <= 1);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, openAt.toPoint());
        QVERIFY(!b->text().isExpanded(block));
        list.paintFrame(painter, list.viewport()->rect());
        QVERIFY2(qAbs(headerInView().y() - openAt.y()) <= 1,
                 qPrintable(QStringLiteral("%1 -> %2").arg(openAt.y()).arg(headerInView().y())));
    }

    // A reader one to three screens into a long reply widens the window and narrows it again:
    // the same sentence stays at the middle of the view (not the reply's end), whether the
    // reply's cut was made on a worker before or is made when it is laid out.
    void widthChangesKeepTheReadingPlace_data()
    {
        QTest::addColumn<int>("screens");
        QTest::addColumn<bool>("cutFirst");
        for (const int screens : {1, 2, 3}) {
            QTest::addRow("%d screens in", screens) << screens << false;
            QTest::addRow("%d screens in, cut on a worker first", screens) << screens << true;
        }
    }
    void widthChangesKeepTheReadingPlace()
    {
        QFETCH(int, screens);
        QFETCH(bool, cutFirst);
        MarkdownCutCache::clear();
        QString reply;
        for (int i = 0; reply.size() < 40000; ++i)
            reply += QStringLiteral("Paragraph %1: the lantern by the door burned low, and she "
                                    "read on past midnight without a sound.\n\n")
                         .arg(i);
        QList<Record> rows = messages(1, 10);
        rows << message(11, QStringLiteral("Question?"), "user") << message(12, reply);
        ShownList shown(rows);
        ChatMessageList &list = shown.view;
        if (cutFirst)
            MarkdownCutCache::waitForPrepared();
        QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        const auto paint = [&] {
            frame = QImage(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&frame);
            list.paintFrame(painter, list.viewport()->rect());
        };
        paint();
        // The reply's top `screens` screens above the view's top, again while heights settle.
        QScrollBar *bar = list.verticalScrollBar();
        const int height = list.viewport()->height();
        for (int round = 0; round < 10; ++round) {
            const qreal off = list.itemRect(0).top() + screens * height;
            if (qAbs(off) < 1)
                break;
            bar->setValue(bar->value() + int(off));
            paint();
        }
        QCOMPARE(qRound(list.itemRect(0).top()), -screens * height);
        // The character the line at the middle of the view begins with.
        const auto atMiddle = [&] {
            ChatBubbleLayout *b = list.bubble(QStringLiteral("12"));
            const qreal y = height / 2.0 - list.itemRect(0).top() - b->textRect().top();
            return b->text().anchorAt(y);
        };
        const MarkdownBubbleText::Anchor before = atMiddle();
        QVERIFY(before.laid && before.position >= 0);
        const qreal fromBottom = list.distanceFromBottom();
        for (const int width : {900, 420}) {
            list.resize(width, 600);
            QCoreApplication::processEvents();
            paint();
        }
        const MarkdownBubbleText::Anchor after = atMiddle();
        QVERIFY(after.laid);
        QCOMPARE(after.piece, before.piece);
        QCOMPARE(after.chunk, before.chunk);
        QCOMPARE(after.position, before.position);
        QVERIFY2(qAbs(list.distanceFromBottom() - fromBottom) < 2,
                 qPrintable(QStringLiteral("%1 from the bottom, was %2").arg(list.distanceFromBottom()).arg(fromBottom)));
    }

    void newMessagesPullDownOnlyANearReader_data()
    {
        QTest::addColumn<int>("distance"); // logical pixels above the newest message
        QTest::addColumn<bool>("pulled");
        QTest::newRow("at the bottom") << 0 << true;
        QTest::newRow("a little above") << 100 << true;
        QTest::newRow("at the limit") << 150 << true;
        QTest::newRow("just past it") << 151 << false;
        QTest::newRow("reading back") << 600 << false;
    }
    void newMessagesPullDownOnlyANearReader()
    {
        QFETCH(int, distance);
        QFETCH(bool, pulled);
        ShownList shown(messages(1, 30));
        ChatMessageList &list = shown.view;
        QScrollBar *bar = list.verticalScrollBar();
        bar->setValue(bar->maximum() - distance);
        QCOMPARE(list.distanceFromBottom(), qreal(distance));
        QCOMPARE(list.isNearBottom(), pulled);
        const qreal watchedTop = list.itemRect(0).top();
        shown.model.setMessages(messages(1, 31));
        if (pulled) {
            QCOMPARE(list.distanceFromBottom(), 0.0);
            QVERIFY(list.itemRect(0).bottom() <= list.viewport()->height() + 1);
        } else {
            // What the reader looked at stays where it was; the new message is below.
            QCOMPARE(list.itemRect(1).top(), watchedTop);
            QVERIFY(list.distanceFromBottom() > distance);
        }
    }

    // ---- Status bar ----

    void statusBarLabels_data()
    {
        QTest::addColumn<QString>("fields"); // JSON object
        QTest::addColumn<QString>("text");
        QTest::newRow("label and value")
            << QStringLiteral("{\"mood\":\"🙂|calm\",\"HP\":\"80\"}")
            << QStringLiteral("🙂 calm · HP: 80");
        QTest::newRow("x|y") << "{\"a\":\"x|y\"}" << "x y";
        QTest::newRow("|y: name shown") << "{\"a\":\"|y\"}" << "a: y";
        QTest::newRow("a|b|c: the rest dropped") << "{\"s\":\"a|b|c\"}" << "a b";
        QTest::newRow("spaces trimmed") << "{\"s\":\" a | b \"}" << "a b";
        QTest::newRow("none") << "{}" << "";
    }

    void statusBarLabels()
    {
        QFETCH(QString, fields);
        QFETCH(QString, text);
        ChatStatusBar bar;
        bar.setFields(*json::tryParse(fields));
        QCOMPARE(bar.text(), text);
        QCOMPARE(bar.isVisibleTo(nullptr), !text.isEmpty());
        if (text.isEmpty())
            QCOMPARE(bar.sizeHint(), QSize(0, 0));
    }
};

VANTI_REGISTER_TEST(TestChatMessageList)
#include "tst_chatmessagelist.moc"
