// The PC BIOS printer status byte, and how the status reports of the Linux
// printer drivers map onto it.
#pragma once

#include <cstdint>

namespace host {

// Bits of the status byte that INT 17h returns in AH.
inline constexpr uint8_t STATUS_NOT_BUSY = 0x80;
inline constexpr uint8_t STATUS_ACKNOWLEDGE = 0x40;
inline constexpr uint8_t STATUS_PAPER_OUT = 0x20;
inline constexpr uint8_t STATUS_SELECTED = 0x10;
inline constexpr uint8_t STATUS_IO_ERROR = 0x08;
inline constexpr uint8_t STATUS_TIME_OUT = 0x01;

// A printer that is idle and on line.
inline constexpr uint8_t STATUS_READY = STATUS_NOT_BUSY | STATUS_SELECTED;
// No printer to talk to: absent, unplugged, or a print server not reached.
inline constexpr uint8_t STATUS_ABSENT = STATUS_IO_ERROR | STATUS_TIME_OUT;

// The status register of a parallel port, as the lp driver's LPGETSTATUS
// gives it.
uint8_t bios_status_from_parallel(uint8_t raw);

// The port-status byte of a USB printer, as the usblp driver's LPGETSTATUS
// gives it.
uint8_t bios_status_from_usb(uint8_t port_status);

}  // namespace host
