// The agenda check (see check.h). Each line is read by MORVANE's own
// reader: ReadAgendaLine cuts the file into the lines MORVANE sees, and
// ReadAgendaText says which keywords act, what words they take, which
// task is recorded and why one is refused. What is said here about a
// line is built from those answers only.
#include "tools/agendacheck/check.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "morvane/reading/agenda_lines.h"
#include "morvane/reading/text_escape.h"

namespace agendacheck {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The keyword as written in the messages: its form found, without the
// blank that ends some forms.
std::string KeywordName(int id, const char* line, int column) {
    const AgendaKeyword& k = kAgendaKeywords[id];
    const char* form = k.lower && std::strncmp(line + column, k.lower, std::strlen(k.lower)) == 0 ? k.lower : k.upper;
    std::string name = form;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// The task names of the codes.
const char* TaskName(int code) {
    switch (code) {
    case TASK_FTP: return "ftp";
    case TASK_CD: return "cd";
    case TASK_NEWFILES: return "new files";
    case TASK_GET: return "get";
    case TASK_PUT: return "put";
    case TASK_WAIT: return "wait";
    case TASK_SEND: return "send";
    case TASK_DELETE: return "delete";
    case TASK_LEECH: return "leech all";
    default: return "?";
    }
}

// The word of the line that holds column `at`, and whether `at` is inside
// it rather than at its start.
std::string WordAt(const char* line, int at, bool* inside) {
    int from = at;
    while (from > 0 && !IsBlank(line[from - 1])) --from;
    int to = at;
    while (line[to] && !IsBlank(line[to])) ++to;
    *inside = from < at;
    return std::string(line + from, static_cast<std::size_t>(to - from));
}

// What a keyword that acts does, in a few words.
std::string Effect(int id, const char* line, const AgendaReading& r) {
    const std::string w2 = Shown(r.second), w3 = Shown(r.third);
    switch (id) {
    case KW_WAITFOR: return "waits up to the time-out for " + w2 + " as it is read";
    case KW_EXECUTE: {
        char command[kAgendaLineMax + 2];
        ExecuteLineCommand(line, command, sizeof command);
        return "runs " + Shown(command) + " through /bin/sh as it is read";
    }
    case KW_USENETDL: return "fetches the binary " + w3 + " of the newsgroup " + w2 + " as it is read";
    case KW_HAMMER_SITE: return "every later site is tried until it lets MORVANE in";
    case KW_ORLANE_LIST: return "list request 1 as it is read";
    case KW_TODAY_LIST: return "list request 2 as it is read";
    case KW_WHOIS_LIST: return "list request 3 as it is read";
    case KW_MAGNUS_NEW: return "list request 4 as it is read";
    case KW_KILL_AREA: return "sets a flag nothing acts on";
    case KW_UQWK: return "sends the line to the host and receives the mail packet, as it is read";
    case KW_ARCHIE: return "archie searches of the file " + w2 + " as it is read";
    case KW_MAIL: return "mails the letter of the file " + w2 + " as it is read";
    case KW_RUN: return "runs the script file " + w2 + " as it is read";
    case KW_LOGIN: return "runs the logon script " + w2 + " as it is read, in place of the logon";
    case KW_WAIT: {
        const int seconds = WaitLineSeconds(r.second);
        return "a pause of " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
               " of line silence as it is read; task 332";
    }
    case KW_SEND: {
        char bytes[kAgendaLineMax];
        int n = SendLineBytes(line, bytes);
        return "sends " + Shown(std::string(bytes, static_cast<std::size_t>(n))) + " as it is read; task 333";
    }
    case KW_CD: return "task 328, the directory change " + w2 + "; ends a directory skip";
    case KW_FTP: return "task 327, the site " + w2 + "; ends the site and directory skips";
    case KW_GET: return "task 330, fetches " + w2;
    case KW_PUT: return "task 331, sends " + w2;
    case KW_GOTO_TERM: return "terminal mode for the user as it is read";
    case KW_NEW: return "task 329, lists the " + std::to_string(NewLineCount(r.second)) + " newest files";
    case KW_DELETE:
        return DeletesDownloaded(r.second)
                   ? "marks the fetched files (nothing acts on the mark); task 335"
                   : "sends " + Shown("rm " + std::string(r.second) + "\r") + " as it is read; task 335";
    case KW_FINGER: return "sends the line to the host and captures the answer, as it is read";
    case KW_LEECH_ALL: return "task 336, fetches every file of the directory";
    case KW_DOWNLOAD: return "passed over with a status line: fetched files go home at the end";
    default: return "?";
    }
}

// True for the keywords whose reading does something at once (beyond
// setting flags for the tasks).
bool ActsAtOnce(int id) {
    switch (id) {
    case KW_HAMMER_SITE:
    case KW_KILL_AREA:
    case KW_CD:
    case KW_FTP:
    case KW_GET:
    case KW_PUT:
    case KW_NEW:
    case KW_LEECH_ALL: return false;
    default: return true;
    }
}

// One agenda being checked.
class Checker {
public:
    Checker(const std::string& name, std::FILE* out) : name_(name), out_(out) {}
    void Run(std::FILE* in);
    const Summary& summary() const { return summary_; }

private:
    void Piece(const char* buf, int len);
    bool Marks(const char* line, const AgendaReading& r, int first);
    void ControlBytes(const char* buf, int len);
    void MixedCase(const char* line, const AgendaReading& r, int first);
    void OtherForm(const char* line, int first);
    void Hits(const char* line, const AgendaReading& r, int first);
    void SendAndExecute(const char* line, const AgendaHit& h);
    void WordWarnings(const AgendaHit& h, const AgendaReading& r);
    void Task(const AgendaReading& r);
    void Skips(const AgendaReading& r);
    void End(std::FILE* in);

    // Writes one message: "NAME:LINE: text" or, with a column (from 0
    // within the piece), "NAME:LINE:COLUMN: text". A message about a
    // piece after a line's first names the column the piece starts at.
    void Say(const std::string& text, int column = -1);
    void Warn(const std::string& text, int column = -1) {
        ++summary_.warnings;
        Say("warning: " + text, column);
    }
    // A message about the whole file: "NAME: text".
    void SayFile(const std::string& text) { std::fprintf(out_, "%s: %s\n", name_.c_str(), text.c_str()); }
    void WarnFile(const std::string& text) {
        ++summary_.warnings;
        SayFile("warning: " + text);
    }

    std::string name_;
    std::FILE* out_;
    Summary summary_;
    long line_ = 1;                            // the file's line the piece belongs to
    int offset_ = 0;                           // the piece's first column in that line, from 0
    long ended_at_ = 0;                        // the line STOP ended the agenda at, or 0
    bool task_seen_ = false;                   // a task line has been recorded (the logon came)
    long site_ = 0, dir_ = 0;                  // the ftp and cd lines in force
    long site_skipped_ = 0, dir_skipped_ = 0;  // a refused ftp or cd line skips to the next
};

void Checker::Say(const std::string& text, int column) {
    if (column < 0 && offset_ > 0) column = 0;
    if (column >= 0) std::fprintf(out_, "%s:%ld:%d: %s\n", name_.c_str(), line_, offset_ + column + 1, text.c_str());
    else std::fprintf(out_, "%s:%ld: %s\n", name_.c_str(), line_, text.c_str());
}

void Checker::Run(std::FILE* in) {
    char buf[kAgendaLineMax + 1];
    for (;;) {
        int len = ReadAgendaLine(in, buf, sizeof buf);
        if (len < 0) break;
        ++summary_.pieces;
        if (offset_ > 0 && !ended_at_) {
            if (len == 1 && buf[0] == '\n')
                Say("note: the line is exactly 119 characters: MORVANE reads its line end as "
                    "an empty line of its own",
                    0);
            else
                Warn(
                    "the line goes on past 119 characters: MORVANE reads the rest, from here, "
                    "as a line of its own",
                    0);
        }
        if (!ended_at_) Piece(buf, len);
        if (buf[len - 1] == '\n') {
            ++summary_.lines;
            ++line_;
            offset_ = 0;
        } else {
            offset_ += len;
        }
    }
    End(in);
}

// One line as MORVANE reads it: at most 119 characters of a line of the
// file, its line feed included.
void Checker::Piece(const char* buf, int len) {
    ControlBytes(buf, len);
    AgendaReading r;
    ReadAgendaText(buf, &r);
    int first = 0;
    while (buf[first] && IsBlank(buf[first])) ++first;
    if (Marks(buf, r, first)) return;
    const long warned = summary_.warnings;
    MixedCase(buf, r, first);
    if (r.hits == 0) {
        if (summary_.warnings == warned) OtherForm(buf, first);
        Say(buf[first] ? "no keyword: nothing is done" : "empty: nothing is done");
        return;
    }
    Hits(buf, r, first);
    Task(r);
    Skips(r);
}

// The comment and the end marks, which come before every keyword. True
// when the line is one of them.
bool Checker::Marks(const char* line, const AgendaReading& r, int first) {
    const std::string lost =
        r.hits ? "; its " + KeywordName(r.hit[0].id, line, r.hit[0].column) + " is not carried out" : "";
    if (r.comment_at >= 0) {
        Say("comment: nothing of it is carried out");
        if (r.comment_at != first) Warn("\"//\" inside the line makes all of it a comment" + lost, r.comment_at);
        return true;
    }
    if (r.stop_at < 0) return false;
    Say("STOP: the agenda ends here: the fetched files go home and the run ends in order", r.stop_at);
    bool inside = false;
    const std::string word = WordAt(line, r.stop_at, &inside);
    const std::string form(line + r.stop_at, 4);
    if (word != form) Warn(Shown(form) + " inside the word " + Shown(word) + " ends the agenda here" + lost, r.stop_at);
    else if (r.stop_at != first)
        Warn(Shown(form) + " in the middle of the line ends the agenda here" + lost, r.stop_at);
    ended_at_ = line_;
    return true;
}

void Checker::ControlBytes(const char* buf, int len) {
    int count = 0, first = -1;
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        bool line_end = c == '\n' && i == len - 1;
        if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) {
            if (first < 0) first = i;
            ++count;
        }
    }
    if (count == 0) return;
    unsigned char c = static_cast<unsigned char>(buf[first]);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", c);
    std::string what = count == 1 ? std::string("a control byte ") + code
                                  : std::to_string(count) + " control bytes, the first " + code;
    if (c == 0) what += ": MORVANE reads the line no further than this NUL";
    else if (c == '\r') what += " (a carriage return): a send line's text ends there";
    else what += ": MORVANE passes it on as it is";
    Warn(what, first);
}

