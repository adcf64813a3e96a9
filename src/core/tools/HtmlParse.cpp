#include "core/tools/HtmlParse.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vanti {

namespace {

// Blocks of the area: a 16-byte header holding the block's size class, then the block (16-byte
// aligned, as malloc's). Sizes up to 512 bytes go in steps of 16, larger ones in powers of two.
// A freed block waits in its class's list for the next allocation of that class: the parser
// frees its working buffers all along, and most come back at once in the same sizes.
constexpr size_t kBlockHeader = 16;
constexpr int kSmallClasses = 32;
constexpr int kClasses = kSmallClasses + 55; // powers of two from 2^10 to 2^64

struct AreaHeader
{
    char *next; // the first byte never handed out
    char *end;
    quint64 maxNodes;
    quint64 nodes; // allocations of a node's size
    GumboOutput *output;
    void *freeBlocks[kClasses];
};

constexpr size_t kHeaderSpace = (sizeof(AreaHeader) + 4095) / 4096 * 4096;

// How the child ends: an exit status per bound, so that the parent knows which one it met.
constexpr int kChildParsed = 0;
constexpr int kChildOverMemory = 101;
constexpr int kChildOverNodes = 102;
constexpr int kChildOrphaned = 103;

// The child leaves at once, running nothing of the process it was copied from (no handlers
// registered to run at exit, no buffers flushed, no sanitizer's report).
[[noreturn]] void leaveChild(int status)
{
    for (;;)
        syscall(SYS_exit_group, status);
}

int sizeClass(size_t size, size_t &capacity)
{
    if (size <= 512) {
        const size_t steps = size == 0 ? 1 : (size + 15) / 16;
        capacity = steps * 16;
        return int(steps) - 1;
    }
    const int bits = 64 - __builtin_clzll(size - 1);
    capacity = size_t(1) << bits;
    return kSmallClasses + bits - 10;
}

void *areaAllocate(void *userdata, size_t size)
{
    auto *area = static_cast<AreaHeader *>(userdata);
    if (size == sizeof(GumboNode) && ++area->nodes > area->maxNodes)
        leaveChild(kChildOverNodes);
    if (size > size_t(area->end - area->next))
        leaveChild(kChildOverMemory);
    size_t capacity = 0;
    const int kind = sizeClass(size, capacity);
    if (void *block = area->freeBlocks[kind]) {
        area->freeBlocks[kind] = *static_cast<void **>(block);
        return block;
    }
    if (kBlockHeader + capacity > size_t(area->end - area->next))
        leaveChild(kChildOverMemory);
    char *start = area->next;
    area->next += kBlockHeader + capacity;
    *reinterpret_cast<std::uint32_t *>(start) = std::uint32_t(kind);
    return start + kBlockHeader;
}

void areaFree(void *userdata, void *block)
{
    if (!block)
        return;
    auto *area = static_cast<AreaHeader *>(userdata);
    const auto kind =
        *reinterpret_cast<const std::uint32_t *>(static_cast<char *>(block) - kBlockHeader);
    *static_cast<void **>(block) = area->freeBlocks[kind];
    area->freeBlocks[kind] = block;
}

// The child: parses into the shared area and leaves. It calls nothing that takes a lock or
// the heap (the parser allocates only through the area), as the only thread of a copy of a
// process whose other threads may have held any lock at the moment of the copy.
[[noreturn]] void parseInChild(AreaHeader *area, const char *html, size_t size, pid_t parent)
{
    // Ended with the thread that waits for it, should that one go first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        leaveChild(kChildOrphaned);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &areaAllocate;
    options.deallocator = &areaFree;
    options.userdata = area;
    options.max_errors = 0; // a broken page would otherwise record an error per tag
    area->output = gumbo_parse_with_options(&options, html, size);
    leaveChild(kChildParsed);
}

qint64 cpuMsOf(const rusage &usage)
{
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

HtmlParse::HtmlParse(const QByteArray &html, const Limits &limits, const std::atomic<bool> *cancel)
    : m_html(html)
{
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    m_areaSize = (kHeaderSpace + size_t(std::max<qint64>(limits.maxBytes, 0)) + pageSize - 1) /
                 pageSize * pageSize;
    // Reserved, not committed: only the pages the parse touches take memory.
    void *area = mmap(nullptr, m_areaSize, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) {
        m_areaSize = 0;
        return;
    }
    m_area = area;
    auto *header = static_cast<AreaHeader *>(area);
    *header = AreaHeader{};
    char *blocks = static_cast<char *>(area) + kHeaderSpace;
    header->next = blocks;
    header->end = static_cast<char *>(area) + m_areaSize;
    header->maxNodes = quint64(std::max<qint64>(limits.maxNodes, 0));

    if (cancel && cancel->load()) {
        m_outcome = Outcome::Cancelled;
        return;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0)
        parseInChild(header, m_html.constData(), size_t(m_html.size()), parent);

    clockid_t childClock{};
    const bool clocked = clock_getcpuclockid(child, &childClock) == 0;
    rusage usage{};
    int status = 0;
    std::optional<Outcome> stopped;
    long pauseNs = 20'000;
    for (;;) {
        const pid_t ended = wait4(child, &status, WNOHANG, &usage);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            stopped = Outcome::Failed;
            break;
        }
        if (cancel && cancel->load(std::memory_order_relaxed))
            stopped = Outcome::Cancelled;
        timespec spent{};
        if (!stopped && clocked && clock_gettime(childClock, &spent) == 0 &&
            qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1'000'000 >= limits.maxCpuMs)
            stopped = Outcome::OverTime;
        if (stopped) {
            kill(child, SIGKILL);
            while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            break;
        }
        // A short page is parsed in well under a millisecond; a long one is looked at every
        // millisecond.
        const timespec pause{0, pauseNs};
        nanosleep(&pause, nullptr);
        pauseNs = std::min<long>(pauseNs * 2, 1'000'000);
    }
    m_cpuMs = cpuMsOf(usage);
    m_bytesUsed = header->next - blocks;
    m_nodes = qint64(std::min<quint64>(header->nodes, header->maxNodes + 1));
    if (stopped) {
        m_outcome = *stopped;
        return;
    }
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case kChildParsed:
            if (header->output && header->output->document) {
                m_document = header->output->document;
                m_outcome = Outcome::Parsed;
            }
            return;
        case kChildOverMemory:
            m_outcome = Outcome::OverMemory;
            return;
        case kChildOverNodes:
            m_outcome = Outcome::OverNodes;
            return;
        default:
            break;
        }
    }
    m_outcome = Outcome::Failed;
}

HtmlParse::~HtmlParse()
{
    if (m_area)
        munmap(m_area, m_areaSize);
}

} // namespace vanti
