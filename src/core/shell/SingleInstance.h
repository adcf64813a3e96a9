#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

class QLocalSocket;
class QThread;

namespace vanti {

// One running copy of the app per data: a second copy on the same folders would write the
// database and the preferences beside the first. The copy that runs holds a lock on a file in
// each of its folders and listens on a local socket named after them (in the user's private
// runtime folder); a later start finds a lock held, asks the running copy over the socket to
// bring its window forward, and ends. The locks are the system's advisory file locks, which
// end with the process that holds them: a copy that crashed leaves nothing that stops the next
// start. Claiming costs a few file calls, and no wait for the disk, when no other copy runs.
//
// A running copy answers from a thread of its own, not from its UI thread: a copy still
// building its window, or busy for a moment on a loaded machine, answers all the same (its
// window comes forward once the UI thread gets to it), so the wait of a later start bounds only
// whether the copy is there to answer, not how busy it is.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        First,      // this start runs: the folders are its own, and it listens for later starts
        Forwarded,  // another copy runs on them and brings its window forward
        Unanswered, // another copy holds them but did not answer
    };
    static constexpr std::chrono::milliseconds kAnswerTimeout{3000};

    // `folders`: the folders whose data one copy owns.
    explicit SingleInstance(QStringList folders, QObject *parent = nullptr);
    // Gives the folders back.
    ~SingleInstance() override;

    // Claims the folders, or asks the copy that holds them to come forward and waits for its
    // answer at most `answerTimeout`.
    QCoro::Task<Claim> claim(std::chrono::milliseconds answerTimeout = kAnswerTimeout);

    // The socket a copy on these folders listens on.
    static QString serverName(const QStringList &folders);

Q_SIGNALS:
    // A later start asked this copy to bring its window forward (emitted on the thread this
    // object lives in).
    void showRequested();

private:
    bool takeLocks();
    void releaseLocks();
    void listen();
    void answer(QLocalSocket *socket);

    QStringList m_folders;
    // The open lock files, one per folder (closing one gives its lock back).
    std::vector<int> m_locks;
    // The thread that listens and answers, and the object its server and sockets hang from.
    std::unique_ptr<QThread> m_thread;
    QObject *m_listener = nullptr;
};

} // namespace vanti
