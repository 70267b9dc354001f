// uqwk for the shell account of the line simulator: packs the letters of
// the account's mailbox into the files of a QWK packet in the current
// directory (messages.dat, personal.ndx, 000.ndx, control.dat), which the
// account's zip then packs. No uqwk is packaged in Debian; this one knows
// the options the tests and the demo use:
//
//     uqwk [-f MAILBOX] [+x|-x ...]
//
// -f names the mailbox (default $MAIL, else /var/mail/$LOGNAME); other
// one-letter switches of the original's form are accepted and ignored.
// The mailbox is only read, never emptied.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/uqwk/qwk.h"

namespace {

// Mailboxes larger than this are refused: the packet would be unwieldy.
constexpr std::streamoff kLongestMailbox = 64L << 20;

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string Environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string mailbox = Environment("MAIL");
    std::string user = Environment("LOGNAME");
    if (user.empty()) user = Environment("USER");
    if (mailbox.empty() && !user.empty()) mailbox = "/var/mail/" + user;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-f" && i + 1 < argc) mailbox = argv[++i];
        else if (a.rfind("-f", 0) == 0 && a.size() > 2) mailbox = a.substr(2);
        else if ((a[0] == '-' || a[0] == '+') && a.size() >= 2) continue;
        else {
            std::fprintf(stderr, "uqwk: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (mailbox.empty()) {
        std::fprintf(stderr, "uqwk: no mailbox (set MAIL or give -f)\n");
        return 1;
    }
    std::ifstream in(mailbox, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "uqwk: cannot read %s\n", mailbox.c_str());
        return 1;
    }
    if (in.tellg() > kLongestMailbox) {
        std::fprintf(stderr, "uqwk: %s is larger than 64 MiB\n", mailbox.c_str());
        return 1;
    }
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    auto letters = uqwk::ParseMailbox(text.str());

    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%m-%d-%Y,%H:%M:%S", std::localtime(&now));
    for (char& c : user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uqwk::Packet p = uqwk::MakePacket(letters, user, stamp);
    if (!WriteWhole("messages.dat", p.messages) || !WriteWhole("personal.ndx", p.index) ||
        !WriteWhole("000.ndx", p.index) || !WriteWhole("control.dat", p.control)) {
        std::fprintf(stderr, "uqwk: cannot write the packet's files here\n");
        return 1;
    }
    std::printf("uqwk: %zu letter%s packed\n", letters.size(), letters.size() == 1 ? "" : "s");
    return 0;
}
