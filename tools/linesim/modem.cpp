/*
 * Turns bytes and times handed in by the caller into replies, far-end data and events, all
 * collected in buffers that the caller takes away. receive() first settles overdue deadlines
 * through advance(), then sends each byte to command_byte() or online_byte() according to state_.
 * A finished command line goes through run_command_line() to execute(), which may dial, answer or
 * end a call. Three deadlines, for the dial result, the escape and the line drop, drive the
 * delayed work; the caller must call advance() when next_deadline() comes.
 */
#include "tools/linesim/modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace linesim {

namespace {

// Counts the "AT" too. command_byte() stores one character more than this, so that a line of 256
// shows up as too long and is answered with ERROR.
constexpr std::size_t kMaxCommandLine = 255;

// Reads the decimal number at `pos` (advancing it); `fallback` if none.
int read_number(std::string_view text, std::size_t& pos, int fallback) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return fallback;
    int value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Capping at every digit keeps the int from overflowing while all the digits are still
        // consumed: "123456" gives 99999 and leaves `pos` after the 6.
        value = std::min(value * 10 + (text[pos] - '0'), 99999);
        ++pos;
    }
    return value;
}

// A command line made safe for a one-line log entry.
std::string printable(std::string_view text) {
    std::string out;
    // The unsigned type matters: a byte from 0x80 up would otherwise be negative where char is
    // signed, and would print as more than two hex digits.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string ModemEvent::log_line() const {
    switch (kind) {
    case Command: return "CMD " + text;
    case Dial: return "DIAL " + text;
    case Ring: return "RING";
    case Connect: return "CONNECT";
    case Escape: return "ESCAPE";
    case Hangup: return "HANGUP";
    case NoCarrier: return "NOCARRIER";
    case StartHost:
    case StopHost:
    case DropLine: return "";
    }
    return "";
}

Modem::Modem(DialTable table, ModemTiming timing) : table_(std::move(table)), timing_(timing) {}

void Modem::receive(std::string_view bytes, Millis now) {
    advance(now);
    // The state is looked at again for every byte, since one chunk can hold both "ATO\r" and the
    // data that follows it.
    for (char c : bytes) {
        if (state_ == State::Online) online_byte(c, now);
        else command_byte(c, now);
    }
}

void Modem::advance(Millis now) {
    if (dial_due_ != kNever && now >= dial_due_) dial_result_due(now);
    if (escape_due_ != kNever && now >= escape_due_ && pluses_ < 3) {
        // The pluses did not make an escape: they were data after all.
        flush_held_pluses();
    }
    // Flushing clears escape_due_, so this step is reached with all three pluses held. They are
    // discarded, not sent to the far end, and the call stays up.
    if (escape_due_ != kNever && now >= escape_due_) {
        escape_due_ = kNever;
        pluses_ = 0;
        state_ = State::OnlineCommand;
        prefix_ = 0;
        line_.clear();
        event(ModemEvent::Escape);
        result("OK");
    }
    if (drop_due_ != kNever && now >= drop_due_) {
        drop_due_ = kNever;
        event(ModemEvent::DropLine);
    }
}

// The host has already ended, so no StopHost is issued, unlike in end_call(). Outside a call this
// does nothing, which makes a late report after a hang-up harmless.
void Modem::far_end_hung_up(Millis now) {
    if (!in_call()) return;
    escape_due_ = kNever;
    pluses_ = 0;
    state_ = State::Idle;
    event(ModemEvent::NoCarrier);
    result("NO CARRIER");
    if (call_has_host_) drop_due_ = now + timing_.drop_delay;
    call_has_host_ = false;
}

void Modem::line_replaced() {
    // The next program on the fresh line finds the modem as after ATZ.
    prefix_ = 0;
    line_.clear();
    reset_settings();
}

Millis Modem::next_deadline() const { return std::min({dial_due_, escape_due_, drop_due_}); }

