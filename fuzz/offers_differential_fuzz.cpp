// Fuzz target: dsz's scan of a sender's bytes beside lrzsz's own decoding
// of them (tests/tools/dsz/lrzsz_oracle/differential.h), built when the
// lrzsz source has been fetched (scripts/lrzsz-source.sh). The first byte
// chooses: even, the rest is the stream itself; odd, it is a recipe of
// frames whose checks hold (dsztest::compose). Aborts when the scan and
// rz find different headers, offers or commands.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string bytes = data[0] & 1 ? dsztest::compose(rest) : std::string(rest);
    dsztest::Verdict v = dsztest::compare(bytes);
    if (!v.agree) {
        std::fprintf(stderr, "scan and rz differ on \"%s\":\n%s", dsztest::escaped_text(bytes).c_str(),
                     v.differences.c_str());
        std::abort();
    }
    return 0;
}
