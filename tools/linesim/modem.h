// The Hayes-command modem: a pure state machine. Bytes from the terminal
// side (the program using the serial line) go in with the program time;
// bytes for the terminal, bytes for the far end and events come out. It
// holds no descriptor and reads no clock, so it is driven by hand in tests.
//
// Command state: characters are echoed (ATE1, the default), a command line
// runs from "AT" to the carriage return and is answered with "\r\nOK\r\n"
// or "\r\nERROR\r\n". ATD dials (its result arrives `dial_delay` later),
// ATA answers a ringing call, ATH0 hangs up, ATO goes back on line, ATZ
// resets, ATE0/1 sets the echo, ATSn=v and ATSn? set and show S-registers;
// other commands are accepted. Any byte from the terminal while a dial is
// under way abandons it. On line, "+++" with `guard` of silence before and
// after returns to command state. DTR cannot be seen on a pseudo-terminal
// and is not modelled.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/linesim/dial_table.h"
#include "tools/linesim/program_clock.h"

namespace linesim {

struct ModemTiming {
    Millis dial_delay = 8000;  // dial command to result
    Millis guard = 700;        // escape guard time before and after "+++"
    Millis drop_delay = 200;   // "NO CARRIER" to the line being dropped
};

struct ModemEvent {
    enum Kind {
        Command,    // a command line was received (text: the line)
        Dial,       // a dial was placed (text: "<number> <result>")
        Ring,       // an incoming call rang
        Connect,    // a call was connected
        Escape,     // "+++" returned to command state
        Hangup,     // ATH0 was received
        NoCarrier,  // a call ended
        StartHost,  // the driver must start the far end of the call
        StopHost,   // the driver must end the far end of the call
        DropLine,   // the driver must drop the line (carrier lost)
    };
    Kind kind;
    std::string text;

    // The event log line for this event; empty for driver actions.
    std::string log_line() const;
    bool operator==(const ModemEvent&) const = default;
};

class Modem {
public:
    Modem(DialTable table, ModemTiming timing);

    // Bytes written by the terminal side, received at program time `now`.
    void receive(std::string_view bytes, Millis now);
    // Runs whatever falls due by `now` (dial results, the escape, the drop).
    void advance(Millis now);
    // The far end of a call hung up (the host ended).
    void far_end_hung_up(Millis now);
    // The driver has dropped the line and put a fresh one in its place.
    void line_replaced();

    // The next program time at which advance() has work, or kNever.
    Millis next_deadline() const;
    // True while a call is connected and in data state: bytes of the far
    // end are passed to the terminal side.
    bool online() const { return state_ == State::Online; }
    // True while a call is up, on line or in command state after "+++".
    bool in_call() const { return state_ == State::Online || state_ == State::OnlineCommand; }

    // Output gathered since the last take.
    std::string take_to_terminal() { return std::exchange(to_terminal_, {}); }
    std::string take_to_far_end() { return std::exchange(to_far_end_, {}); }
    std::vector<ModemEvent> take_events() { return std::exchange(events_, {}); }

private:
    enum class State { Idle, Dialing, Online, OnlineCommand };

    void command_byte(char c, Millis now);
    void online_byte(char c, Millis now);
    void run_command_line(const std::string& line, Millis now);
    // Executes the commands after "AT"; returns false for a malformed line.
    bool execute(std::string_view commands, Millis now, bool& answered);
    void dial(std::string_view number, Millis now);
    void answer(Millis now);
    void dial_result_due(Millis now);
    void end_call(Millis now);
    void reset_settings();
    void result(std::string_view text);
    void event(ModemEvent::Kind kind, std::string text = {});
    void flush_held_pluses();

    DialTable table_;
    ModemTiming timing_;
    State state_ = State::Idle;

    // Command-line assembly: 0 = waiting for 'A', 1 = got 'A', 2 = in line.
    int prefix_ = 0;
    std::string line_;
    bool echo_ = true;
    std::map<int, int> sregs_;

    // Dialling.
    DialResult pending_;
    Millis dial_due_ = kNever;
    bool ringing_ = false;  // an incoming call waits for ATA

    // The call.
    bool call_has_host_ = false;
    std::string speed_ = "19200";
    Millis drop_due_ = kNever;

    // Escape detection.
    Millis last_byte_ = -(kNever / 2);  // long before any byte
    int pluses_ = 0;
    Millis last_plus_ = 0;
    Millis escape_due_ = kNever;  // when the held pluses become an escape or data

    std::string to_terminal_;
    std::string to_far_end_;
    std::vector<ModemEvent> events_;
};

}  // namespace linesim
