// The new-file listing (NEWFILES.1 and its older copies), the choice of
// transfer mode, and the list of files fetched to the shell account.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/host_text.h"
#include "morvane/kit/serial_kit.h"
#include "pc/dos.h"
#include "pc/screen.h"
#include "pc/renderer.h"

nodetag* nhead = nullptr;
nodetag* ntail = nullptr;
int NumNewFiles;  // start value: ResetAgendaState
int GettingNewFiles;
std::FILE* fptr;

namespace {

const char kCapture[] = "AABBCC.DD";
const char kNewFiles[] = "NEWFILES.1";

// Texts whose presence in an upper-cased name makes it a binary file.
const char* const kBinaryTexts[] = {
    ".ZIP",  ".ARJ", ".GIF", ".EXE", ".JPG", ".PCX", ".RTF", ".BMP", ".TAR", ".GZ",
    ".HTML", ".BIN", ".MPG", ".ENC", ".ZOO", ".SDN", ".ARC", ".QWK", ".COM", ".Z",
};

// Reads one capture line of at most 148 characters from the capture read
// in text mode. The host's own CR before the line feed (stored as CR CR
// LF) goes with the line end, so an entry is stored with one CR LF; the
// rest of a longer line comes as a line of its own. False at the end of
// the file.
bool ReadCaptureLine(std::FILE* f, char* buf, int size) {
    int len = 0;
    int c;
    while (len < size - 2 && (c = std::getc(f)) != EOF) {
        if (c == '\r') {
            int next = std::getc(f);
            if (next == '\n') c = '\n';
            else if (next != EOF) std::ungetc(next, f);
        }
        buf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    return len > 0;
}

// Appends one listing line; true when the listing has its count.
bool KeepEntry(std::FILE* out, const char* line) {
    std::fputs(line, out);
    ++NumNewFiles;
    return NumNewFiles >= MaxNewFiles;
}

// The listing capture's sink: every byte of host text while it runs.
void TakeForListing(const unsigned char* text, std::size_t n, bool) {
    if (!GettingNewFiles || !fptr) return;
    if (!WriteHostBytes(fptr, text, n, false, nullptr)) {
        NoteFileTrouble(kCapture, "write", errno);
        std::clearerr(fptr);
    }
}
void CloseListing() { EndListingCapture(); }
const HostSink kListingSink{TakeForListing, nullptr, CloseListing};

// True when the file exists and holds nothing.
bool IsEmptyFile(const char* name) {
    auto info = pc::find_first(name);
    return info && !info->directory && info->size == 0;
}

}  // namespace

bool BeginListingCapture() {
    EndListingCapture();
    fptr = OpenTextFile(kCapture, "w", LogHostLimit);  // a flood cannot fill the disk
    if (!fptr) {
        NoteFileTrouble(kCapture, "create", errno);  // the listing is lost: said, and again at the end
        return false;
    }
    GettingNewFiles = 1;
    AddHostSink(&kListingSink);
    return true;
}

void EndListingCapture() {
    RemoveHostSink(&kListingSink);
    GettingNewFiles = 0;
    if (!fptr) return;
    if (std::fclose(fptr) != 0) NoteFileTrouble(kCapture, "write", errno);
    fptr = nullptr;
}

// Filters the captured listing: plain readable files (and directories
// with /INCDIR) up to MaxNewFiles, under a heading naming site and
// directory.
void FilterNewFiles() {
    NumNewFiles = 0;
    if (!pc::dos_exists(kCapture)) {
        if (DEBUG) pc::screen().bell();
        return;
    }
    std::FILE* in = OpenTextFile(kCapture, "r");
    std::FILE* out = in ? OpenTextFile(kNewFiles, "a") : nullptr;
    if (!in || !out) {
        const int err = errno;
        if (in) std::fclose(in);
        PutStatus("Could not write the new-file list NEWFILES.1", 0, 0);
        NoteFileTrouble(in ? kNewFiles : kCapture, in ? "write" : "read", err);
        return;  // the capture stays for the orderly end to remove
    }
    std::fprintf(out, "\nftp %s\ncd %s\n\n", CurrentSite, CurrentDir);
    char line[150];
    while (ReadCaptureLine(in, line, sizeof line)) {
        if (DEBUG) {
            char shown[sizeof line + 3];
            std::snprintf(shown, sizeof shown, " %s ", line);
            d_str(shown);
        }
        if (std::strstr(line, "-r") && KeepEntry(out, line)) break;
        if (IncludeDir && std::strstr(line, "dr") && KeepEntry(out, line)) break;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) NoteFileTrouble(kNewFiles, "write", errno);
    pc::dos_remove(kCapture);
}

// Chooses binary transfer for names holding any of the binary texts.
int IsBinary() {
    char upper[sizeof FileName];
    std::size_t i = 0;
    for (; FileName[i] && i + 1 < sizeof upper; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(FileName[i])));
    upper[i] = '\0';
    for (const char* text : kBinaryTexts)
        if (std::strstr(upper, text)) return 1;
    return 0;
}

// Appends a fresh, empty node; the list is left as it was when no memory
// can be had.
void addsl(nodetag** h, nodetag** t) {
    auto* node = static_cast<nodetag*>(std::calloc(1, sizeof(nodetag)));
    if (!node) return;
    if (*t) (*t)->next = node;
    else *h = node;
    *t = node;
}

// Enters FileName at the end of the fetched-file list.
void AddNextFile() {
    nodetag* before = ntail;
    addsl(&nhead, &ntail);
    if (ntail == before) {
        PutStatus("Out of memory: file not entered for download", 0, 0);
        return;
    }
    std::snprintf(ntail->string, sizeof ntail->string, "%s", FileName);
}

// Frees every node of the fetched-file list.
void ClearFetchedFiles() {
    while (nhead) {
        nodetag* next = nhead->next;
        std::free(nhead);
        nhead = next;
    }
    ntail = nullptr;
}

// Keeps the previous NEWFILES.1 under the first NEWFILES.$N (N from 2)
// that is missing or empty, then starts a fresh NEWFILES.1. Numbers go on
// past 99 as far as needed, so no list is ever dropped.
int KeepNewFilesList() {
    if (pc::dos_exists(kNewFiles)) {
        char name[32];
        for (long n = 2;; ++n) {
            std::snprintf(name, sizeof name, "NEWFILES.$%ld", n);
            if (!pc::dos_exists(name) || IsEmptyFile(name)) break;
        }
        if (pc::dos_exists(name)) pc::dos_remove(name);
        if (pc::dos_rename(kNewFiles, name) != 0) {
            NoteFileTrouble(kNewFiles, "create", errno);  // the old list is kept as it is
            return -1;
        }
    }
    std::FILE* f = OpenTextFile(kNewFiles, "w");
    if (!f || std::fclose(f) != 0) {
        NoteFileTrouble(kNewFiles, "create", errno);
        return -1;
    }
    return 0;
}

// Counts the fetched files that have not arrived on the PC.
int FetchedFilesNotHome() {
    int missing = 0;
    for (nodetag* n = nhead; n; n = n->next) {
        char path[160];
        if (DownloadDir && DownloadDir[0]) std::snprintf(path, sizeof path, "%s\\%s", DownloadDir, n->string);
        else std::snprintf(path, sizeof path, "%s", n->string);
        if (!pc::dos_exists(path)) ++missing;
    }
    return missing;
}
