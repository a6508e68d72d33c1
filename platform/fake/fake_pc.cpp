/*
 * Plays the PC for program code under test: calls arrive through the pc::Machine overrides, are
 * answered from fields the test sets, and are recorded for it to inspect. Software interrupts are
 * split by number into video, keyboard, printer and DOS handlers, and a request none of them
 * provides throws std::logic_error instead of returning a made-up answer. Keyboard and DOS reads
 * draw on the same two key queues. Handlers report to one event log, which first notes any change
 * in the video store, so screens and other events stay in the order they happened.
 */
#include "platform/fake/fake_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/us_keyboard.h"

namespace fake {

FakePc::FakePc(int rows, int cols) : screen(rows, cols)
{
    // The BIOS byte holds the last row number, so 25 rows give 24.
    display.rows_byte = static_cast<uint8_t>(rows - 1);
    display.cols_byte = static_cast<uint8_t>(cols);
    vectors_[0x1B] = &FakePc::original_break_handler;
    // The baseline for the event log: only changes from this first screen are recorded.
    logged_store_ = store_copy();
    pc::install(this);
}

FakePc::~FakePc()
{
    // Uninstalled first, then the blocks the program never released are freed.
    pc::install(nullptr);
    for (void* block : live_) {
        std::free(block);
    }
}

// Does nothing; its address is what vector 1Bh holds until the program sets another.
void FakePc::original_break_handler() {}

void FakePc::use_monochrome_vga()
{
    // Both segments move together, because the FEh call checks ES against adapter_segment while
    // the store answers at video_segment.
    display.display_code = 0x07;
    video_segment = 0xB000;
    adapter_segment = 0xB000;
}

std::string FakePc::text_at(int row, int col, int count) const
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>(screen.char_at(row, col + i));
    }
    return text;
}

std::vector<uint8_t> FakePc::store_copy() const
{
    const auto store = screen.store();
    return {store.begin(), store.end()};
}

void FakePc::type_ahead(std::initializer_list<uint16_t> keys) { buffered_.insert(buffered_.end(), keys); }
void FakePc::press(uint16_t key) { pending_.push_back(key); }
void FakePc::press(std::initializer_list<uint16_t> keys) { pending_.insert(pending_.end(), keys); }

void FakePc::press_text(std::string_view text)
{
    for (char ch : text) {
        const uint16_t key = pc::us_key_for_char(static_cast<uint8_t>(ch));
        if (key == 0) {
            // Characters before the refused one have already been queued.
            throw std::invalid_argument("no US key types this character");
        }
        press(key);
    }
}

std::vector<uint8_t> FakePc::printed() const
{
    std::vector<uint8_t> bytes;
    for (const PrinterCall& call : printer_calls) {
        if (call.function == 0x00) {
            bytes.push_back(call.byte);
        }
    }
    return bytes;
}

void FakePc::log(Event::Kind kind, uint16_t first, uint16_t second)
{
    log_screen_change();
    events.push_back({kind, first, second, {}});
}

// Compares the whole store with the last logged copy. Several writes between two events therefore
// make one screen entry, a change undone in between makes none, and changes after the last event
// stay unlogged.
void FakePc::log_screen_change()
{
    const auto store = screen.store();
    if (!std::equal(store.begin(), store.end(), logged_store_.begin(), logged_store_.end())) {
        logged_store_.assign(store.begin(), store.end());
        events.push_back({Event::Kind::screen, 0, 0, logged_store_});
    }
}

void FakePc::fail_allocation(int nth)
{
    // Counts from the calls already made: after 5 allocations, nth 1 gives 6, the number the next
    // call reaches. A new call replaces the earlier failure plan.
    fail_at_ = allocations + nth;
    fail_onwards_ = false;
}

void FakePc::fail_allocations_from(int nth)
{
    fail_at_ = allocations + nth;
    fail_onwards_ = true;
}

void FakePc::interrupt(uint8_t number, pc::Regs& regs)
{
    switch (number) {
    case 0x10:
        video_interrupt(regs);
        break;
    case 0x11:
        // Only bits 4-5 are filled in: the default 2 becomes 20h.
        regs.ax = static_cast<uint16_t>((display.equipment_video & 0x03) << 4);
        break;
    case 0x16:
        keyboard_interrupt(regs);
        break;
    case 0x17:
        printer_interrupt(regs);
        break;
    case 0x21:
        dos_interrupt(regs);
        break;
    default:
        throw std::logic_error("scripted PC: interrupt " + std::to_string(number) + " not provided");
    }
}

