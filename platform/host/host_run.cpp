#include "platform/host/host_run.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/bios_clock.h"
#include "platform/host/console.h"
#include "platform/host/host_pc.h"
#include "platform/host/printing_at_exit.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/terminal.h"

namespace host {

namespace {

constexpr int UNUSABLE = 2;

int refuse(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    return UNUSABLE;
}

// One set-up step after another; each failure ends the run before the
// screen is touched.
int run(int (*program)())
{
    // Only the character set matters to the program (the glyphs it sends).
    std::setlocale(LC_CTYPE, "");
    std::string error = Terminal::unusable_reason();
    if (!error.empty()) {
        return refuse(error);
    }
    Devices devices;
    devices.printer = open_printer_port(std::getenv("QUORVELLE_PRINTER"), error);
    if (!devices.printer) {
        return refuse(error);
    }
    PrinterPort& printer = *devices.printer;
    std::unique_ptr<Terminal> terminal = Terminal::open(error);
    if (!terminal) {
        return refuse(error);
    }
    const BiosClock clock;
    devices.ticks = [&clock] { return clock.ticks(); };
    devices.wait_tick = [&clock] { clock.wait_tick(); };

    Terminal& shown = *terminal;
    TerminalConsole console(shown, esc_delay_from_env(std::getenv("ESCDELAY"), DEFAULT_ESC_DELAY_MS),
                            [&shown, &printer](int status) {
                                shown.close();
                                std::_Exit(finish_printing(printer, status));
                            });
    devices.speaker = open_speaker(
        sound_output(std::getenv("QUORVELLE_SOUND"), std::getenv("SSH_CONNECTION"), std::getenv("SSH_TTY")),
        [&console] { console.bell(); });
    HostPc pc(console, std::move(devices), shown.monochrome());
    pc::install(&pc);
    // The end shows nothing more: the alternate screen goes, and without
    // one the last picture the user saw stays.
    const int status = program();
    shown.close();
    pc::install(nullptr);
    return finish_printing(printer, status);
}

}  // namespace

}  // namespace host

int host_run(int (*program)()) { return host::run(program); }
