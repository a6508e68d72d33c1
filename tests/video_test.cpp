/*
 * Runs the text-mode video layer against a scripted PC and checks what reached its store, its
 * cursor and the shared video_info. What the machine answers is set in pc before vid_init or
 * vid_detect_adapter is called, because they ask for it then. Tests on ScriptedPc choose that
 * moment themselves, while those on ScriptedScreen begin with a colour VGA already initialised.
 * The parameterised suites feed one rule with a table of machines, and the later tests cover
 * attributes, drawing, cursor and saved screens.
 */
#include <string>
#include <vector>

#include "support/scripted_pc.h"

namespace {

struct DisplayCodeCase {
    uint8_t code;
    int adapter;
};

class DisplayCodes : public ScriptedPc, public ::testing::WithParamInterface<DisplayCodeCase> {};

TEST_P(DisplayCodes, TranslateToAdapterClass)
{
    pc.display.display_code = GetParam().code;
    EXPECT_EQ(vid_detect_adapter(), GetParam().adapter);
}

// Codes without a class of their own, such as 0x03, 0x09 and 0xFF, come out as CGA. Code 0x01
// gives MDA here because the scripted status port does not toggle unless a test asks for it.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, DisplayCodes,
    ::testing::Values(DisplayCodeCase{0x00, ADAPTER_NONE}, DisplayCodeCase{0x01, ADAPTER_MDA},
                      DisplayCodeCase{0x02, ADAPTER_CGA}, DisplayCodeCase{0x03, ADAPTER_CGA},
                      DisplayCodeCase{0x04, ADAPTER_EGA_COLOR}, DisplayCodeCase{0x05, ADAPTER_EGA_MONO},
                      DisplayCodeCase{0x06, ADAPTER_CGA}, DisplayCodeCase{0x07, ADAPTER_VGA_MONO},
                      DisplayCodeCase{0x08, ADAPTER_VGA_COLOR}, DisplayCodeCase{0x09, ADAPTER_CGA},
                      DisplayCodeCase{0x0A, ADAPTER_MCGA_COLOR}, DisplayCodeCase{0x0B, ADAPTER_MCGA_MONO},
                      DisplayCodeCase{0x0C, ADAPTER_MCGA_COLOR}, DisplayCodeCase{0x0D, ADAPTER_CGA},
                      DisplayCodeCase{0xFF, ADAPTER_CGA}));

// The name becomes the suffix of the test's name, so it must be unique and made of letters and
// digits.
struct OlderAdapterCase {
    const char* name;
    fake::Ega ega;
    uint8_t equipment_video;
    int adapter;
};

class OlderAdapters : public ScriptedPc, public ::testing::WithParamInterface<OlderAdapterCase> {};

TEST_P(OlderAdapters, DetectedWithoutDisplayCombination)
{
    // With no display code to give, the PC leaves detection to the EGA answer and then to the
    // equipment list.
    pc.display.display_code.reset();
    pc.display.ega = GetParam().ega;
    pc.display.equipment_video = GetParam().equipment_video;
    EXPECT_EQ(vid_detect_adapter(), GetParam().adapter);
}

