// The port's rings, modem set-up, the dial loop with its redials, and
// hang-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/runend.h"
#include "morvane/kit/window_kit.h"
#include "morvane/modem/modem.h"

namespace {

// The one block of the rings; it lives for the run.
std::unique_ptr<unsigned char[]> g_rings;

bool g_call_up = false;  // a call was made and not hung up since

// The results the dial loop waits for, in this order.
enum DialResult { kConnect = 0, kBusy, kNoCarrier, kError, kNoDialtone, kRing };

// Passes a waiting key to the hot keys; Alt-X takes the orderly end.
void DialKey(bool alt_x_ends) {
    if (!KeyWaiting()) return;
    if (HandleKey(TakeKey()) == 0x2D00 && alt_x_ends) exit_term();
}

// The quiet kept before and after "+++", in program milliseconds: the
// setting MORVANE_ESCAPE_QUIET (100 to 10000), 1200 without it.
long EscapeQuietMs() {
    const char* v = std::getenv("MORVANE_ESCAPE_QUIET");
    if (!v || !*v) return 1200;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms < 100 || ms > 10000) return 1200;
    return ms;
}

}  // namespace

// Takes one block for both rings and records it in the port block.
int AllocRingBuffer(ASYNC* p, unsigned rxsize, unsigned txsize, int useFARmem) {
    (void)useFARmem;  // one memory here
    if (!p) return 0;
    unsigned char* block = new (std::nothrow) unsigned char[rxsize + txsize];
    if (!block) return 0;
    g_rings.reset(block);
    p->RingSeg = block;
    p->RingOfst = 0;
    p->RxSize = rxsize;
    p->RxFree = rxsize;
    p->TxSize = txsize;
    p->TxFree = txsize;
    return 1;
}

// Sends the set-up string and waits for the modem to answer and go quiet.
void InitModem() {
    DebugPuts("Initialized modem", logpt);
    PutStatus("Initializing modem", 0, 0);
    async_tx_str(InitString);
    async_tx(port, '\r');
    waitfor(3, "OK", nullptr);
    Pause(3);
}

// Dials until the modem reports CONNECT; redials after BUSY, NO CARRIER,
// silence and an incoming call; ends the run after MaxRetries redials, an
// ERROR or a fourth NO DIALTONE.
void DialSystem() {
    // The number goes whole, however long (a telnet line's host:port):
    // a modem that cannot take it answers ERROR.
    char dial[kSettingTextSize + 8];
    std::snprintf(dial, sizeof dial, "%s %s\r", Pulse ? "ATDP" : "ATDT", CarrierPhone);
    async_tx_str(dial);
    int attempt = 0, no_dialtone = 0;
    int early = -1;  // a result that came during the pause after a redial
    for (;;) {
        ++attempt;
        PutStatus("Dialing... ", 0, 0);
        char count[16];
        std::snprintf(count, sizeof count, "%d", attempt);
        WPUTS(count);
        // The dial sent last may have connected within the pause after it:
        // a connection made counts, whatever the count of attempts.
        if (attempt > MaxRetries && early != kConnect) {
            ErrorMessage = "Maximum number of redials reached.  Exiting";
            NoteRunEnd(RUN_REDIALS_EXHAUSTED);
            exit_term();
            return;
        }
        DialKey(true);
        if (RxWaiting() > 0) proc_rxch(static_cast<int>(async_rx(port)));
        int r =
            early >= 0 ? early : waitfor(40, "CONNECT", "BUSY", "NO CARRIER", "ERROR", "NO DIALTONE", "RING", nullptr);
        early = -1;
        DialKey(false);
        if (CheckTermSignal()) return;
        switch (r) {
        case kConnect: g_call_up = true; return;
        case kBusy:
            PutStatus(" - BUSY", 1, 0);
            Pause(1);
            break;
        case kNoCarrier: PutStatus(" - NO CARRIER", 1, 0); break;
        case kError:
            PutStatus(" - ERROR", 1, 0);
            ErrorMsg("Modem returned an error.  Unknown error: Aborting", "", 1);
            return;
        case kNoDialtone:
            PutStatus(" - NO DIALTONE", 1, 0);
            if (++no_dialtone > 3) {
                ErrorMsg("Modem does not respond.  Aborting", "", 1);
                return;
            }
            break;
        case kRing:
            PutStatus("Phone ringing... rudely killing call", 0, 0);
            async_tx_str("ATA\r");
            Pause(4);
            hang_up();
            Pause(2);
            break;
        default: break;
        }
        Pause(3);
        hang_up();
        Pause(3);
        DialKey(false);
        async_tx_str(dial);
        // The pause after the dial command ends with a result that comes
        // within it (a fast modem's), and that is the attempt's result.
        int r5 = waitfor(5, "CONNECT", "BUSY", "NO CARRIER", "ERROR", "NO DIALTONE", "RING", nullptr);
        if (r5 >= kConnect && r5 <= kRing) early = r5;
    }
}

// Ends the call: DTR toggled, the escape to command state, on hook. The
// quiet around "+++" is a little longer than a Hayes modem's one-second
// guard, so the escape never rests on a tie.
int hang_up() {
    g_call_up = false;
    dtr = dtr ? 0 : 1;
    if (port) async_dtr(port, dtr);
    const long quiet = EscapeQuietMs();
    DelayMs(quiet);
    async_tx_str("+++");
    DelayMs(quiet);
    async_tx_str("ATH0\r");
    DelayMs(2000);
    return 0;
}

bool CallDropped() { return g_call_up && port && (LineFailed() || !LineCarrier(port)); }
