/* lrzsz's rz on a buffer: its own zgethdr(), zrdata() and the readers
 * under them (src/zm.c, compiled as it is), its tryz() and wcgetsec()
 * (taken from src/lrz.c at build time into lrz_parts.inc), fed by a
 * stand-in for its line reader that reads from memory.
 *
 * Each reading follows rz from one place in the bytes until its first
 * error (rz would then look for the next header start, which is another
 * reading), so a caller that starts a reading at every possible header
 * start covers every way rz could be reading the bytes. */
#include "zglobal.h"

#include <stdio.h>
#include <string.h>

#include "lrzsz_oracle.h"

/* The globals of lrz.c and rbsb.c the decoding reads. A garbage count of
 * one ends a reading at the first byte that starts no header. */
int Verbose = 0;
int errors;
int Zctlesc;
int Zrwindow = 1;
unsigned Baudrate = 0;
int zmodem_requested;
int no_timeout = TRUE;
int under_rsh = FALSE;
enum zm_type_enum protocol;
const char* program_name = "rz";
int Lastrx, Firstsec, Crcflg;
char zconv, zmanag, ztrans;
int skip_if_not_found;
int allow_remote_commands = FALSE;
int tryzhdrtype = ZRINIT;

/* The line: the bytes, where rz reads next, the reads rz has made. */
static const unsigned char* line_bytes;
static size_t line_size, line_at;
static size_t last_read, last_long_read; /* every read; those with rz's long time-out */
static int quick_reads, quick_left;      /* reads with a tenth-second time-out that get their byte */
static int ymodem;                       /* wcgetsec: every byte is there in time */
static int failed;                       /* rz reported an error: this reading is over */

int readline_left = 0;
char* readline_ptr;

int readline_internal(unsigned int timeout) {
    readline_left = 0;
    if (failed) return TIMEOUT;
    if (timeout == 1 && !ymodem) {
        if (quick_left <= 0) return TIMEOUT;
        --quick_left;
    }
    if (line_at >= line_size) return TIMEOUT;
    last_read = line_at;
    if (timeout != 1) last_long_read = line_at;
    return line_bytes[line_at++];
}

void readline_purge(void) {}

/* rz's error report: ends the reading. */
void zperr(const char* fmt, ...) {
    (void)fmt;
    failed = 1;
}

/* What rz would send or do besides reading: nothing here. */
void purgeline(int fd) { (void)fd; }
void canit(int fd) { (void)fd; }
int io_mode(int fd, int n) {
    (void)fd;
    (void)n;
    return 0;
}
static size_t getfree(void) { return 0; }
static int sys2(const char* s) {
    (void)s;
    return 0;
}
static void exec2(const char* s) { (void)s; }
static void ackbibi(void) {}
#define zshhdr(type, hdr) ((void)(type), (void)(hdr))
#undef sendline
#define sendline(c) ((void)(c))
#undef flushmo
#define flushmo() ((void)0)

/* zm.c's zgethdr and zrdata, renamed when it is compiled, watched here. */
int lrzsz_zgethdr(char* hdr, int eflag, size_t* rxpos);
int lrzsz_zrdata(char* buf, int length, size_t* received);

static struct lrzsz_reading* reading;
static size_t last_data_size;

/* One header read: a header whose check held sets zmodem_requested. */
int zgethdr(char* hdr, int eflag, size_t* rxpos) {
    int type;
    quick_left = quick_reads;
    zmodem_requested = FALSE;
    type = lrzsz_zgethdr(hdr, eflag, rxpos);
    if (zmodem_requested && reading->header_count < (int)(sizeof reading->headers / sizeof reading->headers[0])) {
        struct lrzsz_header* h = &reading->headers[reading->header_count++];
        h->type = Rxtype;
        memcpy(h->bytes, hdr, 4);
        h->end = last_long_read;
    }
    return type;
}

int zrdata(char* buf, int length, size_t* received) {
    int end = lrzsz_zrdata(buf, length, received);
    last_data_size = *received;
    return end;
}

#define DO_SYSLOG(message) ((void)0)

/* lrz.c's MAX_BLOCK first: the buffer rz receives into. */
#include "lrz_max_block.inc"
static char buffer[MAX_BLOCK + 2];
static char* secbuf = buffer;

/* lrz.c's tryz() and wcgetsec(), as rz has them. */
#include "lrz_parts.inc"

static void begin(const unsigned char* bytes, size_t size, size_t start, struct lrzsz_reading* out) {
    memset(out, 0, sizeof *out);
    memset(buffer, 0, sizeof buffer);
    reading = out;
    line_bytes = bytes;
    line_size = size;
    line_at = start;
    last_read = last_long_read = start;
    failed = 0;
    errors = 0;
    last_data_size = 0;
}

void lrzsz_read_zmodem(const unsigned char* bytes, size_t size, size_t start, int ctlesc, int quick,
                       struct lrzsz_reading* out) {
    begin(bytes, size, start, out);
    ymodem = 0;
    quick_reads = quick;
    Zctlesc = ctlesc;
    protocol = ZM_ZMODEM;
    tryzhdrtype = ZRINIT;
    if (tryz() == ZFILE) {
        out->offered = 1;
        out->offer_end = last_read;
        out->data = secbuf;
        out->data_size = last_data_size;
    }
}

void lrzsz_read_ymodem(const unsigned char* bytes, size_t size, size_t start, struct lrzsz_reading* out) {
    size_t block = 0;
    begin(bytes, size, start, out);
    ymodem = 1;
    Zctlesc = 0;
    Crcflg = 1; /* wcreceive() asks for CRCs in a batch receive */
    Firstsec = TRUE;
    /* wcrxpn() takes block 0 only; wcreceive() ends the batch on an empty name. */
    if (wcgetsec(&block, secbuf, 100) == 0 && secbuf[0] != 0) {
        out->offered = 1;
        out->offer_end = last_read;
        out->data = secbuf;
        out->data_size = block;
    }
}

int lrzsz_length(const char* data, long* length) {
    /* procheader(): the name is the string the data begin with; a byte
     * after its NUL starts the length, time and mode. */
    const char* nameend = data + 1 + strlen(data);
    return *nameend && sscanf(nameend, "%ld", length) == 1;
}

size_t lrzsz_max_block(void) { return MAX_BLOCK; }
