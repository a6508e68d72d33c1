#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/key_script.h"
#include "platform/host/console.h"

namespace {

using Keys = std::vector<uint16_t>;
using namespace std::string_view_literals;

constexpr uint16_t ESC_KEY = 0x011B;

// Takes every key there is by now.
void take_all(host::KeyDecoder& decoder, int64_t now, Keys& keys)
{
    while (const auto key = decoder.take(now)) {
        keys.push_back(key->code);
    }
}

// Waits out whatever is pending, as the console does, and takes the rest.
void settle(host::KeyDecoder& decoder, int64_t& now, Keys& keys)
{
    take_all(decoder, now, keys);
    for (int wait; (wait = decoder.timeout_ms(now)) >= 0;) {
        now += wait;
        take_all(decoder, now, keys);
    }
}

// Feeds the bytes from time 0 with gap_ms between them, taking keys as they
// come, then waits out what is pending and takes the rest.
Keys decode(std::string_view bytes, int64_t gap_ms = 0, int delay_ms = 50)
{
    host::KeyDecoder decoder(delay_ms);
    Keys keys;
    int64_t now = 0;
    for (const char c : bytes) {
        decoder.feed(static_cast<uint8_t>(c), now);
        take_all(decoder, now, keys);
        now += gap_ms;
    }
    settle(decoder, now, keys);
    return keys;
}

// The bytes with one gap: those before at, then gap_ms later the rest.
Keys decode_split(std::string_view bytes, std::size_t at, int64_t gap_ms, int delay_ms)
{
    host::KeyDecoder decoder(delay_ms);
    Keys keys;
    int64_t now = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == at) {
            now += gap_ms;
        }
        decoder.feed(static_cast<uint8_t>(bytes[i]), now);
        take_all(decoder, now, keys);
    }
    settle(decoder, now, keys);
    return keys;
}

TEST(KeyDecoder, TerminalSequencesGiveTheirKeyWithoutWaiting)
{
    for (const keyscript::Sample& sample : keyscript::TERMINAL_KEYS) {
        host::KeyDecoder decoder;
        for (const char c : sample.bytes) {
            decoder.feed(static_cast<uint8_t>(c), 100);
        }
        EXPECT_EQ(decoder.take(100), sample.key) << sample.what;
        EXPECT_EQ(decoder.take(100), std::nullopt) << sample.what;
        EXPECT_EQ(decoder.timeout_ms(100), -1) << sample.what;
    }
}

TEST(KeyDecoder, SequencesFedByteByByteWithGapsShorterThanTheDelay)
{
    for (const keyscript::Sample& sample : keyscript::TERMINAL_KEYS) {
        EXPECT_EQ(decode(sample.bytes, 49), Keys{sample.key}) << sample.what;
    }
}

TEST(KeyDecoder, KeyRightAfterASequenceIsItsOwnKey)
{
    for (const keyscript::Sample& sample : keyscript::TERMINAL_KEYS) {
        EXPECT_EQ(decode(std::string(sample.bytes) + "q"), (Keys{sample.key, 0x1071})) << sample.what;
    }
}

TEST(KeyDecoder, SequencesThatAreNoKeyComeToNothingAndSpareTheNextKey)
{
    for (const std::string_view bytes : keyscript::NOT_KEYS) {
        const std::string input = std::string(bytes) + "q";
        EXPECT_EQ(decode(input), Keys{0x1071}) << testing::PrintToString(input);
        EXPECT_EQ(decode(input, 20), Keys{0x1071}) << testing::PrintToString(input);
    }
}

