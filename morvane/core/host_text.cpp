// The road of host text from the line to the screen and the sinks: the
// activity log, always there, and those the layers above register.
#include "morvane/core/host_text.h"

#include <algorithm>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"

namespace {

// The activity log's sink: host text but for its carriage returns and the
// bodies of escape sequences (their ESC is logged, made inert).
void TakeForLog(const unsigned char* text, std::size_t n, bool in_sequence) {
    if (!in_sequence) LogHostLines(text, n);
}
const HostSink kLogSink{TakeForLog, nullptr, nullptr};

// The host's last text, which tells a prompt once the host falls quiet.
void TakeForTail(const unsigned char* text, std::size_t n, bool) { NoteHostTail(text, n); }
const HostSink kTailSink{TakeForTail, nullptr, nullptr};

const HostSink* g_sinks[kMaxHostSinks] = {&kLogSink, &kTailSink};
int g_sink_count = 2;

// Hands a piece of host text to every sink.
void ToSinks(const unsigned char* text, std::size_t n, bool in_sequence) {
    for (int i = 0; i < g_sink_count; ++i) g_sinks[i]->take(text, n, in_sequence);
}

// How many of the n bytes the wait may take before a sink asks it to stop
// (*stop set then); n when none asks.
std::size_t BytesBeforeStop(std::size_t n, bool* stop) {
    std::size_t used = n;
    for (int i = 0; i < g_sink_count; ++i) {
        if (!g_sinks[i]->stop_after) continue;
        const long k = g_sinks[i]->stop_after(used);
        if (k < 0 || static_cast<std::size_t>(k) > used) continue;
        used = static_cast<std::size_t>(k);
        *stop = true;
    }
    return used;
}

}  // namespace

bool AddHostSink(const HostSink* sink) {
    if (!sink || !sink->take) return false;
    for (int i = 0; i < g_sink_count; ++i)
        if (g_sinks[i] == sink) return true;
    if (g_sink_count == kMaxHostSinks) return false;
    g_sinks[g_sink_count++] = sink;
    return true;
}

void RemoveHostSink(const HostSink* sink) {
    if (sink == &kLogSink || sink == &kTailSink) return;
    const auto end = g_sinks + g_sink_count;
    const auto at = std::find(g_sinks, end, sink);
    if (at == end) return;
    std::copy(at + 1, end, at);
    g_sinks[--g_sink_count] = nullptr;
}

void CloseHostSinks() {
    // A sink may take itself off the list as it closes: the list as it was.
    const HostSink* sinks[kMaxHostSinks];
    const int count = g_sink_count;
    std::copy(g_sinks, g_sinks + count, sinks);
    for (int i = 0; i < count; ++i)
        if (sinks[i]->close) sinks[i]->close();
}

// Takes one byte from the host to the sinks and the screen.
int proc_rxch(int ch) {
    const unsigned char b = static_cast<unsigned char>(ch & 0xFF);
    ToSinks(&b, 1, v_ansiseq != 0);
    d_ch(b);
    return ch;
}

// Takes a block as proc_rxch takes its bytes one by one, up to where a
// sink asks the wait to stop: a run that leaves the interpreter outside a
// sequence (no ESC in it) goes to the sinks and the screen whole; a
// sequence's ESC goes alone, and the rest of the sequence, which the
// screen takes whole, goes to the sinks as such.
std::size_t ProcessRxBlock(const unsigned char* text, std::size_t n, bool* stop) {
    bool stopped = false;
    const std::size_t used = BytesBeforeStop(n, &stopped);
    if (stop) *stop = stopped;
    std::size_t i = 0;
    while (i < used) {
        const std::size_t run = v_ansiseq ? 0 : PlainTextRun(text + i, used - i);
        if (run == 0) {
            proc_rxch(text[i++]);
            const std::size_t rest = PutSequenceRest(text + i, used - i);
            if (rest > 0) ToSinks(text + i, rest, true);
            i += rest;
            continue;
        }
        ToSinks(text + i, run, false);
        PutHostText(text + i, run);
        i += run;
    }
    return used;
}
