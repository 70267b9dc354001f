// Fuzz target: the script reader. The input is read as a script file,
// piece by piece, and each piece sorted into its commands. Aborts when a
// piece or a field loses its terminator, a piece is longer than a script
// line holds, or a command's text breaks the field limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/services/service_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f) return 0;
    char Item[kScriptLineMax + 2];
    int not_text = 0;
    ScriptStep step;
    int len;
    while ((len = ReadServiceLine(f, Item, kScriptLineMax, &not_text)) >= 0) {
        if (len > kScriptLineMax + 1 || static_cast<int>(::strnlen(Item, sizeof Item)) > len) std::abort();
        if (not_text) continue;
        if (static_cast<int>(std::strlen(Item)) != len) std::abort();  // text holds no NUL
        ScriptLine(Item, &step);
        if (::strnlen(step.WaitText, sizeof step.WaitText) >= sizeof step.WaitText) std::abort();
        if (::strnlen(step.DeleteWord, sizeof step.DeleteWord) >= sizeof step.DeleteWord) std::abort();
        if (step.SendLength < 0 || step.SendLength > kScriptLineMax) std::abort();
        if (step.wait && (step.WaitSeconds < 0 || step.WaitSeconds > 999999)) std::abort();
        if (step.ends && (step.send || step.wait || step.del)) std::abort();
    }
    std::fclose(f);
    return 0;
}
