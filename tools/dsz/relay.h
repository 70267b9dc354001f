// The relay of one session: lrzsz's rz started on pipes of its own in the
// private directory of the delivery, and the bytes carried between it and
// the line (dsz's standard input and output) until rz ends or the
// session is stopped.
//
// Every read from the sender is scanned for offers before any of it goes
// on to rz (offer_scanner.h); one the rules refuse (file_rules.h), or a
// request to run a command, stops the session before rz has the offer's
// last byte. So does the sender's silence, the session's time limit (a
// sender that never stops: an endless file, or junk rz keeps reading), or
// SIGTERM or SIGHUP. rz's
// messages reach dsz's standard error escaped. The relay does no work per
// byte: large reads and writes, one blocking poll on only the ends that
// have something to do. The end of a session is watched so that an "OO"
// the sender lost is handed to rz (session_watch.h); when the line hangs
// up, rz is shown the end of its input once all the line gave has
// reached it. Files rz finishes are moved on between files (delivery.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dsz {

class Delivery;
struct FileRules;

// What one session came to.
struct Outcome {
    enum class Stop { kNone, kOfferRefused, kSenderSilent, kOverTime, kSignal };
    bool started = false;         // rz could be started (else a message said why)
    int rz_status = 0;            // rz's exit status (128 + the signal that ended it)
    Stop stop = Stop::kNone;      // why the session was stopped before rz ended it
    int signal = 0;               // the termination signal, for kSignal
    bool sender_aborted = false;  // the sender aborted the session itself
};

class Relay {
public:
    struct Settings {
        std::string rz;               // rz's path
        bool confined = false;        // rz confined by the kernel (confine.h)
        std::int64_t silence_ms = 0;  // the sender's silence that stops the session
        std::int64_t limit_ms = 0;    // the session's whole time that stops it
    };

    // Holds the line raw and non-blocking and catches SIGTERM and SIGHUP
    // (the keyboard's signals and SIGPIPE ignored) until it goes; the
    // line's settings and flags, and the signals' actions, are put back.
    Relay();
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Runs one session (rz is ended when it is stopped).
    Outcome run(const Settings& settings, const FileRules& rules, Delivery& delivery);
    // Tells the sender to stop. A sender that goes on talking missed the
    // abort (one busy with its own time-out does), so it is answered the
    // same way until `quiet_ms` pass without a word from it (a second once
    // it has answered), or its own abort comes; twenty seconds at most.
    // `quiet_ms` 0: one abort only, for a sender that has gone silent or a
    // receiver told to end.
    void cancel_sender(int quiet_ms);

private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
};

}  // namespace dsz
