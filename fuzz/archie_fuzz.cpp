// Fuzz target: the archie command file reader. Aborts when a table is
// not ended by its null entry, holds more than 19 entries, or an entry
// loses its terminator.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/services/service_files.h"

namespace {

// Aborts unless `table` holds `count` ended texts and then a null entry.
void check_table(char* const* table, int count) {
    if (count < 0 || count > kArchieTable - 1 || table[count] != nullptr) std::abort();
    for (int i = 0; i < count; ++i)
        if (!table[i] || ::strnlen(table[i], kServiceLineMax + 2) > kServiceLineMax + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f) return 0;
    static ArchieRequest r;
    ReadArchieFile(f, &r);
    std::fclose(f);
    check_table(r.Sites, r.NumSites);
    check_table(r.Commands, r.NumCommands);
    if (r.ExtraSites < 0 || r.ExtraCommands < 0 || r.NotText < 0) std::abort();
    if (r.NumCommands > 0 && !r.HasCommandLine) std::abort();
    return 0;
}
