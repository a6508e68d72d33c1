// libFuzzer target for the reading of IPP answers: the input is the body
// of an answer as a printer or a gateway might send it, parsed as the port
// parses a body it has read, and then read by the port's own readers, each as it reads a real answer (a
// printer's state and what it takes, the jobs listed, a Print-Job's
// outcome). None may fail, whatever the tags, counts and values; what
// they give must be what the port can use.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/host/printer/printer_cups_library.h"
#include "platform/host/printer/printer_cups_queue.h"
#include "platform/host/printer/printer_ipp_answer.h"

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void read_all(const host::CupsLibrary& cups, ipp_t* answer)
{
    const host::QueueReport report = host::queue_report_from(cups, answer);
    if (report.found && (static_cast<int>(report.state) < 3 || static_cast<int>(report.state) > 5)) {
        fail("a report with a printer state that is none");
    }
    if (const auto attributes = host::capability_attributes_from(cups, answer)) {
        host::capabilities_from(*attributes);
    }
    if (const auto jobs = host::read_jobs(cups, answer)) {
        for (const host::QueueJob& job : *jobs) {
            if (job.id <= 0 || job.state < IPP_JSTATE_PENDING || job.state > IPP_JSTATE_COMPLETED) {
                fail("a job without a usable id or state");
            }
        }
    }
    int job = -1;
    if (host::print_job_answer_from(cups, answer, job) == host::PrintJobAnswer::made && job <= 0) {
        fail("a job made without a usable id");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const host::CupsLibrary* cups = host::cups_library();
    if (!cups) {
        fail("libcups.so.2 is not installed");
    }
    if (ipp_t* answer = host::ipp_message_from(*cups, {reinterpret_cast<const char*>(data), size})) {
        read_all(*cups, answer);
        cups->ipp_delete(answer);
    }
    return 0;
}
