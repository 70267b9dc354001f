// Readers of the user's script, archie and mail files, and the text-mode
// capture file.
#include "morvane/services/service_files.h"

#include <cstdlib>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/reading/agenda_lines.h"
#include "morvane/reading/text_lines.h"

namespace {

// True when the line holds the keyword in one of its two forms.
bool Has(const char* line, const char* lower, const char* upper) {
    return std::strstr(line, lower) || std::strstr(line, upper);
}

// The first note of a line wins: one status line says why it was cut short.
void Note(ScriptStep* s, const char* why) {
    if (!s->note) s->note = why;
}

}  // namespace

int ReadServiceLine(std::FILE* f, char* buf, int most, int* not_text) {
    *not_text = 0;
    const int len = ReadTextLine(f, buf, most, kPieces | kEndAdded);
    for (int i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) *not_text = 1;
    }
    return len;
}

void ScriptLine(const char* Item, ScriptStep* s) {
    std::memset(s, 0, sizeof *s);
    if (std::strstr(Item, "//")) {
        s->comment = 1;
        return;
    }
    if (Has(Item, "stop", "STOP") || Has(Item, "return", "RETURN")) {
        s->ends = 1;
        return;
    }
    char word[kScriptLineMax + 2];
    if (Has(Item, "waitfor ", "WAITFOR ")) {
        int n = LineWord(Item, 2, word, sizeof word);
        if (n < 0) Note(s, "waitfor without a text");
        else if (n >= static_cast<int>(sizeof s->WaitText)) Note(s, "waitfor text over 49 characters");
        else {
            s->waitfor = 1;
            CopyCut(s->WaitText, sizeof s->WaitText, word);
        }
    }
    if (Has(Item, "wait ", "WAIT ")) {
        if (LineWord(Item, 2, word, sizeof word) < 0) {
            Note(s, "wait without a number of seconds");
        } else {
            s->wait = 1;
            s->WaitSeconds = LeadingDigits(word);  // "3s" is 3, "soon" 0, as the agenda reads it
        }
    }
    if (Has(Item, "send ", "SEND ")) {
        s->send = 1;
        s->SendLength = SendLineBytes(Item, s->SendText, true);
    }
    if (Has(Item, "goto term", "GOTO TERM")) s->goto_term = 1;
    if (Has(Item, "delete ", "DELETE ")) {
        int n = LineWord(Item, 2, word, sizeof word);
        if (n < 0) Note(s, "delete without a file name");
        else if (Has(word, "downloaded", "DOWNLOADED")) s->del_downloaded = 1;
        else if (n >= static_cast<int>(sizeof s->DeleteWord)) Note(s, "delete name over 49 characters");
        else {
            s->del = 1;
            CopyCut(s->DeleteWord, sizeof s->DeleteWord, word);
        }
    }
    if (Has(Item, "download ", "DOWNLOAD ")) s->download = 1;
}

void ReadArchieFile(std::FILE* f, ArchieRequest* r) {
    std::memset(r, 0, sizeof *r);
    char line[kServiceLineMax + 2];
    int not_text = 0;
    while (ReadServiceLine(f, line, kServiceLineMax, &not_text) >= 0) {
        if (not_text) {
            ++r->NotText;
            continue;
        }
        if (std::strstr(line, "//")) continue;
        if (!r->HasCommandLine) {
            // The COMMAND line is looked for first, so that a heading such
            // as "archie commands" ends the servers rather than joining them.
            if (Has(line, "command", "COMMAND")) {
                r->HasCommandLine = 1;
                r->Sites[r->NumSites] = nullptr;
            } else if (Has(line, "archie", "ARCHIE")) {
                if (r->NumSites < kArchieTable - 1) {
                    std::strcpy(r->SiteText[r->NumSites], line);
                    r->Sites[r->NumSites] = r->SiteText[r->NumSites];
                    ++r->NumSites;
                } else {
                    ++r->ExtraSites;
                }
            }
            continue;
        }
        if (Has(line, "return", "RETURN")) break;
        if (r->NumCommands < kArchieTable - 1) {
            std::strcpy(r->CommandText[r->NumCommands], line);
            r->Commands[r->NumCommands] = r->CommandText[r->NumCommands];
            ++r->NumCommands;
        } else if (r->ExtraCommands++ == 0) {
            std::strcpy(r->FirstExtraCommand, line);
        }
    }
    r->Sites[r->NumSites] = nullptr;
    r->Commands[r->NumCommands] = nullptr;
}

void ReadMailFile(std::FILE* f, MailRequest* r) {
    std::memset(r, 0, sizeof *r);
    char line[kServiceLineMax + 2];
    char word[kServiceLineMax + 2];
    int not_text = 0;
    int text_part = 0;
    while (ReadServiceLine(f, line, kServiceLineMax, &not_text) >= 0) {
        if (not_text) {
            ++r->NotText;
            continue;
        }
        if (std::strstr(line, "//")) continue;
        if (std::strstr(line, "Subject:") || std::strstr(line, "subject:") || std::strstr(line, "SUBJECT:")) {
            // One word; a subject line without one leaves the subject empty.
            int n = LineWord(line, 2, word, sizeof word);
            if (n < 0) word[0] = '\0';
            if (n >= kMailWord) r->LongSubject = 1;
            CopyCut(r->To, sizeof r->To, word);
            CopyCut(r->Subject, sizeof r->Subject, r->To);
            continue;
        }
        // A RETURN line is never letter text, whatever else it holds.
        const bool ends = std::strstr(line, "RETURN") || std::strstr(line, "return");
        if (text_part && !ends) {
            if (r->NumLines < kMailLines - 1) {
                std::strcpy(r->LineText[r->NumLines], line);
                r->Lines[r->NumLines] = r->LineText[r->NumLines];
                ++r->NumLines;
            } else {
                ++r->ExtraLines;
            }
        }
        if (std::strstr(line, "TO:") || std::strstr(line, "to:") || std::strstr(line, "To:")) {
            ++r->ToLines;
            int n = LineWord(line, 2, word, sizeof word);
            if (n >= kMailWord) {
                if (r->LongRecs++ == 0) CopyCut(r->FirstLongRec, sizeof r->FirstLongRec, word);
            } else if (n > 0) {
                CopyCut(r->To, sizeof r->To, word);
                if (r->NumRecs < kMailRecs - 1) {
                    std::strcpy(r->RecText[r->NumRecs], r->To);
                    r->Recs[r->NumRecs] = r->RecText[r->NumRecs];
                    ++r->NumRecs;
                } else if (r->ExtraRecs++ == 0) {
                    std::strcpy(r->FirstExtraRec, r->To);
                }
            }
        }
        if (ends) break;
        if (std::strstr(line, "TEXT:") || std::strstr(line, "text:")) text_part = 1;
    }
    r->Recs[r->NumRecs] = nullptr;
    r->Lines[r->NumLines] = nullptr;
}
