// morvane-sig: writes a MORVANE.SIG settings record from options or from
// a MORVANE.CFG-style file. The passwords are asked for without echo, or
// read from a descriptor or a file for scripts; never from the arguments,
// which every user of the machine can read. The file is made readable by
// its owner only: the format keeps both passwords merely scrambled.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/sigrecord.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "system_version.h"

namespace {

const char kUsage[] =
    "usage: morvane-sig [options]\n"
    "  -o, --output FILE          file to write (default MORVANE.SIG)\n"
    "  --from-cfg FILE            take settings from a MORVANE.CFG-style file\n"
    "  --access-password-fd N     read the access password from descriptor N\n"
    "  --access-password-file F   read the access password from file F\n"
    "  --password-fd N            read the shell account password from descriptor N\n"
    "  --password-file F          read the shell account password from file F\n"
    "    (else each is asked for without echo; the account password also comes\n"
    "    from --from-cfg; a descriptor or file given for both holds the access\n"
    "    password on its first line and the account password on its second)\n"
    "  --full-address TEXT      --modem-init TEXT   --user TEXT   --location TEXT\n"
    "  --phone TEXT             --download-dir TEXT --custom-zmodem TEXT\n"
    "  --timeout SECONDS        (default 30)        --max-retries N (1-500, default 20)\n"
    "  -h, --help                 this text; --version  the version\n"
    "The scramble constant is MORVANE_SIG_KEY (1-255) when set, as MORVANE reads it.\n";

// Where a password comes from: the prompt, a descriptor or a file.
struct SecretSource {
    int fd = -1;       // a descriptor given by number
    std::string file;  // or a file's path
    bool given() const { return fd >= 0 || !file.empty(); }
};

// Settings gathered for the record.
struct Settings {
    std::string output = "MORVANE.SIG";
    std::string access, password, full, init, user, location, phone, dir, custom;
    bool have_password = false;
    SecretSource access_from, password_from;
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
    std::string text;
    const pc::ConsoleRead got = pc::read_hidden_line(text, 255, prompt, stderr);
    if (isatty(STDIN_FILENO)) std::fputc('\n', stderr);
    if (got == pc::ConsoleRead::Interrupted) Fail("interrupted");
    if (got == pc::ConsoleRead::Failed) Fail(std::string("cannot read the password: ") + std::strerror(errno));
    if (got == pc::ConsoleRead::End && text.empty()) Fail("no password given");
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

// The descriptors that passwords are read from, each opened once, so that
// one file or descriptor named for both passwords gives its two lines.
class SecretReader {
public:
    ~SecretReader() {
        for (const auto& [path, fd] : opened_) ::close(fd);
    }
    // The next line of the source, which must give one.
    std::string line(const SecretSource& from, const char* what) {
        const int fd = from.fd >= 0 ? from.fd : open_file(from.file, what);
        std::string text;
        const pc::ConsoleRead got = pc::read_line_from(fd, text, 255);
        if (got == pc::ConsoleRead::Interrupted) Fail("interrupted");
        if (got == pc::ConsoleRead::Failed)
            Fail(std::string("cannot read the ") + what + " from " + name(from) + ": " + std::strerror(errno));
        if (got == pc::ConsoleRead::End && text.empty()) Fail(std::string("no ") + what + " in " + name(from));
        return text;
    }

private:
    // Opens a password file for reading, refusing what is not a plain file
    // or a pipe (a directory, a device).
    int open_file(const std::string& path, const char* what) {
        auto it = opened_.find(path);
        if (it != opened_.end()) return it->second;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) Fail("cannot open the " + std::string(what) + " file " + path + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
            ::close(fd);
            Fail("the " + std::string(what) + " file " + path + " is not a file");
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        opened_.emplace(path, fd);
        return fd;
    }
    static std::string name(const SecretSource& from) {
        return from.fd >= 0 ? "descriptor " + std::to_string(from.fd) : from.file;
    }
    std::map<std::string, int> opened_;
};

// Reads a descriptor number option: a descriptor that is open for reading.
int DescriptorArg(const char* name, const char* text) {
    const long v = NumberArg(name, text);
    if (v < 0 || v > 65535 || ::fcntl(static_cast<int>(v), F_GETFD) < 0)
        Fail(std::string("no open descriptor ") + text + " for " + name);
    return static_cast<int>(v);
}

// Takes the settings of a MORVANE.CFG-style file, by MORVANE's own rules.
void ReadCfg(const std::string& path, Settings& s) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) Fail("cannot open " + path + ": " + std::strerror(errno));
    int bad = ApplyConfigStream(f);
    const int err = errno;
    const bool unread = std::ferror(f) != 0;  // a file read in part gives a record in part: none is written
    std::fclose(f);
    if (unread) Fail("cannot read " + path + ": " + std::strerror(err));
    if (bad != 0) Fail(path + ": MAX RETRIES must lie in 1-100 there");
    s.full = FullUserName;
    s.init = InitString;
    s.user = UserId;
    s.location = UserLoc;
    if (Password[0]) {
        s.password = Password;
        s.have_password = true;
    }
    s.phone = CarrierPhone;
    if (DownloadDir) s.dir = DownloadDir;
    s.custom = CustomZmodem;
    s.timeout = szTIMEOUT;
    s.retries = MaxRetries;
}

