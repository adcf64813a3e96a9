#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <source_location>

namespace vanti {

// A file the user picked (an import), read whole. The size is checked before anything is read,
// and the read stops past the cap, for a file that grows meanwhile: a wrong pick of a huge
// file costs nothing but the message.
class UserFile
{
public:
    struct Reading
    {
        enum class Failure { None, Unreadable, TooLarge };
        QByteArray bytes;
        Failure failure = Failure::None;
        // Why, in the user's language ("Cannot read the file: …", "The file is too large …").
        QString error;
        // An unreadable file: the system's reason alone, for callers that word it themselves.
        QString reason;
        bool ok() const { return failure == Failure::None; }
    };

    // On a worker; completes on the calling thread.
    static QCoro::Task<Reading> read(QString path, qint64 maxBytes);
    // On the calling thread, which waits for the disk: workers only (DiskGuard reports the UI
    // thread).
    static Reading readNow(const QString &path, qint64 maxBytes,
                           std::source_location site = std::source_location::current());
};

} // namespace vanti
