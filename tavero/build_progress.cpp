// The progress shown while the index is built.
#include "pc/renderer.h"
#include "tavero/archive_internal.h"

namespace archive {

// Shows the build's progress: the share of the data file still to read.
// The terminal is brought up to date now and then, not at every check.
void ShowBuildProgress(std::uint32_t remaining, std::uint32_t size, BuildProgress* progress) {
    constexpr long long kProgressEvery = 50;  // real milliseconds
    int percent = size ? static_cast<int>(static_cast<std::uint64_t>(remaining) * 100 / size) : 0;
    if (percent != progress->Shown) {
        PrintArea(ListArea, 8, 10, "Percent data remaining: %-3d", percent);
        progress->Shown = percent;
        progress->Unsent = true;
    }
    if (progress->Unsent && pc::ms_since_flush() >= kProgressEvery) {
        pc::flush_screen();
        progress->Unsent = false;
    }
}

}  // namespace archive