TEST(KeyDecoder, EveryByteBelow80hOtherThanEscIsAKeyWithThatCharacter)
{
    for (unsigned b = 0; b < 0x80; ++b) {
        if (b == 0x1B) {
            continue;
        }
        const Keys keys = decode(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(keys.size(), 1u) << b;
        // LF and DEL give Enter and Backspace; every other byte is the
        // character of its key.
        if (b != 0x0A && b != 0x7F) {
            EXPECT_EQ(keys[0] & 0xFF, b) << b;
        }
        EXPECT_NE(keys[0] >> 8, 0) << b;
    }
}

// The letter rows of a US keyboard, each numbered along the row from its
// first key: q is 10h, a 1Eh, z 2Ch. A letter and its capital share the key.
TEST(KeyDecoder, LettersGiveTheScanCodesOfTheirKeys)
{
    struct Row {
        const char* letters;
        uint16_t first_scan;
    };
    const Row rows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}};
    for (const Row& row : rows) {
        for (int i = 0; row.letters[i] != '\0'; ++i) {
            const char letter = row.letters[i];
            const char capital = static_cast<char>(letter - 'a' + 'A');
            const auto scan = static_cast<uint16_t>((row.first_scan + i) << 8);
            EXPECT_EQ(decode(std::string(1, letter)), Keys{static_cast<uint16_t>(scan | letter)}) << letter;
            EXPECT_EQ(decode(std::string(1, capital)), Keys{static_cast<uint16_t>(scan | capital)}) << capital;
        }
    }
    EXPECT_EQ(decode("\x11"), Keys{0x1011}) << "Ctrl-Q: the key of q";
    EXPECT_EQ(decode("\x1a"), Keys{0x2C1A}) << "Ctrl-Z: the key of z";
}

TEST(KeyDecoderEsc, LoneEscIsTheEscKeyOnceTheDelayHasPassed)
{
    host::KeyDecoder decoder;
    EXPECT_EQ(decoder.timeout_ms(1000), -1);
    decoder.feed(0x1B, 1000);
    EXPECT_EQ(decoder.take(1000), std::nullopt);
    EXPECT_EQ(decoder.timeout_ms(1000), 50);
    EXPECT_EQ(decoder.take(1049), std::nullopt);
    EXPECT_EQ(decoder.timeout_ms(1049), 1);
    EXPECT_EQ(decoder.take(1050), ESC_KEY);
    EXPECT_EQ(decoder.timeout_ms(1050), -1);
    EXPECT_EQ(decoder.take(2000), std::nullopt);
}

TEST(KeyDecoderEsc, EscDelayFromTheEnvironmentSetsTheWait)
{
    struct Case {
        const char* escdelay;
        int64_t resolved_at;
    };
    // 0 still lets bytes that arrive together form a sequence: 1 ms.
    for (const Case c : {Case{"200", 200}, Case{"10", 10}, Case{"0", 1}, Case{"junk", 50}, Case{"2147483647", 1000}}) {
        host::KeyDecoder decoder(host::esc_delay_from_env(c.escdelay, 50));
        decoder.feed(0x1B, 0);
        EXPECT_EQ(decoder.take(c.resolved_at - 1), std::nullopt) << c.escdelay;
        EXPECT_EQ(decoder.take(c.resolved_at), ESC_KEY) << c.escdelay;
    }
    EXPECT_EQ(decode("\x1b[A", 0, 0), Keys{0x4800});
}

TEST(KeyDecoderEsc, EscThenLetterIsAltOnlyWithinTheDelay)
{
    EXPECT_EQ(decode("\x1bx", 49), Keys{0x2D00});
    EXPECT_EQ(decode("\x1bx", 50), (Keys{ESC_KEY, 0x2D78}));
    // A feed after the delay settles the Esc even when nobody took it.
    host::KeyDecoder decoder;
    decoder.feed(0x1B, 0);
    decoder.feed('x', 60);
    EXPECT_EQ(decoder.take(60), ESC_KEY);
    EXPECT_EQ(decoder.take(60), 0x2D78);
}

TEST(KeyDecoderEsc, LongSequenceArrivingSlowlyStaysTogether)
{
    // Each gap is shorter than the delay though the whole takes 280 ms.
    EXPECT_EQ(decode("\x1b[24;5~", 40), Keys{0x8600});
    // With gaps as long as the delay each byte stands alone.
    EXPECT_EQ(decode("\x1b[24;5~", 50), (Keys{ESC_KEY, 0x1A5B, 0x0332, 0x0534, 0x273B, 0x0635, 0x297E}));
}

struct Burst {
    std::string_view bytes;
    Keys keys;
    const char* what;
};