// The EGA answer comes before the equipment value: 3 means MDA without an EGA, yet the colour EGA
// with 3 is still a colour EGA. Likewise the mono EGA stays mono with 2, which would otherwise
// mean CGA.
INSTANTIATE_TEST_SUITE_P(
    EgaAndEquipmentList, OlderAdapters,
    ::testing::Values(OlderAdapterCase{"EgaColour", fake::Ega::colour, 3, ADAPTER_EGA_COLOR},
                      OlderAdapterCase{"EgaMono", fake::Ega::mono, 2, ADAPTER_EGA_MONO},
                      OlderAdapterCase{"Monochrome", fake::Ega::none, 3, ADAPTER_MDA},
                      OlderAdapterCase{"Colour40", fake::Ega::none, 1, ADAPTER_CGA},
                      OlderAdapterCase{"Colour80", fake::Ega::none, 2, ADAPTER_CGA},
                      OlderAdapterCase{"Nothing", fake::Ega::none, 0, ADAPTER_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

struct HerculesCase {
    const char* name;
    bool toggles;
    uint8_t model;
    int adapter;
};

class Hercules : public ScriptedPc, public ::testing::WithParamInterface<HerculesCase> {};

// Display code 0x01 stands for an MDA and for the Hercules cards alike. A toggling status port
// marks a Hercules, and only then does the model value choose among the cards: 0x10 is a Plus when
// the port toggles and a plain MDA when it does not.
TEST_P(Hercules, ToldFromMdaByTheStatusPort)
{
    pc.display.display_code = 0x01;
    pc.display.status_port_toggles = GetParam().toggles;
    pc.display.status_port_model = GetParam().model;
    EXPECT_EQ(vid_detect_adapter(), GetParam().adapter);
}

INSTANTIATE_TEST_SUITE_P(
    Models, Hercules,
    ::testing::Values(HerculesCase{"Mda", false, 0x10, ADAPTER_MDA},
                      HerculesCase{"Graphics", true, 0x00, ADAPTER_HERCULES},
                      HerculesCase{"Plus", true, 0x10, ADAPTER_HERCULES_PLUS},
                      HerculesCase{"InColor", true, 0x50, ADAPTER_HERCULES_INCOLOR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedPc, MdaProbeGivesUpAfterItsReadLimit)
{
    pc.display.display_code = 0x01;
    EXPECT_EQ(vid_detect_adapter(), ADAPTER_MDA);
    // One first read and 32767 more that show no change; without the limit a port that never
    // toggles would hold the probe forever.
    EXPECT_EQ(pc.status_port_reads, 1 + 32767);
}

struct RowsCase {
    uint8_t rows_byte;
    int rows;
};

class RowsRule : public ScriptedPc, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(RowsRule, KnownHeightsOrTwentyFive)
{
    // The byte is the row count less one, so 49 means 50 rows. Heights outside the known ones fall
    // back to 25: 27 would mean 28 rows, and 255 would mean 256.
    pc.display.rows_byte = GetParam().rows_byte;
    vid_init();
    EXPECT_EQ(video_info.rows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Heights, RowsRule,
                         ::testing::Values(RowsCase{0, 25}, RowsCase{24, 25}, RowsCase{42, 43}, RowsCase{49, 50},
                                           RowsCase{59, 60}, RowsCase{27, 25}, RowsCase{255, 25}));

TEST_F(ScriptedPc, InitOnColourVga)
{
    EXPECT_EQ(vid_init(), ADAPTER_VGA_COLOR);
    EXPECT_EQ(video_info.video_seg, 0xB800);
    EXPECT_EQ(video_info.cols, 80);
    EXPECT_EQ(video_info.mono, 0);
    EXPECT_EQ(video_info.map_mono, 0);
    EXPECT_EQ(video_info.cursor_start, 6);
    EXPECT_EQ(video_info.cursor_end, 7);
}

TEST_F(ScriptedPc, InitOnMonochromeVgaUsesTheMonochromeStore)
{
    pc.use_monochrome_vga();
    EXPECT_EQ(vid_init(), ADAPTER_VGA_MONO);
    EXPECT_EQ(video_info.video_seg, 0xB000);
    EXPECT_EQ(video_info.mono, 1);
    EXPECT_EQ(video_info.map_mono, 1);
    // The attribute is mapped on its way to the store, so 0x1E arrives as 0x0F.
    vid_put_cell(0, 0, 0x1E, 'M');
    EXPECT_EQ(pc.char_at(0, 0), 'M');
    EXPECT_EQ(pc.attr_at(0, 0), 0x0F);
}

// The multitasker, asked with the adapter's own store segment in ES (B800h
// in colour, B000h on a monochrome display), gives the buffer to write to.
class Multitasker : public ScriptedPc, public ::testing::WithParamInterface<bool> {};

TEST_P(Multitasker, ItsBufferReplacesTheSegment)
{
    if (GetParam()) {
        pc.use_monochrome_vga();
    }
    pc.display.multitasker_segment = 0x7000;
    // The fake's own store is placed at the segment the multitasker answers, so that the cell
    // written there can be read back below.
    pc.video_segment = 0x7000;
    vid_init();
    EXPECT_EQ(video_info.video_seg, 0x7000);
    vid_put_cell(1, 1, 0x07, 'D');
    EXPECT_EQ(pc.char_at(1, 1), 'D');
}

// False runs the colour display, true the monochrome one.
INSTANTIATE_TEST_SUITE_P(ColourAndMonochrome, Multitasker, ::testing::Bool());

TEST_F(ScriptedPc, WithoutMultitaskerTheSegmentStays)
{
    vid_init();
    EXPECT_EQ(video_info.video_seg, 0xB800);
}

struct AttrCase {
    int in;
    int out;
};

TEST_F(ScriptedPc, MonochromeMappingExamples)
{
    pc.use_monochrome_vga();
    vid_init();
    // Blink survives the mapping while dark grey turns into normal text, so 0x88 becomes 0x87. A
    // green or cyan background turns into reverse without intensity, so 0x2B becomes 0x70.
    const AttrCase cases[] = {{0x07, 0x07}, {0x08, 0x07}, {0x0A, 0x0F}, {0x13, 0x07}, {0x1E, 0x0F},
                              {0x1F, 0x0F}, {0x30, 0x70}, {0x2B, 0x70}, {0x4F, 0x0F}, {0x70, 0x70},
                              {0x9E, 0x8F}, {0xF0, 0xF0}, {0x0C, 0x0F}, {0x88, 0x87}};
    for (const AttrCase& c : cases) {
        EXPECT_EQ(vid_map_attr(c.in), c.out) << std::hex << c.in;
    }
}

TEST_F(ScriptedPc, MonochromeMappingOfEveryAttribute)
{
    pc.use_monochrome_vga();
    vid_init();
    for (int attr = 0; attr < 256; ++attr) {
        const int mapped = vid_map_attr(attr);
        const int background = (attr >> 4) & 7;
        // These are the backgrounds with the green bit set. They become reverse, with only the
        // blink bit kept: 0xAB has background 2 and gives 0xF0.
        if (background == 2 || background == 3 || background == 6 || background == 7) {
            EXPECT_EQ(mapped, (attr & 0x80) | 0x70) << attr;
        } else {
            // The mask leaves out blink, checked on the next line, and intensity, whose rule the
            // examples test shows.
            EXPECT_EQ(mapped & 0x77, 0x07) << attr;
            EXPECT_EQ(mapped & 0x80, attr & 0x80) << attr;
        }
        // Mapping an attribute that was already mapped must not change it again, as with 0x1E,
        // which gives 0x0F and stays there.
        EXPECT_EQ(vid_map_attr(mapped), mapped) << "idempotent for " << attr;
    }
}

TEST_F(ScriptedScreen, ColourMappingIsTheIdentity)
{
    for (int attr = 0; attr < 256; ++attr) {
        EXPECT_EQ(vid_map_attr(attr), attr);
    }
    EXPECT_EQ(vid_map_attr(0x14F), 0x4F) << "only the low byte counts";
}

TEST_F(ScriptedScreen, ReversalExamples)
{
    // The three colour bits of foreground and background change places while blink and intensity
    // stay where they are. In 0x9E the background 1 and the foreground 6 are swapped, and the bits
    // 0x80 and 0x08 remain, which gives 0xE9.
    const AttrCase cases[] = {{0x07, 0x70}, {0x1F, 0x79}, {0x1E, 0x69}, {0x30, 0x03}, {0x9E, 0xE9}};
    for (const AttrCase& c : cases) {
        EXPECT_EQ(vid_reverse_attr(c.in), c.out) << std::hex << c.in;
    }
}

TEST_F(ScriptedScreen, PutStringWrapsToTheNextRow)
{
    // Columns 78 and 79 take A and B; the other three letters go on from column 0 of row 4.
    vid_put_string(3, 78, 0x1F, "ABCDE");
    EXPECT_EQ(pc.text_at(3, 78, 2), "AB");
    EXPECT_EQ(pc.text_at(4, 0, 3), "CDE");
    EXPECT_EQ(pc.attr_at(4, 2), 0x1F);
    EXPECT_EQ(pc.char_at(4, 3), ' ');
    EXPECT_EQ(pc.screen.cursor_row, 0) << "the cursor does not move";
}

TEST_F(ScriptedScreen, PutStringOfNullOrEmptyTextWritesNothing)
{
    const auto before = pc.store_copy();
    // The cast gives both list elements the same type; a bare nullptr would keep the list from
    // being deduced.
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        vid_put_string(3, 10, 0x1F, text);
        EXPECT_EQ(pc.store_copy(), before);
    }
}

TEST_F(ScriptedScreen, PutStringStoresControlCharactersAsGlyphs)
{
    // Line feed and escape take a cell each, like a letter, and neither moves the output position.
    vid_put_string(0, 0, 0x07, "\x01\x0A\x1B");
    EXPECT_EQ(pc.char_at(0, 0), 0x01);
    EXPECT_EQ(pc.char_at(0, 1), 0x0A);
    EXPECT_EQ(pc.char_at(0, 2), 0x1B);
}

TEST_F(ScriptedScreen, FillCoversTheRectangleInclusively)
{
    vid_fill(2, 3, 4, 6, '#', 0x2A);
    // The loops go one cell beyond the rectangle on each side, so a fill that is one too large
    // shows as well as one too small.
    for (int row = 1; row <= 5; ++row) {
        for (int col = 2; col <= 7; ++col) {
            const bool inside = row >= 2 && row <= 4 && col >= 3 && col <= 6;
            EXPECT_EQ(pc.char_at(row, col), inside ? '#' : ' ') << row << "," << col;
        }
    }
    EXPECT_EQ(pc.attr_at(4, 6), 0x2A);
}

TEST_F(ScriptedScreen, InvertedFillWritesNothing)
{
    const auto before = pc.store_copy();
    // Here the bottom lies above the top; in the next call the right edge lies left of the left
    // edge.
    vid_fill(5, 5, 4, 9, '#', 0x2A);
    vid_fill(5, 5, 9, 4, '#', 0x2A);
    EXPECT_EQ(pc.store_copy(), before);
}

// One box style and the eight characters expected for it.
struct BoxCase {
    int type;
    // top-left, top, top-right, left, right, bottom-left, bottom, bottom-right
    uint8_t chars[8];
};

TEST_F(ScriptedScreen, BoxDrawsEachStyleOnTheEdgesOnly)
{
    const BoxCase cases[] = {
        {0, {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}},
        {1, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}},
        {2, {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD}},
        {3, {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE}},
        {4, {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF}},
        {5, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}},
    };
    for (const BoxCase& c : cases) {
        // Fresh dots remove the box of the previous style and make a stray write inside or around
        // the new one visible.
        vid_fill(0, 0, 5, 10, '.', 0x07);
        vid_box(1, 2, 4, 8, c.type, 0x1E);
        const uint8_t* x = c.chars;
        EXPECT_EQ(pc.char_at(1, 2), x[0]) << c.type;
        EXPECT_EQ(pc.char_at(1, 5), x[1]) << c.type;
        EXPECT_EQ(pc.char_at(1, 8), x[2]) << c.type;
        EXPECT_EQ(pc.char_at(3, 2), x[3]) << c.type;
        EXPECT_EQ(pc.char_at(3, 8), x[4]) << c.type;
        EXPECT_EQ(pc.char_at(4, 2), x[5]) << c.type;
        EXPECT_EQ(pc.char_at(4, 5), x[6]) << c.type;
        EXPECT_EQ(pc.char_at(4, 8), x[7]) << c.type;
        EXPECT_EQ(pc.attr_at(4, 8), 0x1E) << c.type;
        EXPECT_EQ(pc.char_at(2, 5), '.') << "interior untouched, style " << c.type;
        EXPECT_EQ(pc.attr_at(2, 5), 0x07) << c.type;
        EXPECT_EQ(pc.char_at(0, 5), '.') << c.type;
        EXPECT_EQ(pc.char_at(5, 5), '.') << c.type;
    }
}

TEST_F(ScriptedScreen, OneRowBoxLetsTheBottomCornersWin)
{
    // Top and bottom edge share row 2, so the corners of style 0 compete: 0xC0 and 0xD9 from the
    // bottom replace 0xDA and 0xBF.
    vid_box(2, 2, 2, 6, 0, 0x07);
    EXPECT_EQ(pc.char_at(2, 2), 0xC0);
    EXPECT_EQ(pc.char_at(2, 4), 0xC4);
    EXPECT_EQ(pc.char_at(2, 6), 0xD9);
}

TEST_F(ScriptedScreen, BoxOfAnUnknownTypeDrawsNothing)
{
    const auto before = pc.store_copy();
    // 6 and -1 lie just outside the valid styles 0 to 5.
    vid_box(1, 1, 4, 4, 6, 0x07);
    vid_box(1, 1, 4, 4, -1, 0x07);
    EXPECT_EQ(pc.store_copy(), before);
}

TEST_F(ScriptedPc, ClearScreenBlanksInTheMappedAttribute)
{
    pc.use_monochrome_vga();
    vid_init();
    vid_put_string(10, 10, 0x07, "text");
    vid_set_cursor(12, 40);
    // On the monochrome display 0x0A is mapped to 0x0F, and the clear also brings the cursor home
    // from 12, 40.
    vid_clear_screen(0x0A);
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            ASSERT_EQ(pc.char_at(row, col), ' ');
            ASSERT_EQ(pc.attr_at(row, col), 0x0F);
        }
    }
    EXPECT_EQ(pc.screen.cursor_row, 0);
    EXPECT_EQ(pc.screen.cursor_col, 0);
}

TEST_F(ScriptedScreen, CursorPositionRoundTrips)
{
    vid_set_cursor(7, 33);
    // Starting at -1 makes an output that was never written show up.
    int row = -1;
    int col = -1;
    vid_get_cursor(&row, &col);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 33);
}

