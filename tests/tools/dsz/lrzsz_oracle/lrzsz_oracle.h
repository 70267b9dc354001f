/* lrzsz's own decoding of what a sender sends to rz, run on a buffer: the
 * oracle the differential test holds dsz's offer scan to. Built from
 * Debian's lrzsz source (scripts/lrzsz-source.sh) with the line read
 * from memory. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What one reading gave. */
struct lrzsz_header {
    int type;               /* the frame type */
    unsigned char bytes[4]; /* ZP0..ZP3 (ZF3..ZF0) */
    size_t end;             /* the offset of its last byte */
};
struct lrzsz_reading {
    struct lrzsz_header headers[16]; /* every header rz's zgethdr returned, in order */
    int header_count;
    int offered;      /* tryz took a ZFILE (or wcgetsec a YMODEM name block) */
    size_t offer_end; /* the offset of the offer's last byte */
    const char* data; /* the offer's subpacket or block as rz holds it (NUL after it) */
    size_t data_size; /* its bytes */
};

/* rz entering tryz() (ZMODEM) with the line at `start`: Zctlesc as
 * `ctlesc`; of the reads rz makes with a one-tenth-second time-out inside
 * one header read, the first `quick_reads` get their byte, the later ones
 * time out (the sender's timing decides which). */
void lrzsz_read_zmodem(const unsigned char* bytes, size_t size, size_t start, int ctlesc, int quick_reads,
                       struct lrzsz_reading* out);
/* rz's YMODEM fallback, wcgetsec() asking for the name block with the line
 * at `start`. */
void lrzsz_read_ymodem(const unsigned char* bytes, size_t size, size_t start, struct lrzsz_reading* out);
/* The length rz reads from an offer's data, as procheader() does: 1 with
 * `length` set when it finds one. */
int lrzsz_length(const char* data, long* length);
/* rz's largest data subpacket (MAX_BLOCK). */
size_t lrzsz_max_block(void);

#ifdef __cplusplus
}
#endif
