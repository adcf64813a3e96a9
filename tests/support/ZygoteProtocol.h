#pragma once

// What the test starter (tests/support/starter) and a test executable serving as a zygote
// share: where the zygote listens and how a request looks. Plain C++ and POSIX only: the
// starter is built without Qt and without the sanitizers, so that starting it costs nothing.
//
// A sanitized test executable spends seconds before main() (loading and relocating its large
// libraries, setting up AddressSanitizer); a zygote pays that once per executable and forks a
// child for each test class, which then runs exactly as a freshly started process would.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace vanti::test::zygote {

// The abstract socket of the zygote of one executable, named after its real path, so that two
// build folders on one machine never meet. Both ends check that the peer is the same user.
inline sockaddr_un address(const std::string &realExePath, socklen_t &length)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const unsigned char c : realExePath) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[64];
    const int n = std::snprintf(name, sizeof name, "vanti-test-zygote-%016llx",
                                static_cast<unsigned long long>(hash));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, name, std::size_t(n));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(n));
    return addr;
}

// A request: a 4-byte length, then the working folder, each argument and each environment
// entry, each ending in a NUL, with an empty string between the arguments and the environment;
// the starter's standard input, output and error travel with the first byte. The answer is one
// byte once the child runs, then the child's wait status as 4 bytes. A request of only "stop" ends the zygote.
constexpr std::uint32_t maxRequest = 1u << 20;

} // namespace vanti::test::zygote
