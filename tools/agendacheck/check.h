// The agenda check: reads an agenda through MORVANE's own agenda reader
// (morvane/reading/agenda_lines.h) and says, line by line in the compiler's
// form "AGENDA.1:12: ...", how MORVANE will read each line and where the
// reader's rules set a trap.
#pragma once

#include <cstdio>
#include <string>

namespace agendacheck {

// What a check found, for the summary and the exit status.
struct Summary {
    long lines = 0;     // lines of the file
    long pieces = 0;    // lines as MORVANE counts them (a long line is several)
    long tasks = 0;     // task lines recorded
    long warnings = 0;  // traps found
};

// Checks the agenda read from `in`, naming it `name` in the messages, and
// writes the messages to `out`. Memory stays the same whatever the length
// of the agenda: it is read a line at a time.
Summary CheckAgenda(std::FILE* in, const std::string& name, std::FILE* out);

// A text as the messages show it, between quotes: printable ASCII as it
// is, a quote and a backslash escaped, CR, LF and TAB as \r \n \t, any
// other byte as \xHH.
std::string Shown(const std::string& text);

}  // namespace agendacheck
