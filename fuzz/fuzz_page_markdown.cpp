// A web page from anywhere turned into Markdown, as the page converter program does it
// (src/pageconvert): one parse within the program's bounds, then the writer in both styles the
// tools use. Two modes: an input is the page itself, or, when its first byte is 0x01, the recipe
// of a random tag soup: each following pair of bytes picks a piece (a start tag of the parser's
// special kinds, with or without a distinct attribute, an end tag, a self-closed tag, text, a
// comment) and how many times it repeats, so that a short input reaches the long structures
// (deep trees, cloned formatting) that hostile pages use.
// The program's CPU bound is the kernel's; here the parse is abandoned as the program would be
// ended, on a CPU timer, and so is a parse that fails an assertion inside the parser (a page the
// program refuses). What is checked is measured apart from the counts the bounds keep: the heap
// the parse holds (the allocator's own figure) stays within the parse's memory and all of it
// goes with the parse; the Markdown's length is within the output bound and within what the
// writer counted.
#include "fuzz/FuzzSupport.h"
#include "pageconvert/PageConversion.h"

#include <csetjmp>
#include <csignal>
#include <iterator>
#include <sanitizer/allocator_interface.h>
#include <ctime>
#include <unistd.h>

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

namespace {

const char *const kNames[] = {"div",      "p",          "b",
                              "i",        "a",          "em",
                              "strong",   "font",       "nobr",
                              "code",     "span",       "ul",
                              "ol",       "li",         "dl",
                              "dd",       "dt",         "table",
                              "tbody",    "tr",         "td",
                              "th",       "caption",    "colgroup",
                              "col",      "select",     "option",
                              "optgroup", "template",   "frameset",
                              "frame",    "svg",        "math",
                              "mi",       "mtext",      "annotation-xml",
                              "desc",     "title",      "foreignObject",
                              "xmp",      "noframes",   "iframe",
                              "noscript", "noembed",    "script",
                              "style",    "textarea",   "plaintext",
                              "pre",      "listing",    "h1",
                              "h2",       "button",     "form",
                              "ruby",     "rt",         "rp",
                              "rb",       "html",       "body",
                              "head",     "br",         "hr",
                              "img",      "input",      "image",
                              "marquee",  "object",     "applet",
                              "main",     "blockquote", "address",
                              "search",   "x"};

QByteArray tagSoup(const uint8_t *data, size_t size)
{
    QByteArray page;
    for (size_t i = 0; i + 1 < size && page.size() < 512 * 1024; i += 2) {
        const uint8_t pick = data[i];
        const int times = 1 + data[i + 1] * data[i + 1] / 16; // up to 4,065
        const QByteArray name = kNames[pick % std::size(kNames)];
        QByteArray piece;
        switch (pick / std::size(kNames)) {
        case 0:
            piece = "<" + name + ">";
            break;
        case 1:
            piece = "</" + name + ">";
            break;
        case 2:
            piece = "<" + name + "/>";
            break;
        default:
            piece = (pick & 1) ? QByteArray("x") : QByteArray("<!-- c -->");
            break;
        }
        for (int k = 0; k < times && page.size() < 512 * 1024; ++k) {
            // A distinct attribute each time a formatting-like tag repeats with one.
            if (piece.startsWith('<') && piece[1] != '/' && (pick & 2))
                page += "<" + name + " id=" + QByteArray::number(k) + ">";
            else
                page += piece;
        }
    }
    return page;
}

// The parse's CPU time here: far less than the program allows (2 s and more), so that a run
// spends its time on many inputs rather than on the few that only the time bound ends (those
// need hours, and are ended all the same).
constexpr int kParseCpuMs = 300;

sigjmp_buf escape;
volatile sig_atomic_t parsing = 0;
pid_t parsingThread = 0;
struct sigaction fuzzerAbort;
timer_t cpuTimer;

void onSignal(int signal)
{
    // Only on the thread that parses: the fuzzer's own threads never jump to its stack.
    if (parsing && gettid() == parsingThread) {
        parsing = 0;
        siglongjmp(escape, signal);
    }
    if (signal == SIGABRT) { // a finding: the fuzzer's own handler reports it
        sigaction(SIGABRT, &fuzzerAbort, nullptr);
        raise(SIGABRT);
    }
}

bool installEscape()
{
    struct sigaction action{};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &fuzzerAbort);
    sigaction(SIGPROF, &action, nullptr);
    // A timer on this thread's CPU time, whose signal goes to this thread alone.
    parsingThread = gettid();
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGPROF;
    event._sigev_un._tid = parsingThread;
    return timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &cpuTimer) == 0;
}

void armCpuTimer(int ms)
{
    itimerspec timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_nsec = long(ms % 1000) * 1'000'000;
    timer_settime(cpuTimer, 0, &timer, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = installEscape();
    fuzz::require(installed && gettid() == parsingThread, "one thread parses, on a CPU timer");
    // The page as the app hands it over: its text as UTF-8, cut at the fetch limit.
    QByteArray page = size > 0 && data[0] == 0x01 ? tagSoup(data + 1, size - 1)
                                                  : fuzz::text(data, size).toUtf8();
    page.truncate(5 * 1024 * 1024);
    static const pageconvert::Style whole{QStringLiteral("*"), QStringLiteral("_"),
                                          QStringLiteral("**"), false};
    static const pageconvert::Style main{};
    const pageconvert::Limits limits;
    const size_t slack = 1024 * 1024;
    const size_t heapBefore = __sanitizer_get_current_allocated_bytes();
    {
        pageconvert::ParseArena arena(limits);
        const GumboNode *document = nullptr;
        if (sigsetjmp(escape, 1) == 0) {
            armCpuTimer(kParseCpuMs);
            parsing = 1;
            document = pageconvert::parse(arena, page);
            parsing = 0;
            armCpuTimer(0);
        } else {
            armCpuTimer(0);
            document = nullptr; // ended as the program would be: past its time, or a fault
        }
        const size_t held = __sanitizer_get_current_allocated_bytes() - heapBefore;
        fuzz::require(held <= size_t(limits.maxParseBytes) + slack,
                      "the parse holds no more heap than its memory bound");
        if (!document) {
            fuzz::require(arena.outcome() != pageconvert::Outcome::OverMemory,
                          "the parse's memory is counted before it is asked for");
        } else {
            for (const pageconvert::Style *style : {&whole, &main}) {
                qint64 counted = 0;
                const QString markdown =
                    pageconvert::writeMarkdown(document, *style, limits, &counted);
                fuzz::require(markdown.size() <= limits.maxOutputChars,
                              "the Markdown within the output bound");
                fuzz::require(markdown.size() <= counted, "the writer counts all it writes");
            }
        }
    }
    fuzz::require(__sanitizer_get_current_allocated_bytes() <= heapBefore + slack,
                  "the parse's memory goes with its arena");
    return 0;
}
