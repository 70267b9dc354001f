/*
 * Decides whether a name belongs to a fixed table of files. IsOwnFile trims the name with DosForm,
 * then walks the table from OwnFiles, comparing through SameName, which folds ASCII case only. The
 * constant table is the only shared state, so calls may come in any order.
 */
#include "dosnames/own_files.h"

namespace dosnames {

namespace {

// A letter in lower case (ASCII only: DOS names).
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::vector<OwnFile>& OwnFiles() {
    // Built on the first call; the views point at string literals, so they stay valid.
    static const std::vector<OwnFile> files = {
        {"MORVANE.SIG", false}, {"MORVANE.CFG", false},  {"MORVANE.LOG", false}, {"ERROR.LOG", false},
        {"DEBUG.ME", false},    {"AGENDA.1", false},     {"NEWFILES.*", false},  {"AABBCC.DD", false},
        {"MORVANE.DAT", false}, {"COMMANDS.MRV", false}, {"FINGER.CFG", false},  {"FINGER.CAP", true},
        {"ARCHIE.CAP", true},   {"TODAY.CAP", true},     {"WHO-IS.LST", true},   {"MAGNUS.CAP", true},
    };
    return files;
}

std::string_view DosForm(std::string_view name) {
    const std::size_t end = name.find_last_not_of(". ");
    // A name of only dots and blanks becomes empty and so matches no entry.
    return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsOwnFile(std::string_view name, bool captures) {
    const std::string_view dos = DosForm(name);
    for (const OwnFile& own : OwnFiles()) {
        if (own.capture && !captures) continue;
        if (own.name.ends_with(".*")) {
            // Drops only the star: the dot stays in the stem, so "NEWFILES2.TXT" does not match.
            const std::string_view stem = own.name.substr(0, own.name.size() - 1);
            // The size test comes first: "newfiles.1" has 10 characters against the stem's 9.
            if (dos.size() > stem.size() && SameName(dos.substr(0, stem.size()), stem)) return true;
        } else if (SameName(dos, own.name)) {
            return true;
        }
    }
    return false;
}

}  // namespace dosnames
