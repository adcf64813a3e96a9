#pragma once

#include <QCoroTask>
#include <QStringList>

namespace vanti {

// What the moment auto scheduler did, for the user to read afterwards: at most 500 lines
// ("yyyy-MM-dd HH:mm:ss" local time, two spaces, the message), kept in memory and in
// documents/logs/moments_auto_log.json (a JSON array of the lines). The file is read once, on a
// worker, as soon as the documents folder is known; lines logged before that come after the
// file's. Every change rewrites the file atomically on the same worker, so callers never wait
// for the disk. Failures are swallowed: the lines stay in memory.
class MomentsAutoLog
{
public:
    static constexpr int kMaxLines = 500;
    static constexpr int kLatestLines = 100;

    MomentsAutoLog() = delete;

    // Appends a line (an empty message is ignored) and saves.
    static void log(const QString &message);
    // The newest 100 lines, oldest first, as far as they are in memory.
    static QStringList latest();
    // Empties the log; the file then holds an empty array.
    static void clear();
    // Completes when the file has been read (when it can be) and every change so far written.
    static QCoro::Task<void> flush();
    // The newest 100 lines once the file has been read.
    static QCoro::Task<QStringList> latestLoaded();

    static QString logFilePath();
    // Tests: forgets the lines and that the file was read.
    static void resetForTests();
};

} // namespace vanti
