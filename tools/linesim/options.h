// The simulator's command line.
#pragma once

#include <optional>
#include <string>

#include "tools/linesim/netns.h"

namespace linesim {

struct Options {
    std::string link;                     // --link PATH: symlink to the line's slave
    std::string dial_file;                // --dial FILE
    std::string host;                     // --host CMD (empty: the shell account)
    std::string account = "guest:guest";  // --account USER:PASSWORD
    std::string sandbox;                  // --sandbox DIR: the account's home
    int ftp_port = 0;                     // --ftp-port N: where the account's ftp goes
    std::string ftp_client = "tnftp";     // --ftp-client PROGRAM [ARGS]: the account's ftp
    std::string log_file;                 // --log FILE
    double dial_delay = 8.0;              // --dial-delay SECONDS (program seconds)
    double guard = 0.7;                   // --guard SECONDS (program seconds)
    NamespaceSetup netns;                 // --netns, --hosts, --bind, --mail-dir, --daemon, --await-port, --peers
    bool help = false;                    // --help, -h: the usage text
    bool version = false;                 // --version
};

// Parses argv. On failure returns nullopt with `error` set.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);
// The usage text.
const char* usage_text();

}  // namespace linesim
