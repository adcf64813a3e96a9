// Chats of long replies opened from the chat list (the page pushed on the navigator, as a click
// in the list does) in a window of 420 × 800, and used there as a user does: every step is the
// user's input (a wheel step, a move of the pressed scroll bar handle, a key, a click, a
// resize) delivered to the widget that takes it, and then a real paint of the whole window
// (QWidget::repaint of the top level: every widget painted into the window's backing store and
// flushed to the screen), as a display shows it. Run it on a display (QT_QPA_PLATFORM=xcb under
// Xvfb) to paint as the app does there; offscreen (the default) the same frames are painted
// into the offscreen backing store.
//
// The chats:
// - "one-mb": one question and a finished reply of 1 MB of Markdown prose;
// - "long-replies": four replies of 1 MB each (live page tags opened and never closed, one word
//   without a space, 50,000 short fenced code blocks, Markdown prose) and a last reply of
//   200,000 characters of status bar tags opened and never closed;
// - "seen-long": the replies users were shown wrong: "Before the code." and a code block of 600
//   lines (30,000 characters), "A table:" and a table of 20,124 characters, one line of 30,000
//   characters, a short reply, two prose replies of 7,000 characters and one of 40,000;
// - "think-1mb" and "details-1mb": a reply whose think block, or details block, holds 1 MB;
// - "short-100": the baseline, 100 short messages.
//
// The rows:
// - chat_open/one_mb_reply, long_replies, short_100: from the push until every message is in
//   the list and the window has been painted (the time reported), and on until the long
//   replies the page hands to a worker to be cut are done and a frame has taken them in (in
//   the stalls too; "cut_ms" is when that frame was painted). Every other row starts where a
//   user starts: as soon as the window shows the chat, the worker's cut not waited for;
// - chat_open/status_tags_1mb: the same for a reply of 1 MB of status bar tags opened and
//   never closed (one line of text);
// - chat_open/one_mb_again and status_tags_again: the chat opened and left before the worker's
//   cut was done (the cut stays kept when it is), then opened again: measured as one_mb_reply;
// - chat_open/wheel_seen_long: "seen-long" from the top of the list to its bottom by wheel
//   steps (one notch each) over the list;
// - chat_open/drag_bar_seen_long and drag_bar_long_replies: the scroll bar's handle pressed at
//   the top and dragged to the bottom of its trough, 2 px per move;
// - chat_open/top_page_down: "seen-long" jumped to its top (the scroll bar's "Top") and then
//   Page Down to the bottom, a screen at a time;
// - chat_open/resize_420_900_420: scrolled into the 40,000-character reply, the window made
//   900 px wide and then 420 again, each painted and given 300 ms for what follows;
// - chat_open/language: "long-replies" open, the language switched, painted, and given 300 ms;
// - chat_open/scroll_longest and scroll_one_word: the reply of code blocks and the reply of one
//   word of "long-replies" from its top to its bottom, the scroll bar a page further each step;
// - chat_open/open_think_1mb and open_details_1mb: the block's header clicked (found by the
//   pointing-hand cursor the list shows over it), painted, and given 300 ms for what follows.
// Each reports "max_stall_ms" (the longest time the UI thread did not get back to its event
// loop, on the wall clock: between two ticks of a 1 ms timer, each step's input and its frame
// included), "max_own_stall_ms" (the same, less the time the thread waited for a CPU held by
// other processes), "max_busy_ms" (its CPU time in the longest such gap), "steps" (inputs
// delivered) and "rss_held_mb" (the resident set after the step, less before the page was
// opened, both after a trim of the heap). Claim: every row's longest stall at most 50 ms
// (Release).
#include "bench/BenchSupport.h"
#include "bench/ChatPageBenchSupport.h"
#include "bench/LongReplyTexts.h"
#include "bench/WidgetBenchSupport.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/ChatPageState.h"
#include "core/chat/ChatSession.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Intervals.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "core/moments/MomentsPageState.h"
#include "core/stories/StoryReaderState.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chatlist/ChatSearchBubbleColumn.h"
#include "ui/chatlist/ChatSearchHitList.h"
#include "ui/chatlist/ChatSearchResultPage.h"
#include "ui/chatsettings/TopicMessageView.h"
#include "ui/common/AppNavigator.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/moments/MomentsFeedView.h"
#include "ui/share/LongScreenshot.h"
#include "ui/share/SharePreviewCanvas.h"
#include "ui/share/SharePreviewRegion.h"
#include "ui/stories/StoryTalkView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>

