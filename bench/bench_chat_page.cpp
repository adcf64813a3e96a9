// The chat page on a chat of 100,000 messages: opening it until its first page of messages is
// laid out and painted, with the growth of resident memory (/open); the first opening after
// start, which also loads fonts and opens the database, with its growth (/first_open, in a
// fresh copy of this bench each iteration: a process opens its first chat once); loading one
// older page (/load_more); painting one frame of the list with 20 pages loaded
// (/paint_frame).
#include "bench/BenchSupport.h"
#include "bench/ChatPageBenchSupport.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::ui;

namespace {

const QString kChat = QStringLiteral("big");

// The resident set in KiB; after a trim of the heap when `trimmed` (see residentAfterTrim).
long residentKb(bool trimmed = false)
{
    return long((trimmed ? bench::residentAfterTrim() : bench::statusBytes("VmRSS")) / 1024);
}

Record chatRecord()
{
    return Record{{"id", toStd(kChat)},
                  {"title", "bench"},
                  {"api", {{"id", "api-1"}, {"apiKey", "sk-bench"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}, {"chatModel", "m"}}},
                  {"role", {{"id", "r1"}, {"name", "Aria"}}},
                  {"pinned_buttons", Record::array()}};
}

void ensureChat()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    bench::fillChat(kChat, 100000, 300);
    Record record = chatRecord();
    QCoro::waitFor(StorageService().saveChatRecord(record));
}

// Opens the page and waits until its first page is in the list and painted.
ChatDetailPage *openShown()
{
    ChatDetailPage *page = ChatDetailPage::forRecord(chatRecord());
    page->resize(480, 900);
    page->show();
    while (page->model().rowCount() < MessageManager::globalPageSize())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QImage frame(page->messageList()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    page->messageList()->paintFrame(painter, page->messageList()->viewport()->rect());
    return page;
}

void closePage(ChatDetailPage *page)
{
    bench::closeChatPage(page);
}

void BM_FirstOpen(benchmark::State &state)
{
    for (auto _ : state) {
        if (bench::inFreshProcess()) {
            ensureChat();
            const long before = residentKb(true);
            QElapsedTimer clock;
            clock.start();
            ChatDetailPage *first = openShown();
            const double seconds = clock.nsecsElapsed() / 1e9;
            const double growthMb = (residentKb() - before) / 1024.0;
            closePage(first);
            bench::reportFromFreshProcess(
                {{QStringLiteral("seconds"), seconds}, {QStringLiteral("growth"), growthMb}});
            state.SetIterationTime(seconds);
            state.counters["cold_rss_growth_mb"] = growthMb;
            continue;
        }
        const auto figures =
            bench::freshProcessFigures(state, QStringLiteral("chat_page/first_open"));
        if (!figures)
            break;
        state.SetIterationTime(figures->value(QStringLiteral("seconds")));
        state.counters["cold_rss_growth_mb"] = figures->value(QStringLiteral("growth"));
    }
}

void BM_OpenChatPage(benchmark::State &state)
{
    ensureChat();
    // One opening before measuring: the database connection and fonts are warm, as in the
    // running app (the first opening is /first_open).
    closePage(openShown());
    double worstMs = 0;
    long worstGrowthKb = 0;
    for (auto _ : state) {
        const long before = residentKb(true);
        QElapsedTimer clock;
        clock.start();
        ChatDetailPage *page = openShown();
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        worstGrowthKb = std::max(worstGrowthKb, residentKb() - before);
        state.PauseTiming();
        closePage(page);
        state.ResumeTiming();
    }
    state.counters["first_page_ms"] = worstMs;
    state.counters["rss_growth_mb"] = worstGrowthKb / 1024.0;
}
BENCHMARK(BM_FirstOpen)->Name("chat_page/first_open")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenChatPage)->Name("chat_page/open")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LoadMore(benchmark::State &state)
{
    ensureChat();
    ChatDetailPage *page = openShown();
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(page->state()._loadMoreMessages());
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
    }
    state.counters["worst_page_ms"] = worstMs;
    closePage(page);
}
BENCHMARK(BM_LoadMore)->Name("chat_page/load_more")->UseManualTime()->Iterations(19)->Unit(benchmark::kMillisecond);

void BM_PaintFrame(benchmark::State &state)
{
    ensureChat();
    ChatDetailPage *page = openShown();
    for (int i = 1; i < 20; ++i)
        QCoro::waitFor(page->state()._loadMoreMessages());
    ChatMessageList *list = page->messageList();
    // Halfway up the loaded pages.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QImage frame(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&frame);
        list->paintFrame(painter, list->viewport()->rect());
    }
    state.counters["rows_loaded"] = page->model().rowCount();
    state.counters["rows_painted"] = list->lastPaintedRows();
    closePage(page);
}
BENCHMARK(BM_PaintFrame)->Name("chat_page/paint_frame")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QApplication app(argc, argv);
    if (!PathUtils::isInitialised())
        PathUtils::init();
    ShellTheme::apply(ShellTheme::seed());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
