// The agenda reader's rules for one line (see agenda_lines.h): pure,
// shared by the interpreter and the agenda check.
#include "morvane/reading/agenda_lines.h"

#include <cstring>

// The keyword table, in the order the line is tested against it.
const AgendaKeyword kAgendaKeywords[KW_COUNT] = {
    {"waitfor ", "WAITFOR ", 0},
    {"execute ", "EXECUTE ", 0},
    {"usenetdl ", "USENETDL ", 0},
    {"hammer site", "HAMMER SITE", 0},
    {"orlane list", "ORLANE LIST", 0},
    {"today list", "TODAY LIST", 0},
    {"whois list", "WHOIS LIST", 0},
    {"magnus new", "MAGNUS NEW", 0},
    {nullptr, "KILL AREA", 0},
    {"uqwk ", "UQWK ", 0},
    {"archie ", "ARCHIE ", 0},
    {"mail ", "MAIL ", 0},
    {"run ", "RUN ", 0},
    {"login ", "LOGIN ", 0},
    {"wait ", "WAIT ", TASK_WAIT},
    {"send ", "SEND ", TASK_SEND},
    {"cd /", "CD /", TASK_CD},
    {"ftp ", "FTP ", TASK_FTP},
    {"get ", "GET ", TASK_GET},
    {"put ", "PUT ", TASK_PUT},
    {"goto term", "GOTO TERM", 0},
    {"new ", "NEW ", TASK_NEWFILES},
    {"delete ", "DELETE ", TASK_DELETE},
    {"finger ", "FINGER ", 0},
    {"leech all", "LEECH ALL", TASK_LEECH},
    {"download ", "DOWNLOAD ", 0},
};

namespace {

// Where the first form of the keyword found in the line starts, or -1.
int KeywordAt(const char* line, const AgendaKeyword& k) {
    // A keyword with a null lower form, such as KILL AREA, is found by its upper form alone;
    // strstr must not be given the null. Mixed case such as "Ftp " matches neither form.
    const char* lower = k.lower ? std::strstr(line, k.lower) : nullptr;
    const char* upper = std::strstr(line, k.upper);
    // With both forms present the smaller pointer wins, so "GET a get b" gives column 0.
    const char* at = !lower ? upper : !upper ? lower : lower < upper ? lower : upper;
    return at ? static_cast<int>(at - line) : -1;
}

// Where the first of two texts starts in the line, or -1.
int FirstOf(const char* line, const char* a, const char* b) {
    const char* pa = std::strstr(line, a);
    const char* pb = std::strstr(line, b);
    const char* at = !pa ? pb : !pb ? pa : pa < pb ? pa : pb;
    return at ? static_cast<int>(at - line) : -1;
}

// Why a keyword's action is not carried out on this line, or null: what
// each action needs of the line's words.
const char* Refusal(int id, const char* line, const AgendaReading& r) {
    // Reads the second word out of r, so ReadAgendaText must fill that in before it tests any
    // keyword.
    switch (id) {
    case KW_WAITFOR: return r.has_second ? nullptr : "waitfor without a text";
    case KW_USENETDL: {
        // A newsgroup and a file identifier, and no more words: a
        // newsgroup name never holds a blank.
        char fourth[kAgendaLineMax + 1];
        // Only -1 means there is no fourth word; -2, a word too long for the buffer, is refused as
        // well.
        return LineWord(line, 4, fourth, sizeof fourth) == -1 ? nullptr : "usenetdl: newsgroup and file only";
    }
    case KW_WAIT: return r.has_second ? nullptr : "wait without a number of seconds";
    case KW_GET:
    case KW_PUT:
        if (!r.has_second) return "no file name given";
        return std::strlen(r.second) < kFileNameSize ? nullptr : "file name over 15 characters";
    case KW_DELETE: return r.has_second ? nullptr : "delete without a file name";
    default: return nullptr;
    }
}

}  // namespace

// One byte of buf is kept for the terminating zero, which ReadTextLine does not count in its
// limit.
int ReadAgendaLine(std::FILE* f, char* buf, int size) { return ReadTextLine(f, buf, size - 1, kEndAdded); }

