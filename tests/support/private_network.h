// A network of the test process's own, and of the programs it starts: a
// network namespace made with unshare(2), gone with the process. Its
// loopback is up and acknowledges every segment at once (no delayed
// acknowledgement), so that a print server's acknowledgements keep pace
// with the test; the test can take loopback down, as a cable pulled with
// no reset, and bring it back.
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

private:
    bool usable_ = false;
    std::string why_;
};

}  // namespace test_support
