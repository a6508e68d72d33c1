#include "platform/host/printer/printer_cups_status.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

// The reasons that stop a printer whatever severity they carry (CUPS
// reports a printer out of paper as media-empty-warning, one that does not
// answer as offline-report).
constexpr std::array<std::string_view, 3> PAPER_REASONS = {"media-empty", "media-needed", "media-jam"};
constexpr std::array<std::string_view, 8> BLOCKING_REASONS = {
    "paused",   "offline",   "connecting-to-device", "shutdown",
    "timed-out", "door-open", "cover-open",           "spool-area-full",
};

constexpr std::string_view ERROR_SUFFIX = "-error";
constexpr std::array<std::string_view, 3> SUFFIXES = {ERROR_SUFFIX, "-warning", "-report"};

// A reason without its severity suffix.
std::string_view keyword(std::string_view reason)
{
    for (std::string_view suffix : SUFFIXES) {
        if (reason.ends_with(suffix)) {
            return reason.substr(0, reason.size() - suffix.size());
        }
    }
    return reason;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

uint8_t bios_status_from_queue(const QueueReport& report)
{
    if (!report.found) {
        return STATUS_ABSENT;
    }
    bool paper_out = false;
    bool blocked = report.state == QueueState::stopped || !report.accepting;
    for (const std::string& reason : report.reasons) {
        std::string_view word = keyword(reason);
        paper_out = paper_out || listed(PAPER_REASONS, word);
        blocked = blocked || listed(BLOCKING_REASONS, word) || std::string_view(reason).ends_with(ERROR_SUFFIX);
    }
    // A printer out of paper goes off line, as an LQ does.
    if (paper_out) {
        return STATUS_NOT_BUSY | STATUS_PAPER_OUT;
    }
    return blocked ? STATUS_NOT_BUSY : STATUS_READY;
}

}  // namespace host