// The forms MORVANE reads a keyword in, its first `n` characters of each:
// "only \"get\" and \"GET\" are", or "only \"KILL AREA\" is".
std::string FormsOf(const AgendaKeyword& k, std::size_t n) {
    const std::string upper = std::string(k.upper).substr(0, n);
    return k.lower ? "only \"" + std::string(k.lower).substr(0, n) + "\" and \"" + upper + "\" are"
                   : "only \"" + upper + "\" is";
}

// A line with no keyword whose first word is a command MORVANE knows in
// another form: its letters, whatever their case and whatever follows
// them, are the first word of a keyword ("cd pub/x" for "cd /", "GET-ALL"
// for "get ").
void Checker::OtherForm(const char* line, int first) {
    const char* p = line + first;
    std::size_t len = 0;
    while (p[len] && !IsBlank(p[len])) ++len;
    std::string letters;
    for (std::size_t i = 0; i < len && std::isalpha(static_cast<unsigned char>(p[i])); ++i)
        letters += static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
    if (letters.empty()) return;
    for (int id = 0; id < KW_COUNT; ++id) {
        const AgendaKeyword& k = kAgendaKeywords[id];
        std::string word(k.upper, std::strcspn(k.upper, " /"));
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word != letters) continue;
        Warn(Shown(std::string(p, len)) + " is not read as a keyword: " + FormsOf(k, std::strlen(k.upper)) +
                 " (the line does nothing)",
             first);
        return;
    }
}

