// vanti-page-convert: turns one outside web page into Markdown for the app's web page tool, as a
// process of its own that holds nothing of the app (no keys, no connections, none of its
// memory), bounded by limits it sets on itself before it reads the page's first tag: its CPU
// time, its address space, the parser's memory and nodes, the output's length. A page past a
// bound, or one that makes the parser fail, ends this process and no more.
// Usage: vanti-page-convert [options]  < page.html  > reply   (core/tools/PageConvertProtocol.h)
#include "core/tools/PageConvertProtocol.h"
#include "pageconvert/PageConversion.h"

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace vanti;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The largest page read (the web page tool's fetch limit); the rest is not read.
constexpr qint64 kMaxPageBytes = 5 * 1024 * 1024;

struct Options
{
    pageconvert::Style style;
    pageconvert::Limits limits;
    qint64 maxMemoryBytes = 1024LL * 1024 * 1024;
    std::optional<qint64> cpuSeconds; // else by the page's size
};

[[noreturn]] void usage(const char *what)
{
    fprintf(stderr, "vanti-page-convert: %s\n", what);
    _exit(2);
}

qint64 number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || !end || *end != '\0' || end == text || value < 0)
        usage("a bound is not a number");
    return value;
}

Options readOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            usage("an option without its value");
        const char *name = argv[i];
        const char *value = argv[i + 1];
        namespace p = pageconvert;
        if (std::strcmp(name, p::optBullet) == 0)
            options.style.bullet = QString::fromUtf8(value);
        else if (std::strcmp(name, p::optEmphasis) == 0)
            options.style.emphasis = QString::fromUtf8(value);
        else if (std::strcmp(name, p::optStrong) == 0)
            options.style.strong = QString::fromUtf8(value);
        else if (std::strcmp(name, p::optFencedCode) == 0)
            options.style.fencedCode = number(value) != 0;
        else if (std::strcmp(name, p::optMaxParseBytes) == 0)
            options.limits.maxParseBytes = number(value);
        else if (std::strcmp(name, p::optMaxNodes) == 0)
            options.limits.maxNodes = number(value);
        else if (std::strcmp(name, p::optMaxOutputChars) == 0)
            options.limits.maxOutputChars = number(value);
        else if (std::strcmp(name, p::optMaxMemoryBytes) == 0)
            options.maxMemoryBytes = number(value);
        else if (std::strcmp(name, p::optCpuSeconds) == 0)
            options.cpuSeconds = number(value);
        else
            usage("an unknown option");
    }
    return options;
}

QByteArray readPage()
{
    QByteArray page;
    page.reserve(64 * 1024);
    char buffer[64 * 1024];
    while (page.size() < kMaxPageBytes) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            usage("the page cannot be read");
        if (got == 0)
            break;
        page.append(buffer, qsizetype(got));
    }
    page.truncate(std::min<qint64>(page.size(), kMaxPageBytes));
    return page;
}

// The address space this process has mapped now (its libraries, its heap so far).
qint64 mappedBytes()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return read == 1 ? qint64(pages) * sysconf(_SC_PAGESIZE) : 0;
}

void limitSelf(const Options &options, qint64 pageBytes)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The CPU time, the parse's and the writer's: past it the kernel ends this process
    // (SIGXCPU, then SIGKILL a second later).
    const qint64 seconds = std::max<qint64>(
        1, options.cpuSeconds.value_or(pageconvert::cpuSecondsFor(pageBytes, 2, 2)));
    const rlimit cpu{rlim_t(seconds), rlim_t(seconds + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    // The memory this conversion may add to what the process holds at its start. (Under
    // AddressSanitizer the process reserves terabytes for its shadow, and its allocator maps
    // inside that reservation: there the counted bounds are the memory bounds.)
    if (!kAddressSanitizer) {
        const rlim_t space = rlim_t(mappedBytes() + options.maxMemoryBytes);
        const rlimit as{space, space};
        setrlimit(RLIMIT_AS, &as);
    }
}

void writeAll(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t done = write(STDOUT_FILENO, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            _exit(3);
        data += done;
        size -= size_t(done);
    }
}

void reply(const pageconvert::Result &result)
{
    const QByteArray markdown = result.markdown.toUtf8();
    char header[pageconvert::headerBytes];
    std::memcpy(header, pageconvert::magic, 4);
    header[4] = char(result.outcome);
    pageconvert::putLe(header + 5, quint64(result.parseBytes), 8);
    pageconvert::putLe(header + 13, quint64(result.nodes), 8);
    pageconvert::putLe(header + 21, quint64(result.writtenChars), 8);
    pageconvert::putLe(header + 29, quint64(markdown.size()), 4);
    writeAll(header, sizeof header);
    writeAll(markdown.constData(), size_t(markdown.size()));
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = readOptions(argc, argv);
    const QByteArray page = readPage();
    limitSelf(options, page.size());
    pageconvert::Result result;
    try {
        result = pageconvert::convert(page, options.style, options.limits);
    } catch (const std::bad_alloc &) {
        result = pageconvert::Result{};
        result.outcome = pageconvert::Outcome::OverMemory;
    }
    reply(result);
    // The tree and the text go with the process, without a walk to free them.
    _exit(0);
}
