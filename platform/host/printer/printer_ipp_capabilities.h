// What an IPP printer takes, read from its own attributes: the document
// format that our bytes go as, and which of our job attributes it knows.
// A printer refuses a job whose format it did not list, and may refuse
// one with an attribute it does not know rather than ignore it.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace host {

// The printer's attributes that capabilities_from reads, each as the text
// of its values.
using PrinterAttributes = std::map<std::string, std::vector<std::string>, std::less<>>;

// What a Get-Printer-Attributes asks for to learn them.
inline constexpr std::array<const char*, 5> CAPABILITY_ATTRIBUTES = {
    "document-format-supported", "job-creation-attributes-supported", "job-sheets-supported",
    "job-hold-until-supported", "job-cancel-after-supported"};

struct PrinterCapabilities {
    // The document-format of our jobs; empty when the printer lists none
    // that passes bytes on as they are.
    std::string document_format;
    bool job_sheets = false;        // job-sheets none,none turns its banners off
    bool job_hold_until = false;    // job-hold-until no-hold is known
    bool job_cancel_after = false;  // job-cancel-after is known
};

// The format is the first listed of: application/vnd.cups-raw (CUPS, and
// print servers that pass bytes through); a printer-specific or ESC/P
// type; application/octet-stream, only where it is the one format listed
// (a print-server box): beside page formats or label languages it is
// typed by the printer, which then refuses or misprints ESC/P (IPP
// Everywhere printers, lprint). A printer that lists no formats at all
// takes the IPP default, octet-stream. A job attribute is known when the
// printer lists its values or its job-creation-attributes-supported names
// it (CUPS lists job-cancel-after-supported only); job-sheets when it lists
// none and a banner besides (a printer without banners may refuse the two
// values of none,none).
PrinterCapabilities capabilities_from(const PrinterAttributes& attributes);

}  // namespace host