// A line that starts with a keyword MORVANE does not know in the form
// written: mixed case, or another blank than a space after it.
void Checker::MixedCase(const char* line, const AgendaReading& r, int first) {
    const char* p = line + first;
    for (int id = 0; id < KW_COUNT; ++id) {
        const AgendaKeyword& k = kAgendaKeywords[id];
        std::string base = k.upper;
        const bool needs_blank = base.back() == ' ';
        if (needs_blank) base.pop_back();
        if (strncasecmp(p, base.c_str(), base.size()) != 0) continue;
        const char after = p[base.size()];
        if (needs_blank && after && !IsBlank(after)) continue;  // a longer word
        bool found = false;
        for (int i = 0; i < r.hits; ++i) found |= r.hit[i].id == id && r.hit[i].column == first;
        if (found) continue;
        const std::string written(p, base.size());
        const bool in_form = written == base || (k.lower && written + " " == k.lower);
        const std::string forms = FormsOf(k, base.size());
        if (in_form)
            Warn(Shown(written) + " with " +
                     (after == '\t'   ? "a tab"
                      : after == '\r' ? "a carriage return"
                                      : "nothing") +
                     " after it is not read as a keyword: a blank must follow it",
                 first);
        else Warn(Shown(written) + " is not read as a keyword: " + forms + " (mixed case is ignored)", first);
    }
    if (strncasecmp(p, kAgendaStopUpper, 4) == 0 && (!p[4] || IsBlank(p[4])) && r.stop_at != first)
        Warn(Shown(std::string(p, 4)) + " does not end the agenda: only \"STOP\" and \"stop\" do", first);
}

