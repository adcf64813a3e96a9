// A chat of long replies opened from the chat list (its page pushed on the navigator, as a click
// in the list does) at 480 × 900, offscreen: four replies of 1 MB each (live page tags opened
// and never closed, one word without a space, 50,000 short fenced code blocks, Markdown prose)
// and a last reply of 200,000 characters of status bar tags opened and never closed.
// - chat_open/long_replies: from the push until every message is in the list and a frame of
//   it has been painted;
// - chat_open/resize: with it open, the window made wider (480 to 700) until painted again;
// - chat_open/language: with it open, the language switched (as the settings do) until
//   painted again;
// - chat_open/scroll_longest: with it open, the reply of code blocks (the tallest) scrolled
//   from its top to its bottom a page at a time, each page painted; chat_open/scroll_one_word
//   the same over the reply of one word;
// - chat_open/short_100: the baseline, a chat of 100 short messages opened the same way.
// Each reports "max_busy_ms" (the longest time the UI thread worked without letting its event
// loop run: its CPU time between two ticks of a 1 ms timer), "max_own_stall_ms" (the same gap
// on the wall clock, less the time the thread waited for a CPU held by other processes) and
// "rss_held_mb" (the resident set after the step, less before the page was opened, both after a
// trim of the heap). Claim: the longest stall at most 50 ms (Release); memory held follows what
// is seen, not the length of the chat.
#include "bench/BenchSupport.h"
#include "bench/ChatPageBenchSupport.h"
#include "bench/WidgetBenchSupport.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/common/AppNavigator.h"

#include <QLoggingCategory>
#include <QScrollBar>

using namespace vanti;
using namespace vanti::ui;

namespace {

const QString kLongChat = QStringLiteral("long-replies");
const QString kShortChat = QStringLiteral("short-100");
constexpr qsizetype kReplyLength = 1024 * 1024;
// The reply of code blocks, counted from the bottom of the list (the status bar reply and its
// question below it, then the prose and its question).
constexpr int kTallestFromBottom = 4;
constexpr int kOneWordFromBottom = 6;

std::string repeatedTo(const QString &piece, qsizetype length)
{
    return toStd(piece.repeated(length / piece.size() + 1).left(length));
}

// The messages of the long chat, oldest first: a question before each reply.
std::vector<std::string> longChat()
{
    QString fences;
    for (int i = 0; fences.size() < kReplyLength; ++i)
        fences += QStringLiteral("```\nblock %1\n```\n").arg(i % 100000, 5, 10, QLatin1Char('0'));
    const QString prose = QStringLiteral(
        "The **night sky** over the valley was clear, and *every star* seemed close enough "
        "to touch. She pointed at [the brightest one](https://example.com/stars) and said "
        "its name twice.\n\n- the lantern by the door\n- a map folded in four\n\n");
    const std::vector<std::string> replies = {
        repeatedTo(QStringLiteral("<LivePage slug=\"a\">"), kReplyLength),
        repeatedTo(QStringLiteral("x"), kReplyLength),
        toStd(fences.left(kReplyLength)),
        repeatedTo(prose, kReplyLength),
        repeatedTo(QStringLiteral("<statusBar><mood>calm"), 200000),
    };
    std::vector<std::string> messages;
    for (const std::string &reply : replies) {
        messages.push_back("Tell me everything");
        messages.push_back(reply);
    }
    return messages;
}

Record chatRecord(const QString &id)
{
    return Record{{"id", toStd(id)},
                  {"title", "bench"},
                  {"api",
                   {{"id", "api-1"},
                    {"apiKey", "sk-bench"},
                    {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                    {"chatModel", "m"}}},
                  {"role", {{"id", "r1"}, {"name", "Aria"}}},
                  {"pinned_buttons", Record::array()}};
}

void ensureChats()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    const std::vector<std::string> messages = longChat();
    bench::fillChatWith(kLongChat, int(messages.size()),
                        [&messages](int i) { return messages[size_t(i)]; });
    bench::fillChatWith(kShortChat, 100, [](int i) {
        return toStd(QStringLiteral("A short message, number %1, with a few words.").arg(i));
    });
    for (const QString &id : {kLongChat, kShortChat}) {
        Record record = chatRecord(id);
        QCoro::waitFor(StorageService().saveChatRecord(record));
    }
}

// Counts the frames painted on a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The window: the chat list's place (a page under it) and the chat page pushed on top.
struct Window
{
    AppNavigator navigator;
    QWidget *list = new QWidget;
    ChatDetailPage *page = nullptr;
    std::unique_ptr<PaintCounter> painted;
    int messages = 0;

