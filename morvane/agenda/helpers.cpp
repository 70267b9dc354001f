// Small helpers of the agenda part: reading agenda lines, taking words,
// pauses and quoting words for the remote shell.
#include <cstring>

#include "morvane/agenda/agenda_internal.h"
#include "morvane/agenda/reading.h"
#include "morvane/modem/modem.h"

namespace agenda {

// Reads one line in the manner of a DOS text-mode read into a buffer of
// `size` bytes: at most size - 1 characters, up to and with the line
// feed; the rest of a longer line stays for the next read.
int ReadAgendaLine(std::FILE* f, char* buf, int size) {
    int len = 0;
    int c = std::getc(f);
    if (c == EOF || c == 0x1A) {
        if (c == 0x1A) std::ungetc(c, f);  // the end of the file stays the end
        return -1;
    }
    while (len < size - 1) {
        if (c == '\r') {
            int next = std::getc(f);
            if (next == '\n') c = '\n';
            else if (next != EOF) std::ungetc(next, f);
        }
        if (c == EOF || c == 0x1A) {
            if (c == 0x1A) std::ungetc(c, f);
            buf[len++] = '\n';  // a last line without its line end gets one
            break;
        }
        buf[len++] = static_cast<char>(c);
        if (c == '\n' || len == size - 1) break;
        c = std::getc(f);
    }
    buf[len] = '\0';
    return len;
}

// Finds the n-th word of a line, words being split by blanks, tabs and
// line ends.
int LineWord(const char* line, int n, char* out, std::size_t size) {
    const char* sep = " \t\r\n";
    const char* p = line;
    for (int i = 1;; ++i) {
        p += std::strspn(p, sep);
        if (*p == '\0') break;
        std::size_t len = std::strcspn(p, sep);
        if (i == n) {
            if (len >= size) {
                if (size) out[0] = '\0';
                return -2;
            }
            std::memcpy(out, p, len);
            out[len] = '\0';
            return static_cast<int>(len);
        }
        p += len;
    }
    if (size) out[0] = '\0';
    return -1;
}

}  // namespace agenda
