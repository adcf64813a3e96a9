// The group room on a room of 100,000 messages: opening it until its first page of messages is
// in the list and painted (/open); three roles' replies streaming at once, counting how often
// the list repaints per second (/three_streams).
#include "bench/BenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/MessageManager.h"
#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/groupchat/ChatRoomPage.h"
#include "ui/groupchat/GroupChatMessageList.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Both benchmarks drive a real page widget over one stored chat, filled once per process. Each
// calls ensureRoom first, then openShown, which turns the event loop until a page of rows has
// arrived and paints a frame, and at the end closeRoom, which drops the page and the room's
// message manager so that the next opening starts anew. The results that matter are the counters,
// and both give the worst round, not the mean.
const QString kRoom = QStringLiteral("big-room");

Record roomRecord()
{
    return Record{{"id", toStd(kRoom)},
                  {"title", "bench room"},
                  {"is_group_chat", true},
                  {"roles", Record::array({Record{{"id", "ra"}, {"name", "A"}},
                                           Record{{"id", "rb"}, {"name", "B"}},
                                           Record{{"id", "rc"}, {"name", "C"}}})},
                  {"api", {{"id", "api-1"}, {"apiKey", "sk-bench"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}, {"chatModel", "m"}}}};
}

// The static flag lets each benchmark call this, so either can run alone and the 100,000 messages
// are still written once.
void ensureRoom()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    bench::fillChat(kRoom, 100000, 300);
    Record record = roomRecord();
    QCoro::waitFor(StorageService().saveChatRecord(record));
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Only counts: the base class returns false, so the paint still reaches the viewport.
    // Returning true would swallow it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

ChatRoomPage *openShown()
{
    auto *page = new ChatRoomPage(roomRecord());
    page->resize(480, 900);
    page->show();
    // Rows arrive while events are processed, so the wait has to turn the loop. It ends only at a
    // full page, so the room must hold at least that many messages.
    while (page->model().rowCount() < MessageManager::globalPageSize())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Painting into an image puts the cost of a frame inside the caller's measured time, without
    // waiting for the window's own paint event.
    QImage frame(page->messageList()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    page->messageList()->paintFrame(painter, page->messageList()->viewport()->rect());
    return page;
}

void closeRoom(ChatRoomPage *page)
{
    delete page;
    MessageManager::releaseInstance(kRoom);
    QCoreApplication::processEvents();
}

void BM_OpenRoom(benchmark::State &state)
{
    ensureRoom();
    closeRoom(openShown()); // warm: database connection, fonts
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ChatRoomPage *page = openShown();
        const double ms = clock.nsecsElapsed() / 1e6;
        // The benchmark library takes seconds: 42,000,000 ns is 42 ms, passed as 0.042. The clock
        // is read before closeRoom, so teardown stays out of the figure.
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        state.PauseTiming();
        closeRoom(page);
        state.ResumeTiming();
    }
    state.counters["first_page_ms"] = worstMs;
}
BENCHMARK(BM_OpenRoom)->Name("group_room/open")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ThreeStreams(benchmark::State &state)
{
    ensureRoom();
    ChatRoomPage *page = openShown();
    ChatMessageListModel &model = page->model();
    const int rows = model.rowCount();
    const QStringList ids{model.messageId(rows - 3), model.messageId(rows - 2),
                          model.messageId(rows - 1)};
    PaintCounter counter;
    page->messageList()->viewport()->installEventFilter(&counter);
    double worstRate = 0;
    for (auto _ : state) {
        counter.paints = 0;
        QString text;
        QElapsedTimer clock;
        clock.start();
        // A second of three replies growing by a word every 2 ms each, as fast streams do.
        while (clock.elapsed() < 1000) {
            text += QStringLiteral("word ");
            for (const QString &id : ids)
                model.setStreamingText(id, text);
            // Queued paints are delivered here. Without this pass the loop would change the model
            // but the counter would see no repaints from the event queue.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        // Divides by the time really spent, as the last pass can overrun the second: 60 paints in
        // 1,010 ms give 59.4 per second.
        const double rate = counter.paints * 1000.0 / double(clock.elapsed());
        worstRate = std::max(worstRate, rate);
        model.endStreaming();
    }
    state.counters["repaints_per_s"] = worstRate;
    state.counters["row_updates"] = model.streamUpdateCount();
    page->messageList()->viewport()->removeEventFilter(&counter);
    closeRoom(page);
}
// Each round lasts about a second by design, so the reported time says little and three rounds
// suffice.
BENCHMARK(BM_ThreeStreams)->Name("group_room/three_streams")->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vanti::bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        if (!PathUtils::isInitialised())
            PathUtils::init();
    });
}
