// Starts one test class of a test executable: through the executable's zygote when one is
// listening (a forked child runs the class with this process's standard streams, folder,
// arguments and environment), otherwise by running the executable itself. Either way this
// process ends as the test did, so CTest sees no difference.
//
//   vanti_test_starter <executable> [arguments...]
//   vanti_test_starter --stop <executable>
#include "tests/support/ZygoteProtocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace zygote = vanti::test::zygote;

int connectToZygote(const char *exe)
{
    char real[PATH_MAX];
    if (!realpath(exe, real))
        return -1;
    socklen_t length = 0;
    const sockaddr_un addr = zygote::address(real, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    // An abstract name can be taken by anyone on the machine: only a zygote of this user gets
    // our streams.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0
        || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0
        || peer.uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, std::size_t size, bool withStreams)
{
    while (size > 0) {
        iovec part{const_cast<char *>(data), size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
        if (withStreams) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(3 * sizeof(int));
            const int streams[3] = {0, 1, 2};
            std::memcpy(CMSG_DATA(header), streams, sizeof streams);
        }
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        withStreams = false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

std::string request(int argc, char **argv)
{
    std::string body;
    char cwd[PATH_MAX];
    body += getcwd(cwd, sizeof cwd) ? cwd : ".";
    body += '\0';
    for (int i = 0; i < argc; ++i) {
        body += argv[i];
        body += '\0';
    }
    body += '\0';
    for (char **entry = environ; *entry; ++entry) {
        body += *entry;
        body += '\0';
    }
    const std::uint32_t size = std::uint32_t(body.size());
    return std::string(reinterpret_cast<const char *>(&size), sizeof size) + body;
}

int exitLike(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        // Die of the same signal, as the test process itself would have.
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--stop") == 0) {
        const int fd = connectToZygote(argv[2]);
        if (fd >= 0) {
            const std::string stop = "stop";
            const std::uint32_t size = std::uint32_t(stop.size());
            const std::string message =
                std::string(reinterpret_cast<const char *>(&size), sizeof size) + stop;
            sendAll(fd, message.data(), message.size(), false);
            char byte;
            while (read(fd, &byte, 1) > 0) {
            }
            close(fd);
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <test executable> [arguments...]\n", argv[0]);
        return 2;
    }
    const int fd = connectToZygote(argv[1]);
    if (fd >= 0) {
        const std::string message = request(argc - 1, argv + 1);
        // The answer: one byte once the child runs, then its wait status.
        char answer[1 + sizeof(std::int32_t)];
        std::size_t have = 0;
        if (sendAll(fd, message.data(), message.size(), true)) {
            while (have < sizeof answer) {
                const ssize_t got = read(fd, answer + have, sizeof answer - have);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                have += std::size_t(got);
            }
        }
        close(fd);
        if (have == sizeof answer) {
            std::int32_t status = 0;
            std::memcpy(&status, answer + 1, sizeof status);
            return exitLike(status);
        }
        if (have > 0) {
            std::fprintf(stderr, "the test zygote of %s went away during the test\n", argv[1]);
            return 1;
        }
        // The zygote took nothing (it was ending): run the test ourselves.
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
