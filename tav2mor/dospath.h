// Finding a file named the DOS way on a Linux file system.
#pragma once

#include <cstddef>

// Turns a DOS path into the Linux path of an existing file: backslashes
// become slashes, "C:\X" is taken from the root and "C:X" from the current
// directory, and each component that does not exist as written is matched
// without regard to case. A component that matches nothing is kept as
// written. Returns 0, or -1 when the result does not fit in room.
int ResolveDosPath(const char* dos, char* out, std::size_t room);
