// A print server named by host name, looked up in a world of the test's
// own: a mount and network namespace whose /etc/hosts and resolv.conf the
// test writes, with a name server on loopback that never answers.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/printer/printer_port.h"
#include "platform/host/process/owned_fd.h"
#include "support/loopback_socket.h"

namespace {

using namespace std::chrono_literals;

// What the child found, as its exit status.
enum Outcome : int {
    PASSED = 0,
    NO_WORLD = 10,            // the namespaces could not be made
    FROZE = 11,               // a look waited on the name server
    READY_WITHOUT_ADDRESS = 12,
    NOT_READY_AT_KNOWN_NAME = 13,
    NOT_SENT = 14,
    NOTHING_ARRIVED = 15,
};

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

bool bind_over(const std::string& source, const char* target)
{
    return ::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

bool loopback_up()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = fd >= 0 && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return up;
}

// The world's name server, which takes the queries and never answers (the
// resolver would wait 2 x 5 s for it); closed when the world cannot be made.
host::Fd make_world(const std::string& dir)
{
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !loopback_up()) {
        return host::Fd{};
    }
    const std::string hosts = dir + "/hosts";
    const std::string resolv = dir + "/resolv.conf";
    const bool written = write_file(hosts, "127.0.0.1 localhost print_srv\n") &&
                         write_file(resolv, "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n") &&
                         bind_over(hosts, "/etc/hosts") && bind_over(resolv, "/etc/resolv.conf");
    return written ? test_support::loopback_socket(SOCK_DGRAM, 53) : host::Fd{};
}

int seconds_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                            start)
                                .count());
}

Outcome look_up_in_world(const std::string& dir)
{
    const host::Fd name_server = make_world(dir);
    if (!name_server) {
        return NO_WORLD;
    }
    host::PrinterPortOptions options;
    options.connect_bound = 300ms;
    options.look_bound = 300ms;
    std::string error;

    auto unknown = host::open_printer_port("socket://printer.lookup.test", error, options);
    const auto start = std::chrono::steady_clock::now();
    for (int look = 0; look < 3; ++look) {
        if (unknown->status() == 0x90) {
            return READY_WITHOUT_ADDRESS;
        }
    }
    if (seconds_since(start) >= 3) {
        return FROZE;
    }

    const host::Fd server = test_support::loopback_socket(SOCK_STREAM, 9100);
    if (!server) {
        return NO_WORLD;
    }
    auto known = host::open_printer_port("socket://print_srv", error, options);
    if (known->status() != 0x90) {
        return NOT_READY_AT_KNOWN_NAME;
    }
    known->print('@');
    if (known->status() != 0x90) {
        return NOT_SENT;
    }
    const host::Fd peer(::accept(server.get(), nullptr, nullptr));
    char byte = 0;
    return peer && ::read(peer.get(), &byte, 1) == 1 && byte == '@' ? PASSED : NOTHING_ARRIVED;
}

TEST(HostLookup, ANameServerThatNeverAnswersNeverFreezesALookAndAKnownNameStillPrints)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the test's own namespaces need root";
    }
    char dir_template[] = "/tmp/quorvelle-lookup-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(look_up_in_world(dir));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::remove((dir + "/hosts").c_str());
    std::remove((dir + "/resolv.conf").c_str());
    ::rmdir(dir.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_WORLD) {
        GTEST_SKIP() << "no mount and network namespaces here";
    }
    EXPECT_EQ(WEXITSTATUS(status), PASSED)
        << "11: a look waited on the name server; 12: ready with no address; 13-15: print_srv from /etc/hosts "
           "did not take a command";
}

}  // namespace
