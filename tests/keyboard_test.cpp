/*
 * Drives the keyboard reads against a scripted PC: a test queues key codes, calls kbd_get_key or
 * kbd_flush_and_wait, and compares what comes back. Around those calls it also looks at the
 * interrupt 1Bh vector, which a read swaps and must restore, and at how many keys were read or are
 * left. Keys have to be queued before the call, since a read with none left throws ScriptEnded.
 */
#include "input/keyboard.h"

#include <vector>

#include "platform/pc.h"
#include "support/scripted_pc.h"

namespace {

// The high byte is the scan code, the low byte the character: 1E61h is key 1Eh with 'a', 3B00h a
// key without a character.
constexpr KeyCode KEY_CTRL_BREAK = 0x0000;
constexpr KeyCode KEY_F1 = 0x3B00;
constexpr KeyCode KEY_A = 0x1E61;
constexpr KeyCode KEY_X = 0x2D78;

using KeyboardTest = ScriptedPc;

// DOS function 0Bh sets AL to zero when no character is waiting.
bool dos_reports_a_character()
{
    pc::Regs regs;
    regs.set_ah(0x0B);
    pc::int86(0x21, regs);
    return regs.al() != 0;
}

void other_break_handler() {}

TEST_F(KeyboardTest, KeysComeBackExactlyAsTheBiosGivesThem)
{
    const KeyCode keys[] = {KEY_ESC, KEY_ENTER, KEY_HOME, KEY_UP,         KEY_LEFT, KEY_RIGHT,
                            KEY_END, KEY_DOWN,  KEY_A,    KEY_CTRL_BREAK, KEY_F1};
    for (const KeyCode key : keys) {
        pc.press(key);
    }
    for (const KeyCode key : keys) {
        EXPECT_EQ(kbd_get_key(), key);
    }
}

TEST_F(KeyboardTest, CtrlBreakPointsAtADoNothingHandlerDuringEachReadOnly)
{
    pc.press({KEY_ESC, KEY_CTRL_BREAK, KEY_UP});
    for (int i = 0; i < 3; ++i) {
        kbd_get_key();
        EXPECT_EQ(pc::getvect(0x1B), &fake::FakePc::original_break_handler);
    }
    // Stops here on a wrong count, as the next line indexes the first entry.
    ASSERT_EQ(pc.break_vector_during_reads.size(), 3u);
    const pc::InterruptHandler during = pc.break_vector_during_reads[0];
    ASSERT_NE(during, nullptr);
    EXPECT_NE(during, &fake::FakePc::original_break_handler);
    during();
    for (const pc::InterruptHandler handler : pc.break_vector_during_reads) {
        EXPECT_EQ(handler, during);
    }
}

TEST_F(KeyboardTest, WhicheverHandlerWasThereIsPutBackAlsoWhenTheReadIsAbandoned)
{
    pc::setvect(0x1B, &other_break_handler);
    pc.press(KEY_A);
    kbd_get_key();
    EXPECT_EQ(pc::getvect(0x1B), &other_break_handler);

    // The only key is used up, so this read leaves by exception and the vector must be restored
    // during unwinding.
    EXPECT_THROW(kbd_get_key(), fake::ScriptEnded);
    EXPECT_EQ(pc::getvect(0x1B), &other_break_handler);
}

struct FlushCase {
    const char* name;
    std::vector<KeyCode> typed_ahead;
    KeyCode pressed;
    int result;
};

TEST_F(KeyboardTest, FlushDropsWhatWasTypedAheadAndReturnsTheNextKeysCharacter)
{
    const FlushCase cases[] = {
        {"Esc after a letter and a cursor key", {KEY_X, KEY_UP}, KEY_ESC, 0x1B},
        {"cursor key, nothing typed ahead", {}, KEY_DOWN, 0x00},
        {"function key after Enter", {KEY_ENTER}, KEY_F1, 0x00},
        {"letter after keys without a character", {KEY_F1, KEY_LEFT}, KEY_A, 0x61},
        {"Ctrl-Break", {KEY_A}, KEY_CTRL_BREAK, 0x00},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const KeyCode key : c.typed_ahead) {
            pc.type_ahead({key});
        }
        pc.press(c.pressed);
        // The counter runs on across the cases, so only its growth is compared.
        const int reads = pc.key_reads;
        EXPECT_EQ(kbd_flush_and_wait(), c.result);
        EXPECT_EQ(pc.keys_left(), 0u);
        EXPECT_EQ(pc.key_reads, reads + 1);
        // Both bytes of a key without a character went.
        EXPECT_FALSE(dos_reports_a_character());
    }
}

}  // namespace