using namespace vanti;
using namespace vanti::ui;

namespace {

const QString kOneMbChat = QStringLiteral("one-mb");
const QString kLongChat = QStringLiteral("long-replies");
const QString kSeenChat = QStringLiteral("seen-long");
const QString kThinkChat = QStringLiteral("think-1mb");
const QString kDetailsChat = QStringLiteral("details-1mb");
const QString kStatusChat = QStringLiteral("status-1mb");
const QString kShortChat = QStringLiteral("short-100");
constexpr qsizetype kReplyLength = 1024 * 1024;
const QSize kWindow(420, 800);
constexpr int kWideWidth = 900;
// After a step whose work may go on past its frame (a resize, a block opened, a language
// switched), what follows it is measured too for this long.
constexpr int kAfterMs = 300;
// The reply of code blocks and the reply of one word in "long-replies", counted from the bottom
// of the list (the status bar reply and its question below them, then the prose and its
// question).
constexpr int kTallestFromBottom = 4;
constexpr int kOneWordFromBottom = 6;
// The 40,000-character reply in "seen-long": the last one.
constexpr int kProse40kFromBottom = 0;
// More than the row of buttons a click on a bubble shows: the reply grew by a block's body.
constexpr qreal kOpenedGrowth = 120;
// A bound on the steps of a row, so that a view that never reaches its end still ends it.
constexpr int kMaxSteps = 20000;

std::string repeatedTo(const QString &piece, qsizetype length)
{
    return toStd(piece.repeated(length / piece.size() + 1).left(length));
}

// Messages oldest first: a question before each reply.
std::vector<std::string> withQuestions(const std::vector<std::string> &replies)
{
    std::vector<std::string> messages;
    for (const std::string &reply : replies) {
        messages.push_back("Tell me everything");
        messages.push_back(reply);
    }
    return messages;
}

std::vector<std::string> longChat()
{
    QString fences;
    for (int i = 0; fences.size() < kReplyLength; ++i)
        fences += QStringLiteral("```\nblock %1\n```\n").arg(i % 100000, 5, 10, QLatin1Char('0'));
    const QString prose = QStringLiteral(
        "The **night sky** over the valley was clear, and *every star* seemed close enough "
        "to touch. She pointed at [the brightest one](https://example.com/stars) and said "
        "its name twice.\n\n- the lantern by the door\n- a map folded in four\n\n");
    return withQuestions({
        repeatedTo(QStringLiteral("<LivePage slug=\"a\">"), kReplyLength),
        repeatedTo(QStringLiteral("x"), kReplyLength),
        toStd(fences.left(kReplyLength)),
        repeatedTo(prose, kReplyLength),
        repeatedTo(QStringLiteral("<statusBar><mood>calm"), 200000),
    });
}

std::vector<std::string> seenChat()
{
    return withQuestions({
        toStd(bench::codeReply()),
        toStd(bench::tableReply()),
        toStd(bench::oneLine(30000)),
        "A short reply.",
        toStd(bench::prose(7000, QStringLiteral("a"))),
        toStd(bench::prose(7000, QStringLiteral("b"))),
        toStd(bench::prose(40000)),
    });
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

struct ChatSpec
{
    QString id;
    int messages = 0;
};
const ChatSpec kOneMb{kOneMbChat, 2};
const ChatSpec kLong{kLongChat, 10};
const ChatSpec kSeen{kSeenChat, 14};
const ChatSpec kThink{kThinkChat, 2};
const ChatSpec kDetails{kDetailsChat, 2};
const ChatSpec kStatus{kStatusChat, 2};
const ChatSpec kShort{kShortChat, 100};

void store(const QString &id, const std::vector<std::string> &messages)
{
    bench::fillChatWith(id, int(messages.size()),
                        [&messages](int i) { return messages[size_t(i)]; });
    Record record = chatRecord(id);
    QCoro::waitFor(StorageService().saveChatRecord(record));
}

void ensureChats()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    store(kOneMbChat, withQuestions({toStd(bench::prose(kReplyLength))}));
    store(kLongChat, longChat());
    store(kSeenChat, seenChat());
    store(kThinkChat, withQuestions({toStd(bench::thinkReply())}));
    store(kDetailsChat, withQuestions({toStd(bench::detailsReply())}));
    store(kStatusChat,
          withQuestions({repeatedTo(QStringLiteral("<statusBar><mood>calm"), kReplyLength)}));
    std::vector<std::string> shortMessages;
    for (int i = 0; i < 100; ++i)
        shortMessages.push_back(
            toStd(QStringLiteral("A short message, number %1, with a few words.").arg(i)));
    store(kShortChat, shortMessages);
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
    int steps = 0;

    explicit Window(int messageCount) : messages(messageCount)
    {
        navigator.resize(kWindow);
        navigator.push(list);
        navigator.show();
        bench::spinUntil([this] { return navigator.isVisible(); });
        paint();
    }

    void open(const QString &chatId)
    {
        page = ChatDetailPage::forRecord(chatRecord(chatId));
        painted = std::make_unique<PaintCounter>(page->messageList()->viewport());
        navigator.push(page);
    }
    ChatMessageList *view() const { return page->messageList(); }
    QScrollBar *bar() const { return view()->verticalScrollBar(); }
    bool shown() const
    {
        return page && page->model().rowCount() >= messages && painted->count > 0 &&
               view()->lastPaintedRows() > 0;
    }
    // The whole window painted now and put on the screen, as the display shows it.
    void paint() { navigator.repaint(); }
    // Delivers an input event to `target` as the application does, then paints the window.
    void input(QObject *target, QEvent &event)
    {
        QApplication::sendEvent(target, &event);
        paint();
        ++steps;
    }
    ~Window()
    {
        if (!page)
            return;
        bench::closeChatPage(page);
    }
};

// The longest stalls of several probes (the spans of one row measured apart).
struct Stalls
{
    double stall = 0;
    double own = 0;
    double busy = 0;
    void add(const bench::StallProbe &probe)
    {
        stall = std::max(stall, probe.maxStallMs());
        own = std::max(own, probe.maxOwnStallMs());
        busy = std::max(busy, probe.maxBusyMs());
    }
};

void report(benchmark::State &state, const Stalls &stalls, qint64 residentBefore,
            double seconds, int steps)
{
    state.SetIterationTime(seconds);
    state.counters["max_stall_ms"] = stalls.stall;
    state.counters["max_own_stall_ms"] = stalls.own;
    state.counters["max_busy_ms"] = stalls.busy;
    state.counters["steps"] = steps;
    state.counters["rss_held_mb"] = double(bench::residentAfterTrim() - residentBefore) / 1048576.0;
}

// Opened until every message is in the list and a frame of it was painted, then painted whole.
void openUntilShown(Window &window, bench::StallProbe &probe, const QString &chatId)
{
    window.open(chatId);
    probe.runUntil([&window] {
        if (!window.shown())
            return false;
        window.paint();
        return true;
    });
}

// Runs until the cuts the page handed to a worker are done, then paints the frame that takes
// them in.
void untilCutTakenIn(Window &window, bench::StallProbe &probe)
{
    probe.runUntil([&window] {
        if (MarkdownCutCache::isBusy())
            return false;
        window.paint();
        return true;
    });
}

// One measured opening: from the chat's page being made until the worker's cut is taken in;
// the time reported is until the chat showed.
void measureOpening(benchmark::State &state, const ChatSpec &chat)
{
    const qint64 before = bench::residentAfterTrim();
    Window window(chat.messages);
    bench::StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    openUntilShown(window, probe, chat.id);
    const double shown = double(clock.nsecsElapsed()) / 1e9;
    untilCutTakenIn(window, probe);
    state.counters["cut_ms"] = double(clock.nsecsElapsed()) / 1e6;
    Stalls stalls;
    stalls.add(probe);
    report(state, stalls, before, shown, 1);
}

void BM_Open(benchmark::State &state, const ChatSpec &chat)
{
    ensureChats();
    for (auto _ : state) {
        // Cut anew, as a chat opened the first time is.
        MarkdownCutCache::clear();
        measureOpening(state, chat);
    }
}

// Opened again: left before the worker's cut of its long replies was done, which stays kept
// after the page went, then opened once more.
void BM_OpenAgain(benchmark::State &state, const ChatSpec &chat)
{
    ensureChats();
    for (auto _ : state) {
        MarkdownCutCache::clear();
        {
            Window first(chat.messages);
            bench::StallProbe untimed;
            openUntilShown(first, untimed, chat.id);
        }
        MarkdownCutCache::waitForPrepared();
        measureOpening(state, chat);
    }
}

// Opens a chat and runs `prepare` (not measured), then measures `step`.
using Step = std::function<void(Window &, Stalls &, benchmark::State &)>;
void BM_WithChatOpen(benchmark::State &state, const ChatSpec &chat, const Step &prepare,
                     const Step &step)
{
    ensureChats();
    for (auto _ : state) {
        const qint64 before = bench::residentAfterTrim();
        {
            // Cut anew, as a chat opened the first time is.
            MarkdownCutCache::clear();
            Window window(chat.messages);
            {
                // The step starts as soon as the chat shows: what the page does in the
                // background then (long replies cut on a worker) goes on during it.
                bench::StallProbe opening;
                openUntilShown(window, opening, chat.id);
                Stalls untimed;
                if (prepare)
                    prepare(window, untimed, state);
            }
            window.steps = 0;
            Stalls stalls;
            QElapsedTimer clock;
            clock.start();
            step(window, stalls, state);
            report(state, stalls, before, double(clock.nsecsElapsed()) / 1e9, window.steps);
        }
        QLocale::setDefault(QLocale(QLocale::English));
    }
}

// Runs the event loop (measured by `probe`) for `ms`, for what a step set going.
void runFor(bench::StallProbe &probe, int ms)
{
    QElapsedTimer clock;
    clock.start();
    probe.runUntil([&clock, ms] { return clock.elapsed() >= ms; });
}

// Runs `step` once per turn of the event loop until it returns true, measured.
void measured(Stalls &stalls, const std::function<bool()> &step)
{
    bench::StallProbe probe;
    probe.runUntil(step);
    stalls.add(probe);
}

// The list's top, as the scroll bar's "Top" does, again while the heights above settle.
void jumpToTop(Window &window, Stalls &stalls)
{
    int still = 0;
    measured(stalls, [&] {
        QScrollBar *bar = window.bar();
        if (bar->value() == bar->minimum()) {
            if (++still >= 3)
                return true;
        } else {
            still = 0;
        }
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        window.paint();
        ++window.steps;
        return false;
    });
}

// Steps until the scroll bar is at its end and stays there over three steps.
void stepToBottom(Window &window, Stalls &stalls, const std::function<void()> &step)
{
    int still = 0;
    measured(stalls, [&] {
        if (window.bar()->value() >= window.bar()->maximum()) {
            if (++still >= 3)
                return true;
        } else {
            still = 0;
        }
        if (window.steps >= kMaxSteps)
            return true;
        step();
        return false;
    });
}

void untimedToTop(Window &window, Stalls &stalls, benchmark::State &)
{
    jumpToTop(window, stalls);
}

void wheelDown(Window &window, Stalls &stalls, benchmark::State &)
{
    QWidget *viewport = window.view()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    stepToBottom(window, stalls, [&] {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        window.input(viewport, wheel);
    });
}

// The handle of the scroll bar, where the bar's style draws it.
QRect handleRect(QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        bar);
}

