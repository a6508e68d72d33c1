// libFuzzer target for the key decoder. The first byte of the input picks
// the Esc delay and the mode; the rest is read either as a script of keys
// and non-keys with their timing, or as raw terminal input. The decoder
// must not fail, must give only keys it can decode, and must give exactly
// the script's keys (for raw input: be clear again after a pause).
#include <cstdio>
#include <cstdlib>

#include "fuzz/key_script.h"

namespace {

constexpr int DELAYS[] = {1, 50, 200};

void print_keys(const char* label, const std::vector<uint16_t>& keys)
{
    std::fprintf(stderr, "%s:", label);
    for (const uint16_t key : keys) {
        std::fprintf(stderr, " %04X", key);
    }
    std::fprintf(stderr, "\n");
}

void check(const keyscript::Result& result)
{
    if (!result.fault.empty()) {
        std::fprintf(stderr, "%s\n", result.fault.c_str());
        std::abort();
    }
    if (result.decoded != result.expected) {
        print_keys("expected", result.expected);
        print_keys("decoded ", result.decoded);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    keyscript::DataSource source({data + 1, size - 1});
    const int delay = DELAYS[data[0] % std::size(DELAYS)];
    check((data[0] & 0x80) != 0 ? keyscript::run_raw(source, delay) : keyscript::run_script(source, delay));
    return 0;
}