void Modem::command_byte(char c, Millis now) {
    // The rest of the chunk is then read as command input: "AT\r" typed during a dial loses its A,
    // so the whole line is ignored and gets no OK.
    if (state_ == State::Dialing) {
        // Any key abandons a dial; the key itself is swallowed.
        bool silent = pending_.kind == DialResult::Silent;
        state_ = State::Idle;
        dial_due_ = kNever;
        if (!silent) result("NO CARRIER");
        return;
    }
    if (echo_) to_terminal_ += c;
    unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    switch (prefix_) {
    case 0:
    case 1:
        // Everything before "AT" is ignored; the letters are kept as typed.
        if (u == 'A') {
            // A repeated A starts the line afresh, so "AAT" still yields a line that begins with
            // "AT".
            prefix_ = 1;
            line_.assign(1, c);
        } else if (u == 'T' && prefix_ == 1) {
            prefix_ = 2;
            line_ += c;
        } else {
            prefix_ = 0;
        }
        return;
    default: break;
    }
    if (c == '\r') {
        prefix_ = 0;
        std::string line = std::exchange(line_, {});
        run_command_line(line, now);
    } else if (c == '\b' || c == 0x7f) {
        // Backspace cannot remove the "AT", so run_command_line() can skip two characters
        // unconditionally.
        if (line_.size() > 2) line_.pop_back();
    } else if (c != '\n') {
        if (line_.size() < kMaxCommandLine + 1) line_ += c;
    }
}

void Modem::run_command_line(const std::string& line, Millis now) {
    event(ModemEvent::Command, printable(line));
    if (line.size() > kMaxCommandLine) {
        result("ERROR");
        return;
    }
    bool answered = false;
    bool ok = execute(std::string_view(line).substr(2), now, answered);
    if (!ok) result("ERROR");
    else if (!answered) result("OK");
}

// Runs the commands from left to right, and those before a malformed one keep their effect:
// "ATE0?" turns the echo off and then gives ERROR. `answered` tells the caller that the final
// reply has already been sent, so no OK is added.
bool Modem::execute(std::string_view cmds, Millis now, bool& answered) {
    std::size_t i = 0;
    while (i < cmds.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(cmds[i])));
        ++i;
        if (c == ' ') continue;
        switch (c) {
        case 'D': {
            std::string_view rest = cmds.substr(i);
            while (!rest.empty() &&
                   (rest.front() == ' ' || std::toupper(static_cast<unsigned char>(rest.front())) == 'T' ||
                    std::toupper(static_cast<unsigned char>(rest.front())) == 'P'))
                rest.remove_prefix(1);
            std::string number = normalise_number(rest);
            // A dial takes the whole rest of the line as its number. During a call, even in
            // command state after an escape, it is refused with ERROR.
            if (number.empty() || in_call()) return false;
            answered = true;
            dial(number, now);
            return true;
        }
        case 'A':
            answered = true;
            answer(now);
            return true;
        case 'O':
            read_number(cmds, i, 0);
            if (state_ != State::OnlineCommand) {
                answered = true;
                result("NO CARRIER");
                return true;
            }
            answered = true;
            state_ = State::Online;
            // Restarts the silence count, so an escape needs a full guard time after going back on
            // line.
            last_byte_ = now;
            result("CONNECT " + speed_);
            return true;
        case 'H':
            if (read_number(cmds, i, 0) == 0) {
                event(ModemEvent::Hangup);
                ringing_ = false;
                if (in_call()) {
                    // OK must come before the NO CARRIER that end_call() writes. Anything after
                    // the H on this line is not run.
                    result("OK");
                    answered = true;
                    end_call(now);
                    return true;
                }
            }
            break;
        case 'E': echo_ = read_number(cmds, i, 0) != 0; break;
        case 'Z':
            read_number(cmds, i, 0);
            reset_settings();
            if (in_call()) {
                result("OK");
                answered = true;
                end_call(now);
                return true;
            }
            break;
        case 'S': {
            int reg = read_number(cmds, i, -1);
            if (reg < 0 || i >= cmds.size()) return false;
            if (cmds[i] == '=') {
                ++i;
                // The value is stored for ATSn? to show and changes no timing here; "S7=" without
                // a number stores 0.
                sregs_[reg] = read_number(cmds, i, 0);
            } else if (cmds[i] == '?') {
                ++i;
                char text[16];
                // A register never set reads as 000. The closing OK still follows, as `answered`
                // stays false.
                std::snprintf(text, sizeof text, "%03d", sregs_[reg]);
                result(text);
            } else {
                return false;
            }
            break;
        }
        case '&':
        case '\\':
        case '%':
            // Prefixed commands such as "&F1" are parsed and accepted without effect.
            if (i >= cmds.size() || !std::isalpha(static_cast<unsigned char>(cmds[i]))) return false;
            ++i;
            read_number(cmds, i, 0);
            break;
        default:
            if (!std::isalpha(static_cast<unsigned char>(c))) return false;
            read_number(cmds, i, 0);
            break;
        }
    }
    return true;
}

