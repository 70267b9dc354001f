// Where the unpacked peers lie: see peers.h.
#include "support/peers.h"

#include <unistd.h>

namespace testsupport {

std::string peers_root() { return std::string(MORVANE_BINARY_DIR) + "/peers/root"; }

std::string peer_program(const std::string& path) { return peers_root() + "/" + path; }

bool have_peer(const std::string& path) { return ::access(peer_program(path).c_str(), X_OK) == 0; }

std::string peer_missing(const std::string& path) {
    return "/" + path + " is not unpacked at " + peer_program(path) + " (scripts/peers.sh " + MORVANE_BINARY_DIR +
           " does it)";
}

}  // namespace testsupport