void Checker::Hits(const char* line, const AgendaReading& r, int first) {
    bool at_once = false;
    for (int i = 0; i < r.hits; ++i) {
        const AgendaHit& h = r.hit[i];
        const std::string kw = KeywordName(h.id, line, h.column);
        if (h.refusal) {
            Say(kw + ": not carried out: " + h.refusal, h.column);
        } else {
            Say(kw + ": " + Effect(h.id, line, r), h.column);
            if (h.id == KW_LEECH_ALL)
                Say("note: leech all fetches to the shell account only: its files stay there (only the files of "
                    "get and usenetdl lines are carried home)",
                    h.column);
            at_once |= ActsAtOnce(h.id);
        }
        if (h.column != first) {
            bool inside = false;
            const std::string word = WordAt(line, h.column, &inside);
            Warn(Shown(kw) + (inside ? " inside the word " + Shown(word) : " in the middle of the line") +
                     " is read as a keyword all the same: its words are taken from the line's start",
                 h.column);
        }
        SendAndExecute(line, h);
        WordWarnings(h, r);
    }
    if (r.hits > 1) {
        std::string list;
        for (int i = 0; i < r.hits; ++i)
            list +=
                (i ? (i + 1 == r.hits ? " and " : ", ") : "") + Shown(KeywordName(r.hit[i].id, line, r.hit[i].column));
        Warn(std::to_string(r.hits) + " keywords on one line (" + list + "): each acts" +
             (r.code ? ", and the last task in the table's order, " + std::to_string(r.code) + " (" + TaskName(r.code) +
                           "), is recorded"
                     : ""));
    }
    if (at_once && !task_seen_)
        Say("note: read before the logon (MORVANE reads up to the first task line before it logs in): "
            "what it does as it is read happens before the logon");
}

// The two keywords that take their text by column: send from the sixth,
// execute from the eighth; and send's key names.
void Checker::SendAndExecute(const char* line, const AgendaHit& h) {
    if (h.refusal || (h.id != KW_SEND && h.id != KW_EXECUTE)) return;
    const int from = h.id == KW_SEND ? 5 : 7;
    const char* const keys[] = {"ENTER", "ESC", "CONTROL-Z"};
    if (h.id == KW_SEND) {
        for (const char* key : keys) {
            const char* at = std::strstr(line, key);
            if (!at) continue;
            bool inside = false;
            const std::string word = WordAt(line, static_cast<int>(at - line), &inside);
            if (word != key || at - line != from)
                Warn(Shown(key) + (word != key ? " in " + Shown(word) : " in the line") +
                         " makes send send that one key, not the text",
                     static_cast<int>(at - line));
            return;
        }
    }
    const int len = static_cast<int>(std::strlen(line));
    const int at = from < len ? from : len;
    const std::string rest(line + at, std::strcspn(line + at, "\r\n"));
    if (h.column != 0 || (h.id == KW_SEND && IsBlank(line[at])))
        Warn(std::string(h.id == KW_SEND ? "send" : "execute") + " takes its text from column " +
                 std::to_string(from + 1) + ", which here is " + Shown(rest),
             at);
}

// What a keyword's words hold that MORVANE takes in its own way.
void Checker::WordWarnings(const AgendaHit& h, const AgendaReading& r) {
    if (h.id == KW_WAIT && r.has_second) {
        int asked = LeadingDigits(r.second);
        if (r.second[0] < '0' || r.second[0] > '9')
            Warn("the wait " + Shown(r.second) + " is no number: a pause of 0 seconds");
        else if (asked != WaitLineSeconds(r.second))
            Warn("a wait of " + std::to_string(asked) + " seconds is cut to " + std::to_string(kLongestWait));
    }
    if (h.id == KW_NEW) {
        int asked = LeadingDigits(r.second);
        if (asked != NewLineCount(r.second))
            Warn("a count of " + std::to_string(asked) + " is outside 2..500: MORVANE says so and lists 20");
    }
    if (h.id == KW_DELETE && !h.refusal && !DeletesDownloaded(r.second) &&
        std::strpbrk(r.second, "*?[]$`;&|<>(){}~'\"\\"))
        Warn("the shell expands " + Shown(r.second) + " as written: rm may remove more than one file");
}

