#include "tools/dsz/file_rules.h"

#include "dosnames/own_files.h"

#include <cstdio>
#include <cstdlib>

namespace dsz {

namespace {

// The longest file name Linux file systems take.
constexpr std::size_t kMaxName = 255;

// The length of the UTF-8 sequence starting at `at` (0 when there is none
// there), and its code point.
std::size_t utf8_sequence(std::string_view s, std::size_t at, unsigned& code) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned b = byte(at);
    std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    code = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    return n;
}

// True when the name holds a control character: C0, DEL, or C1 (a lone
// byte 0x80-0x9F, which some terminals take as a control, or one written
// in UTF-8).
bool has_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c < 0x80) {
            ++i;
            continue;
        }
        unsigned code = 0;
        std::size_t n = utf8_sequence(name, i, code);
        if (n == 0) {
            if (c < 0xA0) return true;
            ++i;
            continue;
        }
        if (code >= 0x80 && code < 0xA0) return true;
        i += n;
    }
    return false;
}

// True when one of the name's path components is "..".
bool has_parent_step(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string shown(std::string_view text, bool keep_lines) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 0x20 && c < 0x7F && c != '\\') || (keep_lines && (c == '\r' || c == '\n'))) {
            out.push_back(ch);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

FileRules FileRules::from_environment() {
    FileRules rules;
    if (const char* only = std::getenv("DSZ_ONLY_FILE")) rules.only = only;
    if (const char* never = std::getenv("DSZ_NEVER_WRITE")) {
        std::string_view list = never;
        while (!list.empty()) {
            std::size_t slash = list.find('/');
            std::string_view name = list.substr(0, slash);
            if (!name.empty()) rules.never.emplace_back(name);
            list = slash == std::string_view::npos ? std::string_view() : list.substr(slash + 1);
        }
    }
    return rules;
}

// True for the program's own names, as DOS reads them.
bool FileRules::protects(std::string_view name) const {
    const std::string_view dos = dosnames::DosForm(name);
    if (dosnames::IsOwnFile(dos)) return true;
    for (const std::string& never_name : never)
        if (dosnames::SameName(dos, dosnames::DosForm(never_name))) return true;
    return false;
}

// The first rule the name breaks, in the order the rules are listed.
std::string FileRules::refusal(std::string_view name, bool ended) const {
    if (name.empty()) return "an empty file name";
    if (!ended || name.size() > kMaxName) return "a file name too long";
    if (has_control(name)) return "a control character in the file name";
    if (name[0] == '/') return "an absolute path";
    if (has_parent_step(name)) return "a path out of the download directory";
    if (name.find_first_of("/\\") != std::string_view::npos) return "a path into a subdirectory";
    if (name[0] == '.') return "a hidden file name";
    const std::string_view dos = dosnames::DosForm(name);
    if (dos.empty()) return "an empty file name";
    if (protects(name)) return "the name of one of MORVANE's own files";
    if (!only.empty() && !dosnames::SameName(dos, dosnames::DosForm(only)))
        return "not the file asked for (" + shown(only) + ")";
    return "";
}

}  // namespace dsz
