/*
 * Turns the fake PC's text screen into readable text and compares it with a stored golden file.
 * dump_screen reads the screen through FakePc, first the characters, then the attributes;
 * matches_golden takes that string and either compares it whole or, when the environment asks,
 * writes it as the new golden file.
 */
#include "support/screen_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host/terminal/cp437.h"

namespace {

// Encodes in one to three bytes, so code points must stay below 0x10000. For example 0x2588
// becomes E2 96 88.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string golden_path(const std::string& name) { return std::string(QUORVELLE_SOURCE_DIR) + "/tests/golden/" + name; }

}  // namespace

std::string dump_screen(const fake::FakePc& pc)
{
    const int rows = pc.screen.rows();
    const int cols = pc.screen.cols();
    std::string out;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            append_utf8(out, host::cp437_glyph(pc.char_at(row, col)).code_point);
        }
        out += '\n';
    }
    out += '\n';
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            // Two digits and the terminating null.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", pc.attr_at(row, col));
            out += hex;
        }
        out += '\n';
    }
    return out;
}

::testing::AssertionResult matches_golden(const std::string& dump, const std::string& name)
{
    const std::string path = golden_path(name);
    const char* update = std::getenv("QUORVELLE_UPDATE_GOLDEN");
    // Only the exact value 1 rewrites the file; with another value the comparison still runs.
    if (update && std::string(update) == "1") {
        std::ofstream(path) << dump;
        return ::testing::AssertionSuccess() << "written " << path;
    }
    std::ifstream in(path);
    if (!in) {
        return ::testing::AssertionFailure() << "no golden file " << path
                                             << " (QUORVELLE_UPDATE_GOLDEN=1 writes it)";
    }
    std::stringstream golden;
    golden << in.rdbuf();
    if (golden.str() == dump) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "screen differs from " << path << ":\n" << dump;
}
