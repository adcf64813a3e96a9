/*
 * Converts a page by handing it to a child process and reading back a framed reply. convert() cuts
 * the page to its size bound, turns style and limits into command-line options and calls
 * runProgram(), which gives the page as standard input, collects standard output and reaps the
 * child. The reply's header is checked before its body is used, and failures leave as a thrown
 * Refused or Cancelled. The default limits and the program path are process-wide state behind one
 * mutex: a change affects conversions begun afterwards, not one already running.
 */
#include "core/tools/HtmlToMarkdown.h"

#include "core/platform/AppLayout.h"
#include "core/platform/Bilingual.h"
#include "core/tools/PageConvertProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vanti {

namespace {

// Guards defaults() and programPath(). Both return a reference to shared state, so hold this lock
// while using them and copy the value out before it is released.
QMutex &settingsLock()
{
    static QMutex lock;
    return lock;
}

HtmlToMarkdown::Limits &defaults()
{
    static HtmlToMarkdown::Limits limits;
    return limits;
}

// Empty means that no path was set; program() then looks up the helper instead.
QString &programPath()
{
    static QString path;
    return path;
}

// A descriptor closed when it goes out of scope.
struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    // Setting fd back to -1 makes a second reset(), or the destructor after an early reset(), do
    // nothing. Otherwise it could close an unrelated descriptor that had since been given the same
    // number.
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// How one run of the program ended.
struct Run
{
    bool started = false;
    bool cancelled = false;
    bool replyTooLong = false;
    // A wait status as wait4() fills it, to be read with WIFEXITED and its kin; it means nothing
    // unless started is true.
    int status = 0;
    rusage usage{};
    QByteArray reply;
};

// write() may take only part of the data, so the loop moves on by what was taken. A result of 0
// counts as failure, which keeps the loop from spinning without progress.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= size_t(done);
    }
    return true;
}

