// The receiver's command line and its download directory.
//
//     dsz [com2|com3|com4] -r [DIRECTORY]
//
// "-r" may carry its trailing blank ("-r ") or the directory itself
// ("-r C:\DOWN"). The port word names the COM port MORVANE uses; the line
// itself is always the receiver's standard input and output, so the word
// is accepted and otherwise unused. DIRECTORY may be a DOS path: drive
// letters and backslashes are mapped as MORVANE maps them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dsz {

struct Request {
    int port = 1;           // 1..4
    std::string directory;  // as given; empty: the current directory
};

// Parses the arguments (without argv[0]). On failure returns nullopt with
// `error` set.
std::optional<Request> parse_args(const std::vector<std::string>& args, std::string& error);

// The Linux path of a DOS-style directory: "C:\X\Y\" is /X/Y from the
// root, "C:" alone and "" the current directory, backslashes become
// slashes, and each component that does not exist as written is matched
// without regard to case.
std::string linux_path(const std::string& dos_path);

// The usage text.
const char* usage_text();

}  // namespace dsz
