#include "platform/host/printer/host_lookup.h"

#include <cerrno>
#include <ctime>

#include "platform/host/process/signals.h"

namespace host {

// Everything the resolver reads, kept together: a request that cannot be
// cancelled outlives its look-up, and reads its own strings meanwhile.
struct HostLookup::Request {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb block{};
};

HostLookup::HostLookup(std::string host, std::string service) : host_(std::move(host)), service_(std::move(service))
{
}

HostLookup::~HostLookup()
{
    // A request the resolver is still working on cannot be taken back, and
    // its block must outlive it: it is left to the resolver's thread, which
    // ends with the program.
    if (pending_ && gai_cancel(&pending_->block) == EAI_NOTCANCELED) {
        static_cast<void>(pending_.release());
    }
}

AddressList HostLookup::addresses(std::chrono::milliseconds bound)
{
    if (!pending_) {
        auto request = std::make_unique<Request>();
        request->host = host_;
        request->service = service_;
        request->hints.ai_socktype = SOCK_STREAM;
        request->hints.ai_flags = AI_NUMERICSERV;
        request->block.ar_name = request->host.c_str();
        request->block.ar_service = request->service.c_str();
        request->block.ar_request = &request->hints;
        gaicb* list[] = {&request->block};
        // The resolver's thread must never take the program's signals.
        const SignalsHeld held;
        if ((failure_ = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr)) != 0) {
            return nullptr;
        }
        pending_ = std::move(request);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(bound - seconds).count())};
    const gaicb* list[] = {&pending_->block};
    gai_suspend(list, 1, &wait);
    const int result = gai_error(&pending_->block);
    failure_ = result;
    if (result == EAI_INPROGRESS) {
        return nullptr;
    }
    AddressList found(result == 0 ? pending_->block.ar_result : nullptr);
    if (result != 0 && pending_->block.ar_result) {
        freeaddrinfo(pending_->block.ar_result);
    }
    pending_.reset();
    return found;
}

}  // namespace host