// The page as a file in memory, read from its start: the program's standard input. (A file
// rather than a pipe: nothing to write while the program runs, and no signal when it ends
// before reading it all.)
int pageFile(const QByteArray &page)
{
    const int fd = memfd_create("vanti-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // Writing left the file offset at the end, and the child's standard input shares that offset:
    // without the seek it would read an empty page.
    if (!writeAll(fd, page.constData(), size_t(page.size())) || lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    // From here on neither the size nor the content can change, and no further seals can be added.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    return fd;
}

// The environment the program gets: nothing of the app's (where keys or tokens may be), only
// the sanitizers' options of a test build.
std::vector<QByteArray> programEnvironment()
{
    std::vector<QByteArray> out;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            out.push_back(QByteArray(name) + '=' + qgetenv(name));
    }
    return out;
}

// Kills and reaps the child, so that no zombie stays behind. The wait blocks until the child is
// gone, and it also fills status and usage, which convert() reads for its figures even after a
// cancel.
void endProgram(pid_t pid, Run &run)
{
    ::kill(pid, SIGKILL);
    while (wait4(pid, &run.status, 0, &run.usage) < 0 && errno == EINTR) {
    }
}

// Starts the program on the page and reads its reply until it ends (or is ended).
Run runProgram(const QString &program, const std::vector<QByteArray> &arguments,
               const QByteArray &page, qint64 maxReplyBytes, const std::atomic<bool> *cancel)
{
    Run run;
    Fd input(pageFile(page));
    int pipeEnds[2] = {-1, -1};
    // Without a page file or a pipe nothing was started; the Run goes back with started false,
    // which convert() reports as NoProgram.
    if (input.fd < 0 || pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    Fd output(pipeEnds[0]);
    Fd outputEnd(pipeEnds[1]);

    // The child carries these actions out in the order added. The dup2 calls must come before the
    // closing of descriptors from 3 up, since that closes their sources as well.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Every other descriptor of the app (sockets, files, the database) stays with the app,
    // whether or not it was opened to be closed on exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked or ignored signal would stay so across exec. The child therefore starts with
    // nothing blocked and default handling throughout, which SIGXCPU needs in order to end it when
    // its CPU time is spent.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    // argv and envp hold bare pointers into path, arguments and environment, so those must stay
    // alive and unchanged until posix_spawn() has returned. Both lists end with a null pointer.
    std::vector<char *> argv{const_cast<char *>(path.constData())};
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    const std::vector<QByteArray> environment = programEnvironment();
    std::vector<char *> envp;
    for (const QByteArray &entry : environment)
        envp.push_back(const_cast<char *>(entry.constData()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn() returns the error number itself, not -1 with errno.
    if (spawned != 0)
        return run;
    run.started = true;
    input.reset();
    // The app's copy of the write end must be closed: while it is open, read() would never report
    // the end of the reply.
    outputEnd.reset();

    char buffer[64 * 1024];
    bool open = true;
    // Each turn looks at cancel first and then waits at most about 10 ms, so a silent or stuck
    // program can still be ended promptly. Once the pipe has ended, the loop only waits for the
    // exit, with WNOHANG, so cancel keeps working there too.
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            run.cancelled = true;
            endProgram(pid, run);
            return run;
        }
        if (!open) {
            // The reply is whole; the program leaves right after it.
            const pid_t ended = wait4(pid, &run.status, WNOHANG, &run.usage);
            if (ended == pid)
                return run;
            if (ended < 0 && errno != EINTR) {
                endProgram(pid, run);
                return run;
            }
            // poll() ignores a negative descriptor, so this is just a 5 ms pause between looks at
            // the child.
            pollfd nothing{-1, 0, 0};
            ::poll(&nothing, 1, 5);
            continue;
        }
        pollfd watched{output.fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, 10);
        // A timeout and an interrupted poll both go back to the cancel check.
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(output.fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 is the end of the reply. A read error is treated alike: what arrived so far is kept,
        // and convert() checks its length against the header.
        if (got <= 0) {
            open = false;
            continue;
        }
        // Tested before appending, so reply never grows past the bound; a reply of exactly
        // maxReplyBytes is still accepted.
        if (run.reply.size() + got > maxReplyBytes) {
            run.replyTooLong = true;
            endProgram(pid, run);
            return run;
        }
        run.reply.append(buffer, qsizetype(got));
    }
}

// User and system time together. The microseconds are added before dividing: 1.7 s user and 0.6 s
// system give 1 * 1000 + 1300000 / 1000 = 2300 ms.
qint64 cpuMsOf(const rusage &usage)
{
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Four significant digits without trailing zeros: 160 * 1024 * 1024 bytes give "160", and one and
// a half megabytes give "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'g', 4);
}

} // namespace

qint64 HtmlToMarkdown::Limits::cpuSecondsFor(qint64 pageBytes) const
{
    return pageconvert::cpuSecondsFor(pageBytes, cpuBaseSeconds, cpuSecondsPerMb);
}

HtmlToMarkdown::Style HtmlToMarkdown::mainContentStyle()
{
    return Style{};
}

HtmlToMarkdown::Style HtmlToMarkdown::defaultStyle()
{
    Style style;
    style.bullet = QStringLiteral("*");
    style.emphasis = QStringLiteral("_");
    style.fencedCode = false;
    return style;
}

HtmlToMarkdown::Limits HtmlToMarkdown::defaultLimits()
{
    const QMutexLocker locked(&settingsLock());
    return defaults();
}

// convert() takes defaultLimits() as a default argument, evaluated at each call, so the next call
// that names no limits sees the new ones.
void HtmlToMarkdown::setDefaultLimits(const Limits &limits)
{
    const QMutexLocker locked(&settingsLock());
    defaults() = limits;
}

QString HtmlToMarkdown::program()
{
    {
        const QMutexLocker locked(&settingsLock());
        if (!programPath().isEmpty())
            return programPath();
    }
    return AppLayout::helperProgram(QLatin1String(pageconvert::programName));
}

// An empty path brings back the default lookup in program().
void HtmlToMarkdown::setProgram(const QString &path)
{
    const QMutexLocker locked(&settingsLock());
    programPath() = path;
}

// The message is worded once, here, in the language T::pick chooses at that moment. pageBytes
// matters only for OverTime, where it must be the size after cutting, so that the seconds named
// are those the program was given.
HtmlToMarkdown::Refused::Refused(Reason reason, const Limits &limits, qint64 pageBytes)
    : m_reason(reason)
{
    switch (reason) {
    case Reason::OverParseMemory:
        m_message =
            T::pick(QStringLiteral("网页结构过于复杂，解析所需内存超过 %1 MB"),
                    QStringLiteral(
                        "The page is too complex: parsing it needs more than %1 MB of memory"))
                .arg(megabytes(limits.maxParseBytes));
        break;
    case Reason::OverNodes:
        m_message = T::pick(QStringLiteral("网页结构过于复杂，节点超过 %1 个"),
                            QStringLiteral(
                                "The page is too complex: it has more than %1 elements and texts"))
                        .arg(limits.maxNodes);
        break;
    case Reason::OverTime:
        m_message =
            T::pick(QStringLiteral("网页结构过于复杂，转换所需处理器时间超过 %1 秒"),
                    QStringLiteral(
                        "The page is too complex: converting it takes more than %1 s of "
                        "processor time"))
                .arg(limits.cpuSecondsFor(pageBytes));
        break;
    case Reason::OverMemory:
        m_message =
            T::pick(QStringLiteral("网页结构过于复杂，转换所需内存超过 %1 MB"),
                    QStringLiteral(
                        "The page is too complex: converting it needs more than %1 MB of memory"))
                .arg(megabytes(limits.maxMemoryBytes));
        break;
    case Reason::NoProgram:
        m_message = T::pick("无法启动网页转换程序", "The page converter could not be started");
        break;
    case Reason::Failed:
        m_message = T::pick("无法解析网页", "The page could not be parsed");
        break;
    }
}

QString HtmlToMarkdown::convert(const QString &html, const Style &style,
                                const std::atomic<bool> *cancel, const Limits &limits,
                                Figures *figures)
{
    QByteArray utf8 = html.toUtf8();
    if (utf8.size() > maxInputBytes) {
        // Cut at a character boundary.
        qsizetype cut = maxInputBytes;
        // Bytes of the form 10xxxxxx continue a character. If a three-byte character begins one
        // byte before the cut, the byte at the cut is a continuation; the loop steps back once and
        // the whole character is dropped rather than split.
        while (cut > 0 && (quint8(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    if (cancel && cancel->load())
        throw Cancelled{};

    namespace p = pageconvert;
    const qint64 cpuSeconds = limits.cpuSecondsFor(utf8.size());
    // Option names and values alternate, so keep the pairs together when adding one.
    const std::vector<QByteArray> arguments{
        p::optBullet,         style.bullet.toUtf8(),
        p::optEmphasis,       style.emphasis.toUtf8(),
        p::optStrong,         style.strong.toUtf8(),
        p::optFencedCode,     style.fencedCode ? "1" : "0",
        p::optMaxParseBytes,  QByteArray::number(limits.maxParseBytes),
        p::optMaxNodes,       QByteArray::number(limits.maxNodes),
        p::optMaxMemoryBytes, QByteArray::number(limits.maxMemoryBytes),
        p::optMaxOutputChars, QByteArray::number(limits.maxOutputChars),
        p::optCpuSeconds,     QByteArray::number(cpuSeconds),
    };
    // A character the writer counts is at most three bytes of UTF-8.
    const qint64 maxReply = p::headerBytes + 3 * std::max<qint64>(limits.maxOutputChars, 0);
    const Run run = runProgram(program(), arguments, utf8, maxReply, cancel);
    // Filled before the outcome is judged, so a caller gets time and memory for refused and
    // cancelled pages too. The figures from the header follow only once the reply has proved well
    // formed.
    if (figures) {
        figures->cpuMs = cpuMsOf(run.usage);
        figures->peakRssKb = run.usage.ru_maxrss;
        figures->replyBytes = run.reply.size();
    }
    if (!run.started)
        throw Refused(Reason::NoProgram, limits, utf8.size());
    if (run.cancelled)
        throw Cancelled{};
    const int status = run.status;
    // Past its CPU time the kernel ends the program: SIGXCPU, and SIGKILL a second later
    // should it still run. (The app's own SIGKILL is a cancel, handled above.)
    if (WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGXCPU ||
         (WTERMSIG(status) == SIGKILL && cpuMsOf(run.usage) >= cpuSeconds * 1000)))
        throw Refused(Reason::OverTime, limits, utf8.size());
    const QByteArray &reply = run.reply;
    // The order matters: the size is tested before the header is read. The length at offset 29
    // must equal what follows the header, so a reply cut short is refused. A SIGKILL that came
    // before the CPU time was used up also ends here, as Failed.
    if (run.replyTooLong || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        reply.size() < p::headerBytes || std::memcmp(reply.constData(), p::magic, 4) != 0 ||
        qint64(p::getLe(reply.constData() + 29, 4)) != reply.size() - p::headerBytes)
        throw Refused(Reason::Failed, limits, utf8.size());
    if (figures) {
        figures->parseBytes = qint64(p::getLe(reply.constData() + 5, 8));
        figures->parseNodes = qint64(p::getLe(reply.constData() + 13, 8));
        figures->writtenChars = qint64(p::getLe(reply.constData() + 21, 8));
    }
    // Byte 4, after the four of the magic, holds the outcome. A value that matches no case drops
    // out of the switch and is refused as Failed.
    switch (p::Outcome(quint8(reply[4]))) {
    case p::Outcome::Converted:
        return QString::fromUtf8(reply.constData() + p::headerBytes,
                                 reply.size() - p::headerBytes);
    case p::Outcome::OverParseMemory:
        throw Refused(Reason::OverParseMemory, limits, utf8.size());
    case p::Outcome::OverNodes:
        throw Refused(Reason::OverNodes, limits, utf8.size());
    case p::Outcome::OverMemory:
        throw Refused(Reason::OverMemory, limits, utf8.size());
    }
    throw Refused(Reason::Failed, limits, utf8.size());
}

} // namespace vanti
