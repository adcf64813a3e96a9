#pragma once

// What the benchmarks on the app's data share: their main() in a throw-away home, chats
// filled with many messages, and the process's resident memory.

#include "core/platform/AppPaths.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <string>
#include <thread>

namespace vanti::bench {

// VANTI_BENCH_HOME names a folder to use, and keep, instead (for comparing with other tools on
// the same files).
inline int runInTemporaryHome(int argc, char **argv, const std::function<void()> &setup = {})
{
    QTemporaryDir temporary;
    const QString kept = qEnvironmentVariable("VANTI_BENCH_HOME");
    const QDir home(kept.isEmpty() ? temporary.path() : kept);
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    if (setup)
        setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Takes `flag` (such as "--full-size") out of the arguments, before the benchmark library reads
// them; answers whether it was there.
inline bool takeFlag(int &argc, char **argv, const char *flag)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

// What happens once per process (an engine's start, a dictionary or cache made on first use,
// the first page opened) cannot be measured again in the same process: a second repetition
// would find it done and measure nothing. A case that measures it takes each iteration in a
// fresh copy of the bench executable, run on that case alone: the case calls
// measureInFreshProcess (or freshProcessFigures) with its name unless inFreshProcess(), and the
// copy, which is, measures and hands its figures back with reportFromFreshProcess (or its
// failure with failInFreshProcess).
inline constexpr char kFreshResultVariable[] = "VANTI_BENCH_FRESH_RESULT";

inline bool inFreshProcess()
{
    return qEnvironmentVariableIsSet(kFreshResultVariable);
}

inline void writeFreshResult(const QByteArray &text)
{
    QFile result(qEnvironmentVariable(kFreshResultVariable));
    if (!result.open(QIODevice::WriteOnly | QIODevice::Truncate) || result.write(text) != text.size())
        qFatal("cannot write the fresh process's result");
}

// Named figures, one "name value" line each; a single figure is named "value".
inline void reportFromFreshProcess(const QMap<QString, double> &figures)
{
    QByteArray text;
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        text += it.key().toUtf8() + ' ' + QByteArray::number(it.value(), 'g', 17) + '\n';
    writeFreshResult(text);
}

inline void reportFromFreshProcess(double value)
{
    reportFromFreshProcess(QMap<QString, double>{{QStringLiteral("value"), value}});
}

inline void failInFreshProcess(benchmark::State &state, const char *why)
{
    writeFreshResult(QByteArray("error: ") + why);
    state.SkipWithError(why);
}

// The figures the fresh copy reported for `benchmarkName`, or nothing after it failed (the
// failure is then the case's error).
inline std::optional<QMap<QString, double>> freshProcessFigures(benchmark::State &state,
                                                                const QString &benchmarkName)
{
    QTemporaryDir folder;
    const QString resultPath = folder.filePath(QStringLiteral("result"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFreshResultVariable), resultPath);
    environment.remove(QStringLiteral("VANTI_BENCH_HOME")); // its own home, as the first run had
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProgram(QCoreApplication::applicationFilePath());
    copy.setArguments({QStringLiteral("--benchmark_filter=^%1(/|$)").arg(benchmarkName),
                       QStringLiteral("--benchmark_repetitions=1"),
                       QStringLiteral("--benchmark_format=json")}); // its header too
    copy.setStandardOutputFile(QProcess::nullDevice()); // its table; its warnings still show
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start();
    const bool ended = copy.waitForFinished(-1) && copy.exitStatus() == QProcess::NormalExit;
    QFile result(resultPath);
    const QByteArray text = result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
    QMap<QString, double> figures;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        bool number = false;
        const double value = space > 0 ? line.mid(space + 1).toDouble(&number) : 0;
        if (number)
            figures.insert(QString::fromUtf8(line.left(space)), value);
    }
    if (ended && !figures.isEmpty() && !text.startsWith("error: "))
        return figures;
    const std::string error = text.startsWith("error: ")
                                  ? text.mid(7).toStdString()
                                  : std::string("the fresh copy of the bench reported nothing");
    state.SkipWithError(error.c_str()); // copied
    return std::nullopt;
}

// The single figure the fresh copy reported.
inline std::optional<double> measureInFreshProcess(benchmark::State &state,
                                                   const QString &benchmarkName)
{
    const auto figures = freshProcessFigures(state, benchmarkName);
    if (!figures)
        return std::nullopt;
    return figures->value(QStringLiteral("value"));
}

// One iteration of a case measured once per process, in seconds: in the fresh copy `once`
// measures (nothing when it cannot run here: the case then fails with `failure`), in the bench
// itself the copy's figure is taken. The iteration's time is set to it; nothing means the case
// has failed and its loop ends.
inline std::optional<double>
secondsOncePerProcess(benchmark::State &state, const QString &benchmarkName,
                      const std::function<std::optional<double>()> &once, const char *failure)
{
    std::optional<double> seconds;
    if (inFreshProcess()) {
        seconds = once();
        if (!seconds) {
            failInFreshProcess(state, failure);
            return std::nullopt;
        }
        reportFromFreshProcess(*seconds);
    } else {
        seconds = measureInFreshProcess(state, benchmarkName);
        if (!seconds)
            return std::nullopt;
    }
    state.SetIterationTime(*seconds);
    return seconds;
}

// Runs the event loop until `done` holds, or until `limitMs` have passed when it is above 0.
// True when it holds.
inline bool spinUntil(const std::function<bool()> &done, qint64 limitMs = 0)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (limitMs > 0 && clock.elapsed() >= limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A time a number of seconds into 2024 (sortable text, as the app stores times).
inline QString timestampOf(int i)
{
    return QStringLiteral("2024-01-01T00:00:00.000")
        .replace(11, 8, QStringLiteral("%1:%2:%3")
                            .arg((i / 3600) % 24, 2, 10, QLatin1Char('0'))
                            .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(i % 60, 2, 10, QLatin1Char('0')))
        .replace(8, 2, QStringLiteral("%1").arg(1 + i / 86400, 2, 10, QLatin1Char('0')));
}

// A chat with `count` messages whose contents `contentOf` gives, written in one transaction
// with one prepared statement (setup, not measured).
inline void fillChatWith(const QString &chatId, int count,
                         const std::function<std::string(int)> &contentOf)
{
    DbService service;
    auto db = QCoro::waitFor(service.database());
    Record record{{"id", toStd(chatId)}, {"title", "bench"}};
    QCoro::waitFor(service.saveChatMetaDataFromRecord(record));
    Transaction tx(*db);
    Statement insert(*db, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                          "VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < count; ++i) {
        const std::string content = contentOf(i);
        insert.bind(1, chatId).bind(2, i % 2 ? "assistant" : "user");
        insert.bind(3, std::string_view(content)).bind(4, timestampOf(i));
        insert.bind(5, QStringLiteral("uuid-%1-%2").arg(chatId).arg(i));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

// A chat with `count` messages of `contentBytes` characters each.
inline void fillChat(const QString &chatId, int count, int contentBytes = 400)
{
    const std::string content(size_t(contentBytes), 'x');
    fillChatWith(chatId, count, [&content](int) { return content; });
}

// A size line of /proc/self/status in bytes ("VmRSS": resident now).
inline qint64 statusBytes(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The resident set now, after the allocator has handed its free memory back to the system
// (malloc_trim): a growth measured from here is the work's own, whether or not an earlier run
// (a repetition, or the setup) left freed memory behind for the work to reuse unseen.
inline qint64 residentAfterTrim()
{
    malloc_trim(0);
    return statusBytes("VmRSS");
}

// The highest resident set seen while it runs, sampled every few milliseconds (the kernel's
// own peak cannot be reset everywhere). Each sample reads the process's status file: a run of
// many seconds samples less often, so that the sampling does not take the CPU it measures.
class PeakSampler
{
public:
    explicit PeakSampler(std::chrono::milliseconds period = std::chrono::milliseconds(2))
        : m_thread([this, period] {
              while (!m_stop.load()) {
                  m_peak = std::max(m_peak.load(), statusBytes("VmRSS"));
                  std::this_thread::sleep_for(period);
              }
          })
    {
    }
    ~PeakSampler()
    {
        if (m_thread.joinable())
            stop();
    }
    PeakSampler(const PeakSampler &) = delete;
    PeakSampler &operator=(const PeakSampler &) = delete;
    qint64 stop()
    {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), statusBytes("VmRSS"));
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

// CPU time of a clock (CLOCK_PROCESS_CPUTIME_ID: every thread of the process).
inline qint64 cpuNs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The page faults this thread (RUSAGE_THREAD) or the whole process (RUSAGE_SELF) has taken
// that needed no disk (minor faults: memory touched for the first time since it was mapped).
// Each is kernel time on top of the work: a few microseconds each, and far more on a virtual
// machine whose host backs the guest's memory only when it is first touched.
inline qint64 minorFaults(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

// How long this thread has waited, runnable, for a CPU (the kernel's run-queue delay, from
// /proc/thread-self/schedstat); 0 where the kernel does not keep it.
inline qint64 threadRunDelayNs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 0;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

// The longest time the UI thread's event loop did not get to run a 1 ms timer ("stall"),
// measured three ways between two ticks:
// - the wall-clock gap;
// - the gap less the time the thread waited, runnable, for a CPU ("own stall"): what the app
//   itself held the loop for, working or waiting on the disk; on a loaded machine the wall
//   gap also holds the time other processes had the CPU;
// - the thread's own CPU time ("busy"), and the page faults it took in that gap ("busy
//   faults": memory touched for the first time, whose kernel time the busy time holds).
// Either run the work with runUntil, which runs the event loop until the work says it is done,
// or measure for as long as the probe lives and call stop() at the end.
class StallProbe
{
public:
    StallProbe()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        restart();
    }

    void runUntil(const std::function<bool()> &done)
    {
        restart();
        // Sleeps until the next event (the timer's at the latest): the loop itself spends no
        // CPU time, so the process's CPU time is the work's.
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        stop();
    }

    // The gap still open counts too: work that never let the loop run has stalled all along.
    void stop()
    {
        if (!m_timer.isActive())
            return;
        m_timer.stop();
        tick();
    }

    // The timer's own interval is not a stall.
    double maxStallMs() const { return std::max(0.0, double(m_maxGapNs) / 1e6 - 1.0); }
    double maxOwnStallMs() const { return std::max(0.0, double(m_maxOwnGapNs) / 1e6 - 1.0); }
    double maxBusyMs() const { return double(m_maxBusyNs) / 1e6; }
    qint64 maxBusyFaults() const { return m_maxBusyFaults; }
    qint64 maxFaults() const { return m_maxFaults; }

private:
    static qint64 threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }
    void restart()
    {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpuNs();
        m_lastDelay = threadRunDelayNs();
        m_lastFaults = minorFaults(RUSAGE_THREAD);
        m_timer.start(1);
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpuNow = threadCpuNs();
        const qint64 delayNow = threadRunDelayNs();
        const qint64 faultsNow = minorFaults(RUSAGE_THREAD);
        m_maxGapNs = std::max(m_maxGapNs, now - m_last);
        m_maxOwnGapNs = std::max(m_maxOwnGapNs, now - m_last - (delayNow - m_lastDelay));
        m_maxFaults = std::max(m_maxFaults, faultsNow - m_lastFaults);
        if (cpuNow - m_lastCpu > m_maxBusyNs) {
            m_maxBusyNs = cpuNow - m_lastCpu;
            m_maxBusyFaults = faultsNow - m_lastFaults;
        }
        m_last = now;
        m_lastCpu = cpuNow;
        m_lastDelay = delayNow;
        m_lastFaults = faultsNow;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastDelay = 0;
    qint64 m_maxGapNs = 0;
    qint64 m_maxOwnGapNs = 0;
    qint64 m_maxBusyNs = 0;
    qint64 m_lastFaults = 0;
    qint64 m_maxBusyFaults = 0;
    qint64 m_maxFaults = 0;
};

// `books` knowledge-book vector files of `chunks` chunks with random vectors of `dims`
// dimensions (values in ±0.05, fixed seed) in the documents folder; answers their names.
inline QStringList writeVectorBooks(int books, int chunks, int dims)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    const QString folder = AppPaths::documentsSubdir(QStringLiteral("vectorBook"));
    QStringList names;
    for (int b = 0; b < books; ++b) {
        const QString name = QStringLiteral("book%1.txt").arg(b);
        QByteArray text("[");
        text.reserve(qsizetype(chunks) * dims * 14);
        char number[32];
        for (int c = 0; c < chunks; ++c) {
            if (c)
                text += ',';
            text += "{\"content\":\"Chunk ";
            text += QByteArray::number(c);
            text +=
                " of the book: a few sentences on flour, water, salt and time.\",\"embeddings\":[";
            for (int d = 0; d < dims; ++d) {
                if (d)
                    text += ',';
                text.append(number,
                            std::snprintf(number, sizeof number, "%.9g", double(value(random))));
            }
            text += "]}";
        }
        text += ']';
        QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".vector.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write the bench books");
        names << name;
    }
    return names;
}

} // namespace vanti::bench
