// MORVANE's own files, and names compared as DOS compares them: the one
// rule of which names a host may never have written, shared by the
// receiver (dsz) and by MORVANE's captures of host text.
#pragma once

#include <string_view>
#include <vector>

namespace dosnames {

// One of MORVANE's own files. "NEWFILES.*" stands for every name with
// that stem.
struct OwnFile {
    std::string_view name;
    // A capture of host text: a file MORVANE itself fills with what the
    // host sends (a capture may be named for it; a received file never).
    bool capture;
};
// Every file of MORVANE's own, in its working directory.
const std::vector<OwnFile>& OwnFiles();

// The name as DOS reads it, and as rz writes a name that comes without
// file information: without its trailing dots and blanks.
std::string_view DosForm(std::string_view name);
// True when the two names are the same but for the case of their letters.
bool SameName(std::string_view a, std::string_view b);
// True when `name` (compared the DOS way) is one of MORVANE's own files;
// with `captures` false, the captures do not count.
bool IsOwnFile(std::string_view name, bool captures = true);

}  // namespace dosnames
