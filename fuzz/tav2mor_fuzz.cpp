// Fuzz target: the converter's reader and writer. The input is an output
// log of TAVERO, converted to an agenda in memory. Aborts when a log line
// is read past its room, or when a line of the agenda is anything but the
// connect command, a directory change below /pub/, a fetch of a plain
// file name or an empty line; when a line holds a control character, or
// a text that makes MORVANE's agenda reader act besides its own command
// (another keyword, the end mark, the comment mark); or when a line does
// not end in CR LF; or when converting the log whole (read in blocks,
// each line looked at where it lies) gives another agenda or other counts
// than converting it a line at a time as ReadLogLine reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tav2mor/convert.h"

namespace {

// The texts MORVANE's agenda reader acts on wherever they stand in a line,
// in the two forms it knows (KILL AREA has only the upper one).
const char* const kReaderWords[][2] = {
    {"waitfor ", "WAITFOR "},
    {"execute ", "EXECUTE "},
    {"usenetdl ", "USENETDL "},
    {"hammer site", "HAMMER SITE"},
    {"orlane list", "ORLANE LIST"},
    {"today list", "TODAY LIST"},
    {"whois list", "WHOIS LIST"},
    {"magnus new", "MAGNUS NEW"},
    {nullptr, "KILL AREA"},
    {"uqwk ", "UQWK "},
    {"archie ", "ARCHIE "},
    {"mail ", "MAIL "},
    {"run ", "RUN "},
    {"login ", "LOGIN "},
    {"wait ", "WAIT "},
    {"send ", "SEND "},
    {"cd /", "CD /"},
    {"ftp ", "FTP "},
    {"get ", "GET "},
    {"put ", "PUT "},
    {"goto term", "GOTO TERM"},
    {"new ", "NEW "},
    {"delete ", "DELETE "},
    {"finger ", "FINGER "},
    {"leech all", "LEECH ALL"},
    {"download ", "DOWNLOAD "},
};

// How many times a text stands in a line.
int Count(const std::string& line, const char* text) {
    int n = 0;
    if (text)
        for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) ++n;
    return n;
}

// Checks one agenda line (without its CR LF).
void CheckLine(const std::string& line, bool first, const std::string& site) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) std::abort();
    if (line.find("//") != std::string::npos || line.find("STOP") != std::string::npos ||
        line.find("stop") != std::string::npos)
        std::abort();
    if (first) {
        if (line != "ftp " + site) std::abort();
        return;
    }
    if (line.empty()) return;
    const char* own = nullptr;
    if (line.rfind("cd /pub/", 0) == 0) own = "cd /";
    else if (line.rfind("get ", 0) == 0) own = "get ";
    else std::abort();
    for (const auto& w : kReaderWords) {
        int times = Count(line, w[0]) + Count(line, w[1]);
        if (times != (w[0] && std::strcmp(w[0], own) == 0 ? 1 : 0)) std::abort();
    }
    if (own[0] == 'g' && !IsPlainFileName(line.c_str() + 4, static_cast<int>(line.size() - 4))) std::abort();
}

// Converts the log a line at a time, the way ReadLogLine reads it, onto an
// agenda begun on ao.
void ConvertByLines(AgendaOut* ao, std::FILE* in) {
    char line[LOGLINE + 8];
    for (;;) {
        int len = ReadLogLine(in, line);
        if (len == 0 || IsUnterminated(line, len)) break;
        ao->LineNo++;
        ConvertLine(ao, line, len);
    }
    std::fflush(ao->fp);
}

// The agenda of a log and what was counted, converted whole or by lines.
struct Converted {
    std::string agenda;
    long files = 0, passed[PASS_REASONS] = {};
};

Converted Convert(std::FILE* in, const std::string& site, bool whole) {
    char* text = nullptr;
    std::size_t text_size = 0;
    std::FILE* out = ::open_memstream(&text, &text_size);
    if (!out) std::abort();
    AgendaOut ao{};
    BeginAgenda(&ao, out, site.c_str(), nullptr);
    if (whole) {
        if (ConvertLog(&ao, in) != 0) std::abort();
    } else {
        ConvertByLines(&ao, in);
    }
    std::fclose(out);
    Converted c;
    c.agenda.assign(text, text_size);
    std::free(text);
    c.files = ao.Files;
    for (int r = 0; r < PASS_REASONS; r++) c.passed[r] = ao.Passed[r];
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string log(reinterpret_cast<const char*>(data), size);
    std::FILE* in = ::fmemopen(log.data(), log.size() ? log.size() : 1, "rb");
    if (!in) return 0;
    if (log.empty()) std::fgetc(in);

    // The reader alone: every line within its room.
    char line[LOGLINE + 8];
    for (;;) {
        std::memset(line, 0x55, sizeof line);
        int len = ReadLogLine(in, line);
        if (len == 0) break;
        if (len < 0 || len > LOGLINE - 1 || line[len] != '\0' || line[LOGLINE] != '\x55') std::abort();
    }
    std::rewind(in);

    const std::string site = "ftp.test";
    Converted whole = Convert(in, site, true);
    std::rewind(in);
    Converted byLines = Convert(in, site, false);
    std::fclose(in);
    if (whole.agenda != byLines.agenda || whole.files != byLines.files) std::abort();
    for (int r = 0; r < PASS_REASONS; r++)
        if (whole.passed[r] != byLines.passed[r]) std::abort();

    const std::string& agenda = whole.agenda;
    std::size_t at = 0;
    bool first = true;
    while (at < agenda.size()) {
        std::size_t end = agenda.find("\r\n", at);
        if (end == std::string::npos) {
            // Only the last line may lack its line end.
            CheckLine(agenda.substr(at), first, site);
            break;
        }
        CheckLine(agenda.substr(at, end - at), first, site);
        first = false;
        at = end + 2;
    }
    return 0;
}