void Modem::dial(std::string_view number, Millis now) {
    ringing_ = false;
    pending_ = table_.next(number);
    event(ModemEvent::Dial, std::string(number) + " " + pending_.name());
    state_ = State::Dialing;
    // A silent dial has no deadline and lasts until a key abandons it. Otherwise, with a delay of
    // 8000, a dial at 1000 gets its result at 9000.
    dial_due_ = pending_.kind == DialResult::Silent ? kNever : now + timing_.dial_delay;
}

void Modem::answer(Millis now) {
    if (!ringing_) {
        result("NO CARRIER");
        return;
    }
    // An answered incoming call has nobody behind it: it stays silent, and
    // hanging it up leaves the line in place for further dialling.
    ringing_ = false;
    state_ = State::Online;
    call_has_host_ = false;
    speed_ = "19200";
    last_byte_ = now;
    event(ModemEvent::Connect);
    result("CONNECT " + speed_);
}

void Modem::dial_result_due(Millis now) {
    dial_due_ = kNever;
    // Every outcome but a connection ends in command state; Connect overrides this below.
    state_ = State::Idle;
    switch (pending_.kind) {
    case DialResult::Connect:
        state_ = State::Online;
        call_has_host_ = true;
        speed_ = pending_.speed.empty() ? "19200" : pending_.speed;
        last_byte_ = now;
        pluses_ = 0;
        event(ModemEvent::Connect);
        event(ModemEvent::StartHost);
        result(pending_.text());
        break;
    case DialResult::Ring:
        // The ring has no time-out: it waits until ATA answers it, ATH0 clears it or a new dial
        // replaces it.
        ringing_ = true;
        event(ModemEvent::Ring);
        result("RING");
        break;
    case DialResult::Silent: break;
    default: result(pending_.text()); break;
    }
}

void Modem::end_call(Millis now) {
    // Read before the flag is cleared, because both StopHost and the later line drop depend on it.
    bool had_host = call_has_host_;
    state_ = State::Idle;
    escape_due_ = kNever;
    pluses_ = 0;
    call_has_host_ = false;
    if (had_host) event(ModemEvent::StopHost);
    event(ModemEvent::NoCarrier);
    result("NO CARRIER");
    if (had_host) drop_due_ = now + timing_.drop_delay;
}

void Modem::reset_settings() {
    echo_ = true;
    sregs_.clear();
}

// Holds back pluses that may form an escape. With a guard of 700 and the last data at 1000, pluses
// at 2000, 2100 and 2200 move the deadline to 2700, 2800 and 2900; silence until 2900 makes the
// escape. Any other byte before then, a fourth plus included, releases them as data ahead of
// itself.
void Modem::online_byte(char c, Millis now) {
    Millis quiet = now - last_byte_;
    last_byte_ = now;
    if (c == '+') {
        if (pluses_ == 0 && quiet >= timing_.guard) {
            pluses_ = 1;
            last_plus_ = now;
            escape_due_ = now + timing_.guard;
            return;
        }
        if (pluses_ > 0 && pluses_ < 3 && now - last_plus_ < timing_.guard) {
            ++pluses_;
            last_plus_ = now;
            escape_due_ = now + timing_.guard;
            return;
        }
    }
    flush_held_pluses();
    if (call_has_host_) to_far_end_ += c;
}

void Modem::flush_held_pluses() {
    // On an answered incoming call there is no host, so the pluses are dropped like its other
    // data.
    if (pluses_ > 0 && call_has_host_) to_far_end_.append(static_cast<std::size_t>(pluses_), '+');
    pluses_ = 0;
    escape_due_ = kNever;
}

void Modem::result(std::string_view text) {
    to_terminal_ += "\r\n";
    to_terminal_ += text;
    to_terminal_ += "\r\n";
}

void Modem::event(ModemEvent::Kind kind, std::string text) { events_.push_back({kind, std::move(text)}); }

}  // namespace linesim
