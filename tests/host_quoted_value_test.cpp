// Values quoted in the messages on standard error: what a terminal would
// take as a control is escaped, other characters stay as they are.
#include "platform/host/process/quoted_value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(QuotedValue, EscapesWhatATerminalWouldObey)
{
    struct Case {
        std::string_view value;
        const char* shown;
    };
    const Case cases[] = {
        {"plain /dev/usb/lp0", "\"plain /dev/usb/lp0\""},
        {"\x1b]0;x\x07", "\"\\x1b]0;x\\x07\""},
        {"tab\tnew\nline\r\x7f", "\"tab\\x09new\\x0aline\\x0d\\x7f\""},
        {std::string_view("nul\0", 4), "\"nul\\x00\""},
        {"csi \x9b" "2J", "\"csi \\x9b2J\""},
        {"utf-8 csi \xc2\x9b" "2J", "\"utf-8 csi \\xc2\\x9b2J\""},
        {"caf\xc3\xa9 \xe2\x80\x9c\xc2\xa0", "\"caf\xc3\xa9 \xe2\x80\x9c\xc2\xa0\""},
        {"cut \xe2\x80", "\"cut \\xe2\\x80\""},
        {"\xc0\xaf \xff", "\"\\xc0\\xaf \\xff\""},
        {"back\\slash", "\"back\\\\slash\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::quoted_value(c.value), c.shown);
    }
    const std::string long_value(5000, 'x');
    EXPECT_EQ(host::quoted_value(long_value), "\"" + std::string(host::QUOTED_VALUE_MAX, 'x') + "...\"");
    EXPECT_EQ(host::escaped_value("a\x1b"), "a\\x1b");
}

}  // namespace
