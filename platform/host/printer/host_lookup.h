// Looking up a print server's addresses without freezing the screen: the
// resolver may wait many seconds on a name server that does not answer, so
// the look-up runs in the background and each look waits for it only
// briefly; a look-up still under way reads as "no address yet".
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

namespace host {

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

class HostLookup {
public:
    HostLookup(std::string host, std::string service);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The addresses, waiting at most bound for the look-up; null while it
    // is still under way (the next call goes on waiting for the same one)
    // or when it failed (the next call asks afresh).
    AddressList addresses(std::chrono::milliseconds bound);

    // Why the last call gave null: the resolver's EAI_ code
    // (EAI_INPROGRESS while the look-up is under way); 0 after addresses.
    int failure() const { return failure_; }

private:
    struct Request;
    std::string host_;
    std::string service_;
    // The request under way; the resolver reads and writes it until it
    // ends.
    std::unique_ptr<Request> pending_;
    int failure_ = 0;
};

}  // namespace host