// Bytes that arrive together, then nothing for longer than the delay.
const Burst BURSTS[] = {
    {"\x1b\x1b"sv, {ESC_KEY, ESC_KEY}, "Esc twice"},
    {"\x1b\x1bx"sv, {ESC_KEY, 0x2D00}, "Esc, Alt-X"},
    {"\x1b["sv, {0x1A00}, "Alt-["},
    {"\x1bO"sv, {0x1800}, "Alt-O"},
    {"\x1b\x1b["sv, {ESC_KEY, 0x1A00}, "Esc, Alt-["},
    {"\x1b\r"sv, {ESC_KEY, 0x1C0D}, "Esc, Enter"},
    {"\x1b\xc3\xa9"sv, {ESC_KEY}, "Esc, then a character no key gives"},
    {"\x1b[\x1b[B"sv, {0x1A00, 0x5000}, "Alt-[, Down"},
    {"\x1bO\x1bOA"sv, {0x1800, 0x4800}, "Alt-O, Up"},
    {"\x1b[1;5"sv, {}, "cut-off CSI"},
    {"\x1bO5"sv, {}, "cut-off SS3"},
    {"\x1b[["sv, {}, "cut-off Linux console key"},
    {"\x1b[M!"sv, {}, "cut-off mouse report"},
    {"\xe2\x94"sv, {}, "cut-off UTF-8"},
    {"\xe2q"sv, {0x1071}, "UTF-8 lead then a letter"},
    {"\x1b[1\r"sv, {0x1C0D}, "CSI cut short by Enter"},
    {"\x1b[1;5\x1b[B"sv, {0x5000}, "CSI cut short by another"},
    {"\x1b[[\r"sv, {0x1C0D}, "Linux console prefix cut short"},
    {"\x1b[200~hi\x1b[201~"sv, {0x2368, 0x1769}, "bracketed paste: the text as typed"},
    // C1 controls: 8-bit (9Bh CSI, 8Fh SS3) and in UTF-8 (C2h 9Bh, C2h 8Fh).
    {"\x9b" "A"sv, {0x4800}, "CSI Up"},
    {"\x8f" "A"sv, {0x4800}, "SS3 Up"},
    {"\xc2\x9b" "A"sv, {0x4800}, "CSI Up in UTF-8"},
    {"\xc2\x8f" "P"sv, {0x3B00}, "SS3 F1 in UTF-8"},
    {"\x9b" "1;5D"sv, {0x4B00}, "CSI Ctrl-Left"},
    {"\x9b" "24~"sv, {0x8600}, "CSI F12"},
    {"\x9b" "12;40R"sv, {}, "CSI cursor report: dropped whole"},
    {"\x9b" "99~q"sv, {0x1071}, "an unknown CSI sequence is dropped whole"},
    {"\x9b"sv, {}, "CSI alone is no key (ESC [ alone is Alt-[)"},
    {"\xc2\x9b"sv, {}, "CSI alone in UTF-8"},
    {"\x8f"sv, {}, "SS3 alone"},
    {"\x9bq"sv, {}, "CSI cut short by a final byte that is no key"},
    {"\x9b" "1\r"sv, {0x1C0D}, "CSI cut short by Enter"},
    {"\x9d" "0;title\x07q"sv, {0x1071}, "OSC ended by BEL"},
    {"\x9d" "0;title\x9cq"sv, {0x1071}, "OSC ended by ST"},
    {"\xc2\x9d" "0;ti\xe2\x80\x9ctle\xc2\x9cq"sv, {0x1071}, "OSC in UTF-8 with a character ending in 9Ch"},
    {"\x90" "1$r0m\x1b\\q"sv, {0x1071}, "DCS ended by ESC \\"},
    {"\x85q"sv, {0x1071}, "a C1 control that opens nothing is dropped alone"},
    {"\xc2\xa9q"sv, {0x1071}, "a character from C2h that is no control"},
};

TEST(KeyDecoder, BurstsSettleOnceTheDelayHasPassed)
{
    for (const Burst& burst : BURSTS) {
        EXPECT_EQ(decode(burst.bytes), burst.keys) << burst.what;
    }
}

TEST(KeyDecoder, Up8BitIsUpNotALetter)
{
    // 9Bh A from a terminal in 8-bit mode was once the letter A.
    host::KeyDecoder decoder;
    decoder.feed(0x9B, 0);
    EXPECT_EQ(decoder.take(0), std::nullopt);
    EXPECT_GT(decoder.timeout_ms(0), 5000) << "waits for the rest";
    decoder.feed('A', 1);
    EXPECT_EQ(decoder.take(1), host::DecodedKey(0x4800));
}

