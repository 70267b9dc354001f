// The serial-communications and direct-video kit: the port block and its
// rings, the tick timer, and direct writes into the host area of the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pc/clock.h"

namespace morvane {
class Line;
}  // namespace morvane

// The port block. The program sets the ring sizes and block before
// async_open and reads RxSize/RxFree (bytes waiting = RxSize - RxFree)
// and MSRVal (bit 7: carrier detect). Everything after `line` belongs to
// the kit.
struct ASYNC {
    unsigned RxSize = 0;               // receive ring size
    unsigned RxFree = 0;               // free bytes in the receive ring
    unsigned TxSize = 0;               // transmit ring size
    unsigned TxFree = 0;               // free bytes in the transmit ring
    unsigned char MSRVal = 0;          // last modem status; bit 7 = carrier
    unsigned char* RingSeg = nullptr;  // block: receive ring, then transmit ring
    unsigned RingOfst = 0;             // offset of the rings within the block
    // -- kit state --
    std::unique_ptr<morvane::Line> line;
    unsigned rx_head = 0, rx_tail = 0, tx_head = 0, tx_tail = 0;
    pc::Millis carrier_sampled = 0;  // program time carrier was last read
    ASYNC();
    ~ASYNC();
};

// Opens the line of COM port `base`'s number (see serial_line.h for how
// the base address selects MORVANE_COMn) with "19200N81"-style params.
// Returns 0 when open, else an error code (kit's own numbering, non-zero).
int async_open(ASYNC* port, unsigned base, unsigned char irqmask, unsigned char vector, const char* params);
void async_close(ASYNC* port);
// Queues one byte; dropped when the transmit ring is full.
void async_tx(ASYNC* port, unsigned char ch);
// Queues all n bytes, or none when they do not fit. Returns n or 0.
int async_txblk(ASYNC* port, const char* buf, int n);
// Next received byte in the low 8 bits, line-status bits in the high
// byte; with nothing waiting, low byte 0 and bit 14 set.
unsigned async_rx(ASYNC* port);
// Bytes waiting in the receive ring, after taking in what the line has.
unsigned RxCount(ASYNC* port);
// The received bytes that lie in one run of the receive ring, taking in
// from the line when it is empty: their count (0 with none waiting), the
// first of them at *data. They stay in the ring, and *data stays valid,
// until RxSkip takes them (async_rx would take the same bytes).
unsigned RxRun(ASYNC* port, const unsigned char** data);
// Takes the first n bytes waiting (no more than wait), as n async_rx would.
void RxSkip(ASYNC* port, unsigned n);
void async_rxflush(ASYNC* port);
void async_dtr(ASYNC* port, int on);
// Carrier detect, refreshed from the line (also kept in MSRVal bit 7).
int LineCarrier(ASYNC* port);
// The open line's descriptor to wait on for room to send (-1 when closed).
int LineFd(ASYNC* port);
// Lends the open line to a child program: the descriptor it gets as its
// standard input and output (-1 when closed or the loan failed). Once the
// child has ended, TakeBackLine ends the loan and ReapplyLine
// puts the line's own settings (raw mode, non-blocking) back.
int LendLine(ASYNC* port);
void TakeBackLine(ASYNC* port);
void ReapplyLine(ASYNC* port);

// The stand-in for the interrupt handlers: moves bytes between the line
// and the rings without blocking, and refreshes MSRVal.
void ServiceLine(ASYNC* port);

// What woke WaitLine.
enum AsyncWake : unsigned {
    WakeNone = 0,    // the deadline came
    WakeLine = 1,    // bytes received (or the line hung up)
    WakeKey = 2,     // the keyboard has input
    WakeSignal = 4,  // a termination signal was acted on (pc/event_loop.h)
};
// Blocks until the port has received bytes, the keyboard has input, a
// signal is pending, or program time reaches `deadline` (kNoDeadline for
// none); the transmit ring is drained meanwhile. Flushes the screen before
// blocking. `port` may be null (keyboard only). Returns AsyncWake bits.
// A termination signal that the event loop handed to the hook, in this
// wait or since the last one (a key check acts on it), wakes it too, as
// WakeSignal, once.
unsigned WaitLine(ASYNC* port, pc::Millis deadline);

// Timer ticks: 18.2 per program second, counted in 16 bits.
struct TIMEOUT {
    std::uint16_t start = 0;
    std::uint16_t ticks = 0;
};
void tickhookset(int on);
std::uint16_t TickCount();
void set_timeout(TIMEOUT* t, std::uint16_t ticks);
int timed_out(const TIMEOUT* t);
// Program time at which `t` runs out (for blocking waits).
pc::Millis TimeoutDeadline(const TIMEOUT* t);

// Direct video: the host area and its attribute.
struct WNDSZ {
    unsigned char top_row, left_col, bottom_row, right_col;
};
extern WNDSZ v_wndsz;          // host area, inclusive screen rows/columns
extern unsigned char v_color;  // text attribute of host text
extern int v_ansi;             // interpret ANSI sequences
extern int v_ansiseq;          // non-zero while an ANSI sequence is taken in

void initvid();
void d_ch(int c);
void d_str(const char* s);
// The bytes at the start of `text` that leave the ANSI interpreter outside
// a sequence (none while one is taken in; with v_ansi, those before the
// first ESC); PutHostText writes host text as d_ch would byte by byte.
std::size_t PlainTextRun(const unsigned char* text, std::size_t n);
void PutHostText(const unsigned char* text, std::size_t n);
// Writes, as d_ch would, the bytes at the start of `text` taken in while
// v_ansiseq is set (the rest of a sequence); how many.
std::size_t PutSequenceRest(const unsigned char* text, std::size_t n);
void cls();
void setvpage(int page);
void pushscrn(int row, int col, int rows, int cols);
void popscrn();
// Joins the texts, ended by a null pointer, into dst.
char* strsum(char* dst, ...);
