// A print server named by host name, looked up in a world of the test's
// own: a mount and network namespace whose /etc/hosts and resolv.conf the
// test writes, with a name server on loopback that never answers.
#include <net/if.h>
#include <poll.h>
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
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/printer/host_lookup.h"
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
    FIRST_QUERY_MISSING = 16,
    NAME_LOST = 17,          // a query went on without the name asked for
};

// Freed memory is overwritten at once, so that a read of what a look-up
// has freed shows in what the resolver sends.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "max_free_fill_size=4096"; }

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
host::Fd make_world(const std::string& dir,
                    const std::string& resolver = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")
{
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !loopback_up()) {
        return host::Fd{};
    }
    const std::string hosts = dir + "/hosts";
    const std::string resolv = dir + "/resolv.conf";
    const bool written = write_file(hosts, "127.0.0.1 localhost print_srv\n") &&
                         write_file(resolv, resolver) &&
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

// The name a query asks for (its labels joined by dots), or empty.
std::string queried_name(const unsigned char* packet, std::size_t length)
{
    std::string name;
    for (std::size_t at = 12; at < length && packet[at] != 0; at += packet[at] + 1u) {
        if (at + 1 + packet[at] > length) {
            return {};
        }
        name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<const char*>(packet) + at + 1, packet[at]);
    }
    return name;
}

// The name server of the second world, which answers that no name it is
// asked for exists, so that the resolver goes on to the next search domain.
class DenyingNameServer {
public:
    explicit DenyingNameServer(const host::Fd& socket) : socket_(socket) {}

    // Whether it is asked for the name within a few seconds; every other
    // query is denied meanwhile.
    bool asked_for(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{socket_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            unsigned char packet[512];
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(socket_.get(), packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 12) {
                continue;
            }
            if (queried_name(packet, static_cast<std::size_t>(n)) == name) {
                held_.assign(packet, packet + n);
                held_from_ = from;
                held_length_ = from_length;
                return true;
            }
            deny(packet, static_cast<std::size_t>(n), from, from_length);
        }
        return false;
    }

    // Denies the query that asked_for found.
    void deny_held() { deny(held_.data(), held_.size(), held_from_, held_length_); }

private:
    void deny(unsigned char* packet, std::size_t length, const sockaddr_storage& to, socklen_t to_length)
    {
        packet[2] |= 0x80;  // a response
        packet[3] = 0x83;   // no such name
        ::sendto(socket_.get(), packet, length, 0, reinterpret_cast<const sockaddr*>(&to), to_length);
    }

    const host::Fd& socket_;
    std::vector<unsigned char> held_;
    sockaddr_storage held_from_{};
    socklen_t held_length_ = 0;
};

// A look-up given up while the resolver still works on it (it cannot be
// cancelled then): the resolver goes on reading the name, for each search
// domain in turn, after its owner has gone.
Outcome give_up_a_look_up_in_world(const std::string& dir)
{
    const host::Fd socket =
        make_world(dir, "nameserver 127.0.0.1\nsearch first.test second.test\noptions timeout:2 attempts:1 ndots:9\n");
    if (!socket) {
        return NO_WORLD;
    }
    DenyingNameServer name_server(socket);
    const std::string name = "a-print-server-with-a-long-name";
    auto lookup = std::make_unique<host::HostLookup>(name, "9100");
    if (lookup->addresses(0ms) || !name_server.asked_for(name + ".first.test")) {
        return FIRST_QUERY_MISSING;
    }
    lookup.reset();
    name_server.deny_held();
    return name_server.asked_for(name + ".second.test") ? PASSED : NAME_LOST;
}

// Runs one of the worlds in a child of its own (the namespaces are the
// child's); its outcome as the exit status.
void expect_world_passes(Outcome (*world)(const std::string& dir), const char* meanings)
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
        ::_exit(world(dir));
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
    EXPECT_EQ(WEXITSTATUS(status), PASSED) << meanings;
}

TEST(HostLookup, ANameServerThatNeverAnswersNeverFreezesALookAndAKnownNameStillPrints)
{
    expect_world_passes(look_up_in_world, "11: a look waited on the name server; 12: ready with no address; 13-15: "
                                          "print_srv from /etc/hosts did not take a command");
}

TEST(HostLookup, ALookUpGivenUpWhileTheResolverWorksKeepsItsNameForTheResolver)
{
    expect_world_passes(give_up_a_look_up_in_world,
                        "16: the first query did not come; 17: the next one asked for another name");
}

}  // namespace
