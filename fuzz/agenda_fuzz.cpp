// Fuzz target: MORVANE's agenda reader. The input is an agenda file, read
// line by line as the interpreter reads it; each line is split into words,
// each word quoted for the remote shell, and the line taken by the
// reader's rules (ReadAgendaText) as the interpreter and the agenda check
// take it. Aborts when a line differs
// from what the reading rules give (checked against a model written from
// them), a word runs past its buffer or is not the line's word, or a
// quoted word would not come back whole from the shell, or would let the
// shell see a character outside its quotes; or when a reading finds a
// keyword the line does not hold at that column, misses one it holds,
// records another task than the last one found, or sends more than a
// line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morvane/core/core.h"
#include "morvane/reading/agenda_lines.h"

namespace {

// The lines as the reading rules make them: CR LF becomes LF, a Ctrl-Z
// ends the file, a lone CR is kept; a line is at most `keep` characters,
// its line feed included, and the rest of a longer one is a line of its
// own; a last line without its end gets one.
std::vector<std::string> ModelLines(const std::string& in, std::size_t keep) {
    std::string text;
    for (std::size_t i = 0; i < in.size() && in[i] != '\x1a'; ++i) {
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
        text += in[i];
    }
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        std::size_t len = end == std::string::npos ? text.size() - i : end - i + 1;
        if (len > keep) len = keep;
        std::string line = text.substr(i, len);
        i += len;
        if (line.back() != '\n' && line.size() < keep) line += '\n';
        lines.push_back(line);
    }
    return lines;
}

// Undoes a shell word: plain characters as they stand, '...' quoted runs
// and the \' between them. Aborts on a character that the shell would see
// unquoted and that is not of the plain set.
std::string Unquote(const char* word) {
    const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+/,:@%=*?[]";
    std::string out;
    bool quoted = false;
    for (const char* p = word; *p; ++p) {
        if (quoted) {
            if (*p == '\'') quoted = false;
            else out += *p;
        } else if (*p == '\'') {
            quoted = true;
        } else if (*p == '\\' && p[1] == '\'') {
            out += '\'';
            ++p;
        } else if (std::strchr(plain, *p)) {
            out += *p;
        } else {
            std::abort();
        }
    }
    if (quoted) std::abort();
    return out;
}

// Splits a line into its words by blanks, tabs and line ends.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        i = line.find_first_not_of(" \t\r\n", i);
        if (i == std::string::npos) break;
        std::size_t end = line.find_first_of(" \t\r\n", i);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

// Where the first of the texts starts in the line, or -1.
int FirstAt(const char* line, const char* a, const char* b) {
    const char* pa = a ? std::strstr(line, a) : nullptr;
    const char* pb = b ? std::strstr(line, b) : nullptr;
    const char* at = !pa ? pb : !pb ? pa : pa < pb ? pa : pb;
    return at ? static_cast<int>(at - line) : -1;
}

// Takes the line as the reader does and checks the reading against the
// line itself.
void CheckReading(const char* line) {
    AgendaReading r;
    ReadAgendaText(line, &r);
    if (r.comment_at != FirstAt(line, kAgendaComment, nullptr)) std::abort();
    if (r.stop_at != FirstAt(line, kAgendaStopUpper, kAgendaStopLower)) std::abort();
    int code = 0, next = 0;
    for (int id = 0; id < KW_COUNT; ++id) {
        const AgendaKeyword& k = kAgendaKeywords[id];
        const int at = FirstAt(line, k.lower, k.upper);
        const bool hit = next < r.hits && r.hit[next].id == id;
        if (hit != (at >= 0)) std::abort();
        if (!hit) continue;
        if (r.hit[next].column != at) std::abort();
        if (r.hit[next].refusal && !r.refusal) std::abort();
        if (k.code) code = k.code;
        ++next;
    }
    if (next != r.hits || code != r.code) std::abort();
    if (r.starts_skip && r.starts_skip != r.code) std::abort();
    char bytes[kAgendaLineMax];
    if (SendLineBytes(line, bytes) > kAgendaLineMax) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the line buffer (the interpreter's holds 120),
    // the rest is the agenda.
    const int room = 3 + data[0] % 130;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::FILE* f = ::fmemopen(text.data(), text.size() ? text.size() : 1, "rb");
    if (!f) return 0;
    if (text.empty()) std::fgetc(f);  // an empty file: fmemopen wants one byte

    std::vector<std::string> model = ModelLines(text, static_cast<std::size_t>(room - 1));
    std::vector<char> buf(static_cast<std::size_t>(room) + 1, '\x55');
    std::size_t n = 0;
    for (;;) {
        int len = ReadAgendaLine(f, buf.data(), room);
        if (len < 0) break;
        if (len > room - 1 || buf[static_cast<std::size_t>(len)] != '\0') std::abort();
        if (buf[static_cast<std::size_t>(room)] != '\x55') std::abort();
        if (n >= model.size()) std::abort();
        std::string line(buf.data(), static_cast<std::size_t>(len));
        if (line != model[n]) std::abort();
        CheckReading(buf.data());

        std::vector<std::string> words = Words(std::string(buf.data()));
        for (int w = 1; w <= static_cast<int>(words.size()) + 1; ++w) {
            const std::size_t out_size = 1 + (data[0] + w) % 24;
            std::vector<char> out(out_size + 1, '\x55');
            int got = LineWord(buf.data(), w, out.data(), out_size);
            if (out[out_size] != '\x55') std::abort();
            if (w > static_cast<int>(words.size())) {
                if (got != -1 || out[0] != '\0') std::abort();
                continue;
            }
            const std::string& want = words[static_cast<std::size_t>(w - 1)];
            if (want.size() >= out_size) {
                if (got != -2 || out[0] != '\0') std::abort();
                continue;
            }
            if (got != static_cast<int>(want.size()) || want != out.data()) std::abort();
            char quoted[64];
            std::memset(quoted, 0x55, sizeof quoted);
            if (ShellWord(out.data(), quoted, sizeof quoted - 1)) {
                if (quoted[sizeof quoted - 1] != '\x55') std::abort();
                if (Unquote(quoted) != want) std::abort();
            }
        }
        ++n;
    }
    if (n != model.size()) std::abort();
    std::fclose(f);
    return 0;
}
