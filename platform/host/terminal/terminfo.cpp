#include "platform/host/terminal/terminfo.h"

// ncurses names its terminfo capabilities as macros; keep them out.
#define NCURSES_NOMACROS
#include <term.h>

namespace host {

namespace {

// Padding is a delay for real serial terminals; what goes to the terminal
// is the rest.
std::string without_padding(const char* value)
{
    std::string out;
    for (const char* at = value; *at; ++at) {
        if (at[0] == '$' && at[1] == '<') {
            const char* end = at + 2;
            while (*end && *end != '>') {
                ++end;
            }
            if (*end == '>') {
                at = end;
                continue;
            }
        }
        out += *at;
    }
    return out;
}

std::string string_cap(const char* name)
{
    const char* value = tigetstr(name);
    return (value == nullptr || value == reinterpret_cast<const char*>(-1)) ? std::string{} : without_padding(value);
}

bool flag_cap(const char* name) { return tigetflag(name) > 0; }

// Bracketed paste is named only in newer entries (BE, BD). Terminals whose
// entry lacks it (screen, linux, rxvt) either know the xterm mode or ignore
// a private mode they do not know, so the mode is asked for all the same.
std::string paste_mode(const char* name, const char* xterm)
{
    const std::string named = string_cap(name);
    return named.empty() ? xterm : named;
}

}  // namespace

TermInfo read_terminfo()
{
    TermInfo info;
    info.cup = string_cap("cup");
    info.cuu1 = string_cap("cuu1");
    info.cud1 = string_cap("cud1");
    info.cuf1 = string_cap("cuf1");
    info.cub1 = string_cap("cub1");
    info.cuu = string_cap("cuu");
    info.cud = string_cap("cud");
    info.cuf = string_cap("cuf");
    info.cub = string_cap("cub");
    info.cr = string_cap("cr");
    info.clear = string_cap("clear");
    info.el = string_cap("el");
    info.ed = string_cap("ed");
    info.ech = string_cap("ech");
    info.sgr0 = string_cap("sgr0");
    info.op = string_cap("op");
    info.setaf = string_cap("setaf");
    info.setab = string_cap("setab");
    info.bold = string_cap("bold");
    info.blink = string_cap("blink");
    info.rev = string_cap("rev");
    info.smacs = string_cap("smacs");
    info.rmacs = string_cap("rmacs");
    info.enacs = string_cap("enacs");
    info.acsc = string_cap("acsc");
    info.civis = string_cap("civis");
    info.cnorm = string_cap("cnorm");
    info.bel = string_cap("bel");
    info.flash = string_cap("flash");
    info.smcup = string_cap("smcup");
    info.rmcup = string_cap("rmcup");
    info.sc = string_cap("sc");
    info.rc = string_cap("rc");
    info.paste_on = paste_mode("BE", "\x1b[?2004h");
    info.paste_off = paste_mode("BD", "\x1b[?2004l");
    info.csr = string_cap("csr");
    info.rmir = string_cap("rmir");
    info.smam = string_cap("smam");
    info.rmam = string_cap("rmam");
    info.colors = tigetnum("colors");
    info.rows = tigetnum("lines");
    info.cols = tigetnum("cols");
    info.bce = flag_cap("bce");
    info.am = flag_cap("am");
    info.xenl = flag_cap("xenl");
    info.rgb = flag_cap("RGB");
    del_curterm(cur_term);
    return info;
}

std::string with_params(const std::string& capability, int first, int second)
{
    if (capability.empty()) {
        return {};
    }
    const char* filled = tiparm(capability.c_str(), first, second);
    return filled ? std::string(filled) : std::string{};
}

}  // namespace host