void dragBar(Window &window, Stalls &stalls, benchmark::State &state)
{
    QScrollBar *bar = window.bar();
    QPointF at(handleRect(bar).center());
    bool pressed = false;
    measured(stalls, [&] {
        if (!pressed) {
            pressed = true;
            QMouseEvent down(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
            window.input(bar, down);
            return false;
        }
        if (at.y() > bar->height() + 20 || window.steps >= kMaxSteps) {
            QMouseEvent up(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton,
                           Qt::NoButton, Qt::NoModifier);
            window.input(bar, up);
            return true;
        }
        at.ry() += 2;
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        window.input(bar, move);
        return false;
    });
    // Where the drag left the list: at its bottom when the handle followed the pointer.
    state.counters["at_bottom"] = bar->value() >= bar->maximum() ? 1 : 0;
}

void topPageDown(Window &window, Stalls &stalls, benchmark::State &)
{
    jumpToTop(window, stalls);
    stepToBottom(window, stalls, [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        window.input(window.view(), key);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(window.view(), &up);
    });
}

// A point `into` a reply (from its top) at the top of the view, again while the heights above
// it settle.
void bringIntoView(Window &window, Stalls &stalls, int fromBottom, qreal into)
{
    int tries = 0;
    measured(stalls, [&] {
        const qreal top = window.view()->itemRect(fromBottom).top() + into;
        if (std::abs(top) < 2 || ++tries > 20)
            return true;
        window.bar()->setValue(window.bar()->value() + int(top));
        window.paint();
        return false;
    });
}

void intoProse40k(Window &window, Stalls &stalls, benchmark::State &)
{
    // A third of the way into the reply.
    const qreal height = window.view()->itemRect(kProse40kFromBottom).height();
    bringIntoView(window, stalls, kProse40kFromBottom, height / 3);
}

void resizeWideAndBack(Window &window, Stalls &stalls, benchmark::State &)
{
    for (const int width : {kWideWidth, kWindow.width()}) {
        bench::StallProbe probe;
        probe.runUntil([&] {
            window.navigator.resize(width, kWindow.height());
            window.paint();
            ++window.steps;
            return true;
        });
        runFor(probe, kAfterMs);
        stalls.add(probe);
    }
}

void switchLanguage(Window &window, Stalls &stalls, benchmark::State &)
{
    bench::StallProbe probe;
    probe.runUntil([&] {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        QEvent change(QEvent::LanguageChange);
        window.input(qApp, change);
        return true;
    });
    runFor(probe, kAfterMs);
    stalls.add(probe);
}

// From the top of a reply to its bottom, the scroll bar a page further each step.
void scrollReply(int fromBottom, Window &window, Stalls &stalls)
{
    ChatMessageList *list = window.view();
    QScrollBar *bar = window.bar();
    bool started = false;
    measured(stalls, [&] {
        if (!started) {
            started = true;
            bar->setValue(bar->value() + int(list->itemRect(fromBottom).top()));
            window.paint();
            return false;
        }
        const QRectF reply = list->itemRect(fromBottom);
        if (reply.bottom() <= list->viewport()->height() || bar->value() >= bar->maximum() ||
            window.steps >= kMaxSteps)
            return true;
        bar->setValue(bar->value() + list->viewport()->height());
        window.paint();
        ++window.steps;
        return false;
    });
}

void scrollTallest(Window &window, Stalls &stalls, benchmark::State &)
{
    scrollReply(kTallestFromBottom, window, stalls);
}

void scrollOneWord(Window &window, Stalls &stalls, benchmark::State &)
{
    scrollReply(kOneWordFromBottom, window, stalls);
}

// The last reply's top in view, a little under the view's top (not measured): its block's
// header lies there.
void lastReplyTopInView(Window &window, Stalls &stalls, benchmark::State &)
{
    bringIntoView(window, stalls, 0, -40);
}

// Clicks the header of the last reply's block: the first place from the reply's top down where
// the list shows the pointing hand and a click makes the reply taller by more than the row of
// the bubble's buttons that a click elsewhere shows (an open body may scroll inside a box of
// its own, so it need not be much taller). Each click is measured on its own probe; the
// one that opened the block, with what follows it, is the row's.
void openBlock(Window &window, Stalls &stalls, benchmark::State &state)
{
    ChatMessageList *list = window.view();
    QWidget *viewport = list->viewport();
    const qreal top = std::max<qreal>(0, list->itemRect(0).top());
    bool opened = false;
    for (const int x : {80, 120, 160, 60}) {
        for (qreal y = top; !opened && y < top + 300 && y < viewport->height(); y += 3) {
            const QPointF at(x, y);
            QMouseEvent hover(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &hover);
            if (viewport->cursor().shape() != Qt::PointingHandCursor)
                continue;
            const qreal heightBefore = list->itemRect(0).height();
            bench::StallProbe click;
            click.runUntil([&] {
                QMouseEvent down(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at),
                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(viewport, &down);
                QMouseEvent up(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at),
                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                window.input(viewport, up);
                return true;
            });
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            if (list->itemRect(0).height() > heightBefore + kOpenedGrowth) {
                runFor(click, kAfterMs);
                stalls.add(click);
                opened = true;
            }
        }
        if (opened)
            break;
    }
    state.counters["opened"] = opened ? 1 : 0;
    if (!opened)
        state.SkipWithError("no block header was found to click");
}

} // namespace

