// Mass mail: one letter of a mail file to each of its recipients, through
// the shell account's `mail` command.
#include <cstdio>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/service_files.h"
#include "morvane/services/services.h"

namespace {

// Queues a text for the line. A letter comes in a burst longer than the
// transmit ring: when the text does not fit, the ring is first let drain
// onto the line, for at most 10 seconds.
void Queue(const char* text) {
    const unsigned need = static_cast<unsigned>(std::strlen(text));
    for (int waited = 0; port && need > port->TxFree && need <= port->TxSize && waited < 100; ++waited) DelayMs(100);
    async_tx_str(text);
}

// Sends one line of the letter as read. Two lines would mean something
// else to `mail`, and are sent so that they arrive as written: a line
// starting with "~" (a command to `mail`) goes with the tilde doubled,
// and a line of a lone "." (the end of the letter) with a blank after it.
void SendLetterLine(const char* line) {
    if (line[0] == '~') Queue("~");
    if (line[0] == '.' && (line[1] == '\n' || line[1] == '\0')) {
        Queue(". ");
        Queue(line + 1);
        return;
    }
    Queue(line);
}

// What makes a letter unfit to send, reported on the status line (and
// in the error log where the user must act); true when it can go.
bool Sendable(const char* mailfile, const MailRequest* r) {
    if (r->ExtraLines) {
        // A letter cut short is worse than none: it is not sent at all.
        ErrorMsg("\nLetter over 19 lines, not mailed:", mailfile, 0);
        PutStatus(" - Letter over 19 lines, not sent", 1, 0);
        return false;
    }
    if (r->NumRecs == 0) {
        PutStatus(" - No recipients", 1, 0);
        return false;
    }
    return true;
}

// Reads the mail file and reports what it lacks or holds too much of;
// false when nothing is to be mailed.
bool ReadLetter(const char* mailfile, MailRequest* r) {
    std::FILE* f = OpenPlainFile(mailfile, "rb");
    if (!f) {
        ErrorMsg("\nCould not open mail file:", mailfile, 0);
        PutStatus(" - No mail file exists", 1, 0);
        return false;
    }
    ReadMailFile(f, r);
    const bool unread = std::ferror(f) != 0;
    std::fclose(f);
    if (unread) {  // a letter read in part is not sent
        ErrorMsg("\nCould not read mail file:", mailfile, 0);
        PutStatus(" - Mail file could not be read", 1, 0);
        return false;
    }
    for (int i = 0; i < r->ToLines; ++i) DebugPuts("Inside mail - got a TO:", logpt);
    const bool sendable = Sendable(mailfile, r);
    char text[80];
    if (r->NotText) {
        std::snprintf(text, sizeof text, "Mail: %d lines not text - passed over", r->NotText);
        PutStatus(text, 0, 0);
    }
    if (r->LongSubject) PutStatus("Mail: subject cut to 39 characters", 0, 0);
    if (r->LongRecs) {
        ErrorMsg("\nMail address over 39 characters, not mailed:", r->FirstLongRec, 0);
        std::snprintf(text, sizeof text, "Mail: %d addresses over 39 characters - not mailed", r->LongRecs);
        PutStatus(text, 0, 0);
    }
    if (sendable && r->ExtraRecs) {
        ErrorMsg("\nMore than 299 recipients; not mailed from:", r->FirstExtraRec, 0);
        std::snprintf(text, sizeof text, "Mail: 299 recipients at most - %d not mailed", r->ExtraRecs);
        PutStatus(text, 0, 0);
    }
    return sendable;
}

}  // namespace

// Mails the letter of a mail file to each recipient in file order. 1 when
// the mailing was begun, 0 when the file gave nothing to mail.
int MailSend(const char* mailfile) {
    PutStatus("Performing Mass Mailing ", 0, 0);
    static MailRequest letter;  // some 14 KB: kept off the stack
    if (!ReadLetter(mailfile, &letter)) return 0;
    char word[2 * kMailWord + 8];
    for (int i = 0; letter.Recs[i]; ++i) {
        if (!ShellWord(letter.Recs[i], word, sizeof word)) continue;
        async_tx_str("mail ");
        async_tx_str(word);
        async_tx_str("\r");
        if (!services::AwaitMailSubject(szTIMEOUT)) return 1;
        async_tx_str(letter.Subject);
        async_tx_str("\r");
        services::MailPause(2);
        for (int n = 0; letter.Lines[n]; ++n) SendLetterLine(letter.Lines[n]);
        Pause(2);
        async_tx_str(".\r");
        if (!services::AwaitMailEnd(10)) {
            ErrorMsg("Problems with mailing your letters:  Check log file", "", 0);
            return 1;
        }
    }
    return 1;
}
