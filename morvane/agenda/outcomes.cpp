// What became of each file the agenda asked for: one line in MORVANE.LOG
// as soon as it is known, and the counts of the closing summary.
#include <cstdio>
#include <string>
#include <vector>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/runend.h"

namespace {

// The files of this run by outcome, and the leech all lines' files.
struct Counts {
    long by_outcome[FILE_OUTCOMES] = {};
    long leech_lines = 0;
    long leeched = 0;
    int carried = 0;  // nodes of the fetched-file list the transfer home has taken
    bool closed = false;
};
Counts g_counts;

// "1 file" or "2 files".
std::string Files(long n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

void NoteFileOutcome(FileOutcome outcome, const char* name, const char* detail) {
    std::string line = std::string("File ") + (name ? name : "") + ": ";
    const std::string more = detail && *detail ? detail : "";
    switch (outcome) {
    case FILE_BROUGHT_HOME: line += "brought home" + (more.empty() ? "" : " as " + more); break;
    case FILE_NOT_ON_SITE: line += "not on the site"; break;
    case FILE_FAILED: line += "failed - " + more; break;
    case FILE_ALREADY_HOME: line += "skipped, already at home as " + more; break;
    case FILE_LEFT_ON_ACCOUNT: line += "left on the account - the run ended before it was carried home"; break;
    default: return;
    }
    LogStatusLine(line.c_str());
    ++g_counts.by_outcome[outcome];
    if (outcome != FILE_BROUGHT_HOME && outcome != FILE_ALREADY_HOME) NoteFileNotHome();
}

void NoteFileCarried() { ++g_counts.carried; }

void NoteLeechAll(const char* dir, int files) {
    ++g_counts.leech_lines;
    g_counts.leeched += files;
    const std::string line = std::string("Leech all of ") + (dir && *dir ? dir : "the directory") + ": " +
                             Files(files) + " fetched to the account and left there";
    LogStatusLine(line.c_str());
}

std::vector<std::string> FileSummary() {
    Counts& c = g_counts;
    if (!c.closed) {
        // The fetched files the transfer home never came to.
        int n = 0;
        for (nodetag* node = nhead; node; node = node->next)
            if (n++ >= c.carried) NoteFileOutcome(FILE_LEFT_ON_ACCOUNT, node->string, nullptr);
        c.closed = true;
    }
    long asked = 0;
    for (long n : c.by_outcome) asked += n;
    std::vector<std::string> lines;
    if (asked == 0 && c.leech_lines == 0) return lines;
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Files asked for: %ld, brought home: %ld", asked, c.by_outcome[FILE_BROUGHT_HOME]);
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "Not on the site: %ld, failed: %ld, already at home: %ld",
                  c.by_outcome[FILE_NOT_ON_SITE], c.by_outcome[FILE_FAILED], c.by_outcome[FILE_ALREADY_HOME]);
    lines.emplace_back(text);
    if (c.by_outcome[FILE_LEFT_ON_ACCOUNT]) {
        std::snprintf(text, sizeof text, "Not carried home, the run ended first: %ld",
                      c.by_outcome[FILE_LEFT_ON_ACCOUNT]);
        lines.emplace_back(text);
    }
    if (c.leech_lines) {
        std::snprintf(text, sizeof text, "Left on the account by leech all: %ld", c.leeched);
        lines.emplace_back(text);
    }
    return lines;
}

void ResetFileOutcomes() { g_counts = Counts{}; }
