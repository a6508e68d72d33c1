#include "platform/host/printer/printer_status.h"

#include <linux/lp.h>

#include <span>

namespace host {

namespace {

// One status line: a bit the driver reports and the BIOS bit it becomes.
struct StatusLine {
    uint8_t driver_bit;
    uint8_t bios_bit;
    bool active_low;  // the BIOS bit is set when the driver bit is clear
};

// The parallel port's status register. The register's busy bit already
// reads as "not busy"; acknowledge and error are active low on the wire.
constexpr StatusLine PARALLEL_LINES[] = {
    {LP_PBUSY, STATUS_NOT_BUSY, false},
    {LP_PACK, STATUS_ACKNOWLEDGE, true},
    {LP_POUTPA, STATUS_PAPER_OUT, false},
    {LP_PSELECD, STATUS_SELECTED, false},
    {LP_PERRORP, STATUS_IO_ERROR, true},
};

// The USB printer class port status: paper empty, select, not error.
constexpr uint8_t USB_PAPER_EMPTY = 0x20;
constexpr uint8_t USB_SELECT = 0x10;
constexpr uint8_t USB_NOT_ERROR = 0x08;

constexpr StatusLine USB_LINES[] = {
    {USB_PAPER_EMPTY, STATUS_PAPER_OUT, false},
    {USB_SELECT, STATUS_SELECTED, false},
    {USB_NOT_ERROR, STATUS_IO_ERROR, true},
};

uint8_t map_lines(std::span<const StatusLine> lines, uint8_t report)
{
    uint8_t status = 0;
    for (const StatusLine& line : lines) {
        bool driver_set = (report & line.driver_bit) != 0;
        if (driver_set != line.active_low) {
            status |= line.bios_bit;
        }
    }
    return status;
}

}  // namespace

uint8_t bios_status_from_parallel(uint8_t raw)
{
    return map_lines(PARALLEL_LINES, raw);
}

uint8_t bios_status_from_usb(uint8_t port_status)
{
    // USB printers report neither busy nor acknowledge: a printer that
    // answers is taking data.
    return STATUS_NOT_BUSY | map_lines(USB_LINES, port_status);
}

}  // namespace host
