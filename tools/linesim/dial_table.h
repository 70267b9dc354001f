// The dial table: what the simulated far end does on each dial of a number.
//
// File format, one entry a line, '#' starting a comment:
//     NUMBER = RESULT, RESULT, ...
// The results answer successive dials of that number; the last one repeats.
// NUMBER "*" stands for every number without its own line. A RESULT is
// CONNECT, CONNECT <speed>, BUSY, NO CARRIER, NO DIALTONE, ERROR, RING (an
// incoming call rings instead of an answer) or SILENT (nothing at all).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linesim {

struct DialResult {
    enum Kind { Connect, Busy, NoCarrier, NoDialtone, Error, Ring, Silent };
    Kind kind = Connect;
    std::string speed;  // for Connect: the speed shown, may be empty

    // The result as the modem reports it ("CONNECT 19200", "BUSY", ...);
    // empty for SILENT.
    std::string text() const;
    // The result as written in the event log ("CONNECT 19200", "SILENT").
    std::string name() const;
};

// Parses one RESULT word ("CONNECT 14400", "no carrier"); nullopt if unknown.
std::optional<DialResult> parse_dial_result(std::string_view text);

// Dial numbers are compared with blanks removed and letters in upper case.
std::string normalise_number(std::string_view number);

class DialTable {
public:
    // A table in which every number connects at 19200.
    DialTable();
    // Parses the text of a dial file. On failure returns nullopt and sets
    // `error` to a message naming the line.
    static std::optional<DialTable> parse(std::string_view text, std::string& error);
    // Reads and parses a dial file.
    static std::optional<DialTable> load(const std::string& path, std::string& error);

    // The result of the next dial of `number`, advancing its sequence.
    DialResult next(std::string_view number);

private:
    struct Entry {
        std::vector<DialResult> results;
        std::size_t used = 0;
    };
    std::map<std::string, Entry> entries_;
    std::optional<Entry> any_;  // the "*" line
};

}  // namespace linesim