    explicit Window(int messageCount) : messages(messageCount)
    {
        navigator.resize(480, 900);
        navigator.push(list);
        navigator.show();
        bench::spinUntil([this] { return navigator.isVisible(); });
    }

    void open(const QString &chatId)
    {
        page = ChatDetailPage::forRecord(chatRecord(chatId));
        painted = std::make_unique<PaintCounter>(page->messageList()->viewport());
        navigator.push(page);
    }
    bool shown() const
    {
        return page && page->model().rowCount() >= messages && painted->count > 0 &&
               page->messageList()->lastPaintedRows() > 0;
    }
    // Waits (measured by `probe`) until a frame was painted after `before` frames, the list
    // complete.
    void untilPaintedAfter(bench::StallProbe &probe, int before)
    {
        probe.runUntil([this, before] { return shown() && painted->count > before; });
    }
    ~Window()
    {
        if (!page)
            return;
        bench::closeChatPage(page);
    }
};

void report(benchmark::State &state, const bench::StallProbe &probe, qint64 residentBefore,
            double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["max_busy_ms"] = probe.maxBusyMs();
    state.counters["max_own_stall_ms"] = probe.maxOwnStallMs();
    state.counters["rss_held_mb"] = double(bench::residentAfterTrim() - residentBefore) / 1048576.0;
}

void BM_Open(benchmark::State &state, const QString &chatId, int messages)
{
    ensureChats();
    for (auto _ : state) {
        const qint64 before = bench::residentAfterTrim();
        Window window(messages);
        bench::StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        window.open(chatId);
        window.untilPaintedAfter(probe, 0);
        report(state, probe, before, double(clock.nsecsElapsed()) / 1e9);
    }
}

// Opens the long chat (not measured), then measures `step`.
using Step = std::function<void(Window &, bench::StallProbe &, benchmark::State &)>;
void BM_WithLongChatOpen(benchmark::State &state, const Step &step)
{
    ensureChats();
    for (auto _ : state) {
        const qint64 before = bench::residentAfterTrim();
        {
            Window window(10);
            {
                bench::StallProbe opening;
                window.open(kLongChat);
                window.untilPaintedAfter(opening, 0);
            }
            bench::StallProbe probe;
            QElapsedTimer clock;
            clock.start();
            step(window, probe, state);
            report(state, probe, before, double(clock.nsecsElapsed()) / 1e9);
        }
        QLocale::setDefault(QLocale(QLocale::English));
    }
}

void resize(Window &window, bench::StallProbe &probe, benchmark::State &)
{
    const int before = window.painted->count;
    window.navigator.resize(700, 900);
    window.untilPaintedAfter(probe, before);
}

void switchLanguage(Window &window, bench::StallProbe &probe, benchmark::State &)
{
    const int before = window.painted->count;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(qApp, &change);
    window.page->messageList()->viewport()->update();
    window.untilPaintedAfter(probe, before);
}

// From the top of a reply to its bottom, a page at a time, each page painted as the event loop
// would.
void scrollReply(int fromBottom, Window &window, bench::StallProbe &probe, benchmark::State &state)
{
    ChatMessageList *list = window.page->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    int pages = 0;
    bool started = false;
    probe.runUntil([&] {
        if (!started) {
            // Its top at the top of the view.
            started = true;
            bar->setValue(bar->value() + int(list->itemRect(fromBottom).top()));
            list->viewport()->repaint();
            return false;
        }
        const QRectF reply = list->itemRect(fromBottom);
        if (reply.bottom() <= list->viewport()->height() || bar->value() >= bar->maximum())
            return true;
        bar->setValue(bar->value() + list->viewport()->height());
        list->viewport()->repaint();
        ++pages;
        return false;
    });
    state.counters["pages"] = pages;
}

void scrollTallest(Window &window, bench::StallProbe &probe, benchmark::State &state)
{
    scrollReply(kTallestFromBottom, window, probe, state);
}

void scrollOneWord(Window &window, bench::StallProbe &probe, benchmark::State &state)
{
    scrollReply(kOneWordFromBottom, window, probe, state);
}

} // namespace

BENCHMARK_CAPTURE(BM_Open, long_replies, kLongChat, 10)
    ->Name("chat_open/long_replies")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WithLongChatOpen, resize, Step(resize))
    ->Name("chat_open/resize")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WithLongChatOpen, language, Step(switchLanguage))
    ->Name("chat_open/language")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WithLongChatOpen, scroll_longest, Step(scrollTallest))
    ->Name("chat_open/scroll_longest")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WithLongChatOpen, scroll_one_word, Step(scrollOneWord))
    ->Name("chat_open/scroll_one_word")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, short_100, kShortChat, 100)
    ->Name("chat_open/short_100")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
        if (!PathUtils::isInitialised())
            PathUtils::init();
    });
}