// Pasted text comes as the keys that type it, marked as pasted; the keys
// around it are typed ones.
TEST(KeyDecoderPaste, TextBetweenTheBracketsIsMarkedPasted)
{
    struct Case {
        std::string_view bytes;
        const char* what;
    };
    const std::vector<host::DecodedKey> wanted = {{0x1E61}, {0x0231, true}, {0x1C0D, true}, {0x011B, true},
                                                  {0x1A5B, true}, {0x3062}};
    for (const Case c : {Case{"a\x1b[200~1\r\x1b[\x1b[201~b", "ESC forms"},
                         Case{"a\x9b" "200~1\r\x1b[\x9b" "201~b", "8-bit forms"},
                         Case{"a\xc2\x9b" "200~1\r\x1b[\xc2\x9b" "201~b", "UTF-8 forms"}}) {
        host::KeyDecoder decoder;
        std::vector<host::DecodedKey> keys;
        for (const char ch : c.bytes) {
            decoder.feed(static_cast<uint8_t>(ch), 0);
        }
        while (const auto key = decoder.take(100)) {
            keys.push_back(*key);
        }
        EXPECT_EQ(keys, wanted) << c.what;
    }
}

TEST(KeyDecoderPaste, AnEndCutInTwoStillEndsIt)
{
    host::KeyDecoder decoder;
    for (const char ch : "\x1b[200~x\x1b[20"sv) {
        decoder.feed(static_cast<uint8_t>(ch), 0);
    }
    EXPECT_EQ(decoder.take(0), host::DecodedKey(0x2D78, true));
    EXPECT_EQ(decoder.take(0), std::nullopt) << "the end's start waits";
    for (const char ch : "1~y"sv) {
        decoder.feed(static_cast<uint8_t>(ch), 10);
    }
    EXPECT_EQ(decoder.take(10), host::DecodedKey(0x1579));
}

TEST(KeyDecoderPaste, APasteWhoseEndNeverComesEndsAfterAQuietSpell)
{
    host::KeyDecoder decoder;
    for (const char ch : "\x1b[200~x"sv) {
        decoder.feed(static_cast<uint8_t>(ch), 0);
    }
    decoder.feed('y', host::PASTE_GAP_MS - 1);
    decoder.feed('z', 2 * host::PASTE_GAP_MS);
    EXPECT_EQ(decoder.take(2 * host::PASTE_GAP_MS), host::DecodedKey(0x2D78, true));
    EXPECT_EQ(decoder.take(2 * host::PASTE_GAP_MS), host::DecodedKey(0x1579, true));
    EXPECT_EQ(decoder.take(2 * host::PASTE_GAP_MS), host::DecodedKey(0x2C7A)) << "typed after the quiet spell";
}

// A paste over a slow link comes in parts: the text after a pause of up to
// 5 s, and an end cut anywhere, are still the paste's; a key typed after
// its end is a key.
TEST(KeyDecoderPaste, PartsOfOnePasteSecondsApartArePasted)
{
    struct Case {
        std::string_view first;
        int64_t pause_ms;
        std::string_view second;
    };
    for (const Case c : {Case{"\x1b[200~xy", 1000, "z\x1b[201~"}, Case{"\x1b[200~xy", 5000, "z\x1b[201~"},
                         Case{"\x1b[200~xyz\x1b", 5000, "[201~"}, Case{"\x1b[200~xyz\x1b[20", 4000, "1~"},
                         Case{"\x9b" "200~xyz\x9b" "2", 3000, "01~"}, Case{"\x1b[20", 3000, "0~xyz\x1b[201~"},
                         Case{"\xc2\x9b" "2", 5000, "00~xyz\x1b[201~"}}) {
        host::KeyDecoder decoder(10);
        for (const char ch : c.first) {
            decoder.feed(static_cast<uint8_t>(ch), 0);
        }
        for (const char ch : c.second) {
            decoder.feed(static_cast<uint8_t>(ch), c.pause_ms);
        }
        decoder.feed('k', c.pause_ms + 1);
        std::vector<host::DecodedKey> keys;
        while (const auto key = decoder.take(c.pause_ms + 1)) {
            keys.push_back(*key);
        }
        const std::vector<host::DecodedKey> wanted = {{0x2D78, true}, {0x1579, true}, {0x2C7A, true}, {0x256B}};
        EXPECT_EQ(keys, wanted) << c.pause_ms << " ms before " << testing::PrintToString(std::string(c.second));
    }
}

