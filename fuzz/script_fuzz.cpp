// Fuzz target: the script reader. The input is read as a script file, line
// by line as the agenda is read, and each line sorted into its commands.
// Aborts when a line or a field loses its terminator, a line is longer
// than a script line holds, or a command's text breaks the field limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/reading/agenda_lines.h"
#include "morvane/services/service_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f) return 0;
    char Item[kScriptLineMax + 1];
    ScriptStep step;
    int len;
    while ((len = ReadAgendaLine(f, Item, sizeof Item)) >= 0) {
        if (len > kScriptLineMax || Item[len] != '\0') std::abort();
        ScriptLine(Item, &step);  // a NUL byte ends the line's text, as in the agenda
        if (::strnlen(step.WaitText, sizeof step.WaitText) >= sizeof step.WaitText) std::abort();
        if (::strnlen(step.DeleteWord, sizeof step.DeleteWord) >= sizeof step.DeleteWord) std::abort();
        if (step.SendLength < 0 || step.SendLength > kScriptLineMax) std::abort();
        if (step.wait && step.WaitSeconds < 0) std::abort();
        if (step.ends && (step.send || step.wait || step.del)) std::abort();
    }
    std::fclose(f);
    return 0;
}
