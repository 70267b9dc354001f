// morvane-sig: writes a MORVANE.SIG settings record from options or from
// a MORVANE.CFG-style file, with the access password asked for without
// echo (or given by option, for scripts). The file is made readable by
// its owner only: the format keeps both passwords merely scrambled.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/sigrecord.h"
#include "pc/dos.h"

namespace {

const char kUsage[] =
    "usage: morvane-sig [options]\n"
    "  -o, --output FILE        file to write (default MORVANE.SIG)\n"
    "  --from-cfg FILE          take settings from a MORVANE.CFG-style file\n"
    "  --access-password TEXT   access password (else asked for, without echo)\n"
    "  --password TEXT          shell account password (else from the file or asked)\n"
    "  --full-address TEXT      --modem-init TEXT   --user TEXT   --location TEXT\n"
    "  --phone TEXT             --download-dir TEXT --custom-zmodem TEXT\n"
    "  --timeout SECONDS        (default 30)        --max-retries N (1-500, default 20)\n"
    "The scramble constant is MORVANE_SIG_KEY (1-255) when set, as MORVANE reads it.\n";

// Settings gathered for the record.
struct Settings {
    std::string output = "MORVANE.SIG";
    std::string access, password, full, init, user, location, phone, dir, custom;
    bool have_access = false, have_password = false;
    long timeout = 30, retries = 20;
};

// Prints an error and leaves with status 2.
[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "morvane-sig: %s\n", text.c_str());
    std::exit(2);
}

// Reads a number option, refusing what is not a whole decimal number.
long NumberArg(const char* name, const char* text) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno) Fail(std::string("not a number for ") + name + ": " + text);
    return v;
}

// Reads a line from the terminal with echo off (or from piped input).
std::string AskHidden(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string text;
    char c = 0;
    bool got = false;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        got = true;
        if (c == '\n') break;
        text += c;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!got) Fail("no password given");
    return text;
}

// Asks twice on a terminal, once from piped input.
std::string AskPassword(const char* what) {
    std::string prompt = std::string(what) + ": ";
    std::string first = AskHidden(prompt.c_str());
    if (isatty(STDIN_FILENO)) {
        std::string again = AskHidden(("Again, " + prompt).c_str());
        if (again != first) Fail(std::string(what) + ": the two entries differ");
    }
    return first;
}

// Takes the settings of a MORVANE.CFG-style file, by MORVANE's own rules.
void ReadCfg(const std::string& path, Settings& s) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) Fail("cannot open " + path + ": " + std::strerror(errno));
    int bad = ApplyConfigStream(f);
    std::fclose(f);
    if (bad != 0) Fail(path + ": MAX RETRIES must lie in 1-100 there");
    s.full = FullUserName;
    s.init = InitString;
    s.user = UserId;
    s.location = UserLoc;
    if (Password[0]) { s.password = Password; s.have_password = true; }
    s.phone = CarrierPhone;
    if (DownloadDir) s.dir = DownloadDir;
    s.custom = CustomZmodem;
    s.timeout = szTIMEOUT;
    s.retries = MaxRetries;
}

// Reads the command line.
Settings ParseArgs(int argc, char** argv) {
    Settings s;
    struct TextOpt { const char* name; std::string Settings::*field; };
    const TextOpt texts[] = {
        {"--full-address", &Settings::full}, {"--modem-init", &Settings::init},
        {"--user", &Settings::user},         {"--location", &Settings::location},
        {"--phone", &Settings::phone},       {"--download-dir", &Settings::dir},
        {"--custom-zmodem", &Settings::custom},
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") { std::fputs(kUsage, stdout); std::exit(0); }
        if (i + 1 >= argc) Fail("missing value after " + a + "\n" + kUsage);
        const char* v = argv[++i];
        bool known = false;
        for (const TextOpt& t : texts)
            if (a == t.name) { s.*(t.field) = v; known = true; }
        if (known) continue;
        if (a == "-o" || a == "--output") s.output = v;
        else if (a == "--from-cfg") ReadCfg(v, s);
        else if (a == "--access-password") { s.access = v; s.have_access = true; }
        else if (a == "--password") { s.password = v; s.have_password = true; }
        else if (a == "--timeout") s.timeout = NumberArg("--timeout", v);
        else if (a == "--max-retries") s.retries = NumberArg("--max-retries", v);
        else Fail("unknown option " + a + "\n" + kUsage);
    }
    return s;
}

// Checks that a password survives the scramble and fits its field.
void CheckPassword(const char* what, const std::string& text, std::size_t most, unsigned key) {
    if (text.size() > most) Fail(std::string(what) + " is longer than " + std::to_string(most) + " characters");
    if (text.find(static_cast<char>(key)) != std::string::npos)
        Fail(std::string(what) + " holds the scramble constant's character");
}

// Copies a text into a record field, refusing what does not fit.
void Put(char* field, std::size_t size, const std::string& text, const char* what) {
    if (text.size() >= size)
        Fail(std::string(what) + " is longer than " + std::to_string(size - 1) + " characters");
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    Settings s = ParseArgs(argc, argv);
    bool key_ok = true;
    const unsigned key = sigfile::scramble_key(&key_ok);
    if (!key_ok) Fail("MORVANE_SIG_KEY must be a number from 1 to 255");
    if (!s.have_access) s.access = AskPassword("Access password for MORVANE");
    if (!s.have_password) s.password = AskPassword("Shell account password");
    if (s.access.empty()) Fail("the access password must not be empty");
    CheckPassword("the access password", s.access, sizeof(test::accesspassword) - 1, key);
    CheckPassword("the account password", s.password, sizeof Password - 1, key);
    if (s.retries < 1 || s.retries > 500) Fail("--max-retries must lie in 1-500");
    if (s.timeout < 0 || s.timeout > 32767) Fail("--timeout must lie in 0-32767");

    test rec{};
    Put(rec.accesspassword, sizeof rec.accesspassword, s.access, "the access password");
    Put(rec.password, sizeof rec.password, s.password, "the account password");
    Put(rec.fulladdress, sizeof rec.fulladdress, s.full, "the full address");
    Put(rec.modeminit, sizeof rec.modeminit, s.init, "the modem init string");
    Put(rec.username, sizeof rec.username, s.user, "the user name");
    Put(rec.location, sizeof rec.location, s.location, "the location");
    Put(rec.phone, sizeof rec.phone, s.phone, "the phone number");
    Put(rec.downloaddir, sizeof rec.downloaddir, s.dir, "the download directory");
    Put(rec.CustomZ, sizeof rec.CustomZ, s.custom, "the custom ZMODEM command");
    rec.timeout = static_cast<std::int16_t>(s.timeout);
    rec.maxretries = static_cast<std::int16_t>(s.retries);
    sigfile::scramble(rec.accesspassword, key);
    sigfile::scramble(rec.password, key);

    unsigned char bytes[sigfile::kRecordSize];
    sigfile::encode(rec, bytes);
    const std::string tmp = s.output + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create " + tmp + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), s.output.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        Fail("cannot write " + s.output + ": " + std::strerror(e));
    }
    return 0;
}
