// The road of host text: every byte the host sends goes to the screen and
// to the sinks registered here (the activity log, the agenda's listing
// capture, a service's capture). Each sink keeps its own limit and can
// ask the wait that takes the bytes in to stop.
#pragma once

#include <cstddef>

// One place host text goes besides the screen.
struct HostSink {
    // Takes n bytes of host text as they came. `in_sequence`: they are
    // the rest of an escape sequence after its ESC, which the screen acts
    // on and the activity log leaves out.
    void (*take)(const unsigned char* text, std::size_t n, bool in_sequence);
    // Of the next n bytes, how many the sink takes before the wait taking
    // them in must stop (the last of them taken too; 0: none more), or -1
    // when it does not ask to stop within them. Null: it never asks.
    long (*stop_after)(std::size_t n);
    // Closes what the sink writes to (the program's files are all being
    // closed). Null: nothing to close.
    void (*close)();
};

// Registers a sink (it lives as long as it is registered); the activity
// log's is always there, first, and the host's tail (ClassifyHostTail)
// after it. At most kMaxHostSinks in all; registering one twice changes
// nothing.
inline constexpr int kMaxHostSinks = 5;
bool AddHostSink(const HostSink* sink);
void RemoveHostSink(const HostSink* sink);
// Asks every registered sink to close its file (CloseAllFiles does).
void CloseHostSinks();
