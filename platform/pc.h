// The PC that the program runs on: BIOS and DOS calls, memory, ports, the
// heap, the clock and the command interpreter, in the PC's own terms.
// Everything above this layer reaches the outside world only through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace pc {

// The 8086 registers that the BIOS and DOS calls of the program use.
struct Regs {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t es = 0;

    uint8_t al() const { return low(ax); }
    uint8_t ah() const { return high(ax); }
    uint8_t bl() const { return low(bx); }
    uint8_t bh() const { return high(bx); }
    uint8_t cl() const { return low(cx); }
    uint8_t ch() const { return high(cx); }
    uint8_t dl() const { return low(dx); }
    uint8_t dh() const { return high(dx); }
    void set_al(uint8_t v) { ax = join(high(ax), v); }
    void set_ah(uint8_t v) { ax = join(v, low(ax)); }
    void set_bl(uint8_t v) { bx = join(high(bx), v); }
    void set_bh(uint8_t v) { bx = join(v, low(bx)); }
    void set_cl(uint8_t v) { cx = join(high(cx), v); }
    void set_ch(uint8_t v) { cx = join(v, low(cx)); }
    void set_dl(uint8_t v) { dx = join(high(dx), v); }
    void set_dh(uint8_t v) { dx = join(v, low(dx)); }

    static uint8_t low(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
    static uint8_t high(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
    static uint16_t join(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }
};

using InterruptHandler = void (*)();

// Memory locations of the BIOS data area that the program reads.
inline constexpr uint16_t BIOS_DATA_SEG = 0x0040;
inline constexpr uint16_t BDA_COLUMNS = 0x004A;
inline constexpr uint16_t BDA_TICKS_LOW = 0x006C;
inline constexpr uint16_t BDA_TICKS_HIGH = 0x006E;
inline constexpr uint16_t BDA_ROWS_MINUS_1 = 0x0084;

// The tick count runs from midnight and wraps to 0 after this value.
inline constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// What a PC provides. The host answers from Linux, the scripted PC of the
// tests from its script; one of them is installed before the program runs.
class Machine {
public:
    virtual ~Machine() = default;

    // A software interrupt (INT n) with the registers in and out.
    virtual void interrupt(uint8_t number, Regs& regs) = 0;
    // One byte of conventional memory (the BIOS data area).
    virtual uint8_t peek(uint16_t segment, uint16_t offset) = 0;
    // The text video store at a segment; empty where there is none.
    virtual std::span<uint8_t> video_memory(uint16_t segment) = 0;
    virtual uint8_t port_in(uint16_t port) = 0;
    virtual void port_out(uint16_t port, uint8_t value) = 0;
    virtual void interrupts_off() = 0;
    virtual void interrupts_on() = 0;
    // INT 21h functions 35h and 25h, with the handler as a routine.
    virtual InterruptHandler get_vector(uint8_t number) = 0;
    virtual void set_vector(uint8_t number, InterruptHandler handler) = 0;
    // The heap; allocate returns null when there is no memory.
    virtual void* allocate(std::size_t bytes) = 0;
    virtual void release(void* block) = 0;
    // Waits until the BIOS tick count has moved on (or briefly, when a
    // tick is far off), so that tick waits need not spin.
    virtual void wait_tick() = 0;
    // The DOS environment; null for a variable that is not set.
    virtual const char* environment(const char* name) = 0;
    // Runs a program with a command line and waits for it; -1 when it
    // cannot be started.
    virtual int run_program(const char* path, const char* command_line) = 0;
};

void install(Machine* machine);
Machine& machine();

// The calls a DOS program makes, routed to the installed machine.
void int86(uint8_t number, Regs& regs);
uint8_t peekb(uint16_t segment, uint16_t offset);
uint16_t peekw(uint16_t segment, uint16_t offset);
std::span<uint8_t> video_memory(uint16_t segment);
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void disable();
void enable();
InterruptHandler getvect(uint8_t number);
void setvect(uint8_t number, InterruptHandler handler);
void* heap_alloc(std::size_t bytes);
void heap_free(void* block);
void wait_tick();
const char* getenv(const char* name);
int spawn(const char* path, const char* command_line);

// A plain record on the heap, value-initialised; null when memory runs out.
template <class T>
T* heap_new()
{
    void* block = heap_alloc(sizeof(T));
    return block ? new (block) T{} : nullptr;
}

template <class T>
void heap_delete(T* record)
{
    if (record) {
        record->~T();
        heap_free(record);
    }
}

}  // namespace pc
