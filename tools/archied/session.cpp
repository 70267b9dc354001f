/*
 * Bytes pass through two nested state machines: `feed` first takes the telnet commands out of the
 * stream, then gathers what remains into `pending_` until a line end. Each finished line goes to
 * `line`, which treats it as a login name or, once logged in, hands it to `command`, and that
 * calls `search` for lookups. Replies travel back as return values and are joined in order by
 * `feed`, so nothing here touches a socket. All progress lives in members, so a telnet command or
 * a line may be split between calls at any byte.
 */
#include "tools/archied/session.h"

#include <cstdio>
#include <sstream>

namespace archied {

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

const char* const kPrompt = "archie> ";

// The name of a search mode.
const char* mode_name(SearchMode mode) {
    switch (mode) {
    case SearchMode::exact: return "exact";
    case SearchMode::subcase: return "subcase";
    case SearchMode::sub: break;
    }
    return "sub";
}

// The first word of `text` and the rest after it.
std::pair<std::string, std::string> split_word(const std::string& text) {
    // Leading blanks are skipped and the rest keeps its inner spacing: "  set  search exact" gives
    // "set" and "search exact". Empty or blank text gives two empty strings, which the callers
    // test for.
    std::istringstream in(text);
    std::string first, rest;
    in >> first;
    std::getline(in >> std::ws, rest);
    return {first, rest};
}

}  // namespace

// Only a reference to the index is kept, so the index must outlive the session.
Session::Session(const Index& index, SessionSettings settings) : index_(index), settings_(std::move(settings)) {}

std::string Session::greeting() const {
    return "\r\n\r\n" + settings_.host_name + ": archie server of the test network\r\n\r\nlogin: ";
}

std::string Session::feed(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        // Tested for each byte, because a line earlier in the same buffer may have ended the
        // session; what follows a "quit" is dropped unanswered.
        if (state_ == State::closed) break;
        // Plain char may be signed, and 255 would then compare as -1 and never equal IAC. The
        // option code also indexes `refused_`, which needs 0 to 255.
        const auto c = static_cast<unsigned char>(ch);
        switch (telnet_) {
        case Telnet::iac:
            if (c == IAC) {  // an escaped 255: dropped, no client types it
                telnet_ = Telnet::data;
                continue;
            }
            // These four are followed by an option byte, so the verb is kept until that arrives.
            // Any other command ends with this byte, except SB, which opens a block to be skipped.
            if (c == WILL || c == WONT || c == DO || c == DONT) {
                verb_ = c;
                telnet_ = Telnet::option;
            } else {
                telnet_ = c == SB ? Telnet::sub : Telnet::data;
            }
            continue;
        case Telnet::option:
            // Every option the client offers or asks for is refused, once.
            if ((verb_ == WILL || verb_ == DO) && !refused_[c]) {
                refused_[c] = true;
                out += static_cast<char>(IAC);
                out += static_cast<char>(verb_ == WILL ? DONT : WONT);
                out += static_cast<char>(c);
            }
            telnet_ = Telnet::data;
            continue;
        case Telnet::sub:
            if (c == IAC) telnet_ = Telnet::sub_iac;
            continue;
        // Only IAC SE ends the block. A doubled IAC inside it returns to `sub`, so in IAC IAC SE
        // the 240 counts as block data.
        case Telnet::sub_iac: telnet_ = c == SE ? Telnet::data : Telnet::sub; continue;
        case Telnet::data: break;
        }
        if (c == IAC) {
            telnet_ = Telnet::iac;
            continue;
        }
        // CR alone ends the line, so the LF or NUL after it must not end a second one. The flag is
        // renewed before the skip: "a\r\n\n" yields "a" and then one empty line. Being a member,
        // it also covers a CR and LF that come in separate calls.
        const bool was_cr = after_cr_;
        after_cr_ = c == '\r';
        if ((c == '\n' || c == '\0') && was_cr) continue;  // the rest of CR LF or CR NUL
        if (c == '\r' || c == '\n') {
            // `line` receives `pending_` by reference, so it is cleared only after the call.
            out += line(pending_);
            pending_.clear();
        } else if (c == 8 || c == 127) {
            if (!pending_.empty()) pending_.pop_back();
        } else if (pending_.size() < kLineLimit) {
            // Past `kLineLimit` further characters are dropped, but erasing and line ends still
            // work, so `pending_` stays bounded whatever the client sends.
            pending_ += static_cast<char>(c);
        }
    }
    return out;
}