// A key's sequence cut by a slow link anywhere past its ESC [ or ESC O (in
// any form) waits for its rest as long as a paste's parts may be apart;
// only a lone ESC, which may be the Esc key, waits just the Esc delay.
TEST(KeyDecoder, ASequenceCutPastItsIntroducerWaitsForItsRest)
{
    struct Case {
        std::string_view first;
        std::string_view rest;
        uint16_t key;
    };
    for (const Case c : {Case{"\x1b[15", "~", 0x3F00}, Case{"\x1b[1;", "5A", 0x4800}, Case{"\x9b" "3", "~", 0x5300},
                         Case{"\x1b[", "B", 0x5000}, Case{"\x1bO", "B", 0x5000}, Case{"\x1bO5", "A", 0x4800},
                         Case{"\x1b[", "24~", 0x8600}, Case{"\x1b[[", "A", 0x3B00}, Case{"\x1b\x1b[", "D", 0x4B00},
                         Case{"\x1b\x1bO", "A", 0x4800}, Case{"\x9b", "F", 0x4F00}, Case{"\x8f", "P", 0x3B00},
                         Case{"\xc2\x9b", "B", 0x5000}, Case{"\xc2\x8f", "D", 0x4B00}}) {
        const std::string what = testing::PrintToString(std::string(c.first));
        host::KeyDecoder decoder(10);
        for (const char ch : c.first) {
            decoder.feed(static_cast<uint8_t>(ch), 0);
        }
        EXPECT_GT(decoder.timeout_ms(0), 5000) << what;
        EXPECT_EQ(decoder.take(5000), std::nullopt) << what;
        Keys keys;
        for (const char ch : c.rest) {
            decoder.feed(static_cast<uint8_t>(ch), 5000);
            take_all(decoder, 5000, keys);
        }
        EXPECT_EQ(keys, Keys{c.key}) << what;
    }
    for (const std::string_view cut : {"\x1b"sv, "\x1b\x1b"sv, "\xc2"sv}) {
        host::KeyDecoder decoder(10);
        for (const char ch : cut) {
            decoder.feed(static_cast<uint8_t>(ch), 0);
        }
        EXPECT_EQ(decoder.timeout_ms(0), 10) << testing::PrintToString(std::string(cut));
    }
}

// A slow link (a 600-baud line, a USB serial adapter's 16 ms latency
// timer) cuts a key's bytes anywhere: at the default Esc delay every
// terminal key, cut at any point by up to 50 ms, or with every byte 50 ms
// apart, is still its one key.
TEST(KeyDecoder, AKeyCutAnywhereByUpTo50MsIsOneKeyAtTheDefaultDelay)
{
    for (const keyscript::Sample& sample : keyscript::TERMINAL_KEYS) {
        for (std::size_t at = 1; at < sample.bytes.size(); ++at) {
            for (const int64_t gap : {1, 16, 33, 50}) {
                EXPECT_EQ(decode_split(sample.bytes, at, gap, host::DEFAULT_ESC_DELAY_MS), Keys{sample.key})
                    << sample.what << " cut after " << at << " bytes by " << gap << " ms";
            }
        }
        EXPECT_EQ(decode(sample.bytes, 50, host::DEFAULT_ESC_DELAY_MS), Keys{sample.key}) << sample.what;
    }
}

// Esc alone ends the program within 75 ms at the default delay.
TEST(KeyDecoderEsc, ALoneEscIsTheEscKeyWithin75MsAtTheDefaultDelay)
{
    host::KeyDecoder decoder(host::DEFAULT_ESC_DELAY_MS);
    decoder.feed(0x1B, 0);
    EXPECT_EQ(decoder.take(50), std::nullopt) << "a sequence may still follow";
    EXPECT_EQ(decoder.take(74), ESC_KEY);
}