// Reads the command line.
Settings ParseArgs(int argc, char** argv) {
    Settings s;
    struct TextOpt {
        const char* name;
        std::string Settings::*field;
    };
    const TextOpt texts[] = {
        {"--full-address", &Settings::full},    {"--modem-init", &Settings::init}, {"--user", &Settings::user},
        {"--location", &Settings::location},    {"--phone", &Settings::phone},     {"--download-dir", &Settings::dir},
        {"--custom-zmodem", &Settings::custom},
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--version") {
            std::puts("morvane-sig " MORVANE_SYSTEM_VERSION);
            std::exit(0);
        }
        if (i + 1 >= argc) Fail("missing value after " + a + "\n" + kUsage);
        const char* v = argv[++i];
        bool known = false;
        for (const TextOpt& t : texts)
            if (a == t.name) {
                s.*(t.field) = v;
                known = true;
            }
        if (known) continue;
        if (a == "-o" || a == "--output") s.output = v;
        else if (a == "--from-cfg") ReadCfg(v, s);
        else if (a == "--access-password-fd") s.access_from.fd = DescriptorArg(a.c_str(), v);
        else if (a == "--access-password-file") s.access_from.file = v;
        else if (a == "--password-fd") s.password_from.fd = DescriptorArg(a.c_str(), v);
        else if (a == "--password-file") s.password_from.file = v;
        else if (a == "--access-password" || a == "--password")
            Fail(a +
                 " is not taken: a password in the arguments is shown to every user of the "
                 "machine; use " +
                 a + "-fd N, " + a + "-file F or the prompt");
        else if (a == "--timeout") s.timeout = NumberArg("--timeout", v);
        else if (a == "--max-retries") s.retries = NumberArg("--max-retries", v);
        else Fail("unknown option " + a + "\n" + kUsage);
    }
    return s;
}

// Refuses a text that its record field cannot hold, naming the setting
// and the room it has: nothing is ever cut to fit.
void CheckRoom(const char* what, const std::string& text, std::size_t field_size) {
    if (text.size() < field_size) return;
    Fail(std::string(what) + " does not fit MORVANE.SIG: " + std::to_string(text.size()) + " characters, room for " +
         std::to_string(field_size - 1));
}

// Checks that a password fits its field and survives the scramble.
void CheckPassword(const char* what, const std::string& text, std::size_t field_size, unsigned key) {
    CheckRoom(what, text, field_size);
    if (text.find(static_cast<char>(key)) != std::string::npos)
        Fail(std::string(what) + " holds the scramble constant's character");
}

// Copies a text into a record field, refusing what does not fit.
void Put(char* field, std::size_t size, const std::string& text, const char* what) {
    CheckRoom(what, text, size);
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    Settings s = ParseArgs(argc, argv);
    bool key_ok = true;
    const unsigned key = sigfile::scramble_key(&key_ok);
    if (!key_ok) Fail("MORVANE_SIG_KEY must be a number from 1 to 255");
    SecretReader secrets;
    if (s.access_from.given()) s.access = secrets.line(s.access_from, "access password");
    else s.access = AskPassword("Access password for MORVANE");
    if (s.password_from.given()) s.password = secrets.line(s.password_from, "account password");
    else if (!s.have_password) s.password = AskPassword("Shell account password");
    if (s.access.empty()) Fail("the access password must not be empty");
    test rec{};
    CheckPassword("the access password", s.access, sizeof rec.accesspassword, key);
    CheckPassword("the account password (PASSWORD)", s.password, sizeof rec.password, key);
    if (s.retries < 1 || s.retries > 500) Fail("--max-retries must lie in 1-500");
    if (s.timeout < 0 || s.timeout > 32767) Fail("--timeout must lie in 0-32767");

    Put(rec.accesspassword, sizeof rec.accesspassword, s.access, "the access password");
    Put(rec.password, sizeof rec.password, s.password, "the account password (PASSWORD)");
    Put(rec.fulladdress, sizeof rec.fulladdress, s.full, "the full address (FULL ADDRESS, --full-address)");
    Put(rec.modeminit, sizeof rec.modeminit, s.init, "the modem init string (MODEM INIT, --modem-init)");
    Put(rec.username, sizeof rec.username, s.user, "the user name (USER NAME, --user)");
    Put(rec.location, sizeof rec.location, s.location, "the location (LOCATION, --location)");
    Put(rec.phone, sizeof rec.phone, s.phone, "the phone number (PHONE NUMBER, --phone)");
    Put(rec.downloaddir, sizeof rec.downloaddir, s.dir, "the download directory (DOWNLOAD DIR, --download-dir)");
    Put(rec.CustomZ, sizeof rec.CustomZ, s.custom, "the custom ZMODEM command (CUSTOM ZMODEM, --custom-zmodem)");
    rec.timeout = static_cast<std::int16_t>(s.timeout);
    rec.maxretries = static_cast<std::int16_t>(s.retries);
    sigfile::scramble(rec.accesspassword, key);
    sigfile::scramble(rec.password, key);

    unsigned char bytes[sigfile::kRecordSize];
    sigfile::encode(rec, bytes);
    const std::string tmp = s.output + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create " + tmp + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), s.output.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        Fail("cannot write " + s.output + ": " + std::strerror(e));
    }
    return 0;
}
