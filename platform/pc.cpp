/*
 * Forwards the PC calls to one process-wide Machine, held as a plain pointer that install sets and
 * machine() hands out. install has to come first, and the object has to outlive the last call,
 * since nothing here takes ownership of it or deletes it.
 */
#include "platform/pc.h"

#include <cassert>

namespace pc {

namespace {
Machine* installed = nullptr;
}

void install(Machine* m) { installed = m; }

Machine& machine()
{
    assert(installed && "no PC installed");
    return *installed;
}

void int86(uint8_t number, Regs& regs) { machine().interrupt(number, regs); }
uint8_t peekb(uint16_t segment, uint16_t offset) { return machine().peek(segment, offset); }

uint16_t peekw(uint16_t segment, uint16_t offset)
{
    // Little-endian: the high byte lies at offset + 1. The cast keeps that sum in 16 bits, so at
    // offset 0xFFFF the high byte comes from offset 0 of the same segment.
    return Regs::join(peekb(segment, static_cast<uint16_t>(offset + 1)), peekb(segment, offset));
}

std::span<uint8_t> video_memory(uint16_t segment) { return machine().video_memory(segment); }
uint8_t inportb(uint16_t port) { return machine().port_in(port); }
void outportb(uint16_t port, uint8_t value) { machine().port_out(port, value); }
void disable() { machine().interrupts_off(); }
void enable() { machine().interrupts_on(); }
InterruptHandler getvect(uint8_t number) { return machine().get_vector(number); }
void setvect(uint8_t number, InterruptHandler handler) { machine().set_vector(number, handler); }
void* heap_alloc(std::size_t bytes) { return machine().allocate(bytes); }
void heap_free(void* block) { machine().release(block); }
void wait_tick() { machine().wait_tick(); }
const char* getenv(const char* name) { return machine().environment(name); }
int spawn(const char* path, const char* command_line) { return machine().run_program(path, command_line); }

}  // namespace pc
