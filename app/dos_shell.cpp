/*
 * Saves the screen, prints a banner through DOS character output, runs the interpreter that
 * COMSPEC names, and afterwards restores the picture and hides the cursor again.
 */
#include "app/dos_shell.h"

#include "platform/pc.h"
#include "screen/error_popup.h"
#include "screen/video.h"

namespace {

constexpr int SHELL_SCREEN_ATTR = 0x0A;

// Standard output in text mode, as DOS gives it: a new line is CR LF.
void dos_write_text(const char* text)
{
    for (; *text; ++text) {
        pc::Regs regs;
        if (*text == '\n') {
            regs.set_ah(0x02);
            regs.set_dl('\r');
            pc::int86(0x21, regs);
        }
        regs.set_ah(0x02);
        regs.set_dl(static_cast<uint8_t>(*text));
        pc::int86(0x21, regs);
    }
}

}  // namespace

void app_dos_shell()
{
    vid_show_cursor();
    ScreenBuffer* copy = vid_save_screen();
    // A failed copy is reported but does not stop the shell; only the restore at the end is
    // skipped.
    if (!copy) {
        win_error_popup("Could not save screen to memory");
    }
    vid_clear_screen(SHELL_SCREEN_ATTR);
    dos_write_text(DOS_SHELL_BANNER);
    if (const char* interpreter = pc::getenv("COMSPEC")) {
        pc::spawn(interpreter, "COMMAND");
    }
    if (copy) {
        vid_restore_screen(copy);
    }
    vid_hide_cursor();
}