void FakePc::video_interrupt(pc::Regs& regs)
{
    if (regs.ax == 0x1A00) {
        // With no display code the registers come back untouched, and AL other than 1Ah tells the
        // caller that the function is unsupported.
        if (display.display_code) {
            regs.set_al(0x1A);
            regs.set_bl(*display.display_code);
        }
        return;
    }
    if (regs.ah() == 0x12 && regs.bl() == 0x10) {
        // Without an EGA, BL keeps the 10h it was called with, which is how a caller sees that
        // none is there.
        if (display.ega != Ega::none) {
            regs.set_bh(display.ega == Ega::mono ? 1 : 0);
            regs.set_bl(0x03);
        }
        return;
    }
    if (regs.ah() == 0xFE) {
        // The multitasker is asked for the buffer that stands in for the
        // adapter's own store, named in ES.
        if (regs.es != adapter_segment) {
            char message[80];
            std::snprintf(message, sizeof message, "scripted PC: INT 10h FEh asked with ES %04Xh, not %04Xh", regs.es,
                          adapter_segment);
            throw std::logic_error(message);
        }
        // Only ES changes here. The store answers at the new segment only if the test has also set
        // video_segment to it.
        if (display.multitasker_segment) {
            regs.es = *display.multitasker_segment;
        }
        return;
    }
    // Kept before the call, since the service works on the same registers and may overwrite AH.
    const uint8_t function = regs.ah();
    if (!screen.video_service(regs)) {
        throw std::logic_error("scripted PC: INT 10h function not provided");
    }
    if (function == 0x01) {
        log(screen.cursor_hidden() ? Event::Kind::cursor_hidden : Event::Kind::cursor_shown);
    }
}

// Counts and logs the wait before looking for a key, so a wait that ends in ScriptEnded is
// recorded too.
uint16_t FakePc::next_key()
{
    ++key_reads;
    log(Event::Kind::key_read);
    if (on_key_wait) {
        on_key_wait();
    }
    // Chosen after on_key_wait has run, so keys queued by that callback can satisfy this very
    // wait. Typed-ahead keys go before pressed ones.
    std::deque<uint16_t>& from = buffered_.empty() ? pending_ : buffered_;
    if (from.empty()) {
        throw ScriptEnded("scripted PC: the program waits for a key and the script has none left");
    }
    const uint16_t key = from.front();
    from.pop_front();
    return key;
}

void FakePc::keyboard_interrupt(pc::Regs& regs)
{
    if (regs.ah() != 0x00) {
        throw std::logic_error("scripted PC: INT 16h function not provided");
    }
    // Recorded before the key is taken, so it is kept even if the script has run out. DOS reads do
    // not add to this list.
    break_vector_during_reads.push_back(get_vector(0x1B));
    regs.ax = next_key();
}

void FakePc::printer_interrupt(pc::Regs& regs)
{
    printer_calls.push_back({regs.ah(), regs.al(), regs.dx});
    log(Event::Kind::printer, regs.ah(), regs.al());
    uint8_t status = idle_printer_status;
    // Only a status request uses up a scripted status; printing and initialising get the idle one
    // and leave the queue alone.
    if (regs.ah() == 0x02 && !printer_statuses.empty()) {
        status = printer_statuses.front();
        printer_statuses.pop_front();
    }
    regs.set_ah(status);
}

// Hands out a key without a character in two reads: 4800h gives 0 first, then 48h on the next
// call. That second byte comes before any other key.
uint8_t FakePc::dos_read_char()
{
    if (dos_second_byte_) {
        const uint8_t scan = *dos_second_byte_;
        dos_second_byte_.reset();
        return scan;
    }
    // A typed-ahead key is taken without a wait: no key_read event, no count and no on_key_wait.
    // Only an empty buffer goes through next_key.
    const uint16_t key = buffered_.empty() ? next_key() : [this] {
        const uint16_t k = buffered_.front();
        buffered_.pop_front();
        return k;
    }();
    const auto ch = static_cast<uint8_t>(key & 0xFF);
    if (ch == 0) {
        dos_second_byte_ = static_cast<uint8_t>(key >> 8);
    }
    return ch;
}