TEST_F(ScriptedScreen, HideRemembersTheShapeAndShowBringsItBack)
{
    vid_set_cursor_shape(11, 12);
    vid_hide_cursor();
    EXPECT_EQ(pc.screen.cursor_start, 0x30);
    EXPECT_EQ(pc.screen.cursor_end, 0);
    vid_hide_cursor();
    EXPECT_EQ(video_info.cursor_start, 11) << "a second hide keeps the remembered shape";
    vid_show_cursor();
    EXPECT_EQ(pc.screen.cursor_start, 11);
    EXPECT_EQ(pc.screen.cursor_end, 12);
    vid_set_cursor_shape(2, 3);
    // The cursor is visible again, so the shape 2, 3 must stay; restoring the remembered 11, 12
    // here would be wrong.
    vid_show_cursor();
    EXPECT_EQ(pc.screen.cursor_start, 2) << "showing a visible cursor changes nothing";
}

TEST_F(ScriptedScreen, ShowingACursorThisProgramNeverHidGivesTheDefaultShape)
{
    vid_set_cursor_shape(0x20, 0);
    vid_show_cursor();
    EXPECT_EQ(pc.screen.cursor_start, 6);
    EXPECT_EQ(pc.screen.cursor_end, 7);
}

// The Hercules cards hide the cursor with start line 3Fh, every other
// adapter with 30h.
TEST_P(Hercules, HidesTheCursorWithItsOwnStartLine)
{
    pc.display.display_code = 0x01;
    pc.display.status_port_toggles = GetParam().toggles;
    pc.display.status_port_model = GetParam().model;
    // These adapters use the monochrome store, so the fake's store has to lie at that segment.
    pc.video_segment = 0xB000;
    vid_init();
    // The start line expected below depends on the adapter, so a wrong detection ends the test
    // here.
    ASSERT_EQ(video_info.adapter, GetParam().adapter);
    vid_hide_cursor();
    EXPECT_EQ(pc.screen.cursor_start, GetParam().adapter == ADAPTER_MDA ? 0x30 : 0x3F);
    EXPECT_EQ(pc.screen.cursor_end, 0);
}