// ESC [ and ESC O held past the Esc delay may have been Alt-[ or Alt-O (or
// Esc and the letter typed fast), which choose nothing here, with a key
// typed after them: what follows completes a key without a character (the
// bar moves at most) or comes to nothing; a keypad digit or keypad Enter,
// which would choose, is dropped. Within the delay it is the key.
TEST(KeyDecoder, AKeyCompletingAHeldAltBracketOrAltOChoosesNothing)
{
    struct Case {
        std::string_view held;
        std::string_view then;
        Keys keys;
        const char* what;
    };
    const Case cases[] = {
        {"\x1bO", "p", {}, "keypad 0 dropped"},
        {"\x1bO", "M", {}, "keypad Enter dropped"},
        {"\x8f", "q", {}, "keypad 1 in the C1 form dropped"},
        {"\x1bO", "B", {0x5000}, "Down"},
        {"\x1b[", "F", {0x4F00}, "End"},
        {"\x1b[", "x", {}, "no key"},
        {"\x1b[", "\r", {0x1A00, 0x1C0D}, "Alt-[, then Enter typed alone"},
        {"\x1bO", "\x1b", {0x1800, ESC_KEY}, "Alt-O, then Esc"},
        {"\x1bO", "C\r", {0x4D00, 0x1C0D}, "Right, then Enter typed alone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_split(std::string(c.held) + std::string(c.then), c.held.size(), 1000, 60), c.keys) << c.what;
    }
    EXPECT_EQ(decode_split("\x1bOM", 2, 59, 60), Keys{0x1C0D}) << "keypad Enter cut within the delay";
    EXPECT_EQ(decode_split("\x8fq", 1, 59, 60), Keys{0x4F31}) << "keypad 1 cut within the delay";
    EXPECT_EQ(decode("\x1b["), Keys{0x1A00}) << "Alt-[ alone, once a paste's gap has passed";
}

// A start whose end never comes: within about 5 s of the last pasted byte
// typed keys are keys again, and an end's start left hanging is given
// back as pasted text by then.
TEST(KeyDecoderPaste, AStartWithoutAnEndGivesTheKeysBackWithinAboutFiveSeconds)
{
    host::KeyDecoder decoder(10);
    for (const char ch : "\x1b[200~x\x1b["sv) {
        decoder.feed(static_cast<uint8_t>(ch), 0);
    }
    EXPECT_EQ(decoder.take(0), host::DecodedKey(0x2D78, true));
    EXPECT_EQ(decoder.take(1000), std::nullopt) << "the end's start waits";
    EXPECT_GT(decoder.timeout_ms(1000), 3000);
    EXPECT_LE(decoder.timeout_ms(0), 6000);
    std::vector<host::DecodedKey> keys;
    while (const auto key = decoder.take(6000)) {
        keys.push_back(*key);
    }
    EXPECT_EQ(keys, (std::vector<host::DecodedKey>{{0x011B, true}, {0x1A5B, true}}));
    decoder.feed('k', 6000);
    EXPECT_EQ(decoder.take(6000), host::DecodedKey(0x256B)) << "typed";
}

TEST(KeyDecoder, ClearDropsKeysBytesAndAPasteUnderWay)
{
    host::KeyDecoder decoder;
    for (const char ch : "ab\x1b[1;5\x1b[200~c"sv) {
        decoder.feed(static_cast<uint8_t>(ch), 0);
    }
    decoder.clear();
    EXPECT_EQ(decoder.take(1000), std::nullopt);
    EXPECT_EQ(decoder.timeout_ms(1000), -1);
    decoder.feed('d', 1000);
    EXPECT_EQ(decoder.take(1000), host::DecodedKey(0x2064)) << "typed, not pasted";
    for (const char ch : "\x1b]0;" + std::string(100, 't')) {
        decoder.feed(static_cast<uint8_t>(ch), 2000);
    }
    decoder.clear();
    decoder.feed('e', 2000);
    EXPECT_EQ(decoder.take(2000), host::DecodedKey(0x1265)) << "no string left to skip";
}

TEST(KeyDecoder, OverlongSequenceIsSkippedToItsEnd)
{
    const std::string params(200, '1');
    EXPECT_EQ(decode("\x1b[" + params + "Aq"), Keys{0x1071});
    EXPECT_EQ(decode("\x1b[" + params + "\x1b[B"), Keys{0x5000});
    EXPECT_EQ(decode("\x1b[" + params + ";" + params + "~\r", 10), Keys{0x1C0D});
    // Held past the delay before it grew too long: the key typed after it
    // is a key all the same.
    host::KeyDecoder decoder(50);
    Keys keys;
    int64_t now = 0;
    for (const char ch : "\x1b[1"sv) {
        decoder.feed(static_cast<uint8_t>(ch), now);
    }
    now += 60;
    for (const char ch : params + "A") {
        decoder.feed(static_cast<uint8_t>(ch), now += 10);
    }
    decoder.feed('q', now += 100);
    settle(decoder, now, keys);
    EXPECT_EQ(keys, Keys{0x1071});
}

// What a terminal reports in a control string never arrives as keys, however
// long, and the key after it is its own; alone, the introducer is Alt with
// its key.
TEST(KeyDecoder, ControlStringsAreDroppedWhole)
{
    const std::string text(300, 'a');
    EXPECT_EQ(decode("\x1b]52;c;" + text + "\x07q"), Keys{0x1071}) << "OSC ended by BEL";
    EXPECT_EQ(decode("\x1bP" + text + "\x1b\\q"), Keys{0x1071}) << "DCS ended by ST";
    EXPECT_EQ(decode("\x1b_" + text + "\x1b\\\x1b[B", 5), Keys{0x5000}) << "APC arriving slowly";
    EXPECT_EQ(decode("\x1b]11;rgb:1/1/1\x1b[B"), Keys{0x5000}) << "an ESC that is not ST ends the string";
    EXPECT_EQ(decode("\x1b]0;title"), Keys{}) << "cut short: dropped once the delay has passed";
    EXPECT_EQ(decode("\x1bX"), Keys{0x2D00}) << "Alt-Shift-X";
    EXPECT_EQ(decode("\x1bP"), Keys{0x1900}) << "Alt-Shift-P";
    EXPECT_EQ(decode("\x9d" "52;c;" + text + "\x9cq"), Keys{0x1071}) << "OSC (C1) ended by ST (C1)";
    EXPECT_EQ(decode("\xc2\x9d" "52;c;" + text + "\xc2\x9cq"), Keys{0x1071}) << "both in UTF-8";
    EXPECT_EQ(decode("\x9d" "0;" + std::string(50, 'x') + "\xe2\x80\x9c" + text + "\x07q"), Keys{0x1071})
        << "9Ch inside a UTF-8 character is no ST";
}

TEST(KeyDecoder, EscDelayParsing)
{
    struct Case {
        const char* value;
        int expected;
    };
    // Kept to 1-1000 ms: a delay that never ends would leave no way out of
    // a menu.
    for (const Case c : {Case{nullptr, 50}, Case{"", 50}, Case{"0", 1}, Case{"1", 1}, Case{"25", 25}, Case{"007", 7},
                         Case{"1000", 1000}, Case{"1001", 1000}, Case{"2147483647", 1000},
                         Case{"99999999999", 1000}, Case{"-5", 50}, Case{"+5", 50}, Case{" 5", 50}, Case{"5 ", 50},
                         Case{"10ms", 50}, Case{"abc", 50}}) {
        EXPECT_EQ(host::esc_delay_from_env(c.value, 50), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(KeyDecoder, DecodableKeysCoverTheTerminalKeys)
{
    const std::vector<uint16_t> codes = host::decodable_keys();
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    for (const keyscript::Sample& sample : keyscript::TERMINAL_KEYS) {
        EXPECT_TRUE(std::binary_search(codes.begin(), codes.end(), sample.key)) << sample.what;
    }
    EXPECT_FALSE(std::binary_search(codes.begin(), codes.end(), uint16_t{0}));
}

// The fuzz target's checks with fixed seeds, at three delays.
TEST(KeyDecoderRandom, ScriptsDecodeToExactlyTheirKeys)
{
    for (const int delay : {1, 50, 200}) {
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            keyscript::RandomSource source(seed * 7919u + static_cast<uint32_t>(delay), 600);
            const keyscript::Result result = keyscript::run_script(source, delay);
            ASSERT_EQ(result.fault, "") << "seed " << seed << " delay " << delay;
            ASSERT_EQ(result.decoded, result.expected) << "seed " << seed << " delay " << delay;
        }
    }
}

TEST(KeyDecoderRandom, RawBytesLeaveTheDecoderClearAfterAPause)
{
    for (const int delay : {1, 50}) {
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            keyscript::RandomSource source(seed * 104729u + static_cast<uint32_t>(delay), 400);
            const keyscript::Result result = keyscript::run_raw(source, delay);
            ASSERT_EQ(result.fault, "") << "seed " << seed << " delay " << delay;
            ASSERT_EQ(result.decoded, result.expected) << "seed " << seed << " delay " << delay;
        }
    }
}

}  // namespace
