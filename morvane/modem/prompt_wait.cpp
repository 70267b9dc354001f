// The wait for a reply or a prompt: a host program that ends without a
// word of its own (GNU Mailutils' mail after a letter, a Linux login
// that goes straight to the shell) is done when its host falls quiet at
// the shell's prompt.
#include <cassert>

#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"

namespace {

// Seconds of quiet after a prompt's mark before the prompt counts.
constexpr int kPromptQuiet = 2;
constexpr int kMostPatterns = 4;

}  // namespace

int WaitForReplyOrPrompt(WaitSeconds seconds, std::initializer_list<const char*> patterns) {
    assert(patterns.size() <= kMostPatterns);
    const char* p[kMostPatterns] = {};
    int n = 0;
    for (const char* text : patterns)
        if (n < kMostPatterns) p[n++] = text;
    // The marks follow the patterns; unused places end the list early.
    const char* marks[] = {"$", "#", "%", ">", "login:", "Username:"};
    const char* list[kMostPatterns + 6 + 1] = {};
    for (int i = 0; i < n; ++i) list[i] = p[i];
    for (int i = 0; i < 6; ++i) list[n + i] = marks[i];
    WaitSeconds quiet = seconds;
    quiet.seconds = kPromptQuiet;
    for (;;) {
        int r = waitfor(seconds, list[0], list[1], list[2], list[3], list[4], list[5], list[6], list[7], list[8],
                        list[9], nullptr);
        if (r < n || r == 283) return r;  // a pattern, silence, F6 or Esc
        // A mark: the prompt counts once the host falls quiet after it.
        int q = n ? waitfor(quiet, p[0], p[1], p[2], p[3], nullptr) : waitfor(quiet, kPausePattern, nullptr);
        if ((q >= 0 && q < n) || q == 283) return q;
        switch (ClassifyHostTail()) {
        case HostTailKind::ShellPrompt: return kShellPromptSeen;
        case HostTailKind::LoginPrompt: return kLoginPromptSeen;
        case HostTailKind::Other: break;
        }
    }
}
