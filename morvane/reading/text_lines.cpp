// DOS text lines of the user's files, and the words taken from them.
#include "morvane/reading/text_lines.h"

#include <climits>
#include <cstring>

namespace {

// A stdio stream as a byte source of DosTextGet.
struct StdioBytes {
    std::FILE* f;
    int Get() { return std::getc(f); }
    void Unget(int c) { std::ungetc(c, f); }
};

}  // namespace

int DosTextGet(std::FILE* f) {
    StdioBytes s{f};
    return DosTextGet(s);
}

int ReadTextLine(std::FILE* f, char* buf, int most, unsigned form) {
    const bool pieces = (form & kPieces) != 0;
    int len = 0;
    for (;;) {
        if (len == most && !pieces) break;
        int c = DosTextGet(f);
        if (c == EOF) {
            // A read that failed is no end of the file: what came of the
            // line before it may stop anywhere, and is no line.
            if (len == 0 || std::ferror(f)) {
                buf[0] = '\0';
                return -1;
            }
            if ((form & kEndAdded) && (pieces || len < most)) buf[len++] = '\n';
            break;
        }
        if (pieces && c == '\r') c = '\n';  // DosTextGet gives a CR only when it stands alone
        if (c == '\n') {
            buf[len++] = '\n';
            break;
        }
        if (len == most) {
            std::ungetc(c, f);  // the rest of the line is the next piece
            break;
        }
        buf[len++] = static_cast<char>(c);
    }
    buf[len] = '\0';
    return len;
}

long DropTextLine(std::FILE* f, int mark, bool* marked) {
    long n = 0;
    bool seen = false;
    for (int c; (c = DosTextGet(f)) != EOF;) {
        ++n;
        if (c == mark) seen = true;
        if (c == '\n') break;
    }
    if (marked) *marked = seen;
    return n;
}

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

int LeadingDigits(const char* word) {
    long long v = 0;
    for (const char* p = word; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}
