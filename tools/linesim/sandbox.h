// The shell account's home: a directory whose bin/ holds the real programs
// the account offers, and an `ftp` that reaches every site on the loopback
// FTP server. It is a convenience for tests, not a security boundary.
#pragma once

#include <string>
#include <vector>

namespace linesim {

// The program names linked into DIR/bin when they exist on this machine.
const std::vector<std::string>& sandbox_programs();

// Creates DIR and DIR/bin, links the programs and writes the ftp wrapper
// (to 127.0.0.1:ftp_port, or the plain client when ftp_port is 0) around
// `client`: a program name and its options ("tnftp", "inetutils-ftp",
// "ftp-ssl -z nossl"). Files in DIR/bin that are not symbolic links are
// left alone, so other stand-ins can be put there beforehand. Returns
// false (with `error`) on failure, or when a client other than tnftp is
// asked for and missing.
bool prepare_sandbox(const std::string& dir, int ftp_port, std::string& error, const std::string& client = "tnftp");

// The text of the ftp wrapper script; `client` is the client's full path
// followed by its options.
std::string ftp_wrapper_script(const std::string& client, int ftp_port);

// The full path of `name` on the system PATH (or /usr/bin, /bin); empty if none.
std::string find_program(const std::string& name);

}  // namespace linesim
