/*
 * Forks copies of an already loaded test executable on request, so that a test need not load the
 * program anew. serveAsZygoteIfAsked binds a Unix socket at an address derived from the
 * executable's path, splits off a daemon and lets the first process return once the daemon has
 * dropped its streams. The daemon loops in serve: it reads a request, forks, sends "S", and later
 * sends the child's wait status over the same connection. The forked child takes on the request's
 * streams, folder, arguments and environment, and returns through serve to the caller. The code
 * forks only while the process has one thread.
 */
#include "tests/support/TestZygote.h"

#include "tests/support/ZygoteProtocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <algorithm>
#include <initializer_list>

namespace vanti::test {

namespace {

namespace zygote = vanti::test::zygote;

// A zygote nobody asks for anything ends by itself, so that an interrupted test run leaves
// nothing behind for long.
constexpr int idleLimitMs = 20 * 60 * 1000;

// The streams are standard input, output and error in that order, with -1 for none. A "stop"
// message needs no descriptors, so hasStreams may stay false.
struct Request
{
    std::vector<char> body;
    int streams[3] = {-1, -1, -1};
    bool hasStreams = false;
};

// A read may return fewer bytes than asked for, so the loop continues where the last one ended.
// End of file before the full size is a failure; a size of 0 succeeds without reading.
bool readExactly(int fd, char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

// A request is a four-byte length in the machine's own byte order, then that many bytes of body;
// the three descriptors arrive with the length. Even a failed call may have stored descriptors, so
// the caller must run closeStreams either way.
bool readRequest(int fd, Request &request)
{
    std::uint32_t size = 0;
    iovec part{&size, sizeof size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len == CMSG_LEN(3 * sizeof(int))) {
            std::memcpy(request.streams, CMSG_DATA(header), sizeof request.streams);
            request.hasStreams = true;
        }
    }
    // A stream socket may deliver only part of the length: with got at 1, the other 3 bytes are
    // read in behind it.
    if (std::size_t(got) < sizeof size
        && !readExactly(fd, reinterpret_cast<char *>(&size) + got, sizeof size - std::size_t(got)))
        return false;
    // Checked before the resize, because a 32-bit length could otherwise ask for almost 4 GiB.
    if (size > zygote::maxRequest)
        return false;
    request.body.resize(size);
    return readExactly(fd, request.body.data(), size);
}

void closeStreams(Request &request)
{
    for (int &fd : request.streams) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// The user id comes from the kernel, not from the message. Both ends use it: serve checks who
// connects, and a new zygote checks the old one before sending it "stop".
bool sameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// Counts the entries of the task folder, one per thread. Callers insist on exactly 1, because fork
// copies only the calling thread and a lock held by another would stay locked in the child. An
// unreadable folder gives 0, which they refuse as well.
int threadCount()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The daemon keeps nothing of the process that started it but its standard streams, so that
// no pipe of CTest's stays open behind it.
void closeInheritedFiles(std::initializer_list<int> keep)
{
    // The numbers are collected first and closed afterwards, so that the folder does not change
    // while it is being listed. The listing's own descriptor is left out because closedir closes
    // it.
    std::vector<int> open;
    if (DIR *files = opendir("/proc/self/fd")) {
        const int own = dirfd(files);
        while (const dirent *entry = readdir(files)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own && std::find(keep.begin(), keep.end(), fd) == keep.end())
                open.push_back(fd);
        }
        closedir(files);
    }
    for (const int fd : open)
        close(fd);
}

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode
            && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// A path that cannot be examined gives the all-zero identity, so an executable deleted since the
// zygote started no longer matches the one recorded then.
FileIdentity identityOf(const char *path)
{
    struct stat info{};
    if (stat(path, &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_mtim};
}

// The request's folder, arguments and environment, kept for the life of the child (putenv
// keeps pointers into it).
void becomeRequestedProcess(std::vector<char> &body, int &argc, char **&argv)
{
    static std::vector<char *> arguments;
    static std::vector<char> storage;
    // The body is a run of zero-terminated strings: the folder, the arguments, an empty string,
    // then the environment. For example "/t", "prog", "-x", "", "K=v" gives argc 2 and one
    // variable. The extra zero added below ends the last string even if the body does not, and the
    // loops stop before it.
    storage = std::move(body);
    storage.push_back('\0');
    std::size_t at = 0;
    const auto next = [&]() -> char * {
        char *text = storage.data() + at;
        at += std::strlen(text) + 1;
        return text;
    };
    const char *folder = next();
    while (at < storage.size() - 1 && storage[at] != '\0')
        arguments.push_back(next());
    ++at;
    // Emptied first, so that variables of the zygote that the request does not name cannot leak
    // into the test.
    clearenv();
    while (at < storage.size() - 1 && storage[at] != '\0')
        putenv(next());
    // A failed change of folder is only reported, on the request's own error stream, which is
    // already in place; the test then runs in the zygote's folder.
    if (chdir(folder) != 0)
        std::fprintf(stderr, "cannot enter %s: %s\n", folder, std::strerror(errno));
    argc = int(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
}

// The pid is also the number of the child's process group. The client connection stays open until
// the exit status has been sent over it.
struct Child
{
    pid_t pid;
    int client;
};

// Answers requests until asked to stop, idle too long or the executable was rebuilt. Returns
// only in a forked child, with argc and argv set to the request's.
[[nodiscard]] bool serve(int listener, const char *exePath, int &argc, char **&argv)
{
    const FileIdentity exe = identityOf(exePath);
    sigset_t childSignals;
    sigemptyset(&childSignals);
    sigaddset(&childSignals, SIGCHLD);
    sigset_t previousMask;
    // SIGCHLD must be blocked to arrive through the signalfd, where poll can wait for it together
    // with the sockets. The old mask is kept for the forked children.
    sigprocmask(SIG_BLOCK, &childSignals, &previousMask);
    const int childExits = signalfd(-1, &childSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    std::vector<Child> children;
    bool accepting = true;
    while (accepting || !children.empty()) {
        std::vector<pollfd> watched;
        watched.push_back({childExits, POLLIN, 0});
        if (accepting)
            watched.push_back({listener, POLLIN, 0});
        for (const Child &child : children)
            watched.push_back({child.client, POLLIN, 0});
        const int ready = poll(watched.data(), watched.size(), idleLimitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // Running out of time ends the loop only when no child is running; otherwise the wait
        // starts again.
        if (ready <= 0) {
            if (children.empty())
                break;
            continue;
        }
        if (watched[0].revents) {
            signalfd_siginfo info;
            // Emptied completely, or poll would report it again at once; being non-blocking, the
            // last read fails instead of waiting.
            while (read(childExits, &info, sizeof info) == sizeof info) {
            }
            int status = 0;
            pid_t done;
            // Several exits can merge into one SIGCHLD, so every finished child is collected here,
            // not just one per signal.
            while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
                for (auto it = children.begin(); it != children.end(); ++it) {
                    if (it->pid != done)
                        continue;
                    // The raw wait status, not an exit code, so that death by a signal can be told
                    // apart: exit code 1 is sent as 256, SIGKILL as 9.
                    const std::int32_t answer = status;
                    [[maybe_unused]] const ssize_t sent =
                        send(it->client, &answer, sizeof answer, MSG_NOSIGNAL);
                    close(it->client);
                    children.erase(it);
                    break;
                }
            }
        }
        // A starter that went away (CTest's time limit) takes its test with it.
        for (std::size_t i = accepting ? 2 : 1; i < watched.size(); ++i) {
            // The negative pid reaches the whole process group, including helpers the test started
            // in it. Children collected above are already off the list, so their pids are not
            // signalled.
            if (watched[i].revents)
                for (const Child &child : children)
                    if (child.client == watched[i].fd)
                        kill(-child.pid, SIGKILL);
        }
        // The order of the tests matters: once accepting is false the listener is not watched, and
        // index 1 is a child's connection or does not exist.
        if (!accepting || !watched[1].revents)
            continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Request request;
        if (!sameUser(client) || !readRequest(client, request)) {
            closeStreams(request);
            close(client);
            continue;
        }
        const bool stop = std::string_view(request.body.data(), request.body.size()) == "stop";
        // A rebuilt executable is not this zygote's code any more: the starter runs it itself.
        if (stop || !request.hasStreams || !(identityOf(exePath) == exe) || threadCount() != 1) {
            closeStreams(request);
            close(client);
            accepting = false;
            close(listener);
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(listener);
            close(childExits);
            for (const Child &child : children)
                close(child.client);
            close(client);
            sigprocmask(SIG_SETMASK, &previousMask, nullptr);
            // Done here and again in the parent, so that the group exists whichever process runs
            // first; the kill above depends on it.
            setpgid(0, 0);
            // The copies made by dup2 lose the close-on-exec flag that the received descriptors
            // carry, so programs the test starts inherit its streams.
            for (int stream = 0; stream < 3; ++stream)
                dup2(request.streams[stream], stream);
            closeStreams(request);
            becomeRequestedProcess(request.body, argc, argv);
            return true;
        }
        closeStreams(request);
        if (pid < 0) {
            close(client);
            continue;
        }
        setpgid(pid, pid);
        [[maybe_unused]] const ssize_t sent = send(client, "S", 1, MSG_NOSIGNAL);
        children.push_back({pid, client});
    }
    close(childExits);
    return false;
}

} // namespace

std::optional<int> serveAsZygoteIfAsked(int &argc, char **&argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--zygote") != 0)
        return std::nullopt;
    char exePath[PATH_MAX];
    if (!realpath("/proc/self/exe", exePath))
        return 0;
    socklen_t length = 0;
    const sockaddr_un addr = zygote::address(exePath, length);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Whatever goes wrong, the tests still run: without a zygote the starter runs each itself.
    if (listener < 0)
        return 0;
    bool bound = false;
    // Only the first attempt sends "stop"; the others wait for the old zygote to let go of the
    // address, 50 pauses of 100 ms or about 5 seconds in all. Any other error ends the attempts.
    for (int attempt = 0; attempt < 50 && !bound; ++attempt) {
        bound = bind(listener, reinterpret_cast<const sockaddr *>(&addr), length) == 0;
        if (!bound && errno == EADDRINUSE && attempt == 0) {
            // The zygote of an earlier run: ask it to stop (it also stops by itself once its
            // executable is rebuilt).
            const int old = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(old, reinterpret_cast<const sockaddr *>(&addr), length) == 0
                && sameUser(old)) {
                const std::uint32_t size = 4;
                char message[8];
                std::memcpy(message, &size, 4);
                std::memcpy(message + 4, "stop", 4);
                [[maybe_unused]] const ssize_t sent = send(old, message, 8, MSG_NOSIGNAL);
            }
            close(old);
        }
        if (!bound && errno == EADDRINUSE)
            usleep(100 * 1000);
        else if (!bound)
            break;
    }
    if (!bound || listen(listener, 64) != 0 || threadCount() != 1) {
        close(listener);
        return 0;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(listener);
        return 0;
    }
    const pid_t daemon = fork();
    if (daemon != 0) {
        // CTest waits for the streams it gave this process: answer once the daemon has let go
        // of them.
        close(listener);
        // The parent's own write end must be closed first: if the daemon dies before writing its
        // byte, the read then sees end of file instead of waiting for ever.
        close(ready[1]);
        char byte;
        [[maybe_unused]] const ssize_t got = read(ready[0], &byte, 1);
        close(ready[0]);
        return 0;
    }
    setsid();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int stream = 0; stream < 3; ++stream)
        dup2(null, stream);
    close(null);
    close(ready[0]);
    closeInheritedFiles({listener, ready[1]});
    [[maybe_unused]] const ssize_t wrote = write(ready[1], "R", 1);
    close(ready[1]);
    // True comes only in a forked child, which goes on to run its test with the new argc and argv.
    // The daemon itself ends below and never reaches the tests.
    if (serve(listener, exePath, argc, argv))
        return std::nullopt;
    std::exit(0);
}

} // namespace vanti::test