TEST_F(ScriptedScreen, SaveAndRestoreGiveBackEveryCell)
{
    for (int row = 0; row < 25; ++row) {
        // The attribute differs from row to row, 0 to 216, so a row restored to the wrong place
        // shows.
        vid_put_string(row, 0, row * 9, "pattern of the start-up screen");
    }
    const auto before = pc.store_copy();
    // Counted before the save, so that equality after the restore proves the copy was freed; the
    // pointer must not be used after that.
    const std::size_t live = pc.live_allocations();
    ScreenBuffer* copy = vid_save_screen();
    ASSERT_NE(copy, nullptr);
    vid_clear_screen(0x4F);
    vid_set_cursor(9, 9);
    vid_restore_screen(copy);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.live_allocations(), live) << "the copy is released";
    EXPECT_EQ(pc.screen.cursor_row, 9) << "the cursor stays where the changes left it";
}

TEST_F(ScriptedScreen, SaveWithoutMemoryReturnsNull)
{
    // A caller has to be ready for null, and the failed save must leave nothing allocated.
    pc.fail_allocation(1);
    EXPECT_EQ(vid_save_screen(), nullptr);
    EXPECT_EQ(pc.live_allocations(), 0U);
}

TEST_F(ScriptedScreen, TheRowBelowTheScreenIsKeptButNeverShown)
{
    const auto before = pc.store_copy();
    // Row 25 is the 26th row of the store, just under the 25 visible ones, and drawing there is
    // not clipped.
    vid_fill(25, 0, 25, 79, '#', 0x70);
    EXPECT_EQ(pc.char_at(25, 79), '#');
    for (int col = 0; col < 80; ++col) {
        EXPECT_EQ(pc.char_at(24, col), ' ');
    }
    ScreenBuffer* copy = vid_save_screen();
    vid_restore_screen(copy);
    EXPECT_EQ(pc.char_at(25, 0), '#') << "the whole-screen copy covers the visible rows only";
    EXPECT_NE(pc.store_copy(), before);
}

