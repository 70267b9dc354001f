// The invariants every swept run is held to: see checks.h.
#include "checks.h"

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/run_program.h"

namespace faults {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) { return testsupport::read_file(path); }

void Spit(const std::string& path, const std::string& text) { testsupport::write_file(path, text); }

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    return ::lstat(path.c_str(), &st) == 0;
}

// Each broken rule adds its own line to broken, so one run can report several. The checks on how
// it died apply only to a run that ended.
void CheckCommon(const Run& run, std::vector<std::string>& broken) {
    const Outcome& o = run.outcome;
    if (!o.ended) broken.push_back("hung: did not end within its time");
    // A death by signal is excused only when the fault was itself a signal and its error names
    // that same one: a SIGTERM fault does not excuse a SIGSEGV.
    const bool asked = run.fault.kind && run.fault.kind->mode == Mode::Signal;
    if (o.ended && !o.exited && o.signal != 0) {
        // sigabbrev_np gives the name without its SIG prefix, and null for a number it does not
        // know, which becomes "SIG?".
        const std::string name = std::string("SIG") + (sigabbrev_np(o.signal) ? sigabbrev_np(o.signal) : "?");
        if (!asked || name != run.fault.error) broken.push_back("killed by " + name);
    }
    if (o.ended && !o.exited && o.signal == 0) broken.push_back("its end is not in the trace");
    if (!o.terminal.empty()) broken.push_back("terminal: " + o.terminal);
    if (o.line_checked && !o.line_given_back.empty()) broken.push_back("line: " + o.line_given_back);
    if (!o.leftovers.empty()) broken.push_back("left processes behind: " + o.leftovers.front());
}

void CheckUnchangedOrWhole(const Run& run, const std::string& name, bool existed, const std::string& before,
                           const std::vector<std::string>& whole, std::vector<std::string>& broken) {
    const std::string path = run.cwd + "/" + name;
    if (!Exists(path)) {
        // A missing file breaks the rule only if it was there before; a new file that was never
        // made is allowed.
        if (existed) broken.push_back(name + " is gone");
        return;
    }
    const std::string now = Slurp(path);
    // before counts only when the file existed. An empty file left where there was none is
    // therefore broken, unless whole holds an empty text.
    if (existed && now == before) return;
    for (const auto& w : whole)
        if (now == w) return;
    broken.push_back(name + " is neither as it was nor whole (" + std::to_string(now.size()) + " bytes)");
}

std::map<std::string, std::string> FilesUnder(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    // The error_code forms do not throw on a directory that cannot be read: the walk stops and the
    // files gathered so far are returned.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec)) files[fs::relative(it->path(), dir, ec).string()] = Slurp(it->path().string());
    }
    return files;
}

bool WholeCrLfLines(const std::string& text) {
    if (text.empty()) return true;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
            // A host line kept in a capture ends CR CR LF: a CR before CR LF is whole.
            if (i + 2 >= text.size() || text[i + 1] != '\r' || text[i + 2] != '\n') return false;
        }
    }
    return true;
}

// An ending CR LF adds no empty last line, but a tail without one is kept: "a\r\nb" gives "a" and
// "b", "a\r\n" only "a".
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::set<std::string> StatusLines(const std::string& log) {
    // A 9 stands for any digit and every other character must match exactly. The stamp takes 21
    // characters, so a line of 25 yields its last 4.
    static const char shape[] = " 99/99/9999 99:99:99 ";
    const std::size_t len = sizeof shape - 1;
    std::set<std::string> lines;
    for (const auto& line : CrLfLines(log)) {
        // Shorter lines are skipped so that the loop below stays within the line.
        if (line.size() < len) continue;
        bool stamped = true;
        for (std::size_t i = 0; i < len && stamped; ++i)
            stamped = shape[i] == '9' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (stamped) lines.insert(line.substr(len));
    }
    return lines;
}

// The name must follow a slash or an opening quote and run up to the closing mark, so "b.txt" does
// not match a hit on "/tmp/ab.txt".
bool HitAny(const Run& run, const std::vector<std::string>& names) {
    for (const auto& hit : run.outcome.hits)
        for (const auto& name : names)
            if (hit.find("/" + name + ">") != std::string::npos || hit.find("\"" + name + "\"") != std::string::npos ||
                hit.find("/" + name + "\"") != std::string::npos)
                return true;
    return false;
}

// The two failures are judged apart, so work lost silently with a success status adds two lines.
void CheckLostWorkSaid(const std::string& what, bool said, bool status_fails, std::vector<std::string>& broken) {
    if (what.empty()) return;
    if (!said) broken.push_back("lost work not said: " + what);
    if (!status_fails) broken.push_back("lost work with a status of success: " + what);
}

}  // namespace faults
