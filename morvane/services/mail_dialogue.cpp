// The dialogue with the account's mail program: the subject prompt, the
// copy prompts and the end of a letter, as bsd-mailx and GNU Mailutils
// hold them (host_jobs.h).
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"

namespace {

// Answers a copy prompt empty.
void AnswerCopyPrompt() { async_tx_str("\r"); }

}  // namespace

bool services::AwaitMailSubject(int seconds) {
    for (;;) {
        const int r = waitfor(seconds, "Subject", "subject", "SUBJECT", "Cc:", nullptr);
        if (r != 3) return r != -3;
        AnswerCopyPrompt();
    }
}

void services::MailPause(int seconds) {
    while (waitfor(seconds, "Cc:", nullptr) == 0) AnswerCopyPrompt();
}

bool services::AwaitMailEnd(int seconds) {
    for (;;) {
        const int r = WaitForReplyOrPrompt(seconds, {"EOT", "{", "Cc:", "cannot send"});
        if (r == 2) {
            AnswerCopyPrompt();
            continue;
        }
        return r == 0 || r == 1 || r == kShellPromptSeen;
    }
}
