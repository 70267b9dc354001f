// The daemons the tests run as peers (proftpd, vsftpd, pure-ftpd,
// leafnode, exim4, in.fingerd, inetutils telnetd, bsd-mailx) are Debian's
// packages unpacked into the build tree by scripts/peers.sh, never
// installed on the machine.
//
//     std::string telnetd = testsupport::peer_program("usr/sbin/telnetd");
//     if (!testsupport::have_peer("usr/sbin/telnetd"))
//         GTEST_SKIP() << testsupport::peer_missing("usr/sbin/telnetd");
//
// Outside a namespace a peer runs by its path in the tree. Inside the
// shell account's namespace (LinesimOptions::netns) linesim lays the tree
// over /usr, /etc and /var, so there each peer is at its package's own
// path (/usr/sbin/leafnode) and finds its files where it expects them.
#pragma once

#include <string>

namespace testsupport {

// The unpacked tree: BUILD_DIR/peers/root.
std::string peers_root();
// A file of the tree, by its path in the package ("usr/sbin/proftpd").
std::string peer_program(const std::string& path);
// True when that file is in the tree and can be run.
bool have_peer(const std::string& path);
// Why a test that needs it skips: where it is missing and what unpacks it.
std::string peer_missing(const std::string& path);

}  // namespace testsupport
