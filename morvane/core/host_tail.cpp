// The host's last text and what it ends with once the host falls quiet:
// a shell's prompt or a login prompt, for the waits that must tell a
// program ended without a word of its own.
#include <cctype>
#include <cstring>

#include "morvane/core/globals.h"

namespace {

// The newest host bytes, oldest first: enough for a prompt and the
// escape sequences around it.
constexpr std::size_t kHostTailSize = 32;
unsigned char g_tail[kHostTailSize];
std::size_t g_tail_len = 0;

// The tail without its escape sequences (CSI, OSC and two-byte ones) and
// the NUL bytes curses programs pad with.
std::size_t VisibleTail(char* out) {
    std::size_t len = 0;
    for (std::size_t i = 0; i < g_tail_len; ++i) {
        const unsigned char c = g_tail[i];
        if (c == 0) continue;
        if (c != 0x1B) {
            out[len++] = static_cast<char>(c);
            continue;
        }
        if (i + 1 >= g_tail_len) break;
        const unsigned char kind = g_tail[++i];
        if (kind == '[') {  // parameters up to a final byte
            while (i + 1 < g_tail_len && !(g_tail[i + 1] >= 0x40 && g_tail[i + 1] <= 0x7E)) ++i;
            ++i;
        } else if (kind == ']') {  // up to BEL or ESC backslash
            while (i + 1 < g_tail_len && g_tail[i + 1] != '\a' && g_tail[i + 1] != 0x1B) ++i;
            ++i;
            if (i < g_tail_len && g_tail[i] == 0x1B) ++i;
        }
    }
    return len;
}

// True when the text ends with `end` (lower case), letters in either case.
bool EndsWithFolded(const char* text, std::size_t len, const char* end) {
    const std::size_t n = std::strlen(end);
    if (n > len) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[len - n + i])) != end[i]) return false;
    return true;
}

}  // namespace

void NoteHostTail(const unsigned char* text, std::size_t n) {
    if (n >= kHostTailSize) {
        std::memcpy(g_tail, text + n - kHostTailSize, kHostTailSize);
        g_tail_len = kHostTailSize;
        return;
    }
    const std::size_t keep = g_tail_len < kHostTailSize - n ? g_tail_len : kHostTailSize - n;
    std::memmove(g_tail, g_tail + g_tail_len - keep, keep);
    std::memcpy(g_tail + keep, text, n);
    g_tail_len = keep + n;
}

void ForgetHostTail() { g_tail_len = 0; }

HostTailKind ClassifyHostTail() {
    char text[kHostTailSize];
    std::size_t len = VisibleTail(text);
    while (len > 0 && text[len - 1] == ' ') --len;
    if (len == 0) return HostTailKind::Other;
    if (EndsWithFolded(text, len, "login:") || EndsWithFolded(text, len, "username:")) return HostTailKind::LoginPrompt;
    const char last = text[len - 1];
    return last == '$' || last == '#' || last == '%' || last == '>' ? HostTailKind::ShellPrompt : HostTailKind::Other;
}
