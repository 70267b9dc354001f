// Fuzz target: the agenda check. The input is an agenda; the check reads
// it through MORVANE's reader and writes its messages. Aborts when a
// message holds a byte that is not printable ASCII, does not name the
// file first, or when the summary line disagrees with the counts: the
// warnings written, the tasks recorded, the lines and MORVANE's lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/agendacheck/check.h"

namespace {

// A message without its "A:", "A:LINE:" or "A:LINE:COLUMN:" and the blank
// after it (what the agenda itself holds can only follow that).
std::string Text(const std::string& line) {
    std::size_t at = 2;
    for (int field = 0; field < 2; ++field) {
        std::size_t digits = at;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits == at || digits >= line.size() || line[digits] != ':') break;
        at = digits + 1;
    }
    if (at >= line.size() || line[at] != ' ') std::abort();
    return line.substr(at + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string agenda(reinterpret_cast<const char*>(data), size);
    std::FILE* in = std::tmpfile();
    if (!in) return 0;
    std::fwrite(agenda.data(), 1, agenda.size(), in);
    std::rewind(in);
    char* out_text = nullptr;
    std::size_t out_size = 0;
    std::FILE* out = ::open_memstream(&out_text, &out_size);
    if (!out) std::abort();
    const agendacheck::Summary s = agendacheck::CheckAgenda(in, "A", out);
    std::fclose(out);
    std::fclose(in);
    const std::string messages(out_text, out_size);
    std::free(out_text);

    long warnings = 0, recorded = 0;
    std::string last;
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("A:", 0) != 0) std::abort();
        for (unsigned char c : line)
            if (c < 0x20 || c >= 0x7F) std::abort();
        const std::string text = Text(line);
        if (text.rfind("warning: ", 0) == 0) ++warnings;
        if (text.rfind("task ", 0) == 0 && text.find(") recorded") != std::string::npos) ++recorded;
        last = line;
    }
    if (warnings != s.warnings || recorded != s.tasks) std::abort();
    if (s.tasks > s.pieces || s.lines > s.pieces + 1 || s.pieces > static_cast<long>(size)) std::abort();
    char want[128];
    std::snprintf(want, sizeof want, "A: %ld line%s, %ld task%s, %ld warning%s", s.lines, s.lines == 1 ? "" : "s",
                  s.tasks, s.tasks == 1 ? "" : "s", s.warnings, s.warnings == 1 ? "" : "s");
    if (last != want) std::abort();
    return 0;
}