void ReadAgendaText(const char* line, AgendaReading* r) {
    r->comment_at = -1;
    if (const char* c = std::strstr(line, kAgendaComment)) r->comment_at = static_cast<int>(c - line);
    r->stop_at = FirstOf(line, kAgendaStopUpper, kAgendaStopLower);
    r->has_second = LineWord(line, 2, r->second, sizeof r->second) >= 0;
    if (!r->has_second) r->second[0] = '\0';
    if (LineWord(line, 3, r->third, sizeof r->third) < 0) r->third[0] = '\0';
    // Entries of hit from this count on are not cleared and must not be read.
    r->hits = 0;
    r->code = 0;
    r->refusal = nullptr;
    r->starts_skip = 0;
    // Every keyword is tried, wherever it stands in the line, and adds at most one hit, so hit
    // cannot overflow.
    for (int id = 0; id < KW_COUNT; ++id) {
        int at = KeywordAt(line, kAgendaKeywords[id]);
        if (at < 0) continue;
        AgendaHit& h = r->hit[r->hits++];
        h.id = id;
        h.column = at;
        h.refusal = Refusal(id, line, *r);
        // The first refusal in table order stays, even from a keyword without a task code.
        if (h.refusal && !r->refusal) r->refusal = h.refusal;
        // A zero code leaves an earlier one standing: "wait 5 finger x" keeps TASK_WAIT, while
        // "wait 5 send x" ends as TASK_SEND.
        if (kAgendaKeywords[id].code) r->code = kAgendaKeywords[id].code;
    }
    if (r->code && !r->refusal && !TaskLineFits(line, r->code)) {
        r->refusal = "too long for a task line";
        if (r->code == TASK_FTP || r->code == TASK_CD) r->starts_skip = r->code;
    }
}

int SendLineBytes(const char* line, char* out, bool space_key) {
    // A key name replaces the whole line: "send abc ENTER" gives a single carriage return. The
    // names count in upper case only.
    const char key = std::strstr(line, "ENTER")                ? '\r'
                     : std::strstr(line, "ESC")                ? '\x1b'
                     : std::strstr(line, "CONTROL-Z")          ? '\x1a'
                     : space_key && std::strstr(line, "SPACE") ? ' '
                                                               : '\0';
    if (key) {
        out[0] = key;
        return 1;
    }
    std::size_t end = std::strcspn(line, "\r\n");
    int n = 0;
    // Index 5 is counted from the start of the line: "send ab|c" gives the four bytes a, b, CR, c.
    // No zero byte is added, so the caller must go by the returned count.
    for (std::size_t i = 5; i < end && n < kAgendaLineMax; ++i) out[n++] = line[i] == '|' ? '\r' : line[i];
    return n;
}

void ExecuteLineCommand(const char* line, char* out, std::size_t size) {
    // With size 0 the size - 1 below would wrap round to a huge limit.
    if (size == 0) return;
    // "execute dir" gives " dir"; a line of seven characters or fewer gives an empty command.
    const char* command = std::strlen(line) > 7 ? line + 7 : "";
    std::size_t n = std::strcspn(command, "\r\n");
    if (n > size - 1) n = size - 1;
    std::memcpy(out, command, n);
    out[n] = '\0';
}

int WaitLineSeconds(const char* word) {
    // "5000" is held at 3640, and a word that starts with no digit gives 0.
    int seconds = LeadingDigits(word);
    return seconds > kLongestWait ? kLongestWait : seconds;
}

int NewLineCount(const char* word) {
    int count = LeadingDigits(word);
    // Out of range falls back to 20 instead of the nearest bound: 500 stays, 501 and 1 both give
    // 20.
    return count >= 2 && count <= 500 ? count : 20;
}

bool DeletesDownloaded(const char* word) { return std::strstr(word, "DOWNLOADED") || std::strstr(word, "downloaded"); }

bool TaskLineFits(const char* line, int code) {
    bool sent = code == TASK_FTP || code == TASK_CD || code == TASK_GET || code == TASK_PUT;
    bool add_cr = code == TASK_NEWFILES || code == TASK_GET;
    return !sent || std::strlen(line) + (add_cr ? 1 : 0) < kTodoSize;
}