#define OPEN_ROW(name, chat)                                                                      \
    BENCHMARK_CAPTURE(BM_Open, name, chat)                                                        \
        ->Name("chat_open/" #name)                                                                \
        ->UseManualTime()                                                                         \
        ->Iterations(1)                                                                           \
        ->Unit(benchmark::kMillisecond)
#define STEP_ROW(name, chat, prepare, step)                                                       \
    BENCHMARK_CAPTURE(BM_WithChatOpen, name, chat, Step(prepare), Step(step))                    \
        ->Name("chat_open/" #name)                                                                \
        ->UseManualTime()                                                                         \
        ->Iterations(1)                                                                           \
        ->Unit(benchmark::kMillisecond)

OPEN_ROW(one_mb_reply, kOneMb);
OPEN_ROW(long_replies, kLong);
OPEN_ROW(short_100, kShort);
OPEN_ROW(status_tags_1mb, kStatus);
#define AGAIN_ROW(name, chat)                                                                     \
    BENCHMARK_CAPTURE(BM_OpenAgain, name, chat)                                                   \
        ->Name("chat_open/" #name)                                                                \
        ->UseManualTime()                                                                         \
        ->Iterations(1)                                                                           \
        ->Unit(benchmark::kMillisecond)
AGAIN_ROW(one_mb_again, kOneMb);
AGAIN_ROW(status_tags_again, kStatus);
STEP_ROW(wheel_seen_long, kSeen, untimedToTop, wheelDown);
STEP_ROW(drag_bar_seen_long, kSeen, untimedToTop, dragBar);
STEP_ROW(drag_bar_long_replies, kLong, untimedToTop, dragBar);
STEP_ROW(top_page_down, kSeen, nullptr, topPageDown);
STEP_ROW(resize_420_900_420, kSeen, intoProse40k, resizeWideAndBack);
STEP_ROW(language, kLong, nullptr, switchLanguage);
STEP_ROW(scroll_longest, kLong, nullptr, scrollTallest);
STEP_ROW(scroll_one_word, kLong, nullptr, scrollOneWord);
STEP_ROW(open_think_1mb, kThink, lastReplyTopInView, openBlock);
STEP_ROW(open_details_1mb, kDetails, lastReplyTopInView, openBlock);

int main(int argc, char **argv)
{
    return bench::runWidgetsInTemporaryHome(argc, argv, [](const QTemporaryDir &) {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*.debug=false"));
        if (!PathUtils::isInitialised())
            PathUtils::init();
    });
}

// The other views of a message, each in a window of 420 x 800 over a chat that holds two replies
// of 1 MB and then one of 70,000 characters (prose): the chat search's window opened at the
// 70,000 character reply (the window ends with it: all three replies are in it), the hits of a search over it, the topic viewer, the share preview, the
// share's long picture (of the question and the 70,000 character reply), a story whose talks
// hold the three texts and the moments feed with the three as moments. Each row opens its view
// until its first frame is painted, scrolls it from its top to its bottom a screen per step,
// each step painted, makes it 900 px wide and then 420 again, each painted and given 300 ms,
// and reports the same counters as the rows above (the picture: its capture, from the press to
// the file). Claim: every stall at most 50 ms (Release).
namespace {

const QString kHostsChat = QStringLiteral("hosts");
const QString kHostsRole = QStringLiteral("hosts-role");
constexpr qsizetype kShortLong = 70000;

std::vector<std::string> hostTexts()
{
    return {toStd(bench::prose(kReplyLength, QStringLiteral("b"))),
            toStd(bench::prose(kReplyLength, QStringLiteral("c"))),
            toStd(bench::prose(kShortLong, QStringLiteral("a")))};
}

QList<Record> hostMessages()
{
    static const QList<Record> messages = [] {
        return QCoro::waitFor(StorageService().getChatMessages(kHostsChat));
    }();
    return messages;
}

StoryConfigRef hostStory();
const QList<Record> &hostHits();

void ensureHostChat()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    store(kHostsChat, withQuestions(hostTexts()));
    StorageService storage;
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0));
    int i = 0;
    for (const std::string &text : hostTexts()) {
        const std::string time = toStd(start.addSecs(i * 3600).toString(Qt::ISODateWithMs));
        QCoro::waitFor(storage.createMoment(Record{{"id", toStd(QStringLiteral("host-%1").arg(i))},
                                                  {"role_id", toStd(kHostsRole)},
                                                  {"role_name", "Mia"},
                                                  {"role_avatar", ""},
                                                  {"content", text},
                                                  {"timestamp", time},
                                                  {"created_at", time},
                                                  {"comments", Record::array()},
                                                  {"images", Record::array()}}));
        ++i;
    }
    // Made once, outside what is measured.
    hostMessages();
    hostStory();
    hostHits();
}

// A view opened: the widget in its window (shown), the scroll area that shows the messages,
// and whether it shows them yet.
struct HostView
{
    std::shared_ptr<void> keep; // what the view needs alive besides its widget
    std::unique_ptr<QWidget> widget;
    std::function<QAbstractScrollArea *()> view;
    std::function<bool()> ready = [] { return true; };
};

void paintWindow(QWidget &widget)
{
    widget.repaint();
}

// From the view's top to its bottom, a screen per step, each painted.
void scrollThrough(QWidget &widget, QAbstractScrollArea &view, Stalls &stalls, int &steps)
{
    QScrollBar *bar = view.verticalScrollBar();
    bar->setValue(0);
    paintWindow(widget);
    int still = 0;
    measured(stalls, [&] {
        if (bar->value() >= bar->maximum()) {
            if (++still >= 3)
                return true;
        } else {
            still = 0;
        }
        if (steps >= kMaxSteps)
            return true;
        bar->setValue(bar->value() + view.viewport()->height());
        paintWindow(widget);
        ++steps;
        return false;
    });
}

void BM_Host(benchmark::State &state, const std::function<HostView()> &open)
{
    ensureChats();
    ensureHostChat();
    for (auto _ : state) {
        const qint64 before = bench::residentAfterTrim();
        Stalls stalls;
        int steps = 0;
        QElapsedTimer clock;
        clock.start();
        {
            HostView host;
            {
                bench::StallProbe opening;
                opening.runUntil([&] {
                    if (!host.widget) {
                        host = open();
                        host.widget->resize(kWindow);
                        host.widget->show();
                        return false;
                    }
                    if (!host.ready())
                        return false;
                    paintWindow(*host.widget);
                    return true;
                });
                stalls.add(opening);
            }
            // What the view does by itself once shown (the search window's run to its end)
            // is over before the reader scrolls.
            QElapsedTimer settling;
            settling.start();
            bench::spinUntil([&settling] {
                return settling.elapsed() > Intervals::current().settlePauseMs + 200;
            });
            QAbstractScrollArea *view = host.view();
            scrollThrough(*host.widget, *view, stalls, steps);
            for (const int width : {kWideWidth, kWindow.width()}) {
                bench::StallProbe probe;
                probe.runUntil([&] {
                    host.widget->resize(width, kWindow.height());
                    paintWindow(*host.widget);
                    ++steps;
                    return true;
                });
                runFor(probe, kAfterMs);
                stalls.add(probe);
            }
        }
        report(state, stalls, before, double(clock.nsecsElapsed()) / 1e9, steps);
    }
}

HostView searchWindow()
{
    ChatSearchResultPage::Inputs inputs;
    inputs.chatId = kHostsChat;
    // The 70,000 character reply (the newest of the chat).
    for (const Record &message : hostMessages())
        if (json::getString(message, "content").size() == kShortLong)
            inputs.targetMessageId = json::toText(json::valueOrNull(message, "id"));
    inputs.roleName = QStringLiteral("Aria");
    inputs.userName = QStringLiteral("Me");
    auto page = std::make_unique<ChatSearchResultPage>(std::move(inputs));
    ChatSearchResultPage *shown = page.get();
    HostView host;
    host.widget = std::move(page);
    host.view = [shown] { return static_cast<QAbstractScrollArea *>(shown->column()); };
    host.ready = [shown] { return !shown->isLoading() && shown->column()->count() > 0; };
    return host;
}

// The hits of a search over the chat, as the search hands them over: 1,200 (the chat's
// messages 200 times), made once, outside what is measured.
const QList<Record> &hostHits()
{
    static const QList<Record> found = [] {
        QList<Record> hits;
        for (int i = 0; i < 200; ++i)
            hits << hostMessages();
        return hits;
    }();
    return found;
}

HostView searchHits()
{
    auto hits = std::make_unique<ChatSearchHitList>();
    hits->setHits(hostHits(), QStringLiteral("Me"), QStringLiteral("Aria"), std::nullopt);
    ChatSearchHitList *shown = hits.get();
    HostView host;
    host.widget = std::move(hits);
    host.view = [shown] { return static_cast<QAbstractScrollArea *>(shown); };
    return host;
}

HostView topicViewer()
{
    // As the topic's page hands them over: the archive's messages where they stand (made once,
    // outside what is measured).
    static const std::shared_ptr<const Record> archived = [] {
        auto messages = std::make_shared<Record>(Record::array());
        for (const Record &m : hostMessages())
            messages->push_back(m);
        return std::shared_ptr<const Record>(std::move(messages));
    }();
    auto view = std::make_unique<TopicMessageView>(archived);
    TopicMessageView *shown = view.get();
    HostView host;
    host.widget = std::move(view);
    host.view = [shown] { return static_cast<QAbstractScrollArea *>(shown); };
    return host;
}

HostView sharePreview()
{
    auto canvas = std::make_shared<SharePreviewCanvas>();
    canvas->setMessages(hostMessages(), QList<bool>(hostMessages().size(), true));
    auto region = std::make_unique<SharePreviewRegion>(*canvas);
    SharePreviewRegion *shown = region.get();
    HostView host;
    host.keep = canvas;
    host.widget = std::move(region);
    host.view = [shown] { return static_cast<QAbstractScrollArea *>(shown); };
    return host;
}

// The story's file as the reader finds it (made once, outside what is measured).
StoryConfigRef hostStory()
{
    static const StoryConfigRef config = [] {
        Record roles = Record::array();
        roles.push_back(Record{{"id", "r1"}, {"name", "Anna"}, {"base64", ""}, {"ismain", true}});
        roles.push_back(Record{{"id", "r2"}, {"name", "Ben"}, {"base64", ""}, {"ismain", false}});
        Record talks = Record::array();
        int i = 0;
        for (const std::string &text : hostTexts()) {
            talks.push_back(Record{{"id", toStd(QStringLiteral("t%1").arg(i))},
                                   {"type", "dialogue"},
                                   {"role_id", i % 2 ? "r2" : "r1"},
                                   {"text", text}});
            ++i;
        }
        const Record data{{"meta", {{"name", "Hosts"}}}, {"roles", roles}, {"talks", talks},
                          {"last_read_index", int(talks.size()) - 1}};
        return std::make_shared<Record>(Record{{"id", "hosts"}, {"content", json::dump(data)}});
    }();
    return config;
}

HostView storyTalk()
{
    auto reader = std::make_shared<StoryReaderState>(hostStory());
    QCoro::waitFor(reader->open());
    auto view = std::make_unique<StoryTalkView>(reader.get());
    StoryTalkView *shown = view.get();
    HostView host;
    host.keep = reader;
    host.widget = std::move(view);
    host.view = [shown] { return static_cast<QAbstractScrollArea *>(shown); };
    return host;
}

HostView momentsFeed()
{
    auto page = std::make_unique<CharacterMomentsPage>(
        Record{{"id", toStd(kHostsRole)}, {"name", "Mia"}}, CharacterMomentsPage::RoleChanged{});
    CharacterMomentsPage *shown = page.get();
    HostView host;
    host.widget = std::move(page);
    host.view = [shown] { return static_cast<QAbstractScrollArea *>(shown->feed()); };
    host.ready = [shown] {
        return shown->state().isInitialized() && shown->state().moments().size() >= 3;
    };
    return host;
}

QCoro::Task<void> captureInto(SharePreviewCanvas *canvas, QString path, bool *done, bool *written)
{
    QCoro::Task<bool> capturing = LongScreenshot::capture(*canvas, std::move(path), [] { return true; });
    *written = co_await capturing;
    *done = true;
}

// The long picture of the question and the 70,000 character reply, from the press to the file.
void BM_SharePicture(benchmark::State &state)
{
    ensureChats();
    ensureHostChat();
    for (auto _ : state) {
        const qint64 before = bench::residentAfterTrim();
        QTemporaryDir dir;
        SharePreviewCanvas canvas;
        // The question before the 70,000 character reply, and the reply.
        QList<Record> pair;
        for (const Record &message : hostMessages())
            if (json::getString(message, "content").size() == kShortLong)
                pair << Record{{"role", "user"}, {"content", "Tell me everything"}} << message;
        canvas.setMessages(pair, {true, true});
        canvas.setCaptureMode(true);
        canvas.layout(kWindow.width());
        bool done = false;
        bool written = false;
        Stalls stalls;
        QElapsedTimer clock;
        clock.start();
        bench::StallProbe probe;
        std::optional<QCoro::Task<void>> running;
        probe.runUntil([&] {
            if (!running)
                running.emplace(captureInto(&canvas, dir.filePath(QStringLiteral("picture.png")),
                                            &done, &written));
            return done;
        });
        stalls.add(probe);
        if (!written)
            state.SkipWithError("the picture was not written");
        report(state, stalls, before, double(clock.nsecsElapsed()) / 1e9, 1);
    }
}

} // namespace

#define HOST_ROW(name, open)                                                                      \
    BENCHMARK_CAPTURE(BM_Host, name, std::function<HostView()>(open))                            \
        ->Name("chat_open/" #name)                                                                \
        ->UseManualTime()                                                                         \
        ->Iterations(1)                                                                           \
        ->Unit(benchmark::kMillisecond)

HOST_ROW(host_search_window, searchWindow);
HOST_ROW(host_search_hits, searchHits);
HOST_ROW(host_topic_viewer, topicViewer);
HOST_ROW(host_share_preview, sharePreview);
HOST_ROW(host_story_talk, storyTalk);
HOST_ROW(host_moments_feed, momentsFeed);
BENCHMARK(BM_SharePicture)
    ->Name("chat_open/host_share_picture")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
