// A network of the test process's own, and of the programs it starts: a
// network namespace made with unshare(2), gone with the process. Its
// loopback is up and acknowledges every segment at once (no delayed
// acknowledgement), so that a print server's acknowledgements keep pace
// with the test; the test can take loopback down, as a cable pulled with
// no reset, and bring it back.
#pragma once

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/process/owned_fd.h"
#include "support/run_command.h"

namespace test_support {

class PrivateNetwork {
public:
    PrivateNetwork()
    {
        if (unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network namespace of our own: ") + std::strerror(errno);
            return;
        }
        usable_ = mend();
    }

    bool usable() const { return usable_; }
    const std::string& why() const { return why_; }

    // Loopback down: every packet dropped with no word to either end.
    bool cut() { return ip({"link", "set", "lo", "down"}); }
    // Loopback up, with its routes acknowledging at once.
    bool mend()
    {
        bool mended = ip({"link", "set", "lo", "up"});
        for (const char* address : {"127.0.0.0/8", "127.0.0.1"}) {
            mended = mended && ip({"route", "replace", "local", address, "dev", "lo", "proto", "kernel", "scope",
                                   "host", "src", "127.0.0.1", "table", "local", "quickack", "1"});
        }
        return mended;
    }

    // Runs ip(8) with the arguments; false, with why() saying so, if it fails.
    bool ip(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"ip"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const run::Result result = run::command(command);
        if (result.status != 0) {
            why_ = "ip failed: " + result.err;
        }
        return result.status == 0;
    }

    // Addresses where packets go and nothing comes back: 10.9.0.0/24 and
    // 2001:db8::/64 route to a TUN device that the test holds open and
    // never reads, as a host that has lost power. True when made.
    bool add_dead_addresses()
    {
        dead_.reset(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "qvdead", IFNAMSIZ - 1);
        if (!dead_ || ioctl(dead_.get(), TUNSETIFF, &request) != 0) {
            why_ = std::string("no TUN device: ") + std::strerror(errno);
            return false;
        }
        return ip({"link", "set", "qvdead", "up"}) && ip({"addr", "add", "10.9.0.1/24", "dev", "qvdead"}) &&
               ip({"-6", "addr", "add", "2001:db8::1/64", "dev", "qvdead", "nodad"});
    }

    // The names the resolver finds, as /etc/hosts lines, in a mount
    // namespace of this process's own. True when made.
    bool use_hosts(const std::string& lines, const std::string& scratch_file)
    {
        std::ofstream(scratch_file) << lines;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(scratch_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("no hosts file of our own: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    bool usable_ = false;
    std::string why_;
    host::Fd dead_;
};

}  // namespace test_support
