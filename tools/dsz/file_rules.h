// Which file names a sender may have dsz write. The sender is not
// trusted: a name that leads out of the download directory or into a
// subdirectory, a hidden name, a name that holds control characters (line
// breaks, the ESC of a terminal sequence) and every name of MORVANE's own
// files is refused; when the receiver was told the one file it is to
// receive, every other name is refused too. Names are compared the DOS
// way: letters without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dsz {

struct FileRules {
    // The one name the transfer may bring (empty: any name).
    std::string only;
    // Names never written besides MORVANE's own files.
    std::vector<std::string> never;

    // Reads the rules from the environment: DSZ_ONLY_FILE (the one name)
    // and DSZ_NEVER_WRITE (more names, separated by '/').
    static FileRules from_environment();

    // Why a file of this name is refused ("" when it may be written).
    // `ended`: a NUL ended the name in its frame.
    std::string refusal(std::string_view name, bool ended = true) const;
    // True when `name` is one of MORVANE's own files or one of `never`.
    bool protects(std::string_view name) const;
};

// MORVANE's own files and the DOS way of comparing names are the rule
// MORVANE's captures keep too: dosnames/own_files.h.

// `text` with every byte that is not printable ASCII shown as \xNN, so a
// name can be put on a terminal or into a log as it came; with
// `keep_lines`, carriage returns and line feeds stay as they are (rz's
// messages are lines, its progress rewritten after a CR).
std::string shown(std::string_view text, bool keep_lines = false);

}  // namespace dsz
