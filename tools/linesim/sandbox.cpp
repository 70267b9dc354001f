/*
 * Fills the shell account's home: links in bin to the machine's programs, two start-up files, and
 * a generated `ftp` script that can send every site to a loopback port. prepare_sandbox does the
 * work in that order and may be run again on the same directory: links are renewed and the ftp
 * script is rewritten, while the user's own files under the other program names and existing
 * start-up files stay.
 */
#include "tools/linesim/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace linesim {

namespace {

// Creates `dir` unless it exists as a directory.
bool make_dir(const std::string& dir, std::string& error) {
    // Only the last path component is created, so the parent must exist. EEXIST also covers a
    // plain file of that name, which the stat below sorts out; stat follows links, so a link to a
    // directory is accepted.
    if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    error = "cannot create directory " + dir + ": " + std::strerror(errno);
    return false;
}

// True if `path` exists and is not a symbolic link.
bool is_own_file(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself; stat would follow the link and report on the program behind
    // it.
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

}  // namespace

const std::vector<std::string>& sandbox_programs() {
    static const std::vector<std::string> names = {
        "sh",    "bash",  "ls",     "cat",    "rm",     "mkdir",    "rmdir",    "mv",     "cp",   "ln",
        "touch", "head",  "tail",   "wc",     "grep",   "sed",      "awk",      "sort",   "date", "sleep",
        "env",   "pwd",   "tr",     "cut",    "echo",   "id",       "whoami",   "file",   "more", "less",
        "zip",   "unzip", "gzip",   "gunzip", "tar",    "sz",       "rz",       "sx",     "rx",   "sb",
        "rb",    "tnftp", "finger", "mail",   "telnet", "uuencode", "uudecode", "md5sum", "cmp",  "stty",
    };
    return names;
}

std::string find_program(const std::string& name) {
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    // The caller's PATH is searched first, and the standard directories serve as a fallback.
    if (const char* env = std::getenv("PATH"); env && *env) path = std::string(env) + ":" + path;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Only absolute directories count: the result becomes a link target or part of a script,
        // and a relative path there would depend on where it is used.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

std::string ftp_wrapper_script(const std::string& client, int ftp_port) {
    std::string script =
        "#!/bin/sh\n"
        "# The account's ftp client.\n";
    // `client` is pasted in unquoted so that the shell splits its options into words. Without a
    // port the arguments go through untouched.
    if (ftp_port == 0) return script + "exec " + client + " \"$@\"\n";
    script +=
        "# Every site is the loopback FTP server; names under .invalid are\n"
        "# passed on unchanged so that an unknown host can be tried.\n"
        "opts=\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in\n"
        "    -*) opts=\"$opts $1\"; shift ;;\n"
        "    *) break ;;\n"
        "  esac\n"
        "done\n"
        "[ $# -eq 0 ] && exec " +
        client +
        " $opts\n"
        "case \"$1\" in\n"
        "  *.invalid|*.invalid.) exec " +
        client +
        " $opts \"$@\" ;;\n"
        "esac\n"
        "exec " +
        client + " $opts 127.0.0.1 " + std::to_string(ftp_port) + "\n";
    return script;
}

bool prepare_sandbox(const std::string& dir, int ftp_port, std::string& error, const std::string& client) {
    std::string bin = dir + "/bin";
    if (!make_dir(dir, error) || !make_dir(bin, error)) return false;
    for (const auto& name : sandbox_programs()) {
        std::string target = find_program(name);
        std::string link = bin + "/" + name;
        // A program the machine lacks is left out without an error, and a file the user put there
        // is kept. Anything else is removed first, since symlink fails on an existing name.
        if (target.empty() || is_own_file(link)) continue;
        ::unlink(link.c_str());
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            error = "cannot link " + link + ": " + std::strerror(errno);
            return false;
        }
    }
    // bash's line editor is told not to wrap pasted text in escapes, which
    // would only be noise on the line.
    std::string inputrc = dir + "/.inputrc";
    if (::access(inputrc.c_str(), F_OK) != 0) std::ofstream(inputrc) << "set enable-bracketed-paste off\n";
    // The account's mail asks for the subject only, as the provider set it
    // up; the machine's /etc/mail.rc would also ask for copies after the
    // letter.
    std::string mailrc = dir + "/.mailrc";
    if (::access(mailrc.c_str(), F_OK) != 0) std::ofstream(mailrc) << "unset askcc\nset ask\n";
    // Splits program from options: "ftp-ssl -z nossl" gives the name "ftp-ssl", and " -z nossl" is
    // added back once the full path is known. Without a space, name_end is npos and the whole
    // string is the name.
    std::size_t name_end = client.find(' ');
    std::string name = client.substr(0, name_end);
    std::string command = find_program(name);
    // Only tnftp, the default in Options, may be missing, in which case plain `ftp` is tried; any
    // other client was asked for by name, so its absence is an error.
    if (command.empty() && name != "tnftp") {
        error = "no ftp client " + name + " on this machine";
        return false;
    }
    if (command.empty()) command = find_program("ftp");
    if (command.empty()) return true;  // no client on this machine: no ftp
    if (name_end != std::string::npos) command += client.substr(name_end);
    std::string ftp = bin + "/ftp";
    ::unlink(ftp.c_str());
    // The old entry is gone by now; had it been a link, opening it would have overwritten the file
    // it points to.
    std::ofstream out(ftp, std::ios::trunc);
    out << ftp_wrapper_script(command, ftp_port);
    // Closing flushes the buffer, so a failed write, on a full disk for instance, shows in the
    // test of `out` below.
    out.close();
    if (!out || ::chmod(ftp.c_str(), 0755) != 0) {
        error = "cannot write " + ftp;
        return false;
    }
    return true;
}

}  // namespace linesim