// The task line's outcome: recorded, dropped with the line, or passed
// over while a refused site or directory line skips.
void Checker::Task(const AgendaReading& r) {
    if (r.refusal) {
        const std::string counted =
            summary_.pieces != line_ ? " (its status line calls it line " + std::to_string(summary_.pieces) + ")" : "";
        const bool name = std::strcmp(r.refusal, "file name over 15 characters") == 0;
        const std::string detail =
            name ? " (" + Shown(r.second) + " is " + std::to_string(std::strlen(r.second)) + ")" : "";
        Warn("MORVANE skips this line" + counted + ": " + r.refusal + detail +
             (r.code ? "; its task is not recorded" : ""));
        return;
    }
    if (!r.code) return;
    bool ends_site_skip = false, ends_dir_skip = false;
    for (int i = 0; i < r.hits; ++i) {
        ends_site_skip |= r.hit[i].id == KW_FTP;
        ends_dir_skip |= r.hit[i].id == KW_FTP || r.hit[i].id == KW_CD;
    }
    if (site_skipped_ && !ends_site_skip) {
        Say("note: task " + std::to_string(r.code) + " is passed over: the site line " + std::to_string(site_skipped_) +
            " was skipped");
        return;
    }
    if (dir_skipped_ && !ends_dir_skip) {
        Say("note: task " + std::to_string(r.code) + " is passed over: the directory line " +
            std::to_string(dir_skipped_) + " was skipped");
        return;
    }
    ++summary_.tasks;
    task_seen_ = true;
    std::string groups;
    if (site_ && r.code != TASK_FTP) groups = "the site of line " + std::to_string(site_);
    if (dir_ && r.code != TASK_FTP && r.code != TASK_CD)
        groups += (groups.empty() ? "" : " or ") + std::string("the directory of line ") + std::to_string(dir_);
    Say("task " + std::to_string(r.code) + " (" + TaskName(r.code) + ") recorded" +
        (groups.empty() ? "" : "; passed over if " + groups + " fails"));
}

// The skip groups: an ftp line starts a site, a cd line a directory in it;
// a refused one of them skips the tasks up to the next.
void Checker::Skips(const AgendaReading& r) {
    for (int i = 0; i < r.hits; ++i) {
        if (r.hit[i].id == KW_FTP) {
            site_ = line_;
            dir_ = 0;
            site_skipped_ = dir_skipped_ = 0;
        } else if (r.hit[i].id == KW_CD) {
            dir_ = line_;
            dir_skipped_ = 0;
        }
    }
    if (r.starts_skip == TASK_FTP) site_skipped_ = line_;
    if (r.starts_skip == TASK_CD) dir_skipped_ = line_;
}

// After the last line MORVANE reads: what it never reads, and the summary.
void Checker::End(std::FILE* in) {
    int c = std::getc(in);
    if (c == 0x1A) {
        long rest = 0;
        while (std::getc(in) != EOF) ++rest;
        if (rest > 0)
            WarnFile("a Ctrl-Z ends the agenda file: the " + std::to_string(rest) + " bytes after it are never read");
    }
    if (offset_ > 0) {  // a last line without its line end
        ++summary_.lines;
        offset_ = 0;
    }
    if (ended_at_ && summary_.lines > ended_at_) {
        long saved = line_;
        line_ = ended_at_ + 1;
        Say("note: " +
            (summary_.lines > ended_at_ + 1
                 ? "lines " + std::to_string(ended_at_ + 1) + " to " + std::to_string(summary_.lines) + " are"
                 : std::string("this line is")) +
            " never read: the agenda ends at line " + std::to_string(ended_at_));
        line_ = saved;
    }
    if (summary_.pieces == 0 && std::ftell(in) <= 0)
        WarnFile("the agenda is empty: MORVANE refuses it at start (\"Could not find AGENDA file\")");
    else if (summary_.pieces == 0)
        WarnFile("nothing before the Ctrl-Z: MORVANE reads no line and the run ends at once");
    else if (!summary_.tasks)
        SayFile(
            "note: no task line: every line acts during the logon's first reading, and the run ends before "
            "MORVANE logs in");
    std::fprintf(out_, "%s: %ld line%s, %ld task%s, %ld warning%s\n", name_.c_str(), summary_.lines,
                 summary_.lines == 1 ? "" : "s", summary_.tasks, summary_.tasks == 1 ? "" : "s", summary_.warnings,
                 summary_.warnings == 1 ? "" : "s");
}

}  // namespace

Summary CheckAgenda(std::FILE* in, const std::string& name, std::FILE* out) {
    Checker checker(name, out);
    checker.Run(in);
    return checker.summary();
}

std::string Shown(const std::string& text) {
    // The same escapes as the wait trace's, so a text reads alike in both.
    return "\"" + EscapeText(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) + "\"";
}

}  // namespace agendacheck
