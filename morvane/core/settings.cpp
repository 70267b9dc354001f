// The settings' pure parsing: MORVANE.CFG lines, the MORVANE.SIG record,
// the scramble, and the auxiliary .CFG lookup with the finger capture-file
// name it gives. No screen, line or exit.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/sigrecord.h"
#include "morvane/reading/text_lines.h"
#include "pc/dos.h"

// A text setting holds a whole line of MORVANE.CFG: no value is cut.
static_assert(kSettingTextSize == kConfigLineSize + 1);

namespace {

// Reads one line of the DOS text reader, keeping at most kConfigLineSize
// characters, line end included; the rest of a longer line is read and
// dropped. `semicolon_dropped`, when given, tells whether the dropped rest
// held a ";". False at end of file.
bool ReadLine(std::FILE* f, char (&line)[kConfigLineSize + 1], bool* semicolon_dropped = nullptr) {
    const int n = ReadTextLine(f, line, kConfigLineSize, kTextLine);
    bool dropped_semicolon = false;
    if (n == kConfigLineSize && line[n - 1] != '\n') DropTextLine(f, ';', &dropped_semicolon);
    if (semicolon_dropped) *semicolon_dropped = dropped_semicolon;
    return n >= 0;
}

// Copies at most size-1 characters of the line up to (not including) the
// first `stop` character, or the whole line when it holds none.
void TakeValue(const char* line, char stop, char* dst, std::size_t size) {
    const char* end = std::strchr(line, stop);
    std::size_t n = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, line, n);
    dst[n] = '\0';
}

// The keys of MORVANE.CFG in the order they are looked for.
enum CfgKey { kFull, kInit, kUser, kLoc, kPass, kPhone, kTime, kRetries, kDir, kCustom };
struct CfgEntry {
    const char* key;
    CfgKey which;
};
constexpr CfgEntry kCfgKeys[] = {
    {"FULL ADDRES", kFull}, {"MODEM INIT", kInit},     {"USER NAME", kUser}, {"LOCATION", kLoc},
    {"PASSWORD", kPass},    {"PHONE NUMB", kPhone},    {"TIME OUT", kTime},  {"MAX RETRIE", kRetries},
    {"DOWNLOAD DIR", kDir}, {"CUSTOM ZMODE", kCustom},
};

}  // namespace

// Applies every line of a MORVANE.CFG stream; -1 at a MAX RETRIE value out
// of range (the lines after it are not read), else 0. A line whose
// over-long rest held a ";" is a comment like any other.
int ApplyConfigStream(std::FILE* f) {
    char line[kConfigLineSize + 1];
    bool comment_tail = false;
    while (ReadLine(f, line, &comment_tail))
        if (!comment_tail && ApplyConfigLine(line) != 0) return -1;
    return 0;
}

// Copies a text, cut to fit its buffer.
void CopyCut(char* dst, std::size_t size, const char* src) {
    if (size == 0) return;
    std::size_t n = src ? std::strlen(src) : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Scrambles or unscrambles a text in place with the scramble constant.
void ENCRYPT(char* text) { sigfile::scramble(text, sigfile::scramble_key()); }

// Applies every key found in one MORVANE.CFG line; the value is the line's
// start up to its first blank (CUSTOM ZMODE: up to its first "="). Every
// text setting holds what a line can give, so no value is cut.
int ApplyConfigLine(const char* line) {
    if (std::strchr(line, ';')) return 0;
    char upper[kConfigLineSize + 1];
    CopyCut(upper, sizeof upper, line);
    for (char* p = upper; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (const CfgEntry& e : kCfgKeys) {
        if (!std::strstr(upper, e.key)) continue;
        switch (e.which) {
        case kFull: TakeValue(line, ' ', FullUserName, sizeof FullUserName); break;
        case kInit: TakeValue(line, ' ', InitString, sizeof InitString); break;
        case kUser: TakeValue(line, ' ', UserId, sizeof UserId); break;
        case kLoc: TakeValue(line, ' ', UserLoc, sizeof UserLoc); break;
        case kPass: TakeValue(line, ' ', Password, sizeof Password); break;
        case kPhone: TakeValue(line, ' ', CarrierPhone, sizeof CarrierPhone); break;
        case kTime: szTIMEOUT = LeadingDigits(line); break;
        case kRetries:
            MaxRetries = LeadingDigits(line);
            if (MaxRetries > 100 || MaxRetries < 1) return -1;
            break;
        case kDir:
            TakeValue(line, ' ', CfgDownloadDir, sizeof CfgDownloadDir);
            DownloadDir = CfgDownloadDir;
            break;
        case kCustom: TakeValue(line, '=', CustomZmodem, sizeof CustomZmodem); break;
        }
    }
    return 0;
}

// Takes the settings out of the MORVANE.SIG record held in `user`.
int ApplySigRecord() {
    ENCRYPT(user.accesspassword);
    CopyCut(CustomZmodem, sizeof CustomZmodem, user.CustomZ);
    CopyCut(FullUserName, sizeof FullUserName, user.fulladdress);
    CopyCut(InitString, sizeof InitString, user.modeminit);
    CopyCut(UserId, sizeof UserId, user.username);
    CopyCut(UserLoc, sizeof UserLoc, user.location);
    DownloadDir = user.downloaddir;
    ENCRYPT(user.password);
    CopyCut(Password, sizeof Password, user.password);
    CopyCut(CarrierPhone, sizeof CarrierPhone, user.phone);
    szTIMEOUT = user.timeout;
    MaxRetries = user.maxretries;
    if (user.maxretries > 500 || user.maxretries < 1) return -1;
    return 0;
}

// Looks for `key` (case-sensitive) in the lines of an auxiliary .CFG file;
// the first matching line's start, up to its first blank or line end, is
// copied into szTemp. 1 when found, else 0.
int CheckIni(const char* file, const char* key) {
    std::FILE* f = OpenPlainFile(file, "r");  // a FIFO or device is not waited on
    if (!f) return 0;
    char line[kConfigLineSize + 1];
    int found = 0;
    while (!found && ReadLine(f, line)) {
        if (!std::strstr(line, key)) continue;
        line[std::strcspn(line, " \r\n")] = '\0';
        TakeValue(line, ' ', szTemp, sizeof szTemp);
        found = 1;
    }
    std::fclose(f);
    return found;
}

namespace {

// Characters a capture-file name may not hold: path separators, the
// characters DOS refuses in a name, and blanks.
constexpr const char* kNotInName = "/\\:*?\"<>| ";

// True when a name FINGER.CFG gave can be the name of a file in the
// current directory: 1 to 19 printable characters, none of kNotInName.
bool UsableCaptureName(const char* name) {
    std::size_t len = std::strlen(name);
    if (len == 0 || len >= sizeof Finger.File) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x21 || c > 0x7E || std::strchr(kNotInName, c)) return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

// The finger capture-file name of FINGER.CFG's first "filename" line (its
// text up to the first blank), when it can name a file here.
int GetConfigs() {
    if (!CheckIni("FINGER.CFG", "filename")) return 0;
    if (!UsableCaptureName(szTemp)) return -1;
    CopyCut(Finger.File, sizeof Finger.File, szTemp);
    return 1;
}