TEST_F(ScriptedScreen, NothingOutsideTheStoreIsTouched)
{
    const auto before = pc.store_copy();
    vid_fill(26, 0, 40, 79, '#', 0x70);
    vid_fill(-3, -3, -1, 79, '#', 0x70);
    // Column 80 of row 0 would be column 0 of row 1 if the position were computed without a check.
    vid_put_string(0, 80, 0x07, "x");
    // Only the top edge from column 70 and the left edge fall inside the store; the bottom at row
    // 30 and the right at column 90 are cut off.
    vid_box(20, 70, 30, 90, 1, 0x07);
    vid_put_cell(-1, 0, 0x07, 'x');
    std::vector<uint8_t> after = pc.store_copy();
    for (int row = 0; row < 26; ++row) {
        for (int col = 0; col < 80; ++col) {
            const bool box_edge = (row == 20 && col >= 70) || (row > 20 && col == 70);
            if (!box_edge) {
                // Two bytes a cell, the character first, so this loop compares characters and not
                // attributes.
                const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
                ASSERT_EQ(after[at], before[at]) << row << "," << col;
            }
        }
    }
    EXPECT_EQ(pc.char_at(20, 70), 0xC9);
    // The attribute is in the high byte and the character in the low one: 07 and a space, 20.
    EXPECT_EQ(vid_get_cell(40, 0), 0x0720) << "cells outside read as blanks";
}

}  // namespace
