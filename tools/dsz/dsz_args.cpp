/*
 * Turns the receiver's argument strings into a Request and a DOS-style directory into a path that
 * can be opened on Linux. The two steps are separate: parse_args checks only the form of the
 * arguments and keeps the directory as typed, so messages can quote it, and main then passes it to
 * linux_path. Neither reports a missing directory; main's stat does that on the result. No state
 * is kept between calls.
 */
#include "tools/dsz/dsz_args.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>

namespace dsz {

namespace {

// `text` without leading and trailing blanks.
std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// True if `path` exists.
bool exists(const std::string& path) {
    // lstat doesn't follow links, so a dangling symbolic link counts as existing and keeps its
    // spelling.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of directory `dir` whose name equals `name` ignoring case;
// `name` itself when there is none.
std::string match_case(const std::string& dir, const std::string& name) {
    // A directory that can't be opened gives the name back unchanged, so a bad path survives as
    // written for the caller to reject.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return name;
    std::string found = name;
    while (dirent* entry = ::readdir(d)) {
        // If several entries differ only in case, the first one readdir returns wins, and that
        // order isn't sorted.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

const char* usage_text() {
    return "usage: dsz [com2|com3|com4] -r [DIRECTORY]\n"
           "       dsz --confine DIRECTORY -- COMMAND [ARGUMENT...]\n"
           "Receives ZMODEM transfers on standard input and output into DIRECTORY\n"
           "(default: the current directory) with rz, which the kernel (Landlock) lets\n"
           "write only in a private directory of dsz's. A sender can neither leave the\n"
           "directory nor replace an entry there or write through a link (a name already\n"
           "taken is received under the name with a dot and a number appended), nor\n"
           "write a hidden name, a name with control characters or one of MORVANE's own\n"
           "files; files arrive with the mode new files of the user's get. With\n"
           "--confine, runs COMMAND allowed to write only in DIRECTORY.\n"
           "  DSZ_ONLY_FILE=NAME         only that file is taken\n"
           "  DSZ_NEVER_WRITE=A/B        more names never written\n"
           "  MORVANE_ZMODEM_SILENCE=S   seconds a silent sender is waited for (60)\n"
           "  MORVANE_ZMODEM_LIMIT=S     seconds a whole transfer may take (14400)\n"
           "Exit status: 0 every file arrived whole, 2 wrong arguments or directory,\n"
           "3 a file refused, 4 no file arrived whole, 5 the sender fell silent,\n"
           "6 the transfer ran past its time limit, 7 the disk is full,\n"
           "128+N ended by signal N; otherwise rz's own status.\n";
}

std::optional<Request> parse_args(const std::vector<std::string>& args, std::string& error) {
    Request request;
    bool receive = false;
    bool have_dir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = trim(args[i]);
        // Port words count only before "-r"; after it, "com2" is taken as a directory name.
        if (!receive) {
            if (arg.size() == 4 && ::strncasecmp(arg.c_str(), "com", 3) == 0 && arg[3] >= '1' && arg[3] <= '4') {
                request.port = arg[3] - '0';
                continue;
            }
            if (arg == "-r" || arg == "-R") {
                receive = true;
                continue;
            }
            // Trimming has already reduced a bare "-r " to "-r", so here a directory always
            // follows the blank: "-r C:\DOWN" gives "C:\DOWN".
            if (arg.size() > 2 && (arg.starts_with("-r ") || arg.starts_with("-R "))) {
                receive = true;
                request.directory = trim(arg.substr(3));
                have_dir = true;
                continue;
            }
            error = "unknown argument \"" + args[i] + "\"";
            return std::nullopt;
        }
        // Blank arguments after "-r" are skipped even once a directory is set; before "-r" they
        // are an error.
        if (have_dir || arg.empty()) {
            if (arg.empty()) continue;
            error = "more than one download directory (\"" + args[i] + "\")";
            return std::nullopt;
        }
        request.directory = arg;
        have_dir = true;
    }
    if (!receive) {
        error = "nothing to do: give -r to receive";
        return std::nullopt;
    }
    return request;
}

std::string linux_path(const std::string& dos_path) {
    std::string path = dos_path;
    for (char& c : path)
        if (c == '\\') c = '/';
    // Only the drive prefix goes, so "C:\X" becomes "/X" from the root but "C:X" becomes the
    // relative "X".
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') path.erase(0, 2);
    if (path.empty()) return ".";
    // From here `out` is empty or ends in '/', so a component can be appended directly.
    // "C:\games\down\" grows as "/", "/Games/", "/Games/down/" if the disk holds "Games" and
    // "down".
    std::string out = path[0] == '/' ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Doubled and trailing slashes yield empty parts, which add nothing.
        if (!part.empty()) {
            std::string candidate = out + part;
            // The exact spelling wins over a case-insensitive match.
            if (!exists(candidate)) candidate = out + match_case(out.empty() ? "." : out, part);
            out = candidate + "/";
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The size test keeps the root "/" from being emptied.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? "." : out;
}

}  // namespace dsz