std::string Session::line(const std::string& text) {
    if (state_ == State::prompt) return command(text);
    auto [user, rest] = split_word(text);
    // An empty line asks for the prompt again, as a Unix login does.
    if (user.empty()) return "\r\nlogin: ";
    if (user == "archie") {
        if (settings_.disabled) {
            state_ = State::closed;
            return "\r\n# Sorry: archie is disabled on " + settings_.host_name + " for now; try another server.\r\n";
        }
        state_ = State::prompt;
        std::string out = "\r\n# Welcome to the archie server " + settings_.host_name + ".\r\n";
        out += "# Terminal type set to `dumb 24 80'.\r\n";
        out += "# `erase' character is `^?'.\r\n";
        out += "# `search' (type string) has the value `" + std::string(mode_name(mode_)) + "'.\r\n";
        return out + kPrompt;
    }
    // Only wrong names count, not empty lines: with `kLoginTries` at 3, two get a new prompt and
    // the third closes the session.
    if (++tries_ >= kLoginTries) {
        state_ = State::closed;
        return "\r\nLogin incorrect\r\n";
    }
    return "\r\nLogin incorrect\r\nlogin: ";
}

std::string Session::command(const std::string& text) {
    auto [verb, rest] = split_word(text);
    std::string out;
    if (verb.empty()) {
    } else if (verb == "quit" || verb == "bye" || verb == "exit") {
        state_ = State::closed;
        return "# Bye.\r\n";
    } else if (verb == "servers") {
        out += "\r\n# The archie servers known here:\r\n";
        for (const auto& s : index_.servers()) {
            char row[400];
            // The precisions bound each row: 2 + 100 + 1 + 40 + 1 + 200 + 2 is 346 characters at
            // most, which fits `row` with its terminator.
            std::snprintf(row, sizeof row, "  %-26.100s %-16.40s %.200s\r\n", s.name.c_str(), s.address.c_str(),
                          s.where.c_str());
            out += row;
        }
    } else if (verb == "prog" || verb == "find") {
        // Only the first word is searched for; "prog foo bar" looks up "foo".
        auto word = split_word(rest).first;
        out += word.empty() ? "# Usage: " + verb + " <search string>\r\n" : search(word);
    } else if (verb == "set") {
        auto [name, value] = split_word(rest);
        value = split_word(value).first;
        if (name != "search") {
            out += "# `" + name + "' is not a variable here; only `search' is.\r\n";
        } else if (value == "sub" || value == "subcase" || value == "exact") {
            // The value is already known to be one of the three, so the last branch can only mean
            // exact. The mode holds for later searches until it is set again.
            mode_ = value == "sub" ? SearchMode::sub : value == "subcase" ? SearchMode::subcase : SearchMode::exact;
            out += "# `search' (type string) has the value `" + value + "'.\r\n";
        } else {
            out += "# `search' takes sub, subcase or exact.\r\n";
        }
    } else if (verb == "help") {
        out += "# Commands: servers, prog <string>, find <string>, set search sub|subcase|exact, quit\r\n";
    } else {
        out += "# `" + verb.substr(0, 64) + "' is not a command; type `help' for the commands.\r\n";
    }
    return out + kPrompt;
}

std::string Session::search(const std::string& word) const {
    auto found = index_.search(word, mode_);
    if (found.empty()) return "# No matches were found.\r\n";
    std::string out;
    // Headings are printed only where an entry differs from the one before, so the grouping rests
    // on the order the index returns. Entries A:/x, A:/x, A:/y, B:/y give two host headings and
    // three locations.
    const FileEntry* last = nullptr;
    for (const FileEntry* f : found) {
        char row[600];
        if (!last || last->host != f->host) {
            std::snprintf(row, sizeof row, "\r\nHost %.200s    (%.60s)\r\n", f->host.c_str(), f->address.c_str());
            out += row;
        }
        // The host is compared here too, so that a new host with the same directory as the
        // previous entry still gets its location line.
        if (!last || last->host != f->host || last->directory != f->directory) {
            std::snprintf(row, sizeof row, "\r\n    Location: %.300s\r\n", f->directory.c_str());
            out += row;
        }
        std::snprintf(row, sizeof row, "      FILE    -rw-r--r--  %10lld bytes  %s  %.200s\r\n", f->size,
                      f->date.c_str(), f->name.c_str());
        out += row;
        last = f;
    }
    return out;
}

}  // namespace archied