void FakePc::dos_interrupt(pc::Regs& regs)
{
    switch (regs.ah()) {
    case 0x02:
        console_output += static_cast<char>(regs.dl());
        if (regs.dl() == 0x07) {
            ++bells;
            log(Event::Kind::bell);
        }
        screen.teletype(regs.dl());
        break;
    case 0x07:
        regs.set_al(dos_read_char());
        break;
    case 0x0B:
        // Pressed keys still pending do not count as ready, since the user has yet to type them;
        // the second half of a key already begun does.
        regs.set_al(buffered_.empty() && !dos_second_byte_ ? 0x00 : 0xFF);
        break;
    case 0x2B:
        // Only AL 01h with CX:DX "DESQ" is the multitasker's installation
        // check; anything else is the date setting, which refuses the date.
        regs.set_al(display.multitasker_segment && regs.al() == 0x01 && regs.cx == 0x4445 && regs.dx == 0x5351
                        ? 0x02
                        : 0xFF);
        break;
    default:
        throw std::logic_error("scripted PC: INT 21h function not provided");
    }
}

uint8_t FakePc::peek(uint16_t segment, uint16_t offset)
{
    if (segment != pc::BIOS_DATA_SEG) {
        return 0;
    }
    if (offset >= pc::BDA_TICKS_LOW && offset < pc::BDA_TICKS_LOW + 4) {
        if (interrupts_enabled) {
            ++unguarded_tick_reads;
        }
        // Low byte first: with ticks 00012345h, offset BDA_TICKS_LOW + 1 shifts by 8 and gives
        // 23h.
        return static_cast<uint8_t>(ticks >> (8 * (offset - pc::BDA_TICKS_LOW)));
    }
    switch (offset) {
    case pc::BDA_COLUMNS:
        return display.cols_byte;
    case pc::BDA_ROWS_MINUS_1:
        return display.rows_byte;
    default:
        return 0;
    }
}

std::span<uint8_t> FakePc::video_memory(uint16_t segment)
{
    return segment == video_segment ? screen.store() : std::span<uint8_t>{};
}

uint8_t FakePc::port_in(uint16_t port)
{
    switch (port) {
    case 0x61:
        return port61;
    case 0x3BA:
        ++status_port_reads;
        if (display.status_port_toggles) {
            // Flipped before the answer, so the first toggling read returns bit 7 set and the next
            // one clear. The 70h mask keeps the model bits from disturbing it.
            status_port_bit7_ ^= 0x80;
        }
        return static_cast<uint8_t>(status_port_bit7_ | (display.status_port_model & 0x70));
    default:
        return 0xFF;
    }
}

void FakePc::port_out(uint16_t port, uint8_t value)
{
    port_writes.push_back({port, value});
    log(Event::Kind::port_write, port, value);
    if (port == 0x61) {
        port61 = value;
    }
}

pc::InterruptHandler FakePc::get_vector(uint8_t number)
{
    const auto found = vectors_.find(number);
    // Looked up with find, so asking for an unset vector gives null without adding an entry.
    return found == vectors_.end() ? nullptr : found->second;
}

void FakePc::set_vector(uint8_t number, pc::InterruptHandler handler) { vectors_[number] = handler; }

void* FakePc::allocate(std::size_t bytes)
{
    ++allocations;
    // A refused call still counts in allocations, and fail_at_ 0 means no failure is planned.
    if (fail_at_ != 0 && (allocations == fail_at_ || (fail_onwards_ && allocations > fail_at_))) {
        return nullptr;
    }
    // malloc may return null for 0 bytes, which would look like a failure, so at least 1 is asked
    // for.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block) {
        live_.insert(block);
    }
    return block;
}

void FakePc::release(void* block)
{
    if (!block) {
        return;
    }
    // Checked before freeing, so a second release or a foreign pointer throws instead of damaging
    // the heap.
    if (live_.erase(block) == 0) {
        throw std::logic_error("scripted PC: release of a block that is not allocated");
    }
    std::free(block);
}

void FakePc::wait_tick()
{
    ++tick_waits;
    // Wraps at midnight: from TICKS_PER_DAY - 1 the count goes to 0.
    ticks = (ticks + 1) % pc::TICKS_PER_DAY;
}

const char* FakePc::environment(const char* name)
{
    const auto found = env.find(name);
    // Points into env, so it holds only until the test changes or removes that entry.
    return found == env.end() ? nullptr : found->second.c_str();
}

int FakePc::run_program(const char* path, const char* command_line)
{
    // Recorded before on_program runs, so the callback can see this run; program_result is read
    // afterwards, so it can also set the result.
    programs_run.push_back({path, command_line});
    if (on_program) {
        on_program();
    }
    return program_result;
}

}  // namespace fake
