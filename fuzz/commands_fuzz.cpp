// Fuzz target: the reader of COMMANDS.MRV, the command menu's favourite
// lines. Aborts when the table holds more than 19 entries or lacks its
// null pointer, an entry is longer than a line and its line break, or an
// entry other than the last lacks its line break.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/terminal/term.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = size ? ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : nullptr;
    ReadFavourites(f);
    if (f) std::fclose(f);
    int n = 0;
    while (n < kFavouriteSlots && FavStr[n]) ++n;
    if (n >= kFavouriteSlots) std::abort();  // no room was left for the null pointer
    for (int i = 0; i < n; ++i) {
        const std::size_t len = std::strlen(FavStr[i]);
        if (len == 0 || len > kFavouriteLineMax + 1) std::abort();
        const bool broken = FavStr[i][len - 1] == '\n';
        if (!broken && i != n - 1) std::abort();
        if (std::memchr(FavStr[i], '\n', len - 1)) std::abort();  // one line per entry
    }
    return 0;
}
