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
// On line, but it cannot take a command now (a FIFO or socket not writable).
inline constexpr uint8_t STATUS_BUSY = STATUS_SELECTED;

// The status read after a command says how it went, as INT 17h reports a
// byte: only the time-out bit says that the bytes were not taken.
// - neither bit: the command went out whole (STATUS_READY);
// - time-out alone, with busy (not-busy clear): part of it has reached the
//   printer and the rest is still on its way; look again, and do not send
//   it again (STATUS_SENDING);
// - time-out with not-busy or I/O error: it did not go out, and nothing
//   of it is left in the port; send it again, whole, once the port is
//   ready: not taken (STATUS_NOT_TAKEN), refused (STATUS_REFUSED), or the
//   printer gone (STATUS_ABSENT). A port whose last command did not go out
//   reports not ready at the next look too, so that the user is told.
// I/O error without time-out is a printer fault with the bytes taken, as
// a printer's own status reports it; the port never gives it after a
// command.
inline constexpr uint8_t STATUS_SENDING = STATUS_SELECTED | STATUS_TIME_OUT;
// Not taken within the look: the stream stalled (nothing of it went out),
// or the rest did not follow within the tail bound.
inline constexpr uint8_t STATUS_NOT_TAKEN = STATUS_READY | STATUS_TIME_OUT;
// Refused: a reader or peer gone, a full disk, a printer unplugged.
inline constexpr uint8_t STATUS_REFUSED = STATUS_READY | STATUS_IO_ERROR | STATUS_TIME_OUT;

// The status register of a parallel port, as the lp driver's LPGETSTATUS
// gives it.
uint8_t bios_status_from_parallel(uint8_t raw);

// The port-status byte of a USB printer, as the usblp driver's LPGETSTATUS
// gives it.
uint8_t bios_status_from_usb(uint8_t port_status);

}  // namespace host
